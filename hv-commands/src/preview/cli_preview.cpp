/*
 * Declares the arguments of `validate`, `render`, `explain` and `impact`, and reads them back from
 * a parse result into plain records. Each record has a define_args and a from_parse_result that
 * are tied only by argument names written as strings, so the two must change together. The free
 * functions forward to them: define_ extends the given command, and bind_ joins a record's reader
 * to the function that runs the command.
 */
#include "preview/cli_preview.hpp"

#include "hv/cmd/value_enums.hpp"
#include "preview/preview.hpp"

namespace hv::cmd {

namespace cli = hv::core::cli;

namespace {

// Shared by render and explain, so both accept the same kind words; only the help text differs.
cli::Arg kind_option(std::string help) {
  return cli::Arg::option("kind", "kind", "KIND", std::move(help)).values(possible_values<hv::core::AgentKind>());
}

}  // namespace

cli::Command& ValidateArgs::define_args(cli::Command& cmd) {
  // Not marked as required, so a bare `validate` is accepted and leaves the list empty.
  cmd.arg(cli::Arg::pos("paths", "PATHS", "Only report diagnostics of these files").many());
  return cmd;
}

ValidateArgs ValidateArgs::from_parse_result(const cli::ParseResult& r) { return ValidateArgs{r.get_many("paths")}; }

cli::Command& RenderArgs::define_args(cli::Command& cmd) {
  // The group does not make its members exclude each other: --kind, --version and --base may be
  // given together.
  cmd.group({"RenderArgs", {"host", "kind", "version", "base"}});
  cmd.arg(cli::Arg::pos("host", "HOST", "").req());
  cmd.arg(kind_option("Agent kind (default: the host's only agent)"));
  cmd.arg(cli::Arg::option("version", "version", "VERSION", "Render for a hypothetical agent of this version"));
  cmd.arg(cli::Arg::flag("base", "base", "Preview the base alone, without the overlay"));
  return cmd;
}

RenderArgs RenderArgs::from_parse_result(const cli::ParseResult& r) {
  RenderArgs a;
  a.host = cli::required_text(r, "host");
  // Left empty without --kind; resolve_preview_agent then takes the host's only agent kind, or
  // refuses when there is none or more than one.
  a.kind = optional_enum<hv::core::AgentKind>(r, "kind");
  a.version = cli::optional_text(r, "version");
  a.base = cli::flag(r, "base");
  return a;
}

cli::Command& ExplainArgs::define_args(cli::Command& cmd) {
  cmd.group({"ExplainArgs", {"host", "key", "kind", "base"}});
  cmd.arg(cli::Arg::pos("host", "HOST", "").req());
  // The key is kept as one text and not split into instance and option here; explain_cmd sends it
  // whole as "path".
  cmd.arg(cli::Arg::pos("key", "KEY", "Instance key, optionally with an option path: inputs.cpu.options.percpu").req());
  cmd.arg(kind_option(""));
  cmd.arg(cli::Arg::flag("base", "base", "Explain the base alone, without the overlay"));
  return cmd;
}

ExplainArgs ExplainArgs::from_parse_result(const cli::ParseResult& r) {
  ExplainArgs a;
  a.host = cli::required_text(r, "host");
  a.key = cli::required_text(r, "key");
  a.kind = optional_enum<hv::core::AgentKind>(r, "kind");
  a.base = cli::flag(r, "base");
  return a;
}

cli::Command& ImpactArgs::define_args(cli::Command& cmd) {
  cmd.group({"ImpactArgs", {"by"}});
  // Commas split a value and the option may be repeated: `--by owner,stage --by=version` gives
  // owner, stage and version.
  cmd.arg(cli::Arg::option("by", "by", "BY", "Group by these keys, e.g. owner,stage,version").delim(','));
  return cmd;
}

ImpactArgs ImpactArgs::from_parse_result(const cli::ParseResult& r) {
  ImpactArgs a;
  // The keys are not checked here; impact_cmd joins them with commas again for the request.
  a.by = r.get_many("by");
  return a;
}

cli::Command& define_validate(cli::Command& cmd) { return ValidateArgs::define_args(cmd); }

FamilyHandler bind_validate(const cli::ParseResult& r) { return bind_args<ValidateArgs, &validate_cmd>(r); }

cli::Command& define_render(cli::Command& cmd) { return RenderArgs::define_args(cmd); }

FamilyHandler bind_render(const cli::ParseResult& r) { return bind_args<RenderArgs, &render_cmd>(r); }

cli::Command& define_explain(cli::Command& cmd) { return ExplainArgs::define_args(cmd); }

FamilyHandler bind_explain(const cli::ParseResult& r) { return bind_args<ExplainArgs, &explain_cmd>(r); }

cli::Command& define_impact(cli::Command& cmd) { return ImpactArgs::define_args(cmd); }

FamilyHandler bind_impact(const cli::ParseResult& r) { return bind_args<ImpactArgs, &impact_cmd>(r); }

}  // namespace hv::cmd
