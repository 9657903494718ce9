/*
 * Assembles command-table nodes by moving the caller's parts into a cli::Command, and reads back
 * from a parse result which subcommand was picked.
 */
#include "admin/cli_table.hpp"

namespace hv::cmd::admin {

cli::Command leaf(std::string name, std::string about, std::vector<cli::Arg> args) {
  cli::Command cmd(std::move(name));
  for (cli::Arg& a : args) cmd.arg(std::move(a));
  cmd.set_about(std::move(about));
  return cmd;
}

cli::Command group(std::string name, std::string about, std::vector<cli::Command> subcommands) {
  cli::Command cmd(std::move(name));
  cmd.group_settings();
  for (cli::Command& s : subcommands) cmd.subcommand(std::move(s));
  cmd.set_about(std::move(about));
  return cmd;
}

// The name is copied, but the second member is a reference to the result `r` hands out, so `r`
// must outlive the pair.
std::pair<std::string, const cli::ParseResult&> chosen(const cli::ParseResult& r) {
  const std::string* name = r.subcommand_name();
  if (name == nullptr || r.subcommand_result() == nullptr) throw cli::missing_subcommand();
  return {*name, *r.subcommand_result()};
}

}  // namespace hv::cmd::admin
