// The command lines of `login` and `context`. Their handlers are the program's own (they
// read and write its stored contexts), so their argument records are public.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "hv/core/cli.hpp"

namespace hv::cmd {

struct LoginArgs {
  std::string server;
  std::optional<std::string> name;
  std::optional<std::string> ca_cert;

  static hv::core::cli::Command& define_args(hv::core::cli::Command& cmd);
  static LoginArgs from_parse_result(const hv::core::cli::ParseResult& r);
};

struct ContextCommand {
  struct List {};
  struct Use {
    std::string name;
  };
  std::variant<List, Use> value;

  static hv::core::cli::Command& define_subcommands(hv::core::cli::Command& cmd);
  static ContextCommand from_parse_result(const hv::core::cli::ParseResult& r);
};

}  // namespace hv::cmd
