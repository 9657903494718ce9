// The command line of `suite`: its six subcommands, the arguments of `suite run` with the
// relations between them, and the reading into SuiteCommand.
#include <string_view>
#include <utility>

#include "suite/suite.hpp"

namespace hv::cmd::suite {

namespace {

using cli::Arg;
using cli::ParseResult;
using cli::ValueType;

// Takes the argument's id, not its spelling on the command line. An empty text would pass through
// as an empty path; the path options defined below refuse it earlier with not_empty().
std::optional<std::filesystem::path> optional_path(const ParseResult& r, const std::string& id) {
  std::optional<std::string> v = cli::optional_text(r, id);
  if (!v) return std::nullopt;
  return std::filesystem::path(std::move(*v));
}

// The ids of `suite run`, in field order. Made when the table is: a start builds no texts for
// commands it does not run.
std::vector<std::string> run_ids() {
  // These ids tie three places together: each must match an argument in define_args and a read in
  // from_parse_result. A new argument of `suite run` has to be added in all three.
  return {
      "name",        "tests",   "revision", "change_set",   "files",      "runner",       "label",
      "idempotency_key", "queue_timeout", "timeout", "cancel_on_timeout", "junit", "report", "out",
      "environment", "params",  "retries",  "max_parallel", "fail_fast",  "no_fail_fast", "evidence",
  };
}

// The arguments are taken by value so that they can be moved into the command. `group` is empty
// for a subcommand that takes no arguments, such as `list`.
cli::Command subcommand(const char* name, const char* about, std::optional<cli::ArgGroup> group,
                        std::vector<Arg> args) {
  cli::Command cmd(name);
  if (group) cmd.group(std::move(*group));
  for (Arg& a : args) cmd.arg(std::move(a));
  cmd.set_about(about);
  return cmd;
}

}  // namespace

// The first text of an option is its id, the second what the user types, and they can differ:
// "label" is typed --ref, "environment" --env, "tests" --test and "params" --param. Relations such
// as conflicts and needs are written with ids. Returns `cmd` for chaining.
cli::Command& SuiteRunArgs::define_args(cli::Command& cmd) {
  cmd.group({"SuiteRunArgs", run_ids()});
  // At most one source.
  cmd.group({"source", {"revision", "change_set", "files"}, false, false});
  // The two relations together demand exactly one of NAME and --test: `run` alone lacks a required
  // argument, and `run smoke --test login` is a conflict.
  cmd.arg(Arg::pos("name", "NAME", "The suite to run (or --test)").conflicts("tests").req_unless("tests"));
  cmd.arg(Arg::option("tests", "test", "PATTERN",
                      "A test to run instead of a suite; * matches any run of characters (repeatable)")
              .many());
  // Typed as an unsigned 64-bit number, so `--revision 12x` is refused while parsing and the
  // reader below can rely on a number.
  cmd.arg(Arg::option("revision", "revision", "REVISION", "Read the tests from this revision (default: the head)")
              .typed(ValueType::U64));
  cmd.arg(Arg::option("change_set", "change-set", "CS",
                      "Run the tests of a change set (unreviewed: exploration runners, no secrets)"));
  cmd.arg(Arg::flag("files", "files",
                    "Send the Test and Suite files changed in the working copy (unreviewed: exploration runners, no "
                    "secrets)"));
  cmd.arg(Arg::option("runner", "runner", "R", "Only this runner: host name or agent id"));
  cmd.arg(Arg::option("label", "ref", "REF", "A label of the run, such as the commit under test"));
  cmd.arg(Arg::option("idempotency_key", "idempotency-key", "K",
                      "The same key within 24 h returns the run it started instead of starting another"));
  // No type or range is set here, so the parser hands the duration on as plain text; the default
  // and limit in the help are not enforced at this point.
  cmd.arg(Arg::option("queue_timeout", "queue-timeout", "D",
                      "How long a case may wait for a runner (default 10m, at most 1h)"));
  // Also plain text for the parser. suite_run_cmd turns it into a duration before it starts the
  // run, so a malformed value is refused there and not here.
  cmd.arg(Arg::option("timeout", "timeout", "D", "Stop waiting after this long (exit 7; the run goes on)"));
  // Without --timeout there is no moment at which to cancel, so the flag on its own is refused as
  // a missing argument.
  cmd.arg(Arg::flag("cancel_on_timeout", "cancel-on-timeout", "Cancel the run when --timeout expires").needs("timeout"));
  cmd.arg(Arg::option("junit", "junit", "FILE", "Write the JUnit XML here once the run ends (or the wait does)")
              .typed(ValueType::Path)
              .not_empty());
  cmd.arg(Arg::option("report", "report", "FILE",
                      "Write the self-contained HTML audit report here once the run ends (or the wait does)")
              .typed(ValueType::Path)
              .not_empty());
  cmd.arg(Arg::option("out", "out", "DIR", "Download the evidence of the failed tries into DIR/<test>/")
              .typed(ValueType::Path)
              .not_empty());
  cmd.arg(Arg::option("environment", "env", "NAME",
                      "The Environment the cases take their values and runners from (default: the Suite's)"));
  cmd.arg(Arg::option("params", "param", "K=V",
                      "A parameter's value, above the Suite's and the environment's (repeatable; plain parameters "
                      "outside the browser target)")
              .many());
  // Both ends of the range are allowed: 2 gives a case up to three tries in all, 3 is refused. An
  // explicit 0 differs from leaving the option out, which keeps the Suite's value.
  cmd.arg(Arg::option("retries", "retries", "N", "Further tries of a failed case, 0 to 2 (default: the Suite's)")
              .typed(ValueType::U8)
              .range(0, 2));
  // Zero is refused, and so is 4294967296, one more than 32 bits hold.
  cmd.arg(Arg::option("max_parallel", "max-parallel", "N",
                      "At most this many cases at once (default: the Suite's, else no limit)")
              .typed(ValueType::U32)
              .range(1, UINT32_MAX));
  // The conflict is declared on this flag alone, naming the other. With neither given both fields
  // are false, which leaves the choice to the Suite.
  cmd.arg(Arg::flag("fail_fast", "fail-fast",
                    "The first case that fails for good cancels the queued ones (default: the Suite's)")
              .conflicts("no_fail_fast"));
  cmd.arg(Arg::flag("no_fail_fast", "no-fail-fast", "Run every case even when one fails, for a Suite with failFast"));
  // The match is exact and minds case: "Trace" is refused.
  cmd.arg(Arg::option("evidence", "evidence", "MODE",
                      "Raise the evidence of every test whose evidence is not off (`trace` or `always`)")
              .values({"trace", "always"}));
  return cmd;
}

// Reads by the ids of define_args and checks no relations itself: that NAME and --test exclude
// each other, or that the number ranges hold, has been settled by the parser by now.
SuiteRunArgs SuiteRunArgs::from_parse_result(const ParseResult& r) {
  SuiteRunArgs a;
  a.name = cli::optional_text(r, "name");
  a.tests = r.get_many("tests");
  // The number types asked for here and for `retries` and `max_parallel` have to agree with the
  // ValueType given in define_args (U64, U8, U32); change both sides together.
  a.revision = cli::optional_number<std::uint64_t>(r, "revision");
  a.change_set = cli::optional_text(r, "change_set");
  a.files = cli::flag(r, "files");
  a.runner = cli::optional_text(r, "runner");
  a.label = cli::optional_text(r, "label");
  a.idempotency_key = cli::optional_text(r, "idempotency_key");
  a.queue_timeout = cli::optional_text(r, "queue_timeout");
  a.timeout = cli::optional_text(r, "timeout");
  a.cancel_on_timeout = cli::flag(r, "cancel_on_timeout");
  a.junit = optional_path(r, "junit");
  a.report = optional_path(r, "report");
  a.out = optional_path(r, "out");
  a.environment = cli::optional_text(r, "environment");
  a.params = r.get_many("params");
  a.retries = cli::optional_number<std::uint8_t>(r, "retries");
  a.max_parallel = cli::optional_number<std::uint32_t>(r, "max_parallel");
  // Both flags are kept instead of one merged value, so that "not said" can still be told from a
  // choice for or against.
  a.fail_fast = cli::flag(r, "fail_fast");
  a.no_fail_fast = cli::flag(r, "no_fail_fast");
  a.evidence = cli::optional_text(r, "evidence");
  return a;
}

// Each name registered here needs a branch with the same text in read_suite, and each id a
// matching read there.
cli::Command& define_suite(cli::Command& cmd) {
  cmd.subcommand(subcommand("list", "Suites of the head revision with their test patterns", std::nullopt, {}));
  cmd.subcommand(subcommand("show", "A suite with the tests it resolves to and its latest runs",
                            cli::ArgGroup{"Show", {"name"}}, {Arg::pos("name", "NAME", "").req()}));
  // Built by hand and not through subcommand(), because SuiteRunArgs registers its own groups and
  // arguments on the command.
  cli::Command run("run");
  SuiteRunArgs::define_args(run);
  run.set_about("Run a suite, or tests named with --test, once; waits and prints each case");
  cmd.subcommand(std::move(run));
  // State and result lists are passed on as one text: "queued,running" is neither split nor
  // compared with the names in the help.
  cmd.subcommand(subcommand(
      "runs", "Suite runs, newest first", cli::ArgGroup{"Runs", {"suite", "state", "result", "label", "environment"}},
      {Arg::option("suite", "suite", "SUITE", "Runs of this suite"),
       Arg::option("state", "state", "STATE", "States, comma-separated (queued, running, cancelling, finished)"),
       Arg::option("result", "result", "RESULT", "Results, comma-separated (passed, failed, error, cancelled)"),
       Arg::option("label", "ref", "REF", "Runs with this ref"),
       Arg::option("environment", "env", "E", "Runs with this environment")}));
  // --evidence names a folder here, while in `suite run` it is a mode and the folder is given with
  // --out.
  cmd.subcommand(subcommand(
      "run-show",
      "A suite run with its cases, tries and the comparison with the previous run; --junit writes its JUnit XML, "
      "--report its HTML audit report, --evidence the evidence of failed tries",
      cli::ArgGroup{"RunShow", {"id", "junit", "report", "evidence"}},
      {Arg::pos("id", "ID", "").req(),
       Arg::option("junit", "junit", "FILE", "Write the JUnit XML here").typed(ValueType::Path).not_empty(),
       Arg::option("report", "report", "FILE", "Write the self-contained HTML audit report here")
           .typed(ValueType::Path)
           .not_empty(),
       Arg::option("evidence", "evidence", "DIR", "Download the evidence of the failed tries into DIR/<test>/")
           .typed(ValueType::Path)
           .not_empty()}));
  cmd.subcommand(subcommand("cancel", "Cancel a suite run: queued cases at once, claimed ones by their runners",
                            cli::ArgGroup{"Cancel", {"id"}}, {Arg::pos("id", "ID", "").req()}));
  return cmd;
}

// Expects the parse result of `suite` itself, not of the program's root command. The name is
// tested for null before the subcommand's result is dereferenced, so keep that order.
SuiteCommand read_suite(const ParseResult& root) {
  const std::string* name = root.subcommand_name();
  if (name == nullptr) throw cli::missing_subcommand();
  const ParseResult& r = *root.subcommand_result();
  if (*name == "list") return List{};
  if (*name == "show") return Show{cli::required_text(r, "name")};
  if (*name == "run") return Run{SuiteRunArgs::from_parse_result(r)};
  if (*name == "runs") {
    return Runs{cli::optional_text(r, "suite"), cli::optional_text(r, "state"), cli::optional_text(r, "result"),
                cli::optional_text(r, "label"), cli::optional_text(r, "environment")};
  }
  if (*name == "run-show") {
    // Only the id is required; the three paths start empty and are filled in below when given.
    RunShow show{cli::required_text(r, "id"), {}, {}, {}};
    show.junit = optional_path(r, "junit");
    show.report = optional_path(r, "report");
    show.evidence = optional_path(r, "evidence");
    return show;
  }
  if (*name == "cancel") return Cancel{cli::required_text(r, "id")};
  // Also where a subcommand ends up that define_suite registers but that has no branch above.
  throw cli::invalid_subcommand(*name);
}

// The reader and the handler are template arguments, so what read_suite returns has to fit what
// suite_cmd takes at compile time.
FamilyHandler bind_suite(const ParseResult& r) {
  return bind_command<&read_suite, &suite_cmd>(r);
}

}  // namespace hv::cmd::suite
