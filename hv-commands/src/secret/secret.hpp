// `secret`: secrets with their versions and deliveries. Values are written, never read back,
// shown or logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "hv/cmd/family.hpp"

namespace hv::cmd::secret {

struct List {
  std::optional<std::string> owner;
  bool unset = false;
};
struct Show {
  std::string name;
};
struct Set {
  std::string name;
  std::optional<std::string> from_file;
  std::optional<std::string> message;
  std::optional<std::string> change_set;
};
struct Disable {
  std::string name;
  std::int64_t version = 0;
};
struct Deliveries {
  std::string name;
};
using SecretCommand = std::variant<List, Show, Set, Disable, Deliveries>;

cli::Command& define_secret(cli::Command& cmd);
SecretCommand read_secret(const cli::ParseResult& r);
FamilyHandler bind_secret(const cli::ParseResult& r);
std::uint8_t secret_cmd(const CommandContext& ctx, const SecretCommand& command);

// The largest secret value read from a file or standard input.
inline constexpr std::size_t kMaxSecretValueBytes = std::size_t{1} << 20;

// The value `secret set` sends: the file's content as it is, or standard input without one
// final line ending (prompted for, with echo off, when standard input is a terminal).
// Throws "{path}: {cause}" for a file, the I/O error of standard input, hv::Error when the
// value is longer than kMaxSecretValueBytes, and the usage error "empty secret value".
std::string read_secret_value(const CommandContext& ctx, const Set& set);

}  // namespace hv::cmd::secret
