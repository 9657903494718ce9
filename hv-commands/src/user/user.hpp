// `user`: the tenant's members: list them, add a local user, disable or enable a member.
#pragma once

#include <string>
#include <variant>

#include "hv/cmd/family.hpp"

namespace hv::cmd::admin {

struct UserCommand {
  struct List {};
  struct Add {
    std::string username;
  };
  struct Disable {
    std::string user;  // an id, or a subject, e-mail or display name
  };
  struct Enable {
    std::string user;
  };
  std::variant<List, Add, Disable, Enable> value;
};

hv::core::cli::Command& define_user(hv::core::cli::Command& cmd);
UserCommand read_user(const hv::core::cli::ParseResult& r);
FamilyHandler bind_user(const hv::core::cli::ParseResult& r);

std::uint8_t user_cmd(const CommandContext& ctx, const UserCommand& command);

}  // namespace hv::cmd::admin
