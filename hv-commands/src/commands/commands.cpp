/*
 * Prints the command registry as a table or as JSON, with --assistant selecting the narrower set
 * in both forms. Parsing and running meet in bind_commands: bind_args reads a CommandsArgs from
 * the parse result and ties it to commands_cmd, which runs once a context exists.
 */
#include "commands/commands.hpp"

#include "hv/cmd/context.hpp"
#include "hv/cmd/output/table.hpp"
#include "hv/cmd/registry.hpp"

namespace hv::cmd {

cli::Command& CommandsArgs::define_args(cli::Command& cmd) {
  cmd.group({"CommandsArgs", {"json", "assistant"}});
  cmd.arg(cli::Arg::flag("json", "json", "Print the registry as JSON (for the browser assistant)"));
  cmd.arg(cli::Arg::flag("assistant", "assistant", "Only the commands the assistant's shell offers"));
  return cmd;
}

// Reads by the ids declared in define_args, so the two functions must change together.
CommandsArgs CommandsArgs::from_parse_result(const cli::ParseResult& r) {
  CommandsArgs a;
  a.json = cli::flag(r, "json");
  a.assistant = cli::flag(r, "assistant");
  return a;
}

cli::Command& define_commands(cli::Command& cmd) { return CommandsArgs::define_args(cmd); }

FamilyHandler bind_commands(const cli::ParseResult& r) { return bind_args<CommandsArgs, &commands_cmd>(r); }

std::uint8_t commands_cmd(const CommandContext& ctx, const CommandsArgs& args) {
  // Only the command's own --json chooses the form; --output plays no part.
  if (args.json) {
    ctx.print_json(build_command_registry(args.assistant));
    return 0;
  }
  // The two sources both yield RegistryEntry values, so one registry_rows call fills the cells,
  // whose order has to match the three headers below.
  std::vector<RegistryEntry> entries = args.assistant ? registry_table_rows() : collect_registry_entries();
  ctx.print(render_table({"COMMAND", "EFFECT", "PURPOSE"}, registry_rows(entries)));
  return 0;
}

}  // namespace hv::cmd
