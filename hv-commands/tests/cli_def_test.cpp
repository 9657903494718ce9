/*
 * Checks the whole command tree by parsing word lists against the root definition and comparing
 * typed records, error kinds and rendered text. parse_words yields the raw result, read turns it
 * into a Cli, and error_of expects that to fail. dump and outcome flatten a parse, good or failed,
 * into one string, so that the deferred definition can be compared with the complete one over
 * every command path. These helpers serve environment variables themselves, so the variables of
 * the calling shell do not change their results.
 */
#include "hv/cmd/cli_def.hpp"

#include <gtest/gtest.h>

#include <map>

#include "commands/commands.hpp"
#include "hv/cmd/cli_context.hpp"
#include "hv/cmd/debug_forms.hpp"
#include "hv/cmd/value_enums.hpp"
#include "preview/cli_preview.hpp"

namespace hv::cmd {
namespace {

using Kind = cli::ParseError::Kind;
using Env = std::map<std::string, std::string>;

// Puts the program name in front, as argv would hold it, and looks variables up in the map alone.
// A name missing from the map counts as unset, which is not the same as set to an empty text.
cli::ParseResult parse_words(const std::vector<std::string>& words, const Env& env = {}) {
  std::vector<std::string> argv{"halvornctl"};
  argv.insert(argv.end(), words.begin(), words.end());
  return cli::parse(Cli::definition(), argv, [&env](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}

Cli read(const std::vector<std::string>& words, const Env& env = {}) {
  return Cli::from_parse_result(parse_words(words, env));
}

// Goes through read, so errors of the parser and of the typed readers after it both count. If
// nothing is thrown, the test is marked as failed and a made-up error is returned, so the caller's
// loop can go on to its other cases. An exception of another type passes through.
cli::ParseError error_of(const std::vector<std::string>& words, const Env& env = {}) {
  try {
    read(words, env);
  } catch (const cli::ParseError& e) {
    return e;
  }
  ADD_FAILURE() << "no error for " << (words.empty() ? "" : words.front());
  return cli::ParseError(Kind::DisplayHelp, "none");
}

TEST(CliDef, EveryCommandReadsBackAsItself) {
  const cli::Command root = Cli::definition();
  EXPECT_EQ(root.version, kVersion);
  // Every command reads back as itself, with its handler bound.
  for (const cli::Command& c : root.subcommands) {
    // Commands whose arguments or subcommands are required are read in their own tests.
    if (c.name == "login" || c.name == "context" || c.name == "tenant" || c.name == "spec" || c.name == "restore" ||
        c.name == "render" || c.name == "explain" || c.name == "changeset" || c.name == "agent" || c.name == "mib" ||
        c.name == "telegraf-parse" || c.name == "vector-vrl")
      continue;
    // A group requires one of its subcommands: its family's tests read them.
    EXPECT_FALSE(c.unavailable) << c.name;
    // Comes after the availability check, so a group is still checked for that before it is
    // skipped. The commands named above escape both checks.
    if (c.subcommand_required) continue;
    const Cli cli = read({c.name});
    EXPECT_EQ(cli.command.name, c.name);
    EXPECT_TRUE(static_cast<bool>(cli.command.run)) << c.name;
  }
}

TEST(CliDef, GlobalOptionsAtEveryLevel) {
  struct Case {
    std::vector<std::string> words;
    Env env;
    OutputFormat output;
    bool no_wait;
    std::optional<std::string> context;
  };
  // The global options are accepted before and after the subcommand and below a nested one, with
  // the value attached or separate. The command line wins over the environment: in the last case
  // the variable says "prod" and the result is "dev".
  const std::vector<Case> cases = {
      {{"hosts"}, {}, OutputFormat::Table, false, std::nullopt},
      {{"-o", "json", "hosts"}, {}, OutputFormat::Json, false, std::nullopt},
      {{"hosts", "--output", "json"}, {}, OutputFormat::Json, false, std::nullopt},
      {{"--output=json", "hosts"}, {}, OutputFormat::Json, false, std::nullopt},
      {{"hosts", "-ojson"}, {}, OutputFormat::Json, false, std::nullopt},
      {{"--no-wait", "changeset", "list", "--context", "dev"}, {}, OutputFormat::Table, true, "dev"},
      {{"tenant", "show", "--no-wait", "-o", "json"}, {}, OutputFormat::Json, true, std::nullopt},
      {{"context", "use", "prod", "--context=x"}, {}, OutputFormat::Table, false, "x"},
      {{"hosts"}, {{"HALVORNCTL_CONTEXT", "prod"}}, OutputFormat::Table, false, "prod"},
      {{"hosts", "--context", "dev"}, {{"HALVORNCTL_CONTEXT", "prod"}}, OutputFormat::Table, false, "dev"},
  };
  for (const Case& c : cases) {
    const Cli cli = read(c.words, c.env);
    EXPECT_EQ(cli.global.output, c.output) << c.words.front();
    EXPECT_EQ(cli.global.no_wait, c.no_wait) << c.words.front();
    EXPECT_EQ(cli.global.context, c.context) << c.words.front();
  }
}

// The argument records of a command as its family reads them from the root definition.
template <class Record>
Record record_of(const std::vector<std::string>& words) {
  // Hands over the result one level below the root: for "context use prod" the record gets the
  // result of "context" and picks "use" itself. The words must therefore name a subcommand. The
  // parse result is a temporary that ends with this statement, so a record must not keep pointers
  // into it.
  return Record::from_parse_result(*parse_words(words).subcommand_result());
}

TEST(CliDef, TypedArgumentsOfTheLandedCommands) {
  // The paths keep the order in which they were typed, without sorting, and none at all is also
  // accepted.
  EXPECT_EQ(record_of<ValidateArgs>({"validate", "b.toml", "a.toml"}).paths,
            (std::vector<std::string>{"b.toml", "a.toml"}));
  EXPECT_TRUE(record_of<ValidateArgs>({"validate"}).paths.empty());

  CommandsArgs c = record_of<CommandsArgs>({"commands", "--json", "--assistant"});
  EXPECT_TRUE(c.json);
  EXPECT_TRUE(c.assistant);
  c = record_of<CommandsArgs>({"commands"});
  EXPECT_FALSE(c.json);
  EXPECT_FALSE(c.assistant);

  LoginArgs login = record_of<LoginArgs>({"login", "--server", "https://t.example"});
  EXPECT_EQ(login.server, "https://t.example");
  // An option that was not given reads as nullopt, which keeps it distinct from an empty text.
  EXPECT_EQ(login.name, std::nullopt);
  EXPECT_EQ(login.ca_cert, std::nullopt);
  login = record_of<LoginArgs>({"login", "--server", "https://t.example", "--name", "t", "--ca-cert", "ca.pem"});
  EXPECT_EQ(login.name, "t");
  EXPECT_EQ(login.ca_cert, "ca.pem");

  EXPECT_EQ(std::get<ContextCommand::Use>(record_of<ContextCommand>({"context", "use", "prod"}).value).name, "prod");
  EXPECT_TRUE(std::holds_alternative<ContextCommand::List>(record_of<ContextCommand>({"context", "list"}).value));
  // The handlers are only checked for being bound; none of them is run here.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"tenant", "show"}, {"status"}, {"rebase"}, {"placements"}}) {
    EXPECT_TRUE(static_cast<bool>(read(words).command.run)) << words.front();
  }
}

TEST(CliDef, CommandLineErrors) {
  struct Case {
    std::vector<std::string> words;
    Env env;
    Kind kind;
    std::string fragment;
  };
  // The first two cases differ only in the environment. With nothing given, the root shows its
  // help, but a context from HALVORNCTL_CONTEXT counts as something given and turns the same empty
  // line into MissingSubcommand. Command names and option values match exactly: "Hosts", "JSON"
  // and " json" are all refused, and an empty value after "--output=" is an invalid value rather
  // than a missing one.
  const std::vector<Case> cases = {
      {{}, {}, Kind::DisplayHelpOnMissingArgumentOrSubcommand, "Command-line client of the Halvorn management API\n"},
      {{}, {{"HALVORNCTL_CONTEXT", "p"}}, Kind::MissingSubcommand, "'halvornctl' requires a subcommand"},
      {{"host"}, {}, Kind::DisplayHelpOnMissingArgumentOrSubcommand, "One host\n\nUsage: halvornctl host "},
      {{"context"}, {}, Kind::DisplayHelpOnMissingArgumentOrSubcommand, "Commands:\n  list  List contexts\n"},
      {{"tenant"}, {}, Kind::DisplayHelpOnMissingArgumentOrSubcommand, "  show  Limits and usage\n"},
      {{"hots"}, {}, Kind::InvalidSubcommand, "tip: some similar subcommands exist: 'hosts', 'host'"},
      {{"Hosts"}, {}, Kind::InvalidSubcommand, "unrecognized subcommand 'Hosts'"},
      {{"changesets"}, {}, Kind::InvalidSubcommand, "tip: a similar subcommand exists: 'changeset'"},
      {{"hosts", "--version"}, {}, Kind::UnknownArgument, "unexpected argument '--version' found"},
      {{"status", "extra"}, {}, Kind::UnknownArgument, "unexpected argument 'extra' found\n\nUsage: halvornctl status [OPTIONS]\n"},
      {{"rebase", "x"}, {}, Kind::UnknownArgument, "unexpected argument 'x' found"},
      {{"tenant", "show", "extra"}, {}, Kind::UnknownArgument, "unexpected argument 'extra' found"},
      {{"context", "use"}, {}, Kind::MissingRequiredArgument, "the following required argument was not provided:\n  <NAME>\n"},
      {{"login"}, {}, Kind::MissingRequiredArgument, "  --server <SERVER>\n\nUsage: halvornctl login [OPTIONS] --server <SERVER>\n"},
      {{"login", "--server", "u", "--token", "t"}, {}, Kind::UnknownArgument, "unexpected argument '--token' found"},
      {{"--output", "yaml", "hosts"}, {}, Kind::InvalidValue,
       "error: invalid value 'yaml' for '--output <OUTPUT>'\n  [possible values: table, json]\n"},
      {{"hosts", "-o", "JSON"}, {}, Kind::InvalidValue, "[possible values: table, json]"},
      {{"hosts", "-o", "Json"}, {}, Kind::InvalidValue, "[possible values: table, json]"},
      {{"hosts", "-o", " json"}, {}, Kind::InvalidValue, "invalid value ' json'"},
      {{"hosts", "--output="}, {}, Kind::InvalidValue, "invalid value '' for '--output <OUTPUT>'"},
  };
  for (const Case& c : cases) {
    const cli::ParseError e = error_of(c.words, c.env);
    const std::string where = c.words.empty() ? "(none)" : c.words.front();
    EXPECT_EQ(e.kind(), c.kind) << where << "\n" << e.rendered();
    // Help shown because something is missing also exits with 2. Help that was asked for exits
    // with 0, as the next test checks.
    EXPECT_EQ(e.exit_code(), 2) << where;
    EXPECT_NE(e.rendered().find(c.fragment), std::string::npos) << where << "\n" << e.rendered();
  }
  // Help shown for a missing argument is the same text as the command's ordinary help, with no
  // error line added.
  EXPECT_EQ(error_of({"host"}).rendered(), cli::render_help(Cli::definition(), {"host"}));
}

TEST(CliDef, HelpAndVersionGoToStandardOutput) {
  const cli::Command root = Cli::definition();
  EXPECT_EQ(error_of({"--help"}).rendered(), cli::render_help(root));
  EXPECT_EQ(error_of({"--help"}).exit_code(), 0);
  EXPECT_EQ(error_of({"help", "host"}).rendered(), error_of({"host", "--help"}).rendered());
  EXPECT_EQ(error_of({"help", "host"}).exit_code(), 0);
  EXPECT_EQ(error_of({"context", "use", "-h"}).rendered(), cli::render_help(root, {"context", "use"}));
  EXPECT_EQ(error_of({"--version"}).rendered(), std::string("halvornctl ") + kVersion + "\n");

  // The version is changed on this local root only. The short flag must print whatever text the
  // root carries, here with a suffix in parentheses.
  cli::Command stamped = Cli::definition();
  stamped.set_version(std::string(kVersion) + " (0123456789ab)");
  try {
    cli::parse(stamped, {"halvornctl", "-V"});
    // Reached only when parse returns, which would mean that the flag did not stop the parse.
    ADD_FAILURE();
  } catch (const cli::ParseError& e) {
    EXPECT_EQ(e.kind(), Kind::DisplayVersion);
    EXPECT_EQ(e.exit_code(), 0);
    EXPECT_EQ(e.rendered(), std::string("halvornctl ") + kVersion + " (0123456789ab)\n");
  }
}

// Every value of every level, with its source, and the chosen subcommands.
std::string dump(const cli::ParseResult& r) {
  std::string out;
  for (const auto& [id, v] : r.values()) {
    // The source goes into the text as its enum number, so two parses that agree on a value but
    // not on where it came from still compare as different.
    out += id + "=" + std::to_string(static_cast<int>(v.source)) + "[";
    for (const std::string& raw : v.raw) out += raw + ";";
    out += "] ";
  }
  // Recurses until a result has no subcommand, so "context use prod" gives the values of the root,
  // then "> context " with its values, then "> use " with the name.
  if (r.subcommand_name() != nullptr) out += "> " + *r.subcommand_name() + " " + dump(*r.subcommand_result());
  return out;
}

// Gives the dump of a successful parse, or the kind number and rendered text of a ParseError, so
// two definitions agree only if they succeed alike or fail alike. The words are taken by value
// because the program name is inserted into them. HALVORNCTL_CONTEXT is set to "env" in every run,
// which brings values from the environment into the comparison.
std::string outcome(const cli::Command& root, std::vector<std::string> words) {
  words.insert(words.begin(), "halvornctl");
  try {
    return dump(cli::parse(root, words, [](const std::string& n) -> std::optional<std::string> {
      if (n == "HALVORNCTL_CONTEXT") return "env";
      return std::nullopt;
    }));
  } catch (const cli::ParseError& e) {
    return std::to_string(static_cast<int>(e.kind())) + " " + e.rendered();
  }
}

// Walks the tree depth first and records each command before its subcommands. path is one shared
// buffer: a name is pushed before the descent and popped after it, so the caller finds it
// unchanged. A root with "context" over "list" and "use" gives the empty path, then "context",
// "context list" and "context use".
void collect_paths(const cli::Command& cmd, std::vector<std::string>& path, std::vector<std::vector<std::string>>& out) {
  out.push_back(path);
  for (const cli::Command& sub : cmd.subcommands) {
    path.push_back(sub.name);
    collect_paths(sub, path, out);
    path.pop_back();
  }
}

TEST(CliDef, DeferredTablesParseAsTheCompleteOne) {
  const cli::Command complete = Cli::definition();
  const cli::Command deferred = Cli::deferred_definition();
  // The misspelled words matter as much as the good ones: "agnts" and "shw" must produce the same
  // rendered error from both definitions, suggestions included.
  std::vector<std::vector<std::string>> cases = {
      {},
      {"--version"},
      {"status"},
      {"-o", "json", "diff", "--stat", "a.toml"},
      {"hosts", "--selector", "a=b", "--no-wait"},
      {"hosts", "--nope"},
      {"agnts"},
      {"agents", "summary", "--by", "health,sync"},
      {"agent", "show"},
      {"agent", "shw", "h"},
      {"help", "agent", "show"},
      {"help", "nope"},
      {"spec", "pull", "--revision", "x"},
      {"login", "--server", "https://t.example"},
      {"context", "use", "prod", "--context=x"},
      {"mib", "a.mib", "--object", "sysDescr"},
      {"platform", "tenant", "show", "t"},
  };
  // Every command's help, asked both ways.
  std::vector<std::vector<std::string>> paths;
  // Starts empty, so the first path collected is the root itself.
  std::vector<std::string> path;
  collect_paths(complete, path, paths);
  // Each path is tried twice: {"context", "use"} goes in as it is, mostly to compare errors or
  // bare runs, then again with "--help" at the end. The loop changes p in place but adds no path,
  // so the count checked below is still the number of commands, root included.
  for (std::vector<std::string>& p : paths) {
    cases.push_back(p);
    p.emplace_back("--help");
    cases.push_back(p);
  }
  for (const auto& words : cases) {
    std::string shown;
    for (const std::string& w : words) shown += w + " ";
    EXPECT_EQ(outcome(deferred, words), outcome(complete, words)) << shown;
  }
  // Keeps the comparison from passing on next to nothing if the walk ever stopped finding
  // subcommands.
  EXPECT_GT(paths.size(), 200u);
}

TEST(CliDef, ReadersGuardAgainstForeignResults) {
  // Built by hand with neither values nor a subcommand. The readers must answer such a result with
  // a ParseError instead of assuming that the parser has already checked it.
  cli::ParseResult none;
  try {
    Commands::from_parse_result(none);
    ADD_FAILURE();
  } catch (const cli::ParseError& e) {
    EXPECT_EQ(e.kind(), Kind::MissingSubcommand);
    EXPECT_EQ(e.message(), "a subcommand is required but one was not provided");
  }
  cli::ParseResult odd;
  // The name is set but belongs to no known command; the nested result is empty because the reader
  // has to fail on the name.
  odd.set_subcommand("nope", std::make_unique<cli::ParseResult>());
  try {
    Commands::from_parse_result(odd);
    ADD_FAILURE();
  } catch (const cli::ParseError& e) {
    EXPECT_EQ(e.kind(), Kind::InvalidSubcommand);
    EXPECT_EQ(e.message(), "the subcommand 'nope' wasn't recognized");
  }
  try {
    // A normal parse supplies the output format even when it was not typed, as the plain "hosts"
    // case shows with Table. Here it is absent altogether, and the message names it by its id
    // "output", without dashes.
    Global::from_parse_result(none);
    ADD_FAILURE();
  } catch (const cli::ParseError& e) {
    EXPECT_EQ(e.message(), "the following required argument was not provided: output");
  }
}

TEST(ValueEnums, WordsMatchExactlyInOrder) {
  // The order is part of the check: the same order appears in "[possible values: table, json]" in
  // the parse errors.
  EXPECT_EQ(possible_values<OutputFormat>(), (std::vector<std::string>{"table", "json"}));
  EXPECT_EQ(possible_values<EnrollAgentKind>(),
            (std::vector<std::string>{"telegraf", "vector", "logstash", "alloy", "halvorn-agent"}));
  EXPECT_EQ(possible_values<EnrollFormat>(), (std::vector<std::string>{"env", "plist"}));
  EXPECT_EQ(possible_values<ReviewDecision>(), (std::vector<std::string>{"approve", "reject", "comment"}));
  EXPECT_EQ(words_list(kAgentKindWords),
            (std::vector<std::string>{"telegraf", "elastic-agent", "halvorn-agent", "vector", "logstash", "alloy"}));

  EXPECT_EQ(from_word<OutputFormat>("json"), OutputFormat::Json);
  EXPECT_EQ(word(OutputFormat::Table), "table");
  EXPECT_EQ(from_word<EnrollAgentKind>("halvorn-agent"), EnrollAgentKind::HalvornAgent);
  EXPECT_EQ(from_word<ReviewDecision>("comment"), ReviewDecision::Comment);
  // There is no case folding, no trimming and no matching by prefix: "js" does not count as
  // "json".
  for (const char* bad : {"JSON", "Json", " json", "json ", "", "js"}) {
    EXPECT_EQ(from_word<OutputFormat>(bad), std::nullopt) << bad;
  }
  // "elastic-agent" is in kAgentKindWords but not among the EnrollAgentKind words, so the two
  // lists cannot be swapped for each other.
  EXPECT_EQ(from_word<EnrollAgentKind>("elastic-agent"), std::nullopt);
  EXPECT_EQ(from_word<EnrollFormat>(""), std::nullopt);
}

TEST(ValueEnums, UsageErrorDebugForm) {
  // The debug form escapes the inner quotes and the newline and puts the message in quotes of its
  // own. The expected literal then escapes all of that once more for C++, hence the triple
  // backslashes.
  EXPECT_EQ(debug_form(hv::UsageError("bad \"x\"\n")), "UsageError(\"bad \\\"x\\\"\\n\")");
}

}  // namespace
}  // namespace hv::cmd
