/*
 * Runs word lists through the real definition, parser and reader of `suite` and looks at what
 * comes out, without calling a handler. One test walks a table of command lines that must be
 * refused, mostly with a given error kind; the other checks that accepted values arrive in the
 * records unchanged. Both go through read(), which builds the command tree afresh for each line.
 */
#include <gtest/gtest.h>

#include "suite/suite.hpp"

namespace hv::cmd::suite {
namespace {

// The suite command under a root, as the program defines it.
SuiteCommand read(std::vector<std::string> words) {
  cli::Command root("halvornctl");
  cli::Command suite("suite");
  define_suite(suite);
  suite.group_settings();
  root.subcommand(std::move(suite));
  // The parser is given the whole line, program name included, so both leading words are put in
  // front. The result it returns belongs to the root, hence the step down to the subcommand before
  // read_suite.
  words.insert(words.begin(), {"halvornctl", "suite"});
  const cli::ParseResult r = cli::parse(root, words, [](const std::string&) { return std::nullopt; });
  return read_suite(*r.subcommand_result());
}

// std::get throws when the line was read as another subcommand, which fails the test instead of
// comparing wrong fields.
SuiteRunArgs run_args(std::vector<std::string> words) {
  words.insert(words.begin(), "run");
  return std::get<Run>(read(std::move(words))).args;
}

// The parser's error kind for a refused command line, or none when it is accepted.
std::optional<cli::ParseError::Kind> refusal(std::vector<std::string> words) {
  // Only parse errors count as a refusal; another exception escapes and fails the test that
  // called.
  try {
    read(std::move(words));
  } catch (const cli::ParseError& e) {
    return e.kind();
  }
  return std::nullopt;
}

TEST(SuiteCommandLine, RefusedBeforeAnyHandlerRuns) {
  using K = cli::ParseError::Kind;
  struct Case {
    std::vector<std::string> words;
    std::optional<K> kind;  // none: refused, whichever way the parser reads it
  };
  // `--label` and `--environment` are in the table because they are ids, not option names: the
  // user types --ref and --env. The numeric rows sit just outside the limits, such as 3 retries,
  // where 2 is the most.
  const std::vector<Case> cases = {
      {{}, K::DisplayHelpOnMissingArgumentOrSubcommand},
      {{"start"}, K::InvalidSubcommand},
      {{"list", "extra"}, K::UnknownArgument},
      {{"show"}, K::MissingRequiredArgument},
      {{"cancel"}, K::MissingRequiredArgument},
      {{"cancel", "1", "2"}, K::UnknownArgument},
      {{"runs", "--suite", "a", "--suite", "b"}, K::ArgumentConflict},
      {{"runs", "--label", "x"}, K::UnknownArgument},
      {{"run-show", "7", "--junit", ""}, K::InvalidValue},
      {{"run"}, K::MissingRequiredArgument},
      {{"run", "smoke", "--test", "login"}, K::ArgumentConflict},
      {{"run", "smoke", "--revision", "12", "--files"}, K::ArgumentConflict},
      {{"run", "smoke", "--change-set", "4", "--revision", "1"}, K::ArgumentConflict},
      {{"run", "smoke", "--revision", "-1"}, std::nullopt},
      {{"run", "smoke", "--revision", "12x"}, K::ValueValidation},
      {{"run", "smoke", "--retries", "3"}, K::ValueValidation},
      {{"run", "smoke", "--max-parallel", "0"}, K::ValueValidation},
      {{"run", "smoke", "--max-parallel", "4294967296"}, K::ValueValidation},
      {{"run", "smoke", "--evidence", "Trace"}, K::InvalidValue},
      {{"run", "smoke", "--cancel-on-timeout"}, K::MissingRequiredArgument},
      {{"run", "smoke", "--fail-fast", "--no-fail-fast"}, K::ArgumentConflict},
      {{"run", "smoke", "--timeout", "1m", "--timeout", "2m"}, K::ArgumentConflict},
      {{"run", "smoke", "--out", ""}, K::InvalidValue},
      {{"run", "smoke", "--environment", "prod"}, K::UnknownArgument},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    const auto kind = refusal(c.words);
    // An accepted line stops the test, since there is no kind to compare; a wrong kind is only
    // noted and the remaining cases still run. `shown` names the command line in either message.
    ASSERT_TRUE(kind.has_value()) << shown;
    if (c.kind) EXPECT_EQ(*kind, *c.kind) << shown;
  }
}

TEST(SuiteCommandLine, AcceptedValuesReachTheRecordAsTyped) {
  // "a=1,b=2" has to stay one value, and "x" without an equals sign gets through: the parser
  // neither splits nor checks parameters.
  const SuiteRunArgs tests = run_args({"--test", "checkout*", "--test", "login", "--param", "a=1,b=2", "--param", "x"});
  EXPECT_FALSE(tests.name);
  EXPECT_EQ(tests.tests, (std::vector<std::string>{"checkout*", "login"}));
  EXPECT_EQ(tests.params, (std::vector<std::string>{"a=1,b=2", "x"}));
  EXPECT_FALSE(tests.fail_fast);
  EXPECT_FALSE(tests.no_fail_fast);

  // The revision is the largest 64-bit number, which shows that it does not pass through a signed
  // or smaller type. The empty --ref and --runner must arrive as present but empty, not as absent.
  const SuiteRunArgs all = run_args({"nightly", "--revision", "18446744073709551615", "--retries", "2", "--max-parallel",
                                     "1", "--evidence", "always", "--timeout", "5m", "--cancel-on-timeout", "--ref", "",
                                     "--runner", "", "--env", "prod", "--junit", "out/r.xml", "--no-fail-fast"});
  EXPECT_EQ(all.name, "nightly");
  EXPECT_EQ(all.revision, 18446744073709551615ull);
  EXPECT_EQ(all.retries, 2);
  EXPECT_EQ(all.max_parallel, 1u);
  EXPECT_EQ(all.evidence, "always");
  EXPECT_EQ(all.timeout, "5m");
  EXPECT_TRUE(all.cancel_on_timeout);
  EXPECT_EQ(all.label, "");
  EXPECT_EQ(all.runner, "");
  EXPECT_EQ(all.environment, "prod");
  EXPECT_EQ(all.junit, std::filesystem::path("out/r.xml"));
  EXPECT_TRUE(all.no_fail_fast);
  // Zero given by the user must stay distinct from an option left out.
  EXPECT_EQ(run_args({"a", "--retries", "0"}).retries, 0);

  // An empty --suite arrives as an empty text, while --result, which is not given, stays unset.
  const Runs runs = std::get<Runs>(read({"runs", "--ref", "release-7", "--env", "prod", "--state", "queued,running",
                                         "--suite", ""}));
  EXPECT_EQ(runs.label, "release-7");
  EXPECT_EQ(runs.environment, "prod");
  EXPECT_EQ(runs.state, "queued,running");
  EXPECT_EQ(runs.suite, "");
  EXPECT_FALSE(runs.result);

  const RunShow show = std::get<RunShow>(read({"run-show", "42", "--junit", "out.xml"}));
  EXPECT_EQ(show.id, "42");
  EXPECT_EQ(show.junit, std::filesystem::path("out.xml"));
  EXPECT_FALSE(show.report);
  EXPECT_FALSE(show.evidence);
  EXPECT_EQ(std::get<Show>(read({"show", "smoke"})).name, "smoke");
  EXPECT_TRUE(std::holds_alternative<List>(read({"list"})));
}

}  // namespace
}  // namespace hv::cmd::suite
