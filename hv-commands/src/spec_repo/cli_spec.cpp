/*
 * Declares the command lines of the working-copy commands and turns their parse results into
 * handlers. A define function adds arguments to a command; the matching from_parse_result reads
 * them back under the same ids, so an id changed in one must change in the other. The bind
 * functions read the arguments at once and return a handler that runs later with a context.
 */
#include "spec_repo/cli_spec.hpp"

#include "spec_repo/history.hpp"
#include "spec_repo/pull.hpp"
#include "spec_repo/rebase.hpp"
#include "spec_repo/workcopy.hpp"

namespace hv::cmd {

cli::Command& PullArgs::define_args(cli::Command& cmd) {
  cmd.group({"PullArgs", {"dir", "revision"}});
  cmd.arg(cli::Arg::pos("dir", "DIR", "Directory (default: the current directory)").typed(cli::ValueType::Path));
  cmd.arg(cli::Arg::option("revision", "revision", "REVISION", "Revision (default: the latest)")
              .typed(cli::ValueType::U64));
  return cmd;
}

PullArgs PullArgs::from_parse_result(const cli::ParseResult& r) {
  PullArgs a;
  // Without DIR the field stays empty, and pull_cmd puts "." in its place below the context's
  // directory.
  if (auto dir = cli::optional_text(r, "dir")) a.dir = std::filesystem::path(*dir);
  // Read as unsigned 64-bit, so a number above the signed maximum passes here and is refused later
  // by revision_argument.
  a.revision = cli::optional_number<std::uint64_t>(r, "revision");
  return a;
}

cli::Command& SpecCommand::define_subcommands(cli::Command& cmd) {
  cli::Command pull("pull");
  PullArgs::define_args(pull);
  pull.set_about("Write the spec tree of a revision into a directory (default: latest revision)");
  cmd.subcommand(std::move(pull));
  return cmd;
}

SpecCommand SpecCommand::from_parse_result(const cli::ParseResult& r) {
  const std::string* name = r.subcommand_name();
  // A bare `spec` has no action of its own and ends as a usage error; the name is tested before it
  // is dereferenced.
  if (name == nullptr) throw cli::missing_subcommand();
  if (*name == "pull") return {Pull{PullArgs::from_parse_result(*r.subcommand_result())}};
  throw cli::invalid_subcommand(*name);
}

cli::Command& DiffArgs::define_args(cli::Command& cmd) {
  cmd.group({"DiffArgs", {"paths", "stat"}});
  cmd.arg(cli::Arg::pos("paths", "PATHS", "Limit the diff to these files or directories").many());
  cmd.arg(cli::Arg::flag("stat", "stat", "Summary per file; repeated replacements are grouped"));
  return cmd;
}

DiffArgs DiffArgs::from_parse_result(const cli::ParseResult& r) {
  DiffArgs a;
  a.paths = r.get_many("paths");
  a.stat = cli::flag(r, "stat");
  return a;
}

cli::Command& LogArgs::define_args(cli::Command& cmd) {
  cmd.group({"LogArgs", {"path", "limit"}});
  cmd.arg(cli::Arg::pos("path", "PATH", "A file; without it, the revisions of the whole spec"));
  // The default is text that goes through the same number parsing as a typed value, so `log`
  // without --limit reads 20. Keep it equal to the default of LogArgs::limit, which serves records
  // built directly.
  cmd.arg(cli::Arg::option("limit", "limit", "LIMIT", "").def("20").typed(cli::ValueType::U64));
  return cmd;
}

LogArgs LogArgs::from_parse_result(const cli::ParseResult& r) {
  LogArgs a;
  a.path = cli::optional_text(r, "path");
  a.limit = cli::required_number<std::uint64_t>(r, "limit");
  return a;
}

cli::Command& RestoreArgs::define_args(cli::Command& cmd) {
  cmd.group({"RestoreArgs", {"revision", "paths"}});
  cmd.arg(cli::Arg::option("revision", "revision", "REVISION", "Revision to take the content from")
              .typed(cli::ValueType::U64)
              .req());
  // Required as well as repeatable, so a parsed restore names at least one file.
  cmd.arg(cli::Arg::pos("paths", "PATHS", "Files to restore").many().req());
  return cmd;
}

RestoreArgs RestoreArgs::from_parse_result(const cli::ParseResult& r) {
  RestoreArgs a;
  a.revision = cli::required_number<std::uint64_t>(r, "revision");
  a.paths = r.get_many("paths");
  return a;
}

cli::Command& define_spec(cli::Command& cmd) { return SpecCommand::define_subcommands(cmd); }

FamilyHandler bind_spec(const cli::ParseResult& r) {
  // The init-capture parses now, not when the handler runs: a wrong subcommand fails at binding,
  // and the handler owns its arguments without holding on to the parse result.
  return [command = SpecCommand::from_parse_result(r)](const CommandContext& ctx) {
    return dispatch(command.value, [&](const SpecCommand::Pull& pull) { return pull_cmd(ctx, pull.args); });
  };
}

// There are no arguments to read, so the command function itself is the handler.
FamilyHandler bind_status(const cli::ParseResult&) { return &status_cmd; }

cli::Command& define_diff(cli::Command& cmd) { return DiffArgs::define_args(cmd); }

FamilyHandler bind_diff(const cli::ParseResult& r) { return bind_args<DiffArgs, &diff_cmd>(r); }

cli::Command& define_log(cli::Command& cmd) { return LogArgs::define_args(cmd); }

FamilyHandler bind_log(const cli::ParseResult& r) { return bind_args<LogArgs, &log_cmd>(r); }

cli::Command& define_restore(cli::Command& cmd) { return RestoreArgs::define_args(cmd); }

FamilyHandler bind_restore(const cli::ParseResult& r) { return bind_args<RestoreArgs, &restore_cmd>(r); }

FamilyHandler bind_rebase(const cli::ParseResult&) { return &rebase_cmd; }

}  // namespace hv::cmd
