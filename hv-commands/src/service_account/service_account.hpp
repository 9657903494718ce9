// `service-account`: the tenant's service accounts, which can own API tokens.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "hv/cmd/family.hpp"

namespace hv::cmd::admin {

struct ServiceAccountCommand {
  struct List {};
  struct Create {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> owner;
  };
  struct Delete {
    std::string account;  // an id or a name
  };
  std::variant<List, Create, Delete> value;
};

hv::core::cli::Command& define_service_account(hv::core::cli::Command& cmd);
ServiceAccountCommand read_service_account(const hv::core::cli::ParseResult& r);
FamilyHandler bind_service_account(const hv::core::cli::ParseResult& r);

std::uint8_t service_account_cmd(const CommandContext& ctx, const ServiceAccountCommand& command);

}  // namespace hv::cmd::admin
