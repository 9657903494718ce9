// `enrollment-token`: the credentials with which new agent hosts enroll.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"
#include "hv/core/kinds.hpp"

namespace hv::cmd::enrollment_token {

struct EnrollmentTokenCommand {
  struct List {};
  struct Create {
    std::string name;
    hv::core::AgentKind kind = hv::core::AgentKind::Telegraf;
    std::vector<std::string> labels;  // KEY=VALUE
    std::optional<std::string> host_kind, host_availability, owner, mode;
    bool requires_approval = false;
    std::optional<std::int64_t> max_uses;
    std::optional<std::string> expires;
  };
  struct Revoke {
    std::string id;
  };
  std::variant<List, Create, Revoke> value;
};

hv::core::cli::Command& define_enrollment_token(hv::core::cli::Command& cmd);
EnrollmentTokenCommand read_enrollment_token(const hv::core::cli::ParseResult& r);
FamilyHandler bind_enrollment_token(const hv::core::cli::ParseResult& r);
std::uint8_t enrollment_token_cmd(const CommandContext& ctx, const EnrollmentTokenCommand& command);

// The install text shown with a new token: the line that reads the token without echo into
// HALVORN_ENROLLMENT_TOKEN, then the lines that enroll a host of `kind` and start its agent
// against `agent_url`. Every line ends with a line feed.
std::string enrollment_install_snippet(std::string_view kind, std::string_view agent_url);

}  // namespace hv::cmd::enrollment_token
