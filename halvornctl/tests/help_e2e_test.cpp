// What the help shows a user, family by family, from the built program: on standard output
// with exit code 0, the same text whether asked with --help or with `help`.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform_e2e.hpp"

namespace {

using hv::test::RunResult;

// Runs the built program with help requests and checks the text it prints, its exit code and its
// empty standard error. One test takes the command names from the root help itself and asks for
// the help of each in two ways, so a newly listed command is covered once the expected count is
// raised. The other compares chosen lines of selected commands with a table. Both split the output
// into lines first, so they compare lines rather than the whole text.
class HelpE2e : public hv::test::PlatformE2e {};

// getline drops the newline and still returns a last line that has none; empty text gives an empty
// list.
std::vector<std::string> help_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names under "Commands:", in order.
std::vector<std::string> listed_commands(const std::string& help) {
  std::vector<std::string> names;
  bool in_section = false;
  for (const std::string& line : help_lines(help)) {
    if (line == "Commands:") {
      in_section = true;
    } else if (in_section && line.starts_with("  ")) {
      // For "  login             Store a context" the search from index 2 finds the space at 7, so
      // five characters are taken: login. With no space after the name, the huge length is cut at
      // the end of the line and the whole rest is the name.
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (in_section) {
      // The first line without the two-space indent ends the section. Reading on would take option
      // lines for commands, since they are indented too.
      break;
    }
  }
  return names;
}

TEST_F(HelpE2e, EachCommandShowsItsHelp) {
  const RunResult root = run({"--help"});
  ASSERT_EQ(root.code, 0);
  std::vector<std::string> commands = listed_commands(root.out);
  // The count includes help itself and has to change when a command is added or removed. As an
  // ASSERT it also stops the test before back() could be called on an empty list.
  ASSERT_EQ(commands.size(), 52u);
  ASSERT_EQ(commands.back(), "help");
  // With help taken off, 51 names remain; at two runs per name plus the root help, the test starts
  // the program 103 times.
  commands.pop_back();
  for (const std::string& name : commands) {
    const RunResult r = run({name, "--help"});
    EXPECT_EQ(r.code, 0) << name;
    EXPECT_EQ(r.err, "") << name;
    const std::vector<std::string> lines = help_lines(r.out);
    // The space after the name keeps a longer command that merely begins with the same letters
    // from matching.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.starts_with("Usage: halvornctl " + name + " "); }))
        << r.out;
    EXPECT_EQ(run({"help", name}).out, r.out) << name;
  }
}

TEST_F(HelpE2e, FamiliesShowTheirCommandsAndOptions) {
  struct Case {
    std::vector<std::string> path;
    std::vector<std::string> lines;  // whole lines the help holds, in this order
  };
  // Lines are compared whole, column padding included, so a longer option name that shifts the
  // descriptions breaks its neighbours' lines as well. Where two literals stand side by side
  // without a comma they form one expected line, as with the possible values of --output; a comma
  // forgotten between two entries would join them in the same way.
  const std::vector<Case> cases = {
      {{},
       {"Command-line client of the Halvorn management API", "Usage: halvornctl [OPTIONS] <COMMAND>",
        "  login             Store a context (server and API token) and make it current",
        "  platform          Platform administration (platform admins)",
        "  help              Print this message or the help of the given subcommand(s)",
        "  -o, --output <OUTPUT>    Output format: tables for people, or the API response unchanged [default: table] "
        "[possible values: table, json]",
        "      --no-wait            Print the operation id instead of waiting for long operations",
        "      --context <CONTEXT>  Context to use instead of the current one [env: HALVORNCTL_CONTEXT]",
        "  -h, --help               Print help", "  -V, --version            Print version"}},
      {{"changeset"},
       {"Change sets", "Usage: halvornctl changeset [OPTIONS] <COMMAND>",
        "  submit    Create or update the change set from the overlay, validate it and submit it for review",
        "  validate  Validate the current digest without submitting", "  revert    Create a draft that undoes revision REV",
        "  list      Change sets", "  show      State, approval, validation, impact, requirements, reviews",
        "  review    Review the current digest",
        "  merge     Merge; --rollout starts a rollout for each affected agent kind without an active one",
        "  close     Close without merging"}},
      {{"changeset", "review"},
       {"Usage: halvornctl changeset review [OPTIONS] <CS> <DECISION>",
        "  <DECISION>  [possible values: approve, reject, comment]",
        "      --as <ACTING_AS>     Teams the approval counts for"}},
      {{"changeset", "submit"},
       {"Usage: halvornctl changeset submit [OPTIONS] --message <MESSAGE>",
        "  -m, --message <MESSAGE>  Title of the change set",
        "      --ref <REF>          External reference, such as a change ticket"}},
      {{"render"},
       {"Render the config of a host's agent", "Usage: halvornctl render [OPTIONS] <HOST>",
        "      --kind <KIND>        Agent kind (default: the host's only agent) [possible values: telegraf, "
        "elastic-agent, halvorn-agent, vector, logstash, alloy]",
        "      --version <VERSION>  Render for a hypothetical agent of this version",
        "      --base               Preview the base alone, without the overlay"}},
      {{"explain"},
       {"Provenance of an instance or option",
        "  <KEY>   Instance key, optionally with an option path: inputs.cpu.options.percpu",
        "      --base               Explain the base alone, without the overlay"}},
      {{"impact"}, {"      --by <BY>            Group by these keys, e.g. owner,stage,version"}},
      {{"test"},
       {"  list           Tests with the monitors that run them", "  show           A test with its monitors and latest runs",
        "  runs           Failed runs of a test, by any monitor or on request",
        "  run-show       A run; --evidence downloads its evidence",
        "  history        A test's kept runs per environment: counts, flaky rate and daily durations",
        "  try            Run a Test file once on an exploration runner",
        "  explore        Explore a target on an exploration runner",
        "  import-chrome  Convert a Chrome Recorder export into a Test file, and with --interval a Monitor file"}},
      {{"test", "try"},
       {"      --env <NAME>         Take the values of this Environment: the working copy's file, else the head revision's"}},
      {{"test", "history"},
       {"      --env <E>            Runs of this environment only",
        "      --days <N>           Days back from now, 1 to 365 (default 30)"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.path;
    args.emplace_back("--help");
    const RunResult r = run(args);
    // The root case has an empty path, on which back() must not be called.
    const std::string where = c.path.empty() ? "(root)" : c.path.back();
    EXPECT_EQ(r.code, 0) << where;
    EXPECT_EQ(r.err, "") << where;
    const std::vector<std::string> lines = help_lines(r.out);
    auto at = lines.begin();
    for (const std::string& expected : c.lines) {
      // The search resumes at the previous match, which is what enforces the order. The iterator
      // is not moved past that match, so listing the same line twice would not prove that it
      // occurs twice.
      at = std::find(at, lines.end(), expected);
      EXPECT_NE(at, lines.end()) << where << ": no line (in order) " << expected << "\n" << r.out;
      // After a miss the iterator is at the end and the remaining searches would fail too, so one
      // missing line is reported per case.
      if (at == lines.end()) break;
    }
  }
}

}  // namespace
