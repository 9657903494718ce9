// Small builders shared by the administration families' command-line tables.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hv/core/cli.hpp"

namespace hv::cmd::admin {

namespace cli = hv::core::cli;

// A subcommand with its about text and arguments.
cli::Command leaf(std::string name, std::string about, std::vector<cli::Arg> args = {});
// A subcommand that requires one of its own subcommands.
cli::Command group(std::string name, std::string about, std::vector<cli::Command> subcommands);
// The subcommand chosen below `r`: its name and parse result. Throws missing_subcommand.
std::pair<std::string, const cli::ParseResult&> chosen(const cli::ParseResult& r);

}  // namespace hv::cmd::admin
