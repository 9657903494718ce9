// `role-binding`: roles granted to a user or a team within a scope (the tenant, an owner
// team, a label selector), with their expiry and review dates.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "hv/cmd/family.hpp"

namespace hv::cmd::admin {

struct RoleBindingCommand {
  struct List {
    bool due = false;
  };
  struct Create {
    std::optional<std::string> user;
    std::optional<std::string> team;
    std::string role;
    bool tenant = false;
    std::optional<std::string> owner;
    std::optional<std::string> selector;
    std::optional<std::string> expires;
    std::optional<std::string> review_due;
  };
  struct Review {
    std::string id;
    std::optional<std::string> next;
    std::optional<std::string> expires;
    bool no_expiry = false;
  };
  struct Delete {
    std::string id;
  };
  std::variant<List, Create, Review, Delete> value;
};

hv::core::cli::Command& define_role_binding(hv::core::cli::Command& cmd);
RoleBindingCommand read_role_binding(const hv::core::cli::ParseResult& r);
FamilyHandler bind_role_binding(const hv::core::cli::ParseResult& r);

std::uint8_t role_binding_cmd(const CommandContext& ctx, const RoleBindingCommand& command);

}  // namespace hv::cmd::admin
