// The command-line table of `test` and the reading of its parse result.
#include <utility>

#include "explore/explore.hpp"
#include "synthetic/test.hpp"

namespace hv::cmd::test {

namespace {

// Defines the subcommands below `test` as a table of arguments, and turns the parse result of one
// of them into the matching TestCommand value. Only strings join the two halves: read_test looks
// an argument up by the id given first in the table, such as "environment", while the user types
// the flag given second, such as --env. A subcommand or argument id must therefore change in
// define_test and read_test together. The parser applies the table's rules on presence and range
// first; read_test then branches on the subcommand's name.
cli::Arg name_arg() { return cli::Arg::pos("name", "NAME", "").req(); }

// An empty group, as `list` passes, is left out instead of being registered without members.
// Positionals are matched in the order of `args`: `import-chrome login rec.json` gives name
// "login" and file "rec.json".
cli::Command leaf(std::string name, std::string about, const cli::ArgGroup& group, std::vector<cli::Arg> args) {
  cli::Command c(std::move(name));
  if (!group.members.empty()) c.group(group);
  for (cli::Arg& a : args) c.arg(std::move(a));
  c.set_about(std::move(about));
  return c;
}

}  // namespace

cli::Command& define_test(cli::Command& cmd) {
  cmd.subcommand(leaf("list", "Tests with the monitors that run them", {}, {}));
  cmd.subcommand(leaf("show", "A test with its monitors and latest runs", {"Show", {"name"}}, {name_arg()}));
  cmd.subcommand(leaf("runs", "Failed runs of a test, by any monitor or on request", {"Runs", {"name", "all"}},
                      {name_arg(), cli::Arg::flag("all", "all", "Also passed runs")}));
  cmd.subcommand(leaf("run-show", "A run; --evidence downloads its evidence", {"RunShow", {"run", "evidence"}},
                      {cli::Arg::pos("run", "RUN", "").req(),
                       cli::Arg::option("evidence", "evidence", "EVIDENCE", "").typed(cli::ValueType::Path)}));
  // The default of 30 days stands in the help text only. Without --days the value stays unset
  // through read_test, so whoever runs the command has to supply it. The range refuses 0 and 366.
  cmd.subcommand(leaf("history", "A test's kept runs per environment: counts, flaky rate and daily durations",
                      {"History", {"name", "environment", "days"}},
                      {name_arg(), cli::Arg::option("environment", "env", "E", "Runs of this environment only"),
                       cli::Arg::option("days", "days", "N", "Days back from now, 1 to 365 (default 30)")
                           .typed(cli::ValueType::U16)
                           .range(1, 365)}));
  // many() lets --param be given several times, and each value stays one whole string in the order
  // typed.
  cmd.subcommand(leaf(
      "try", "Run a Test file once on an exploration runner", {"Try", {"file", "out", "runner", "environment", "params"}},
      {cli::Arg::pos("file", "FILE", "").typed(cli::ValueType::Path).req(),
       cli::Arg::option("out", "out", "OUT", "Write result.json, a snapshot per step and the last screenshot here")
           .typed(cli::ValueType::Path),
       cli::Arg::option("runner", "runner", "RUNNER",
                        "Exploration runner: host name or agent id (default: picked by the server)"),
       cli::Arg::option("environment", "env", "NAME",
                        "Take the values of this Environment: the working copy's file, else the head revision's"),
       cli::Arg::option("params", "param", "K=V", "A parameter's value, above the environment's (repeatable)")
           .many()}));

  // `explore` has subcommands of its own, so it is not built by leaf: define_explore fills its
  // table and read_explore reads it. A bare `test explore` is answered with the help error.
  cli::Command explore("explore");
  explore.group_settings();
  hv::cmd::explore::define_explore(explore);
  explore.set_about("Explore a target on an exploration runner");
  cmd.subcommand(std::move(explore));

  // The table does not enforce that --selector needs --interval; the pair is accepted here and
  // left to the importer.
  cmd.subcommand(leaf(
      "import-chrome", "Convert a Chrome Recorder export into a Test file, and with --interval a Monitor file",
      {"ImportChrome", {"name", "file", "owner", "selector", "interval"}},
      {name_arg(), cli::Arg::pos("file", "FILE", "").typed(cli::ValueType::Path).req(),
       cli::Arg::option("owner", "owner", "OWNER", "Owner team (default: a placeholder to fill in)"),
       cli::Arg::option("selector", "selector", "SELECTOR",
                        "The monitor's runner selector in the short form (needs --interval)"),
       cli::Arg::option("interval", "interval", "INTERVAL", "Also write a Monitor that runs the test at this interval")}));
  return cmd;
}

TestCommand read_test(const cli::ParseResult& root) {
  const std::string* name = root.subcommand_name();
  // define_test does not call group_settings on `cmd`, so a result without a subcommand is refused
  // here too.
  if (name == nullptr) throw cli::missing_subcommand();
  // The dereference relies on the name and the nested result being set together, as set_subcommand
  // does.
  const cli::ParseResult& r = *root.subcommand_result();
  if (*name == "list") return List{};
  if (*name == "show") return Show{cli::required_text(r, "name")};
  if (*name == "runs") {
    Runs runs;
    runs.name = cli::required_text(r, "name");
    runs.all = cli::flag(r, "all");
    return runs;
  }
  if (*name == "run-show") {
    RunShow show;
    show.run = cli::required_text(r, "run");
    show.evidence = cli::optional_text(r, "evidence");
    return show;
  }
  if (*name == "history") {
    History history;
    history.name = cli::required_text(r, "name");
    history.environment = cli::optional_text(r, "environment");
    // The number type has to agree with the U16 declared for "days" in the table.
    history.days = cli::optional_number<std::uint16_t>(r, "days");
    return history;
  }
  if (*name == "try") {
    Try t;
    t.file = cli::required_text(r, "file");
    t.out = cli::optional_text(r, "out");
    t.runner = cli::optional_text(r, "runner");
    t.environment = cli::optional_text(r, "environment");
    t.params = r.get_many("params");
    return t;
  }
  if (*name == "import-chrome") {
    ImportChrome import;
    import.name = cli::required_text(r, "name");
    import.file = cli::required_text(r, "file");
    import.owner = cli::optional_text(r, "owner");
    import.selector = cli::optional_text(r, "selector");
    import.interval = cli::optional_text(r, "interval");
    return import;
  }
  if (*name == "explore") return Explore{explore::read_explore(r)};
  // Reached when the table knows a name that has no branch above, or when a result was built by
  // hand.
  throw cli::invalid_subcommand(*name);
}

FamilyHandler bind_test(const cli::ParseResult& r) {
  return bind_command<&read_test, &test_cmd>(r);
}

}  // namespace hv::cmd::test
