// The command lines of `render`, `explain` and `impact` as the root definition parses them.
#include "preview/cli_preview.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "hv/cmd/cli_def.hpp"

namespace hv::cmd {
namespace {

using hv::core::AgentKind;
using Kind = cli::ParseError::Kind;

// Parses words as if typed after the program name. The function passed last answers every lookup
// with no value, so the results depend on the words alone.
cli::ParseResult parse_words(const std::vector<std::string>& words) {
  std::vector<std::string> argv{"halvornctl"};
  argv.insert(argv.end(), words.begin(), words.end());
  return cli::parse(Cli::definition(), argv, [](const std::string&) { return std::optional<std::string>(); });
}

// The command's argument record as its family reads it.
template <class Record>
Record read(const std::vector<std::string>& words) {
  // The words must name a subcommand, since its result is dereferenced unchecked. The parse result
  // is a temporary that lives until the end of this statement, which is enough because the record
  // owns its strings.
  return Record::from_parse_result(*parse_words(words).subcommand_result());
}

// Runs the parse and then the reading into Cli inside one try block, so a refusal from either step
// is returned.
cli::ParseError error_of(const std::vector<std::string>& words) {
  try {
    Cli::from_parse_result(parse_words(words));
  } catch (const cli::ParseError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  // Only there to return something after the failure is recorded; no case below expects
  // DisplayHelp, so the kind check fails too.
  return cli::ParseError(Kind::DisplayHelp, "none");
}

TEST(CliPreview, RenderArguments) {
  RenderArgs a = read<RenderArgs>({"render", "web-1"});
  EXPECT_EQ(a.host, "web-1");
  EXPECT_EQ(a.kind, std::nullopt);
  EXPECT_EQ(a.version, std::nullopt);
  EXPECT_FALSE(a.base);

  // Mixes the forms on purpose: an option before the host, a host with a space in it, and a value
  // joined by "=".
  a = read<RenderArgs>({"render", "--kind", "elastic-agent", "web 1", "--version=1.30.2", "--base"});
  EXPECT_EQ(a.host, "web 1");
  EXPECT_EQ(a.kind, AgentKind::ElasticAgent);
  EXPECT_EQ(a.version, "1.30.2");
  EXPECT_TRUE(a.base);

  // Every word maps onto its own kind.
  const std::vector<std::pair<std::string, AgentKind>> kinds = {
      {"telegraf", AgentKind::Telegraf}, {"elastic-agent", AgentKind::ElasticAgent},
      {"halvorn-agent", AgentKind::HalvornAgent}, {"vector", AgentKind::Vector},
      {"logstash", AgentKind::Logstash}, {"alloy", AgentKind::Alloy}};
  for (const auto& [word, kind] : kinds) {
    // The two lines also cover both spellings, `--kind word` here and `--kind=word` below.
    EXPECT_EQ(read<RenderArgs>({"render", "h", "--kind", word}).kind, kind) << word;
    EXPECT_EQ(read<ExplainArgs>({"explain", "h", "k", "--kind=" + word}).kind, kind) << word;
  }
}

TEST(CliPreview, ExplainAndImpactArguments) {
  ExplainArgs e = read<ExplainArgs>({"explain", "web-1", "inputs.cpu.options.percpu", "--base"});
  EXPECT_EQ(e.host, "web-1");
  EXPECT_EQ(e.key, "inputs.cpu.options.percpu");
  EXPECT_EQ(e.kind, std::nullopt);
  EXPECT_TRUE(e.base);
  EXPECT_FALSE(read<ExplainArgs>({"explain", "h", " k "}).base);
  // The spaces around the key survive, so neither the parser nor the reader trims it.
  EXPECT_EQ(read<ExplainArgs>({"explain", "h", " k "}).key, " k ");

  EXPECT_TRUE(read<ImpactArgs>({"impact"}).by.empty());
  // One value split at its comma and one repeated option end up in a single list, in command-line
  // order.
  EXPECT_EQ(read<ImpactArgs>({"impact", "--by", "owner,stage", "--by=version"}).by,
            (std::vector<std::string>{"owner", "stage", "version"}));
}

// Each case gives a command line, the kind of refusal and a piece of the rendered message. Among
// them, "Vector" shows that kind words are case-sensitive, and "elastic" that a mere beginning of
// a word is not accepted.
TEST(CliPreview, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> words;
    Kind kind;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {{"render"}, Kind::MissingRequiredArgument, "<HOST>"},
      {{"explain", "h"}, Kind::MissingRequiredArgument, "<KEY>"},
      {{"render", "h", "--kind", "Vector"},
       Kind::InvalidValue,
       "[possible values: telegraf, elastic-agent, halvorn-agent, vector, logstash, alloy]"},
      {{"explain", "h", "k", "--kind", "elastic"}, Kind::InvalidValue, "invalid value 'elastic' for '--kind <KIND>'"},
      {{"render", "h", "extra"}, Kind::UnknownArgument, "unexpected argument 'extra' found"},
      {{"impact", "--kind", "vector"}, Kind::UnknownArgument, "unexpected argument '--kind' found"},
      {{"validate", "--kind", "vector"}, Kind::UnknownArgument, "unexpected argument '--kind' found"},
      {{"explain", "h", "k", "--version", "1"}, Kind::UnknownArgument, "unexpected argument '--version' found"},
  };
  for (const Case& c : cases) {
    const cli::ParseError e = error_of(c.words);
    // The last word and the full message are printed on a mismatch to show which case failed.
    EXPECT_EQ(e.kind(), c.kind) << c.words.back() << "\n" << e.rendered();
    EXPECT_EQ(e.exit_code(), 2);
    // Only a fragment is searched for, so the rest of the message can change without breaking the
    // case.
    EXPECT_NE(e.rendered().find(c.fragment), std::string::npos) << e.rendered();
  }
}

// Calls the readers with hand-made parse results that the parser never checked, so the missing
// value has to be noticed by the readers themselves.
TEST(CliPreview, ReadersReportMissingRequiredValues) {
  const cli::ParseResult none;
  const auto message_of = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const cli::ParseError& e) {
      EXPECT_EQ(e.kind(), Kind::MissingRequiredArgument);
      return e.message();
    }
    // Matches none of the expected messages, so a reader that does not throw fails the comparison.
    return "(no error)";
  };
  EXPECT_EQ(message_of([&] { RenderArgs::from_parse_result(none); }),
            "the following required argument was not provided: host");
  cli::ParseResult host_only;
  // With the host filled in, reading gets past it and stops at the key, the next required value.
  host_only.values()["host"].raw = {"h"};
  EXPECT_EQ(message_of([&] { ExplainArgs::from_parse_result(host_only); }),
            "the following required argument was not provided: key");
}

}  // namespace
}  // namespace hv::cmd
