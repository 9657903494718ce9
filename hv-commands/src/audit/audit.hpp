// `audit`: the tenant's audit events, and the sinks that export them.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd::audit {

struct AuditSinkCommand {
  struct List {};
  struct Create {
    std::string file;  // a JSON sink document
  };
  struct Update {
    std::string id;
    std::string file;
  };
  struct Delete {
    std::string id;
  };
  std::variant<List, Create, Update, Delete> value;
};

struct AuditCommand {
  // The filters of `audit events`.
  struct Events {
    std::optional<std::string> object, actor, since, action;
  };
  struct Sink {
    AuditSinkCommand command;
  };
  std::variant<Events, Sink> value;
};

hv::core::cli::Command& define_audit(hv::core::cli::Command& cmd);
AuditCommand read_audit(const hv::core::cli::ParseResult& r);
FamilyHandler bind_audit(const hv::core::cli::ParseResult& r);
std::uint8_t audit_cmd(const CommandContext& ctx, const AuditCommand& command);

}  // namespace hv::cmd::audit
