/*
 * Runs command lines against one small command tree and checks the values, errors and help texts
 * that come out. tool() builds the tree, run_parse() and parse_error() feed it words and a made-up
 * environment, and sub() steps one level down in a result. The last part swaps the subcommands for
 * stubs that fill themselves in when entered, and compares their outcome with that of the full
 * tree. Many expected texts quote the tree's names, order and ranges, so a change in tool() has to
 * be carried into the tests.
 */
#include "hv/core/cli.hpp"

#include <gtest/gtest.h>

#include <map>

namespace hv::core::cli {
namespace {

using Kind = ParseError::Kind;

// A small tree exercising every kind of argument.
Command tool() {
  Command root("tool");
  root.set_about("A tool").set_version("2.0");
  // The three global arguments are accepted before and after a subcommand's name, and their value
  // can be read at the levels below as well. Their three sources differ on purpose: a default, a
  // bare flag and an environment variable.
  root.arg(Arg::option("mode", "mode", "MODE", "Mode").short_('m').def("fast").values({"fast", "slow"}).global_());
  root.arg(Arg::flag("quiet", "quiet", "Less output").short_('q').global_());
  root.arg(Arg::option("profile", "profile", "PROFILE", "Profile").env_var("TOOL_PROFILE").global_());
  // With these settings a call that gives nothing is answered with the help text as an error,
  // while one that gives an option but no subcommand fails with MissingSubcommand.
  root.group_settings();

  Command run("run");
  run.set_about("Run things");
  run.arg(Arg::option("count", "count", "N", "How many").short_('n').typed(ValueType::U8));
  run.arg(Arg::option("offset", "offset", "OFFSET", "Signed offset").typed(ValueType::I32));
  run.arg(Arg::option("ratio", "ratio", "RATIO", "A ratio").typed(ValueType::F64));
  run.arg(Arg::option("label", "label", "LABEL", "Labels").many());
  // One word can carry several values here: "b,a" becomes b and a. The allowed values are checked
  // after the split, so "a,c" is refused for c alone.
  run.arg(Arg::option("kind", "kind", "KIND", "Kinds").delim(',').values({"a", "b"}));
  run.arg(Arg::flag("all", "all", "Everything").short_('a'));
  // Goes on taking words until the next option, so a positional written after it would be
  // swallowed as one more team.
  run.arg(Arg::option("team", "team", "TEAM", "Teams").values_until_option());
  run.arg(Arg::pos("target", "TARGET", "What to run").req());
  run.arg(Arg::pos("extra", "EXTRA", "More").many());
  root.subcommand(std::move(run));

  Command pick("pick");
  pick.arg(Arg::option("left", "left", "L", ""));
  pick.arg(Arg::option("right", "right", "R", ""));
  // Exactly one of the two must be given: both together are an ArgumentConflict, neither is a
  // MissingRequiredArgument that shows them as <--left <L>|--right <R>>.
  pick.group({"side", {"left", "right"}, false, true});
  pick.arg(Arg::option("sort", "sort", "SORT", "").allow_hyphen_values());
  pick.arg(Arg::option("order", "order", "ORDER", "").allow_hyphen_values());
  root.subcommand(std::move(pick));

  Command exec("exec");
  // Once the first word is taken, the rest belong to it, options included: in "exec ls -l --help"
  // the --help is a value and shows no help.
  exec.arg(Arg::pos("cmd", "CMD", "Command and its arguments").rest());
  root.subcommand(std::move(exec));

  Command grp("grp");
  grp.group_settings().set_about("A group");
  grp.subcommand(Command("leaf").set_about("A leaf"));
  root.subcommand(std::move(grp));

  // An unavailable command still parses: the words after its name are kept under kExtraWordsId
  // instead of being refused as unexpected.
  root.subcommand(Command("later").group_settings().set_unavailable().set_about("Not here yet"));

  // Relations between arguments.
  Command open("open");
  open.arg(Arg::pos("url", "URL", ""));
  // The conflict holds whichever of the two comes first on the command line, and the message names
  // --app first in both orders.
  open.arg(Arg::option("app", "app", "APP", "").conflicts("url"));
  open.arg(Arg::option("test", "test", "TEST", ""));
  // Needs is one-sided: --env without --test is an error that reports --test as missing, while
  // --test may stand alone.
  open.arg(Arg::option("env", "env", "NAME", "").needs("test"));
  root.subcommand(std::move(open));

  // Rules a value or an argument's presence must meet.
  Command serve("serve");
  // Missing only matters when --pattern is absent too. The usage line therefore shows [NAME] as
  // optional, although the error for a bare "serve" lists <NAME> as required.
  serve.arg(Arg::pos("name", "NAME", "").req_unless("pattern"));
  serve.arg(Arg::option("pattern", "pattern", "P", "").many());
  // Two limits apply in turn: 4294967296 does not fit the type and is reported against
  // 0..=4294967295, while 65 fits it and is reported against 1..=64.
  serve.arg(Arg::option("workers", "workers", "N", "").typed(ValueType::U32).range(1, 64).env_var("TOOL_WORKERS"));
  serve.arg(Arg::option("shift", "shift", "S", "").typed(ValueType::I32).range(-5, 5));
  // An empty value counts as no value at all, so --log "" gives the same message as a --log with
  // nothing after it.
  serve.arg(Arg::option("log", "log", "FILE", "").typed(ValueType::Path).not_empty());
  root.subcommand(std::move(serve));
  return root;
}

std::vector<std::string> words(std::initializer_list<const char*> w) {
  // The parser expects the program's own name as the first word, so the tests' words start behind
  // it.
  std::vector<std::string> out{"tool"};
  for (const char* s : w) out.emplace_back(s);
  return out;
}

ParseResult run_parse(std::initializer_list<const char*> w, std::map<std::string, std::string> env = {}) {
  // The map stands in for the process environment, so a TOOL_PROFILE set on the machine cannot
  // change a result. A name that is not in the map is unset, which differs from one mapped to an
  // empty text.
  return parse(tool(), words(w), [env](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}

ParseError parse_error(std::initializer_list<const char*> w, std::map<std::string, std::string> env = {}) {
  // Expects the parse to fail and hands back a copy of the error, so that callers can check its
  // parts after the exception is gone.
  try {
    run_parse(w, std::move(env));
  } catch (const ParseError& e) {
    return e;
  }
  ADD_FAILURE() << "no parse error";
  // The failure is already recorded; this placeholder just lets the calling test run on to its
  // end.
  return ParseError(Kind::DisplayHelp, "none");
}

const ParseResult& sub(const ParseResult& r) {
  EXPECT_NE(r.subcommand_result(), nullptr);
  // The reference points into r, so r must outlive it. With a temporary, as in
  // sub(run_parse(...)).get_one(...), it holds until the end of the full expression; to keep the
  // level longer, copy it.
  return *r.subcommand_result();
}

TEST(CliParse, OptionSpellingsAllGiveTheSameValue) {
  // Covers the short form with its value apart, joined and after "=", the long form, and the
  // option placed before, between and after the subcommand names.
  const std::vector<std::vector<const char*>> forms = {
      {"-m", "slow", "grp", "leaf"}, {"-mslow", "grp", "leaf"}, {"-m=slow", "grp", "leaf"},
      {"--mode=slow", "grp", "leaf"}, {"grp", "--mode", "slow", "leaf"}, {"grp", "leaf", "-m", "slow"},
  };
  for (const auto& f : forms) {
    std::vector<std::string> argv{"tool"};
    argv.insert(argv.end(), f.begin(), f.end());
    ParseResult r = parse(tool(), argv, [](const std::string&) { return std::nullopt; });
    EXPECT_EQ(r.get_one("mode"), "slow") << argv[1];
    // Two steps down, from the root through grp to leaf, must show the value even where the option
    // was written at another level.
    EXPECT_EQ(sub(sub(r)).get_one("mode"), "slow") << "globals reach every level";
    EXPECT_EQ(r.find("mode")->source, ValueSource::CommandLine);
  }
}

TEST(CliParse, GlobalDefaultsFlagsAndInnermostValue) {
  ParseResult r = run_parse({"grp", "leaf"});
  EXPECT_EQ(r.get_one("mode"), "fast");
  EXPECT_EQ(r.find("mode")->source, ValueSource::Default);
  EXPECT_EQ(r.get_flag("quiet"), false);
  EXPECT_FALSE(r.contains("profile"));
  EXPECT_EQ(r.subcommand_name() ? *r.subcommand_name() : "", "grp");
  EXPECT_EQ(*sub(r).subcommand_name(), "leaf");

  // The same global is given at two levels, fast at the root and slow at leaf. The innermost wins,
  // and the root reports it too; this is not the repeat that "-n 1 -n 2" on one level is refused
  // for.
  r = run_parse({"-m", "fast", "grp", "-q", "leaf", "--mode", "slow"});
  EXPECT_EQ(r.get_one("mode"), "slow");
  EXPECT_EQ(r.get_flag("quiet"), true);
}

TEST(CliParse, EnvironmentDefaultsYieldToTheCommandLine) {
  EXPECT_EQ(run_parse({"grp", "leaf"}, {{"TOOL_PROFILE", "prod"}}).get_one("profile"), "prod");
  EXPECT_EQ(run_parse({"grp", "leaf"}, {{"TOOL_PROFILE", "prod"}}).find("profile")->source, ValueSource::Env);
  EXPECT_EQ(run_parse({"grp", "leaf", "--profile", "dev"}, {{"TOOL_PROFILE", "prod"}}).get_one("profile"), "dev");
  // An environment variable that is set but empty counts as not given, so the argument is absent
  // instead of holding an empty text.
  EXPECT_FALSE(run_parse({"grp", "leaf"}, {{"TOOL_PROFILE", ""}}).contains("profile"));
}

TEST(CliParse, PositionalsRepeatsDelimitersAndDoubleDash) {
  // The positionals are filled in order around the options: t1 goes to target, then x and y to
  // extra although -a stands between them. After "--" the word -z is a plain positional and joins
  // them.
  ParseResult r = run_parse({"run", "t1", "x", "-a", "y", "--label", "l1", "--label=l2", "--kind", "b,a", "--", "-z"});
  const ParseResult& s = sub(r);
  EXPECT_EQ(s.get_one("target"), "t1");
  EXPECT_EQ(s.get_many("extra"), (std::vector<std::string>{"x", "y", "-z"}));
  EXPECT_EQ(s.get_many("label"), (std::vector<std::string>{"l1", "l2"}));
  EXPECT_EQ(s.get_many("kind"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(s.get_flag("all"), true);
  EXPECT_FALSE(s.contains("count"));

  // A trailing positional takes every word after its first one, options included.
  r = run_parse({"exec", "ls", "-l", "--help"});
  EXPECT_EQ(sub(r).get_many("cmd"), (std::vector<std::string>{"ls", "-l", "--help"}));

  // An option that takes values until the next option: positionals must stand before it.
  r = run_parse({"run", "t", "--team", "a", "b", "-a", "--team=c", "d"});
  EXPECT_EQ(sub(r).get_many("team"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(sub(r).get_many("extra"), std::vector<std::string>{});
  EXPECT_EQ(sub(r).get_flag("all"), true);

  // An option that takes a value beginning with "-" as its value; others do not.
  EXPECT_EQ(sub(run_parse({"pick", "--sort", "-name", "--left", "1"})).get_one("sort"), "-name");
  EXPECT_EQ(parse_error({"pick", "--left", "-name"}).kind(), Kind::InvalidValue);

  // Flags cluster; negative numbers are values of signed options.
  r = run_parse({"run", "-qa", "--offset", "-5", "t"});
  EXPECT_EQ(r.get_flag("quiet"), true);
  EXPECT_EQ(sub(r).get_one("offset"), "-5");

  // An option that allows hyphen values takes a next word beginning with "-"; others do not.
  r = run_parse({"pick", "--order", "-name", "--left", "x"});
  EXPECT_EQ(sub(r).get_one("order"), "-name");
  EXPECT_EQ(sub(r).get_one("left"), "x");
  EXPECT_EQ(parse_error({"pick", "--left", "-x"}).kind(), Kind::InvalidValue);
}

TEST(CliParse, NumbersAreStrictDecimal) {
  struct Case {
    const char* opt;
    const char* value;
    bool ok;
  };
  // Holds the edges of the types: 255 and 256 around the top of an unsigned byte, the lowest
  // 32-bit integer and one past the highest, and 1e400, which overflows a double. Leading zeros
  // are fine; a plus sign, blanks, hex, inf and nan are not.
  const Case cases[] = {
      {"--count", "255", true},    {"--count", "0", true},       {"--count", "007", true},
      {"--count", "256", false},   {"--count", "+1", false},     {"--count", " 1", false},
      {"--count", "1 ", false},    {"--count", "0x1", false},    {"--count", "-1", false},
      {"--count", "", false},      {"--count", "1.0", false},    {"--offset", "-2147483648", true},
      {"--offset", "2147483648", false}, {"--ratio", "1.5", true}, {"--ratio", "-0.25e3", true},
      {"--ratio", "inf", false},   {"--ratio", "nan", false},    {"--ratio", "1e400", false},
      {"--ratio", "+1", false},    {"--ratio", ".", false},      {"--ratio", "0x1p3", false},
  };
  for (const Case& c : cases) {
    // The value is attached with "=" so that an empty text, " 1" or "-1" arrives as the value and
    // is judged as a number, not taken for another word or option.
    std::string arg = std::string(c.opt) + "=" + c.value;
    try {
      run_parse({"run", arg.c_str(), "t"});
      EXPECT_TRUE(c.ok) << arg;
    } catch (const ParseError& e) {
      EXPECT_FALSE(c.ok) << arg;
      EXPECT_EQ(e.exit_code(), 2);
      // Type failures name both the value as typed and the option, so the expected text can be
      // built from the row itself.
      EXPECT_NE(e.rendered().find("invalid value '" + std::string(c.value) + "' for '" + c.opt), std::string::npos)
          << e.rendered();
    }
  }
  EXPECT_NE(parse_error({"run", "--count", "300", "t"}).rendered().find("300 is not in 0..=255"), std::string::npos);
}

TEST(CliParse, ErrorsAreWordedWithUsageAndTips) {
  struct Case {
    std::vector<const char*> argv;
    Kind kind;
    std::vector<std::string> fragments;
  };
  const std::vector<Case> cases = {
      {{"rnu"}, Kind::InvalidSubcommand,
       {"error: unrecognized subcommand 'rnu'\n", "tip: a similar subcommand exists: 'run'", "Usage: tool [OPTIONS] <COMMAND>"}},
      {{"grp", "leaf", "--mdoe", "x"}, Kind::UnknownArgument,
       {"unexpected argument '--mdoe' found", "tip: a similar argument exists: '--mode'", "Usage: tool grp leaf [OPTIONS]"}},
      {{"-m", "Slow", "grp", "leaf"}, Kind::InvalidValue,
       {"invalid value 'Slow' for '--mode <MODE>'\n  [possible values: fast, slow]\n", "tip: a similar value exists: 'slow'"}},
      {{"run", "t", "--kind", "a,c"}, Kind::InvalidValue, {"invalid value 'c' for '--kind <KIND>'"}},
      {{"run", "t", "--count"}, Kind::InvalidValue, {"a value is required for '--count <N>' but none was supplied"}},
      {{"run", "t", "--count", "--all"}, Kind::InvalidValue, {"a value is required for '--count <N>'"}},
      {{"run", "t", "--all=yes"}, Kind::TooManyValues, {"unexpected value 'yes' for '--all' found"}},
      {{"run", "t", "-n", "1", "-n", "2"}, Kind::ArgumentConflict, {"the argument '--count <N>' cannot be used multiple times"}},
      {{"run"}, Kind::MissingRequiredArgument,
       {"the following required argument was not provided:\n  <TARGET>\n", "Usage: tool run [OPTIONS] <TARGET> [EXTRA]..."}},
      {{"pick", "--left", "1", "--right", "2"}, Kind::ArgumentConflict, {"the argument '--left <L>' cannot be used with '--right <R>'"}},
      {{"pick"}, Kind::MissingRequiredArgument, {"  <--left <L>|--right <R>>\n"}},
      {{"open", "u", "--app", "a"}, Kind::ArgumentConflict, {"the argument '--app <APP>' cannot be used with '<URL>'"}},
      {{"open", "--app", "a", "u"}, Kind::ArgumentConflict, {"the argument '--app <APP>' cannot be used with '<URL>'"}},
      {{"open", "--env", "e"}, Kind::MissingRequiredArgument,
       {"the following required argument was not provided:\n  --test <TEST>\n"}},
      {{"grp", "leaf", "-V"}, Kind::UnknownArgument, {"unexpected argument '-V' found"}},
      {{"grp", "leaf", "extra"}, Kind::UnknownArgument, {"unexpected argument 'extra' found"}},
      {{"grp", "-q"}, Kind::MissingSubcommand, {"'tool grp' requires a subcommand but one was not provided\n  [subcommands: leaf, help]"}},
      {{"help", "grp", "nope"}, Kind::InvalidSubcommand, {"unrecognized subcommand 'nope'"}},
      {{"run", "t", "--\x1b[31m"}, Kind::UnknownArgument, {"'--\\u{1b}[31m'"}},
      {{"run", "\xff"}, Kind::InvalidUtf8, {"invalid UTF-8"}},
      {{"serve"}, Kind::MissingRequiredArgument,
       {"the following required argument was not provided:\n  <NAME>\n", "Usage: tool serve [OPTIONS] [NAME]"}},
      {{"serve", "n", "--workers", "0"}, Kind::ValueValidation, {"error: invalid value '0' for '--workers <N>': 0 is not in 1..=64\n"}},
      {{"serve", "n", "--workers=65"}, Kind::ValueValidation, {"65 is not in 1..=64"}},
      {{"serve", "n", "--workers", "4294967296"}, Kind::ValueValidation, {"4294967296 is not in 0..=4294967295"}},
      {{"serve", "n", "--shift", "-6"}, Kind::ValueValidation, {"-6 is not in -5..=5"}},
      {{"serve", "n", "--shift", "6"}, Kind::ValueValidation, {"6 is not in -5..=5"}},
      {{"serve", "n", "--log", ""}, Kind::InvalidValue,
       {"a value is required for '--log <FILE>' but none was supplied", "Usage: tool serve [OPTIONS] [NAME]"}},
  };
  for (const Case& c : cases) {
    // A lambda called on the spot, because ParseError is set up from whichever branch returns. If
    // the parse succeeds, the DisplayHelp error below comes back, a kind that no row expects, so
    // the comparison fails with the row's first word.
    ParseError e = [&] {
      try {
        parse(tool(), [&] {
          std::vector<std::string> argv{"tool"};
          argv.insert(argv.end(), c.argv.begin(), c.argv.end());
          return argv;
        }(), [](const std::string&) { return std::nullopt; });
      } catch (const ParseError& e) {
        return e;
      }
      return ParseError(Kind::DisplayHelp, "no error");
    }();
    const std::string where = c.argv.empty() ? "" : c.argv.front();
    EXPECT_EQ(e.kind(), c.kind) << where << ": " << e.rendered();
    EXPECT_EQ(e.exit_code(), 2);
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the text begins with "error: ".
    EXPECT_EQ(e.rendered().rfind("error: ", 0), 0u) << e.rendered();
    EXPECT_NE(e.rendered().find("For more information, try '--help'.\n"), std::string::npos);
    for (const std::string& f : c.fragments) EXPECT_NE(e.rendered().find(f), std::string::npos) << f << "\n" << e.rendered();
  }
}

TEST(CliParse, RangesAndRequiredUnlessAcceptWhatTheyAllow) {
  EXPECT_EQ(sub(run_parse({"serve", "--pattern", "a*"})).get_many("pattern"), std::vector<std::string>{"a*"});
  EXPECT_FALSE(sub(run_parse({"serve", "--pattern", "a*"})).contains("name"));
  for (const char* workers : {"1", "64", "007"}) {
    // The value comes back as it was typed: "007" passes the range check as 7 but is still read as
    // "007".
    EXPECT_EQ(sub(run_parse({"serve", "n", "--workers", workers})).get_one("workers"), workers);
  }
  for (const char* shift : {"-5", "0", "5"}) {
    EXPECT_EQ(sub(run_parse({"serve", "n", "--shift", shift})).get_one("shift"), shift);
  }
  EXPECT_EQ(sub(run_parse({"serve", "n", "--log", "a.log"})).get_one("log"), "a.log");
  // A value from the environment meets the same range.
  EXPECT_EQ(sub(run_parse({"serve", "n"}, {{"TOOL_WORKERS", "8"}})).get_one("workers"), "8");
  // The source of a value does not excuse it: 99 from the environment fails with the same range
  // text that a word would get.
  EXPECT_NE(parse_error({"serve", "n"}, {{"TOOL_WORKERS", "99"}}).rendered().find("99 is not in 1..=64"),
            std::string::npos);
}

// A file name is bytes: a path argument takes a value that is not UTF-8 as it is, in every
// spelling. A word that is not UTF-8 anywhere else is refused, before any other fault; after
// one a path took, the command line's other faults are told as ever.
TEST(CliParse, OnlyPathsTakeWordsThatAreNotUtf8) {
  // The two bytes are not UTF-8: 0xD6 opens a two-byte sequence, and 0xD0 cannot continue one. The
  // path must come back byte for byte.
  EXPECT_EQ(sub(run_parse({"serve", "n", "--log", "\xd6\xd0.log"})).get_one("log"), "\xd6\xd0.log");
  EXPECT_EQ(sub(run_parse({"serve", "n", "--log=a\xff"})).get_one("log"), "a\xff");
  struct Case {
    std::vector<const char*> argv;
    Kind kind;
  };
  // The last two rows differ in order. With --lgo after the path, the path has already taken its
  // bytes and the misspelt option is what gets reported. With --nope in front, parsing stops
  // before any argument has claimed the \xff, so the encoding error wins.
  const Case cases[] = {
      {{"serve", "\xff", "--log", "x"}, Kind::InvalidUtf8},                 // a text positional
      {{"serve", "n", "--pattern", "\xff"}, Kind::InvalidUtf8},             // a text option
      {{"serve", "n", "--log", "x", "--pattern=\xff"}, Kind::InvalidUtf8},  // a text option, attached
      {{"serve", "n", "--lo\xff=x"}, Kind::InvalidUtf8},                    // no option's name
      {{"serv\xff", "n"}, Kind::InvalidUtf8},                               // no subcommand's name
      {{"serve", "n", "--log", "\xff", "--lgo"}, Kind::UnknownArgument},
      {{"--nope", "serve", "n", "--log", "\xff"}, Kind::InvalidUtf8},       // stopped before the path
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{"tool"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    try {
      parse(tool(), argv, [](const std::string&) { return std::nullopt; });
      ADD_FAILURE() << ::testing::PrintToString(argv);
    } catch (const ParseError& e) {
      EXPECT_EQ(e.kind(), c.kind) << ::testing::PrintToString(argv) << e.rendered();
      EXPECT_EQ(e.exit_code(), 2);
    }
  }
}

TEST(CliParse, RelationsHoldOnlyBetweenGivenArguments) {
  // No url is given, so --app has nothing to conflict with, and --env may come before the --test
  // it needs: relations do not depend on the order of the words.
  EXPECT_EQ(sub(run_parse({"open", "--app", "a", "--env", "e", "--test", "t"})).get_one("env"), "e");
  EXPECT_EQ(sub(run_parse({"open", "u"})).get_one("url"), "u");
  EXPECT_FALSE(sub(run_parse({"open"})).contains("app"));
}

TEST(CliParse, HelpVersionAndHelpAsError) {
  ParseError e = parse_error({"--help"});
  EXPECT_EQ(e.kind(), Kind::DisplayHelp);
  EXPECT_EQ(e.exit_code(), 0);
  // The error carries the complete help text, so printing what it renders is all a caller has to
  // do; the exit code 0 tells it apart from a fault.
  EXPECT_EQ(e.rendered(), render_help(tool()));

  EXPECT_EQ(parse_error({"-V"}).rendered(), "tool 2.0\n");
  EXPECT_EQ(parse_error({"--version"}).kind(), Kind::DisplayVersion);

  // `help PATH` equals `PATH --help`, and wins over a missing required argument.
  EXPECT_EQ(parse_error({"help", "grp", "leaf"}).rendered(), render_help(tool(), {"grp", "leaf"}));
  // Inside a group, help looks its path up from that group: "grp help leaf" shows the same page as
  // "help grp leaf".
  EXPECT_EQ(parse_error({"grp", "help", "leaf"}).rendered(), render_help(tool(), {"grp", "leaf"}));
  // The required <TARGET> is missing here, yet help is shown and no error about it appears.
  EXPECT_EQ(parse_error({"run", "-h"}).rendered(), render_help(tool(), {"run"}));
  EXPECT_EQ(parse_error({"help"}).rendered(), render_help(tool()));
  EXPECT_EQ(parse_error({"help", "help"}).kind(), Kind::DisplayHelp);

  // Nothing given to a group: its help, as an error. A value from the environment counts as given.
  for (auto argv : {std::initializer_list<const char*>{}, {"grp"}, {"later"}}) {
    e = parse_error(argv);
    EXPECT_EQ(e.kind(), Kind::DisplayHelpOnMissingArgumentOrSubcommand);
    EXPECT_EQ(e.exit_code(), 2);
  }
  EXPECT_EQ(parse_error({"grp"}).rendered(), render_help(tool(), {"grp"}));
  // The same empty command line as above, but TOOL_PROFILE now counts as something given, so the
  // answer changes from the help text to a missing subcommand.
  EXPECT_EQ(parse_error({}, {{"TOOL_PROFILE", "p"}}).kind(), Kind::MissingSubcommand);
}

TEST(CliParse, HelpAndVersionComeBackWhenAskedToBeReturned) {
  const auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  // The same text as the thrown form; words after the one that asked are not read.
  for (auto argv : {std::initializer_list<const char*>{"--help"}, {"-V"}, {"help", "grp", "leaf"}, {"run", "-h", "--bogus"},
                    {"grp", "help", "leaf"}, {"--version", "nosuch"}}) {
    std::optional<ParseError> shown;
    // Given a place to put it, the parser stores a help or version request in shown and returns
    // normally instead of throwing.
    const ParseResult result = parse(tool(), words(argv), none, shown);
    ASSERT_TRUE(shown.has_value()) << *argv.begin();
    const ParseError thrown = parse_error(argv);
    EXPECT_EQ(shown->kind(), thrown.kind());
    EXPECT_EQ(shown->rendered(), thrown.rendered());
    EXPECT_EQ(shown->exit_code(), 0);
    // The result is not meant to be used when shown is filled: even "run -h", which names a
    // subcommand, leaves none in it.
    EXPECT_EQ(result.subcommand_result(), nullptr);
  }
  // A parse that asks for neither returns nothing there; errors are still thrown.
  std::optional<ParseError> shown;
  const ParseResult opened = parse(tool(), words({"open", "u"}), none, shown);
  ASSERT_NE(opened.subcommand_name(), nullptr);
  EXPECT_EQ(*opened.subcommand_name(), "open");
  EXPECT_FALSE(shown.has_value());
  // A place for help does not catch faults: an unknown option is still thrown, and so is the help
  // text that answers a bare group.
  EXPECT_THROW(parse(tool(), words({"--bogus"}), none, shown), ParseError);
  EXPECT_THROW(parse(tool(), words({"grp"}), none, shown), ParseError);  // help as an error
}

TEST(CliParse, UnavailableCommandKeepsItsWords) {
  // The words show and x are kept, -q is still read as the root's global flag, and "--" itself is
  // dropped while the --any behind it is kept as a word. Without that "--", an unknown option is
  // refused, as the last check shows.
  ParseResult r = run_parse({"later", "show", "x", "-q", "--", "--any"});
  EXPECT_EQ(*r.subcommand_name(), "later");
  EXPECT_EQ(sub(r).get_many(kExtraWordsId), (std::vector<std::string>{"show", "x", "--any"}));
  EXPECT_EQ(r.get_flag("quiet"), true);
  EXPECT_EQ(parse_error({"later", "--nope"}).kind(), Kind::UnknownArgument);
}

TEST(CliHelp, LayoutListsEverySection) {
  // Compares the whole page, so order and spacing count: run's own options in the order they were
  // added, then the root's globals, then --help. The longest spelling, --profile <PROFILE>, sets
  // the column where the descriptions start.
  EXPECT_EQ(render_help(tool(), {"run"}),
            "Run things\n"
            "\n"
            "Usage: tool run [OPTIONS] <TARGET> [EXTRA]...\n"
            "\n"
            "Arguments:\n"
            "  <TARGET>    What to run\n"
            "  [EXTRA]...  More\n"
            "\n"
            "Options:\n"
            "  -n, --count <N>          How many\n"
            "      --offset <OFFSET>    Signed offset\n"
            "      --ratio <RATIO>      A ratio\n"
            "      --label <LABEL>      Labels\n"
            "      --kind <KIND>        Kinds [possible values: a, b]\n"
            "  -a, --all                Everything\n"
            "      --team <TEAM>        Teams\n"
            "  -m, --mode <MODE>        Mode [default: fast] [possible values: fast, slow]\n"
            "  -q, --quiet              Less output\n"
            "      --profile <PROFILE>  Profile [env: TOOL_PROFILE]\n"
            "  -h, --help               Print help\n");
  const std::string root = render_help(tool());
  // One fragment across all the lines pins the order of the commands, the padding to the longest
  // name, and that a command without a description gets no trailing blanks.
  EXPECT_NE(root.find("Commands:\n  run    Run things\n  pick\n  exec\n  grp    A group\n  later  Not here yet\n  open\n  serve\n  help   Print"),
            std::string::npos)
      << root;
  EXPECT_NE(root.find("  -V, --version  "), std::string::npos);
  EXPECT_EQ(render_usage(tool(), {"grp"}), "Usage: tool grp [OPTIONS] <COMMAND>");
  EXPECT_EQ(render_version(tool()), "tool 2.0\n");
}

TEST(CliReaders, TypedReadersCheckPresenceAndText) {
  // Copies the level into r, since the result that sub() points into is a temporary that is gone
  // after this statement.
  ParseResult r = sub(run_parse({"run", "t", "--count", "7", "--ratio", "0.5"}));
  EXPECT_EQ(required_text(r, "target"), "t");
  EXPECT_EQ(optional_text(r, "offset"), std::nullopt);
  EXPECT_EQ(required_number<std::uint8_t>(r, "count"), 7);
  EXPECT_EQ(optional_number<double>(r, "ratio"), 0.5);
  EXPECT_EQ(optional_number<int>(r, "offset"), std::nullopt);
  EXPECT_FALSE(flag(r, "all"));

  try {
    // The readers know the result but not the command tree, so their errors name the argument's id
    // and carry no usage line or tip.
    required_text(r, "nothing");
    ADD_FAILURE();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.message(), "the following required argument was not provided: nothing");
    EXPECT_EQ(e.rendered(), "error: the following required argument was not provided: nothing\n");
    EXPECT_EQ(e.exit_code(), 2);
  }
  EXPECT_THROW(flag(r, "target"), ParseError);  // not a flag
  EXPECT_THROW(required_number<int>(r, "target"), ParseError);
  // Puts a text in place that the parser would have refused, to show that the reader checks again
  // by itself: 1000 does not fit the 0 to 255 of the asked type.
  r.values()["count"].raw = {"1000"};
  EXPECT_THROW(optional_number<std::uint8_t>(r, "count"), ParseError);
  EXPECT_EQ(missing_subcommand().message(), "a subcommand is required but one was not provided");
  EXPECT_EQ(invalid_subcommand("x").message(), "the subcommand 'x' wasn't recognized");
}

TEST(CliReaders, ParseResultCopiesAreDeep) {
  ParseResult r = run_parse({"grp", "leaf"});
  ParseResult copy = r;
  r.values()["mode"].raw = {"changed"};
  EXPECT_EQ(copy.get_one("mode"), "fast");
  ASSERT_NE(copy.subcommand_result(), nullptr);
  // The two trees must not share the nested result; otherwise a change made below the root of one
  // would show up in the other.
  EXPECT_NE(copy.subcommand_result(), r.subcommand_result());
  EXPECT_EQ(*copy.subcommand_result()->subcommand_name(), "leaf");
}

// Every value of every level, with its source, and the chosen subcommands.
std::string dump(const ParseResult& r) {
  std::string out;
  for (const auto& [id, v] : r.values()) {
    // Two labels l1 and l2 come out as "label=", the number of their source, then "[l1;l2;] ". The
    // source and the flag mark are included so that two parses with equal texts but different
    // origins do not compare as equal.
    out += id + "=" + std::to_string(static_cast<int>(v.source)) + (v.is_flag ? "f" : "") + "[";
    for (const std::string& raw : v.raw) out += raw + ";";
    out += "] ";
  }
  // Goes down through the chosen subcommands until a level has none, so differences at any depth
  // show up in the text.
  if (r.subcommand_name() != nullptr) out += "> " + *r.subcommand_name() + " " + dump(*r.subcommand_result());
  return out;
}

// The parse of `w` as a text: the values, or the error's kind and text.
std::string outcome(const Command& root, const std::vector<std::string>& w) {
  try {
    return dump(parse(root, w, [](const std::string& n) -> std::optional<std::string> {
      // A fixed value for the profile makes both trees handle an environment source too. It also
      // counts as something given, so the empty command line ends in a missing subcommand here,
      // not in help.
      if (n == "TOOL_PROFILE") return "p";
      return std::nullopt;
    }));
  } catch (const ParseError& e) {
    return std::to_string(static_cast<int>(e.kind())) + " " + e.rendered();
  }
}

// tool() with every subcommand's table deferred, counting the tables completed.
Command deferred_tool(int& completions) {
  Command root = tool();
  // Replaces just the root's direct subcommands; leaf stays a plain part of grp's table, which is
  // why entering grp and leaf completes one table and not two.
  for (Command& sub : root.subcommands) {
    Command stub(sub.name);
    // The stub keeps what may be needed without entering the command: its description for the
    // root's command list, and the settings that decide how a call without words is answered.
    stub.about = sub.about;
    stub.subcommand_required = sub.subcommand_required;
    stub.arg_required_else_help = sub.arg_required_else_help;
    stub.unavailable = sub.unavailable;
    // Copies the full command into the callback before sub is overwritten below; a reference would
    // find the stub there. The counter is held by reference, so it must outlive the tree.
    stub.defer([full = sub, &completions](Command& c) {
      ++completions;
      // Replaces the whole stub, its callback included, so a completed command is no longer marked
      // as deferred.
      c = full;
    });
    sub = std::move(stub);
  }
  return root;
}

TEST(CliDeferred, ParsesAndHelpsAsTheCompleteTableCompletingOnlyWhatItEnters) {
  struct Case {
    std::vector<std::string> words;
    int completed;  // tables the deferred parse completes
  };
  // The count is 0 when the root can answer alone: its own help, the version, or a misspelt name,
  // whose suggestion needs the names only. It is 1 as soon as a known subcommand is entered, even
  // if the parse then fails inside it.
  const std::vector<Case> cases = {
      {{}, 0},
      {{"--help"}, 0},
      {{"-V"}, 0},
      {{"-q", "run", "-n", "3", "--kind", "a,b", "t", "x", "y"}, 1},
      {{"run", "--count", "300", "t"}, 1},
      {{"run"}, 1},
      {{"run", "--nope"}, 1},
      {{"rn"}, 0},
      {{"grp"}, 1},
      {{"grp", "leaf", "--mode", "slow"}, 1},
      {{"grp", "lef"}, 1},
      {{"help", "grp", "leaf"}, 1},
      {{"help", "run"}, 1},
      {{"help", "nope"}, 0},
      {{"pick", "--left", "a", "--right", "b"}, 1},
      {{"exec", "ls", "-l", "--", "x"}, 1},
      {{"later", "a", "--b"}, 1},
      {{"open", "--env", "e"}, 1},
  };
  const Command full = tool();
  for (const Case& c : cases) {
    int completions = 0;
    // Built anew for each row, so tables completed by one row cannot lower the count of the next.
    const Command deferred = deferred_tool(completions);
    std::vector<std::string> w{"tool"};
    w.insert(w.end(), c.words.begin(), c.words.end());
    const std::string where = c.words.empty() ? "(none)" : c.words.front();
    EXPECT_EQ(outcome(deferred, w), outcome(full, w)) << where;
    EXPECT_EQ(completions, c.completed) << where;
  }

  int completions = 0;
  Command deferred = deferred_tool(completions);
  EXPECT_EQ(render_help(deferred, {"grp", "leaf"}), render_help(full, {"grp", "leaf"}));
  EXPECT_EQ(render_usage(deferred, {"run"}), render_usage(full, {"run"}));
  // One for grp and one for run: a rendering completes the command on its path and leaves the
  // other stubs alone.
  EXPECT_EQ(completions, 2);
  // The first subcommand is run, whose usage was just rendered, and it is still deferred: the
  // completion was done on a copy.
  EXPECT_FALSE(deferred.subcommands.front().deferred == nullptr);  // the table itself is left as it was

  complete_all(deferred);
  // All seven subcommands are completed now, grp and run once more because the renderings above
  // kept nothing; hence 2 + 7 = 9.
  EXPECT_EQ(completions, 2 + 7);
  for (const Command& sub : deferred.subcommands) {
    EXPECT_TRUE(sub.deferred == nullptr) << sub.name;
    // Checks the contents as well as the missing callback: a completed table must render the same
    // help page as the one built in full.
    EXPECT_EQ(render_help(deferred, {sub.name}), render_help(full, {sub.name})) << sub.name;
  }
}

}  // namespace
}  // namespace hv::core::cli
