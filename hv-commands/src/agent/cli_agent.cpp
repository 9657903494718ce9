// The command-line tables of `agents` and `agent`, and the reading of their parse results.
#include <array>
#include <string_view>

#include "agent/agent.hpp"
#include "hv/cmd/context.hpp"
#include "hv/cmd/value_enums.hpp"

namespace hv::cmd::agent {

namespace {

// Shared by `agents pipelines` and `agent pipeline`, so a word added here is accepted by both. The
// array size has to grow with it.
constexpr std::array<std::string_view, 7> kMeasures{"received",      "sent",         "discarded",  "errors",
                                                    "buffer_events", "buffer_bytes", "utilization"};

std::vector<std::string> measures() { return words_list(kMeasures); }

// Takes a single kind. `agents` adds a comma delimiter to the returned option to accept several,
// so a delimiter set here would also reach the commands that read just one value.
cli::Arg kind_option(std::string help) {
  return cli::Arg::option("kind", "kind", "KIND", std::move(help)).values(possible_values<AgentKind>());
}

// ---- agents summary / pipelines

cli::Command summary_command() {
  cli::Command c("summary");
  c.group({"Summary", {"by", "selector", "kind"}});
  // The comma delimiter turns `--by health,sync` into two keys, and their order becomes the column
  // order of the printed table.
  c.arg(cli::Arg::option("by", "by", "BY", "").delim(',').req());
  c.arg(cli::Arg::option("selector", "selector", "SELECTOR", ""));
  c.arg(kind_option(""));
  c.set_about("Counts grouped by health, sync, version, revisions or label keys");
  return c;
}

cli::Command pipelines_command() {
  cli::Command c("pipelines");
  c.group({"Pipelines", {"measure", "minutes", "kind", "selector", "limit"}});
  // The option has no default and is not marked as required; AgentsArgs::from_parse_result raises
  // the missing-argument error itself.
  c.arg(cli::Arg::option("measure", "measure", "MEASURE", "").values(measures()));
  // The default is text that goes through the same U32 typing as a typed value. The upper bound of
  // 1440 minutes is one day.
  c.arg(cli::Arg::option("minutes", "minutes", "MINUTES", "").def("60").typed(cli::ValueType::U32).range(5, 1440));
  // A fixed set of three words, narrower than kind_option's, and read back as text and not as an
  // AgentKind.
  c.arg(cli::Arg::option("kind", "kind", "KIND", "").values({"vector", "telegraf", "logstash"}));
  c.arg(cli::Arg::option("selector", "selector", "SELECTOR", ""));
  c.arg(cli::Arg::option("limit", "limit", "LIMIT", "").def("20").typed(cli::ValueType::U32).range(1, 100));
  c.set_about("Vector, Telegraf and Logstash agents ranked by a component measure over a window");
  return c;
}

// These are argument ids, not option spellings: sync_reason here is `--sync-reason` on the command
// line. The list must match the options AgentsArgs::define_args adds, because an option left out
// of it would be accepted next to a subcommand and then ignored.
constexpr std::array<const char*, 7> kFilterIds{"selector", "kind", "health", "sync", "sync_reason", "version", "sort"};

// ---- agent

cli::Command with_agent_ref(std::string name, std::string about) {
  // Declares the ids "host" and "kind" that read_ref reads. A subcommand whose result is passed to
  // read_ref has to be built here, or declare both ids itself.
  cli::Command c(std::move(name));
  c.arg(cli::Arg::pos("host", "HOST", "").req());
  c.arg(kind_option("Agent kind (default: the host's only agent)"));
  c.set_about(std::move(about));
  return c;
}

// The kind stays unset when the option is not given, leaving the choice of the host's agent to the
// code that receives the reference.
AgentRef read_ref(const cli::ParseResult& r) {
  return {cli::required_text(r, "host"), optional_enum<AgentKind>(r, "kind")};
}

cli::Command diagnostics_command() {
  // These subcommands take a host but no kind, as they concern the Elastic Agent alone. That is
  // why they are not built with with_agent_ref and why their result never goes through read_ref.
  cli::Command d("diagnostics");
  d.group_settings();
  cli::Command request("request");
  request.arg(cli::Arg::pos("host", "HOST", "").req());
  request.arg(cli::Arg::flag("cpu", "cpu", "Add a CPU profile"));
  request.set_about("Ask the Elastic Agent on HOST for a bundle (REQUEST_DIAGNOSTICS)");
  d.subcommand(std::move(request));
  cli::Command list("list");
  list.arg(cli::Arg::pos("host", "HOST", "").req());
  list.set_about("Requests and bundles of the Elastic Agent on HOST");
  d.subcommand(std::move(list));
  cli::Command download("download");
  download.arg(cli::Arg::pos("host", "HOST", "").req());
  download.arg(cli::Arg::pos("action", "ACTION", "The request's action id").req());
  download.arg(cli::Arg::option("out", "out", "OUT", "Output file (default: the bundle's name)")
                   .typed(cli::ValueType::Path));
  download.set_about("Download a ready bundle (secret-admin; recorded as a secret delivery)");
  d.subcommand(std::move(download));
  d.set_about("Elastic Agent diagnostics bundles");
  return d;
}

// Receives the result of `diagnostics` itself, so the name looked up here is the second-level one.
// The null check has to come before the nested result is dereferenced.
DiagnosticsCommand read_diagnostics(const cli::ParseResult& r) {
  const std::string* name = r.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  const cli::ParseResult& s = *r.subcommand_result();
  // Read once for the three subcommands, which works only as long as each of them declares a
  // required "host".
  const std::string host = cli::required_text(s, "host");
  if (*name == "request") return {DiagnosticsCommand::Request{host, cli::flag(s, "cpu")}};
  if (*name == "list") return {DiagnosticsCommand::List{host}};
  if (*name == "download") {
    // The output path starts unset and is filled only when `--out` was given, so the download code
    // can tell a chosen name from the default.
    DiagnosticsCommand::Download d{host, cli::required_text(s, "action"), std::nullopt};
    if (auto out = cli::optional_text(s, "out")) d.out = std::filesystem::path(*out);
    return {std::move(d)};
  }
  // Reached when diagnostics_command gains a subcommand that has no branch above.
  throw cli::invalid_subcommand(*name);
}

}  // namespace

// Declares two ways to use `agents`: a plain listing with filters, or one of two subcommands.
// Nothing in these definitions keeps the two apart; from_parse_result does that with kFilterIds. A
// new filter therefore needs an entry here, one in kFilterIds, one in the group and a read in
// from_parse_result.
cli::Command& AgentsArgs::define_args(cli::Command& cmd) {
  cmd.subcommand(summary_command());
  cmd.subcommand(pipelines_command());
  cmd.group({"AgentsArgs", {"selector", "kind", "health", "sync", "sync_reason", "version", "sort"}});
  cmd.arg(cli::Arg::option("selector", "selector", "SELECTOR", ""));
  // The delimiter is added to this one use of kind_option, and enum_values reads the resulting
  // list. The other filters here stay single texts that are sent as typed.
  cmd.arg(kind_option("One or more kinds, comma-separated (as --health, --sync and --version)").delim(','));
  cmd.arg(cli::Arg::option("health", "health", "HEALTH", ""));
  cmd.arg(cli::Arg::option("sync", "sync", "SYNC", ""));
  cmd.arg(cli::Arg::option("sync_reason", "sync-reason", "SYNC_REASON",
                           "Reasons of out_of_sync (reload_failed, watcher_stalled, ambiguous_address, "
                           "restart_required, upgrade_failed)"));
  cmd.arg(cli::Arg::option("version", "version", "VERSION", ""));
  // Hyphen values must be allowed, or `--sort -last_seen_at` would be taken for another option and
  // not for a descending order.
  cmd.arg(cli::Arg::option("sort", "sort", "SORT",
                           "Order: external_id, host_name, kind, health, sync, version, applied_revision or "
                           "last_seen_at; a leading '-' descends")
              .allow_hyphen_values());
  return cmd;
}

// Fills either the command or the filters, never both. agent_list_cmd looks at the command first
// and uses the filters only when it is unset.
AgentsArgs AgentsArgs::from_parse_result(const cli::ParseResult& r) {
  AgentsArgs a;
  const std::string* sub = r.subcommand_name();
  if (sub != nullptr) {
    // Options of `agents` itself and a subcommand exclude each other: once an option is
    // given, the subcommand's name is no longer one.
    for (const char* id : kFilterIds) {
      // The lookup is in the outer result, so `agents summary --kind vector` passes: that kind
      // belongs to the subcommand's own result. Comparing the source keeps a value that was not
      // typed from counting as a conflict.
      const auto* v = r.find(id);
      if (v != nullptr && v->source == cli::ValueSource::CommandLine) {
        throw cli::ParseError(cli::ParseError::Kind::UnknownArgument, "unexpected argument '" + *sub + "' found");
      }
    }
    const cli::ParseResult& s = *r.subcommand_result();
    if (*sub == "summary") {
      a.command = AgentsCommand{AgentsCommand::Summary{s.get_many("by"), cli::optional_text(s, "selector"),
                                                       optional_enum<AgentKind>(s, "kind")}};
    } else if (*sub == "pipelines") {
      AgentsCommand::Pipelines p;
      // Stands in for the required mark the option lacks. The minutes and the limit need no such
      // step, as their defaults always supply a value.
      auto measure = cli::optional_text(s, "measure");
      if (!measure) throw cli::missing_argument("measure");
      p.measure = *measure;
      p.minutes = cli::required_number<std::uint32_t>(s, "minutes");
      p.kind = cli::optional_text(s, "kind");
      p.selector = cli::optional_text(s, "selector");
      p.limit = cli::required_number<std::uint32_t>(s, "limit");
      a.command = AgentsCommand{std::move(p)};
    } else {
      throw cli::invalid_subcommand(*sub);
    }
    // Returns with the filters untouched, since the loop above has ruled out that one was typed.
    return a;
  }
  a.filter.selector = cli::optional_text(r, "selector");
  a.filter.kind = enum_values<AgentKind>(r, "kind");
  a.filter.health = cli::optional_text(r, "health");
  a.filter.sync = cli::optional_text(r, "sync");
  a.filter.sync_reason = cli::optional_text(r, "sync_reason");
  a.filter.version = cli::optional_text(r, "version");
  a.sort = cli::optional_text(r, "sort");
  return a;
}

// The names and argument ids declared here are matched as plain strings in from_parse_result. The
// compiler does not connect the two, so a renamed id or a new subcommand has to be changed in both
// places.
cli::Command& AgentCommand::define_subcommands(cli::Command& cmd) {
  cmd.subcommand(with_agent_ref("show", "Health, sync and reason, desired/served/applied, flags, identity"));

  cli::Command config = with_agent_ref("config", "A rendered config of the agent");
  config.arg(cli::Arg::flag("desired", "desired", ""));
  config.arg(cli::Arg::flag("served", "served", ""));
  config.arg(cli::Arg::flag("applied", "applied", ""));
  // Puts the three flags into one group, but they are still read as three separate booleans. With
  // none given, the three are false and the choice is left to the handler.
  config.group({"which", {"desired", "served", "applied"}, false, false});
  cmd.subcommand(std::move(config));

  cli::Command pipeline = with_agent_ref(
      "pipeline",
      "Configuration graph of a Vector, Telegraf, Logstash or Elastic Agent instance and its runtime history");
  // Unlike `config`, this picks the artifact with one option that has a default, so the reader
  // always gets one of the three words.
  pipeline.arg(cli::Arg::option("which", "which", "WHICH", "").def("applied").values({"applied", "served", "desired"}));
  pipeline.arg(cli::Arg::option("measure", "measure", "MEASURE", "").def("received").values(measures()));
  // The window ends at 60 minutes here, against 1440 for `agents pipelines`.
  pipeline.arg(cli::Arg::option("minutes", "minutes", "MINUTES", "").def("15").typed(cli::ValueType::U32).range(5, 60));
  cmd.subcommand(std::move(pipeline));

  cmd.subcommand(
      with_agent_ref("live", "The components a pod enrolled through a connector runs, with counters, from its API"));

  cli::Command tap = with_agent_ref("tap",
                                    "Sample the events of a Vector, Logstash or Telegraf agent (or a pod enrolled "
                                    "through a connector), redacted; prints them as JSON lines");
  // The id differs from the spelling: users type `--of`, while the reader asks for "outputs". The
  // same holds for `--into` and "inputs" below.
  tap.arg(cli::Arg::option("outputs", "of", "OUTPUTS",
                           "Sample the output of this component (a Vector named output, route.keep; a Logstash input "
                           "or filter; a Telegraf input); globs allowed (repeatable)")
              .many());
  tap.arg(cli::Arg::option("inputs", "into", "INPUTS",
                           "Sample what flows into this component instead (Logstash: an output; repeatable)")
              .many());
  tap.arg(cli::Arg::option("limit", "limit", "LIMIT", "Events per interval (and pod)")
              .def("5")
              .typed(cli::ValueType::U32)
              .range(1, 100));
  tap.arg(cli::Arg::option("interval_ms", "interval-ms", "INTERVAL_MS", "")
              .def("500")
              .typed(cli::ValueType::U32)
              .range(100, 10000));
  // No range is set because the limit comes from the kind's Settings, which the parser does not
  // know. The value only has to fit a U32 here.
  tap.arg(cli::Arg::option("seconds", "seconds", "SECONDS", "Duration; at most tap.maxSeconds of the kind's Settings")
              .def("10")
              .typed(cli::ValueType::U32));
  // Without a default the value can be absent, and it is passed on as unset so that no number is
  // made up at this point.
  tap.arg(cli::Arg::option("max_events", "max-events", "MAX_EVENTS", "Events kept; at most tap.maxEvents")
              .typed(cli::ValueType::U32));
  cmd.subcommand(std::move(tap));

  cmd.subcommand(with_agent_ref("restart", "Restart the pod of an agent enrolled through a connector"));

  cli::Command logs = with_agent_ref("logs", "Heartbeat logs, or component and unit state for Elastic Agent");
  logs.arg(cli::Arg::option("level", "level", "LEVEL", ""));
  cmd.subcommand(std::move(logs));

  cmd.subcommand(with_agent_ref("events", "Status transitions"));

  cli::Command approve = with_agent_ref("approve", "Approve a pending enrollment, optionally setting manual labels");
  // Not required, so approving without labels is valid and yields an empty list.
  approve.arg(cli::Arg::pos("labels", "LABELS", "KEY=VALUE manual labels").many());
  cmd.subcommand(std::move(approve));

  cli::Command quarantine = with_agent_ref("quarantine", "Stop config and secret delivery");
  quarantine.arg(cli::Arg::option("reason", "reason", "REASON", "").req());
  cmd.subcommand(std::move(quarantine));

  cmd.subcommand(with_agent_ref("release", "Resume config and secret delivery"));

  cli::Command action = with_agent_ref("action", "Queue an action (Elastic Agent), e.g. settings log_level=debug");
  action.arg(cli::Arg::pos("action", "ACTION", "settings, or upgrade (a retry, without data)").req());
  // Must stay after ACTION: positionals fill in order, and a many-valued one takes what remains.
  // In `action web-1 settings log_level=debug` the last word becomes the only DATA entry.
  action.arg(cli::Arg::pos("data", "DATA", "KEY=VALUE data").many());
  cmd.subcommand(std::move(action));

  // Built without with_agent_ref, as is `enroll` below, so from_parse_result has to handle both
  // before it calls read_ref.
  cmd.subcommand(diagnostics_command());
  cmd.subcommand(with_agent_ref("revoke-credential", "Force re-enrollment"));
  cmd.subcommand(with_agent_ref("forget", "Forget the instance"));

  cli::Command enroll("enroll");
  enroll.set_about("Enroll this machine and write the env file");
  enroll::EnrollArgs::define_args(enroll);
  cmd.subcommand(std::move(enroll));
  return cmd;
}

// Turns the chosen subcommand's name into the matching command value. The branches compare names
// in sequence, and each returns at once.
AgentCommand AgentCommand::from_parse_result(const cli::ParseResult& r) {
  const std::string* name = r.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  const std::string& n = *name;
  const cli::ParseResult& s = *r.subcommand_result();
  // These two come before read_ref because their own results have no "host" or "kind" at this
  // level: `diagnostics` keeps its host one level deeper, and `enroll` concerns this machine.
  if (n == "diagnostics") return {Diagnostics{read_diagnostics(s)}};
  if (n == "enroll") return {Enroll{enroll::EnrollArgs::from_parse_result(s)}};
  // Read once for the remaining subcommands and moved into the one that matches. The moves do not
  // clash, because a branch that takes the reference also returns.
  AgentRef ref = read_ref(s);
  if (n == "show") return {Show{std::move(ref)}};
  if (n == "config") return {Config{std::move(ref), cli::flag(s, "desired"), cli::flag(s, "served"), cli::flag(s, "applied")}};
  if (n == "pipeline") {
    return {Pipeline{std::move(ref), cli::required_text(s, "which"), cli::required_text(s, "measure"),
                     cli::required_number<std::uint32_t>(s, "minutes")}};
  }
  if (n == "live") return {Live{std::move(ref)}};
  if (n == "tap") {
    // Filled by name instead of by position, since four neighbouring fields are numbers and a
    // swapped pair would still compile.
    Tap t;
    t.agent = std::move(ref);
    t.outputs = s.get_many("outputs");
    t.inputs = s.get_many("inputs");
    t.limit = cli::required_number<std::uint32_t>(s, "limit");
    t.interval_ms = cli::required_number<std::uint32_t>(s, "interval_ms");
    t.seconds = cli::required_number<std::uint32_t>(s, "seconds");
    t.max_events = cli::optional_number<std::uint32_t>(s, "max_events");
    return {std::move(t)};
  }
  if (n == "restart") return {Restart{std::move(ref)}};
  if (n == "logs") return {Logs{std::move(ref), cli::optional_text(s, "level")}};
  if (n == "events") return {Events{std::move(ref)}};
  if (n == "approve") return {Approve{std::move(ref), s.get_many("labels")}};
  if (n == "quarantine") return {Quarantine{std::move(ref), cli::required_text(s, "reason")}};
  if (n == "release") return {Release{std::move(ref)}};
  if (n == "action") return {Action{std::move(ref), cli::required_text(s, "action"), s.get_many("data")}};
  if (n == "revoke-credential") return {RevokeCredential{std::move(ref)}};
  if (n == "forget") return {Forget{std::move(ref)}};
  // Reached when define_subcommands declares a name that has no branch above.
  throw cli::invalid_subcommand(n);
}

cli::Command& define_agents(cli::Command& cmd) { return AgentsArgs::define_args(cmd); }

// The type named here has to be the one define_agents used, as its reader relies on the ids its
// own definition declared.
FamilyHandler bind_agents(const cli::ParseResult& r) { return bind_args<AgentsArgs, &agent_list_cmd>(r); }

cli::Command& define_agent(cli::Command& cmd) { return AgentCommand::define_subcommands(cmd); }

FamilyHandler bind_agent(const cli::ParseResult& r) { return bind_args<AgentCommand, &agent_action_cmd>(r); }

}  // namespace hv::cmd::agent
