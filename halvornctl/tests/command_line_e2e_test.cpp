// Command lines refused before anything is sent, as the built program shows them: the whole
// text on standard error, exit code 2, nothing on standard output and no request.
#include <gtest/gtest.h>

#include "platform_e2e.hpp"

namespace {

using hv::test::RunResult;

// Runs the program with command lines it must refuse and compares the complete error text, so a
// change in wording, usage line or punctuation fails here. A table pairs arguments with their
// text, a helper adds the frame that the parser's errors share, and one loop runs the table. A
// second loop gives command groups without a subcommand and expects the text of their own --help.
// The double gets no answers, and its request log is checked once at the end for all runs
// together.
class CommandLineE2e : public hv::test::PlatformE2e {};

// The text that ends every parser error.
std::string refused(const std::string& text) { return "error: " + text + "\nFor more information, try '--help'.\n"; }

// The numbers sit one step outside their range, so a limit moved by one is noticed: 101 for
// 1..=100, 99 for 100..=10000, 4 for 5..=1440.
TEST_F(CommandLineE2e, RefusalsNameTheirArgument) {
  struct Case {
    // The arguments after the program's name.
    std::vector<std::string> args;
    // The whole of standard error, compared for equality down to the last newline.
    std::string err;
  };
  // The same option can have different limits: --minutes ends at 60 for `agent pipeline` and at
  // 1440 for `agents pipelines`. Choices are case-sensitive, so 'Approve' is refused with a tip.
  // Where several arguments are missing, one error lists them all, as for `agent enroll`.
  const std::vector<Case> cases = {
      // host
      {{"host", "show"},
       refused("the following required argument was not provided:\n  <HOST>\n\n"
               "Usage: halvornctl host show [OPTIONS] <HOST>\n")},
      {{"host", "label", "web-1"},
       refused("the following required argument was not provided:\n  <LABELS>...\n\n"
               "Usage: halvornctl host label [OPTIONS] <HOST> <LABELS>...\n")},
      {{"host", "set-availability", "web-1", "maintenance"},
       refused("invalid value 'maintenance' for '<AVAILABILITY>'\n  [possible values: always_on, intermittent]\n")},
      {{"host", "owner", "--team", "ops"},
       refused("the following required argument was not provided:\n  --selector <SELECTOR>\n\n"
               "Usage: halvornctl host owner [OPTIONS] --selector <SELECTOR>\n")},
      {{"host", "owner", "--selector", "a=b"},
       refused("the following required argument was not provided:\n  <--team <TEAM>|--none>\n\n"
               "Usage: halvornctl host owner [OPTIONS] --selector <SELECTOR>\n")},
      {{"host", "owner", "--selector", "a=b", "--team", "ops", "--none"},
       refused("the argument '--team <TEAM>' cannot be used with '--none'\n\n"
               "Usage: halvornctl host owner [OPTIONS] --selector <SELECTOR>\n")},
      // agent
      {{"agent", "show"},
       refused("the following required argument was not provided:\n  <HOST>\n\n"
               "Usage: halvornctl agent show [OPTIONS] <HOST>\n")},
      {{"agent", "config", "h", "--desired", "--served"},
       refused("the argument '--desired' cannot be used with '--served'\n\n"
               "Usage: halvornctl agent config [OPTIONS] <HOST>\n")},
      {{"agent", "tap", "h", "--limit", "101"}, refused("invalid value '101' for '--limit <LIMIT>': 101 is not in 1..=100\n")},
      {{"agent", "tap", "h", "--interval-ms", "99"},
       refused("invalid value '99' for '--interval-ms <INTERVAL_MS>': 99 is not in 100..=10000\n")},
      {{"agent", "pipeline", "h", "--minutes", "61"},
       refused("invalid value '61' for '--minutes <MINUTES>': 61 is not in 5..=60\n")},
      {{"agents", "pipelines", "--measure", "errors", "--minutes", "4"},
       refused("invalid value '4' for '--minutes <MINUTES>': 4 is not in 5..=1440\n")},
      {{"agent", "enroll"},
       refused("the following required arguments were not provided:\n  <AGENT>\n  --token <TOKEN>\n\n"
               "Usage: halvornctl agent enroll [OPTIONS] --token <TOKEN> <AGENT>\n")},
      // changeset
      {{"changeset", "revert", "r42", "-m", "x"}, refused("invalid value 'r42' for '<REV>': invalid digit found in string\n")},
      {{"changeset", "review", "12", "Approve"},
       refused("invalid value 'Approve' for '<DECISION>'\n  [possible values: approve, reject, comment]\n\n"
               "  tip: a similar value exists: 'approve'\n")},
      {{"changeset", "submit"},
       refused("the following required argument was not provided:\n  --message <MESSAGE>\n\n"
               "Usage: halvornctl changeset submit [OPTIONS] --message <MESSAGE>\n")},
      // The rules the option tables carry for suite, test and targets.
      {{"suite", "run"},
       refused("the following required argument was not provided:\n  <NAME>\n\n"
               "Usage: halvornctl suite run [OPTIONS] [NAME]\n")},
      {{"suite", "run", "smoke", "--retries", "3"}, refused("invalid value '3' for '--retries <N>': 3 is not in 0..=2\n")},
      {{"suite", "run", "smoke", "--max-parallel", "0"},
       refused("invalid value '0' for '--max-parallel <N>': 0 is not in 1..=4294967295\n")},
      {{"suite", "run-show", "7", "--junit", ""},
       refused("a value is required for '--junit <FILE>' but none was supplied\n\n"
               "Usage: halvornctl suite run-show [OPTIONS] <ID>\n")},
      {{"test", "history", "login", "--days", "366"}, refused("invalid value '366' for '--days <N>': 366 is not in 1..=365\n")},
      {{"targets", "show", "edge", "--version", "4", "--q", "web"},
       refused("the argument '--q <Q>' cannot be used with '--version <VERSION>'\n\n"
               "Usage: halvornctl targets show [OPTIONS] <NAME>\n")},
  };
  // The checks do not stop at a failure, so one wrong text does not hide the cases after it.
  for (const Case& c : cases) {
    // The joined arguments go into each failure message; without them the shared lines below would
    // not tell which case failed.
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
  // A group given alone shows its help as the error.
  for (const std::vector<std::string>& group :
       {std::vector<std::string>{"host"}, {"agent"}, {"agent", "diagnostics"}, {"changeset"}}) {
    // The expected text is asked of the program itself, so a change to a group's help needs no
    // change here.
    std::vector<std::string> asked = group;
    // The flag goes last, so that it applies to the innermost group: `agent diagnostics --help`.
    asked.emplace_back("--help");
    const RunResult help = run(asked);
    const RunResult r = run(group);
    EXPECT_EQ(r.code, 2) << group.back();
    EXPECT_EQ(r.out, "") << group.back();
    // The same text moves from standard output to standard error, without the "error: " frame of
    // the table's cases.
    EXPECT_EQ(r.err, help.out) << group.back();
  }
  // The log is not cleared in between, so this covers each run above, the help ones included.
  EXPECT_TRUE(platform_.requests().empty());
}

}  // namespace
