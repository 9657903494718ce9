/*
 * Tests the `changeset` command line through the complete program definition, so the words pass
 * the same parser and the same nesting as a real call. read_changeset covers lines that must be
 * accepted and returns the record they produce; error_of covers lines that must be refused and
 * returns the error. No handler runs and no request is made. A further test ties the defined
 * subcommands to the catalogue of command effects.
 */
#include "changeset/cli_changeset.hpp"

#include <gtest/gtest.h>

#include "hv/cmd/cli_def.hpp"
#include "hv/cmd/registry.hpp"

namespace hv::cmd {
namespace {

using Kind = cli::ParseError::Kind;
using Words = std::vector<std::string>;

// Parses the words behind "halvornctl changeset" and hands the nested result to from_parse_result.
// On the way it checks that the program-level reader also sees the command as "changeset".
ChangesetCommand read_changeset(const Words& words) {
  Words argv{"halvornctl", "changeset"};
  argv.insert(argv.end(), words.begin(), words.end());
  const cli::ParseResult parsed = cli::parse(Cli::definition(), argv);
  EXPECT_EQ(Cli::from_parse_result(parsed).command.name, "changeset");
  return ChangesetCommand::from_parse_result(*parsed.subcommand_result());
}

// Runs both parsing and reading inside the try, because a ParseError may come from either step.
cli::ParseError error_of(const Words& words) {
  Words argv{"halvornctl", "changeset"};
  argv.insert(argv.end(), words.begin(), words.end());
  try {
    Cli::from_parse_result(cli::parse(Cli::definition(), argv));
  } catch (const cli::ParseError& e) {
    return e;
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so a placeholder error
  // has to be returned after it. The empty check keeps front() from being called on an empty list.
  ADD_FAILURE() << "no error for " << (words.empty() ? "(none)" : words.front());
  return cli::ParseError(Kind::DisplayHelp, "none");
}

// A new subcommand without an effect entry under "changeset <name>" fails here.
TEST(CliChangeset, EverySubcommandIsInTheCatalogue) {
  const cli::Command root = Cli::definition();
  const cli::Command* changeset = root.find_subcommand("changeset");
  // ASSERT rather than EXPECT, since the next line dereferences the pointer.
  ASSERT_NE(changeset, nullptr);
  // Without this check an empty list would let the loop pass while testing nothing.
  ASSERT_FALSE(changeset->subcommands.empty());
  for (const cli::Command& c : changeset->subcommands) {
    EXPECT_TRUE(find_command_effect("changeset " + c.name).has_value()) << c.name;
  }
}

TEST(CliChangeset, ArgumentsReadIntoTheRecord) {
  using C = ChangesetCommand;
  {
    // std::get throws when another alternative is held, so each of these reads also checks that
    // the right subcommand was chosen.
    const auto s = std::get<C::Submit>(read_changeset({"submit", "-m", "Raise the interval"}).value);
    EXPECT_EQ(s.message, "Raise the interval");
    EXPECT_EQ(s.external_ref, std::nullopt);
    // Covers the other spellings: an option before the message, and a value joined to its option
    // with =.
    const auto t = std::get<C::Submit>(read_changeset({"submit", "--ref", "CHG-1", "--message=T"}).value);
    EXPECT_EQ(t.message, "T");
    EXPECT_EQ(t.external_ref, "CHG-1");
  }
  {
    const auto r = std::get<C::Revert>(read_changeset({"revert", "42", "-m", "undo"}).value);
    EXPECT_EQ(r.rev, 42u);
    EXPECT_EQ(r.message, "undo");
    EXPECT_EQ(r.external_ref, std::nullopt);
  }
  {
    // Without options the state stays unset and both flags are false, which means no filter at
    // all.
    const auto l = std::get<C::List>(read_changeset({"list"}).value);
    EXPECT_EQ(l.state, std::nullopt);
    EXPECT_FALSE(l.mine);
    EXPECT_FALSE(l.needs_review);
    const auto f = std::get<C::List>(read_changeset({"list", "--state", "open", "--mine", "--needs-review"}).value);
    EXPECT_EQ(f.state, "open");
    EXPECT_TRUE(f.mine);
    EXPECT_TRUE(f.needs_review);
  }
  {
    // Repeated --as options add up in the order typed; a later one does not replace an earlier
    // one.
    const auto r = std::get<C::Review>(read_changeset({"review", "12", "approve", "--as", "a", "--as", "b"}).value);
    EXPECT_EQ(r.cs, "12");
    EXPECT_EQ(r.decision, ReviewDecision::Approve);
    EXPECT_EQ(r.message, std::nullopt);
    EXPECT_EQ(r.acting_as, (std::vector<std::string>{"a", "b"}));
    // One --as takes every word up to the next option.
    const auto g = std::get<C::Review>(read_changeset({"review", "12", "approve", "--as", "a", "b", "-m", "ok"}).value);
    EXPECT_EQ(g.acting_as, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(g.message, "ok");
    // The reference is kept as text, prefix included; "CS-3" is not cut down to a number at this
    // stage.
    const auto j = std::get<C::Review>(read_changeset({"review", "CS-3", "reject", "-m", "no"}).value);
    EXPECT_EQ(j.cs, "CS-3");
    EXPECT_EQ(j.decision, ReviewDecision::Reject);
    EXPECT_EQ(j.message, "no");
    EXPECT_TRUE(j.acting_as.empty());
  }
  {
    const auto m = std::get<C::Merge>(read_changeset({"merge"}).value);
    EXPECT_EQ(m.cs, std::nullopt);
    EXPECT_FALSE(m.rollout);
    const auto r = std::get<C::Merge>(read_changeset({"merge", "7", "--rollout"}).value);
    EXPECT_EQ(r.cs, "7");
    EXPECT_TRUE(r.rollout);
  }
  // The optional CS of validate, show and close, as typed.
  EXPECT_EQ(std::get<C::Validate>(read_changeset({"validate"}).value).cs, std::nullopt);
  EXPECT_EQ(std::get<C::Validate>(read_changeset({"validate", "CS-12"}).value).cs, "CS-12");
  // The words are already separated, so a space inside one stays part of the value and does not
  // start a second argument.
  EXPECT_EQ(std::get<C::Show>(read_changeset({"show", "a b"}).value).cs, "a b");
  EXPECT_EQ(std::get<C::Close>(read_changeset({"close", "9"}).value).cs, "9");
  EXPECT_EQ(std::get<C::Close>(read_changeset({"close"}).value).cs, std::nullopt);
}

TEST(CliChangeset, CommandLineErrors) {
  struct Case {
    Words words;
    Kind kind;
    std::string fragment;
  };
  // Each row gives the words, the kind of error and a piece of its message. Values are matched
  // exactly, so "Approve" is refused although "approve" is a decision, and a flag given twice is a
  // conflict rather than a harmless repeat.
  const std::vector<Case> cases = {
      {{}, Kind::DisplayHelpOnMissingArgumentOrSubcommand, "Change sets\n\nUsage: halvornctl changeset "},
      {{"frobnicate"}, Kind::InvalidSubcommand, "unrecognized subcommand 'frobnicate'"},
      {{"submit"}, Kind::MissingRequiredArgument, "--message <MESSAGE>"},
      {{"revert", "42"}, Kind::MissingRequiredArgument, "--message <MESSAGE>"},
      {{"revert", "-m", "t"}, Kind::MissingRequiredArgument, "<REV>"},
      {{"revert", "r42", "-m", "t"}, Kind::ValueValidation, "invalid value 'r42' for '<REV>'"},
      {{"review", "12"}, Kind::MissingRequiredArgument, "<DECISION>"},
      {{"review", "12", "Approve"}, Kind::InvalidValue, "[possible values: approve, reject, comment]"},
      {{"review", "12", "approve", "--as"}, Kind::InvalidValue, "a value is required for '--as <ACTING_AS>"},
      // CS and DECISION before --as: after it they are taken as teams.
      {{"review", "--as", "a", "12", "approve"}, Kind::MissingRequiredArgument, "<CS>"},
      {{"merge", "7", "--rollout", "--rollout"}, Kind::ArgumentConflict, "cannot be used multiple times"},
      {{"list", "--mine", "extra"}, Kind::UnknownArgument, "unexpected argument 'extra' found"},
  };
  for (const Case& c : cases) {
    const cli::ParseError e = error_of(c.words);
    const std::string where = c.words.empty() ? "(none)" : c.words.front();
    EXPECT_EQ(e.kind(), c.kind) << where << "\n" << e.rendered();
    // The exit code is 2 for every row, including the bare command, whose error is a help text.
    EXPECT_EQ(e.exit_code(), 2) << where;
    // Only a fragment is looked for, so the wording around it can change without breaking the
    // test.
    EXPECT_NE(e.rendered().find(c.fragment), std::string::npos) << where << "\n" << e.rendered();
  }
  // A negative revision is refused too, whatever the parser calls it.
  EXPECT_EQ(error_of({"revert", "-1", "-m", "t"}).exit_code(), 2);
  // Given alone, `changeset` shows its own help as the error.
  EXPECT_EQ(error_of({}).rendered(), cli::render_help(Cli::definition(), {"changeset"}));
}

}  // namespace
}  // namespace hv::cmd
