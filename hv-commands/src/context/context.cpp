/*
 * Declares the arguments of `login` and `context` and reads them back into LoginArgs and
 * ContextCommand. Both commands also have a binding for the dispatch, but it yields a handler that
 * throws a usage error. The argument names used when defining must match those used when reading.
 */
#include "context/context.hpp"

#include "hv/core/error.hpp"

namespace hv::cmd {

cli::Command& LoginArgs::define_args(cli::Command& cmd) {
  cmd.group({"LoginArgs", {"server", "name", "ca_cert"}});
  cmd.arg(cli::Arg::option("server", "server", "SERVER", "Tenant (or platform) URL, e.g. https://acme.halvorn.example")
              .req());
  cmd.arg(cli::Arg::option("name", "name", "NAME", "Context name (default: the server's host name)"));
  cmd.arg(cli::Arg::option("ca_cert", "ca-cert", "FILE",
                           "CA certificates (PEM) to trust for the server, kept with the context (a private CA)")
              .typed(cli::ValueType::Path));
  return cmd;
}

LoginArgs LoginArgs::from_parse_result(const cli::ParseResult& r) {
  LoginArgs a;
  a.server = cli::required_text(r, "server");
  a.name = cli::optional_text(r, "name");
  a.ca_cert = cli::optional_text(r, "ca_cert");
  return a;
}

cli::Command& ContextCommand::define_subcommands(cli::Command& cmd) {
  cmd.subcommand(cli::Command("list").set_about("List contexts"));
  cli::Command use("use");
  use.group({"Use", {"name"}});
  use.arg(cli::Arg::pos("name", "NAME", "").req());
  use.set_about("Make a context current");
  cmd.subcommand(std::move(use));
  return cmd;
}

ContextCommand ContextCommand::from_parse_result(const cli::ParseResult& r) {
  const std::string* name = r.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  if (*name == "list") return {List{}};
  // `name` belongs to the `use` subcommand, so it is read from that subcommand's own result and
  // not from `r`.
  if (*name == "use") return {Use{cli::required_text(*r.subcommand_result(), "name")}};
  throw cli::invalid_subcommand(*name);
}

namespace {

// Reached only when a caller hands these commands to the dispatch, which resolves a context
// first: theirs is the program's own run, ahead of it.
std::uint8_t refuse_in_dispatch(const CommandContext&) {
  throw hv::usage_error("login and context are commands of halvornctl itself");
}

}  // namespace

cli::Command& define_login(cli::Command& cmd) { return LoginArgs::define_args(cmd); }

FamilyHandler bind_login(const cli::ParseResult& r) {
  // Parsed for its checks alone: a missing server throws here, before the refusal, and the value
  // is dropped.
  LoginArgs::from_parse_result(r);
  return &refuse_in_dispatch;
}

cli::Command& define_context(cli::Command& cmd) { return ContextCommand::define_subcommands(cmd); }

FamilyHandler bind_context(const cli::ParseResult& r) {
  // As for login, the result is dropped; a missing or unknown subcommand throws here.
  ContextCommand::from_parse_result(r);
  return &refuse_in_dispatch;
}

}  // namespace hv::cmd
