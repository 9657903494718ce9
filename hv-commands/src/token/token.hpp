// `token`: the API tokens of the caller and of service accounts.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd::token {

struct TokenCommand {
  struct List {};
  struct Create {
    std::string name;
    std::optional<std::string> service_account;  // the owner; absent: the caller
    std::vector<std::string> roles;
    std::optional<std::string> expires;  // RFC 3339
  };
  struct Revoke {
    std::string id;
  };
  std::variant<List, Create, Revoke> value;
};

hv::core::cli::Command& define_token(hv::core::cli::Command& cmd);
TokenCommand read_token(const hv::core::cli::ParseResult& r);
FamilyHandler bind_token(const hv::core::cli::ParseResult& r);
std::uint8_t token_cmd(const CommandContext& ctx, const TokenCommand& command);

}  // namespace hv::cmd::token
