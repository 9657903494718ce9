/*
 * Feeds word lists through the real table and reader of `test`, and checks the values or the kind
 * of refusal that come out. The helper read builds the command, parses the words and calls
 * read_test; error_of wraps it and returns a thrown ParseError as a value, so that many refusals
 * fit in one loop. The last test goes round the parser and hands read_test results built by hand,
 * which reaches refusals that parsing would raise earlier in another form.
 */
#include <gtest/gtest.h>

#include "synthetic/test.hpp"

namespace hv::cmd::test {
namespace {

using Kind = cli::ParseError::Kind;

// group_settings is applied here because define_test only adds subcommands to the command it is
// given.
cli::Command test_command() {
  cli::Command cmd("test");
  cmd.group_settings();
  define_test(cmd);
  return cmd;
}

// The words follow the command's own name in argv. The callback answers nullopt whatever it is
// asked, so the outcome depends on the words alone.
TestCommand read(const std::vector<std::string>& words) {
  std::vector<std::string> argv{"test"};
  argv.insert(argv.end(), words.begin(), words.end());
  return read_test(cli::parse(test_command(), argv, [](const std::string&) { return std::nullopt; }));
}

// An empty result means the words were accepted. Exceptions other than ParseError pass through and
// fail the test.
std::optional<cli::ParseError> error_of(const std::vector<std::string>& words) {
  try {
    read(words);
  } catch (const cli::ParseError& e) {
    return e;
  }
  return std::nullopt;
}

TEST(TestCommandLine, ReadsEachSubcommand) {
  EXPECT_TRUE(std::holds_alternative<List>(read({"list"})));
  EXPECT_EQ(std::get<Show>(read({"show", "login"})).name, "login");

  Runs runs = std::get<Runs>(read({"runs", "login"}));
  EXPECT_EQ(runs.name, "login");
  EXPECT_FALSE(runs.all);
  EXPECT_TRUE(std::get<Runs>(read({"runs", "login", "--all"})).all);

  RunShow show = std::get<RunShow>(read({"run-show", "tr-1"}));
  EXPECT_EQ(show.run, "tr-1");
  EXPECT_EQ(show.evidence, std::nullopt);
  EXPECT_EQ(std::get<RunShow>(read({"run-show", "tr-1", "--evidence", "ev/dir"})).evidence, "ev/dir");

  History history = std::get<History>(read({"history", "login"}));
  EXPECT_EQ(history.days, std::nullopt);
  EXPECT_EQ(history.environment, std::nullopt);
  // 365 here and 1 below are the two ends of the accepted range; 0 and 366 are among the refusals.
  history = std::get<History>(read({"history", "login", "--env", "prod", "--days", "365"}));
  EXPECT_EQ(history.environment, "prod");
  EXPECT_EQ(history.days, 365);
  EXPECT_EQ(std::get<History>(read({"history", "login", "--days", "1"})).days, 1);

  Try trial = std::get<Try>(read({"try", "t.toml"}));
  EXPECT_EQ(trial.file, "t.toml");
  EXPECT_TRUE(trial.params.empty());
  EXPECT_EQ(trial.out, std::nullopt);
  EXPECT_EQ(trial.runner, std::nullopt);
  EXPECT_EQ(trial.environment, std::nullopt);
  // The value "a=1=2" keeps its second equals sign and "b=x,y" is not split at the comma. The two
  // --param options are collected in order although --out stands between them.
  trial = std::get<Try>(read({"try", "t.toml", "--param", "a=1=2", "--out", "o", "--param", "b=x,y", "--runner",
                              "r1", "--env", "staging"}));
  EXPECT_EQ(trial.params, (std::vector<std::string>{"a=1=2", "b=x,y"}));
  EXPECT_EQ(trial.out, "o");
  EXPECT_EQ(trial.runner, "r1");
  EXPECT_EQ(trial.environment, "staging");

  // A selector without an interval is the importer's affair, not the command line's.
  ImportChrome import = std::get<ImportChrome>(read({"import-chrome", "login", "rec.json", "--selector", "os=linux"}));
  EXPECT_EQ(import.name, "login");
  EXPECT_EQ(import.file, "rec.json");
  EXPECT_EQ(import.selector, "os=linux");
  EXPECT_EQ(import.interval, std::nullopt);
  EXPECT_EQ(import.owner, std::nullopt);
}

TEST(TestCommandLine, RefusesWhatTheTableDoesNotAllow) {
  struct Case {
    std::vector<std::string> words;
    Kind kind;
  };
  // The kinds differ by where the value fails. In `--days -1` the second word is not taken as the
  // option's value, so it is InvalidValue like `--out` with nothing after it; `--days=-1` does
  // deliver a value, which then fails validation as "7d" does.
  const std::vector<Case> cases = {
      {{}, Kind::DisplayHelpOnMissingArgumentOrSubcommand},
      {{"explore"}, Kind::DisplayHelpOnMissingArgumentOrSubcommand},
      {{"list", "extra"}, Kind::UnknownArgument},
      {{"import-chrome", "login"}, Kind::MissingRequiredArgument},
      {{"history", "login", "--days", "0"}, Kind::ValueValidation},
      {{"history", "login", "--days", "366"}, Kind::ValueValidation},
      {{"history", "login", "--days", "-1"}, Kind::InvalidValue},
      {{"history", "login", "--days=-1"}, Kind::ValueValidation},
      {{"history", "login", "--days", "7d"}, Kind::ValueValidation},
      {{"show"}, Kind::MissingRequiredArgument},
      {{"try", "t.toml", "--out"}, Kind::InvalidValue},
  };
  for (const Case& c : cases) {
    const auto e = error_of(c.words);
    // An accepted case has to stop the test here, since the next lines dereference the error.
    ASSERT_TRUE(e.has_value()) << ::testing::PrintToString(c.words);
    EXPECT_EQ(e->kind(), c.kind) << ::testing::PrintToString(c.words) << e->message();
    EXPECT_EQ(e->exit_code(), 2) << ::testing::PrintToString(c.words);
  }
  const auto e = error_of({"show"});
  ASSERT_TRUE(e);
  EXPECT_NE(e->message().find("NAME"), std::string::npos) << e->message();
}

TEST(TestCommandLine, ReadingNamesTheFirstMissingField) {
  cli::ParseResult root;
  // The nested result is empty, so both name and file are missing; the message names the one
  // read_test asks for first.
  root.set_subcommand("import-chrome", std::make_unique<cli::ParseResult>());
  try {
    read_test(root);
    FAIL();
  } catch (const cli::ParseError& e) {
    EXPECT_EQ(e.message(), "the following required argument was not provided: name");
  }
  cli::ParseResult none;
  try {
    read_test(none);
    FAIL();
  } catch (const cli::ParseError& e) {
    EXPECT_EQ(e.message(), "a subcommand is required but one was not provided");
  }
  cli::ParseResult other;
  other.set_subcommand("rerun", std::make_unique<cli::ParseResult>());
  try {
    read_test(other);
    FAIL();
  } catch (const cli::ParseError& e) {
    EXPECT_EQ(e.message(), "the subcommand 'rerun' wasn't recognized");
  }
}

}  // namespace
}  // namespace hv::cmd::test
