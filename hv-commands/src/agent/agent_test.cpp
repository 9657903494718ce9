// The agent commands' command line, printers and tap loop (against the platform double,
// with a fake sleeper so the tap's pauses cost no time).
#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "hv/test/api_fixture.hpp"
#include "hv/cmd/cli_def.hpp"
#include "hv/test/capture.hpp"

namespace hv::cmd::agent {
namespace {

using hv::cmd::testing::Answer;
using hv::cmd::testing::ApiFixture;
using hv::cmd::testing::Capture;

// Parses `halvornctl WORDS...` and returns the result of the top-level command.
struct Parsed {
  // Owns the parse result that command() refers into. A reference from a temporary Parsed, as in
  // the helpers below, is good until the end of the full expression, which is long enough for
  // from_parse_result to read it.
  cli::ParseResult root;
  // Dereferences the subcommand result, so the words parsed must have named a top-level command.
  const cli::ParseResult& command() const { return *root.subcommand_result(); }
};
// Puts the program name in front, so callers list only what a user types after it. The lookup
// passed as the last argument finds nothing for whatever name it is asked.
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "halvornctl");
  return {cli::parse(Cli::definition(), words, [](const std::string&) { return std::nullopt; })};
}

AgentsArgs agents(std::vector<std::string> words) {
  words.insert(words.begin(), "agents");
  return AgentsArgs::from_parse_result(parse(words).command());
}
// Reads the words after "agent" into the command variant; std::get on its value then also proves
// which subcommand was chosen, since a wrong alternative throws and fails the test.
AgentCommand agent(std::vector<std::string> words) {
  words.insert(words.begin(), "agent");
  return AgentCommand::from_parse_result(parse(words).command());
}

// The parse error of a command line, "" when it parses and reads.
std::string parse_error(std::vector<std::string> words) {
  // Parsing alone is not enough, as the conversion to the typed arguments may refuse a line too.
  // Both steps run here, and an error of either must carry exit code 2.
  try {
    // Decides which reader is applied after parsing. The word list must not be empty, since its
    // front is read without a check.
    const std::string top = words.front();
    Parsed p = parse(words);
    if (top == "agents") AgentsArgs::from_parse_result(p.command());
    if (top == "agent") AgentCommand::from_parse_result(p.command());
    return "";
  } catch (const cli::ParseError& e) {
    EXPECT_EQ(e.exit_code(), 2);
    return e.message();
  }
}

// Compares whole strings, which pins the order of the query parameters as well as their encoding:
// a comma becomes %2C, "=" in a value %3D and a space "+".
TEST(AgentsCommandLine, RequestPaths) {
  struct Case {
    std::vector<std::string> words;
    std::string path;
  };
  // Beyond the plain cases, a repeated --kind is joined in order with its duplicate kept, an empty
  // --health still sends "health=", and a --sort value may begin with a hyphen.
  const std::vector<Case> cases = {
      {{}, "/api/v1/agents"},
      {{"--kind", "telegraf,vector", "--sync", "out_of_sync", "--sort", "-last_seen_at"},
       "/api/v1/agents?kind=telegraf%2Cvector&sync=out_of_sync&sort=-last_seen_at"},
      {{"--kind", "alloy", "--selector", "env=prod", "--kind", "alloy"}, "/api/v1/agents?selector=env%3Dprod&kind=alloy%2Calloy"},
      {{"--sync-reason", "reload_failed,watcher_stalled"}, "/api/v1/agents?sync_reason=reload_failed%2Cwatcher_stalled"},
      {{"--health", ""}, "/api/v1/agents?health="},
      {{"--sort=-kind", "--version", "1.2 b"}, "/api/v1/agents?version=1.2+b&sort=-kind"},
  };
  for (const Case& c : cases) EXPECT_EQ(agent_list_path(agents(c.words)), c.path) << c.path;

  // The two --by options are separated by --selector on purpose: they must still be collected in
  // order into group_by=health,sync.
  auto summary = std::get<AgentsCommand::Summary>(
      agents({"summary", "--kind", "elastic-agent", "--by", "health", "--selector", "env=prod", "--by", "sync"})
          .command->value);
  EXPECT_EQ(agent_summary_path(summary),
            "/api/v1/agents/summary?group_by=health%2Csync&selector=env%3Dprod&kind=elastic-agent");
  // With only the measure given, the path carries the defaults of 60 minutes and a limit of 20.
  auto pipelines = std::get<AgentsCommand::Pipelines>(agents({"pipelines", "--measure", "errors"}).command->value);
  EXPECT_EQ(agent_pipelines_path(pipelines), "/api/v1/agents/pipelines?measure=errors&minutes=60&limit=20");
  // Minutes 5 and limit 100 are accepted here; their neighbours 4 and 101 are among the refused
  // lines further down.
  pipelines = std::get<AgentsCommand::Pipelines>(agents({"pipelines", "--measure", "utilization", "--minutes", "5",
                                                         "--kind", "vector", "--selector", "env=prod", "--limit", "100"})
                                                     .command->value);
  EXPECT_EQ(agent_pipelines_path(pipelines),
            "/api/v1/agents/pipelines?measure=utilization&minutes=5&kind=vector&selector=env%3Dprod&limit=100");
}

TEST(AgentCommandLine, Reading) {
  auto show = std::get<AgentCommand::Show>(agent({"show", "web-01"}).value);
  EXPECT_EQ(show.agent.host, "web-01");
  // An omitted --kind stays unset and is not replaced by a default kind, which leaves the choice
  // to the host lookup.
  EXPECT_FALSE(show.agent.kind);
  EXPECT_EQ(std::get<AgentCommand::Show>(agent({"show", "h", "--kind", "halvorn-agent"}).value).agent.kind,
            AgentKind::HalvornAgent);

  auto p = std::get<AgentCommand::Pipeline>(agent({"pipeline", "h"}).value);
  // These are the defaults for a pipeline call that names nothing but the host.
  EXPECT_EQ(std::tie(p.which, p.measure, p.minutes), std::make_tuple("applied", "received", 15u));

  // Seconds of 0 is a valid value and must survive as 0, not turn into the default of 10 that the
  // tap loop test sees in the request body.
  auto t = std::get<AgentCommand::Tap>(agent({"tap", "h", "--of", "a", "--of", "b", "--seconds", "0"}).value);
  EXPECT_EQ(t.outputs, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(t.inputs.empty());
  EXPECT_EQ(std::tie(t.limit, t.interval_ms, t.seconds), std::make_tuple(5u, 500u, 0u));
  EXPECT_FALSE(t.max_events);

  auto a = std::get<AgentCommand::Approve>(agent({"approve", "h", "env=prod", "team=ops"}).value);
  // Labels are still raw text at this point; splitting them into keys and values happens when
  // approve runs.
  EXPECT_EQ(a.labels, (std::vector<std::string>{"env=prod", "team=ops"}));
  auto act = std::get<AgentCommand::Action>(agent({"action", "h", "upgrade"}).value);
  // The action is kept as typed, because the upper-casing belongs to the command and not to the
  // parser.
  EXPECT_EQ(act.action, "upgrade");
  EXPECT_TRUE(act.data.empty());
  // An explicitly empty reason is accepted, while leaving the option out is refused in the next
  // test.
  EXPECT_EQ(std::get<AgentCommand::Quarantine>(agent({"quarantine", "h", "--reason="}).value).reason, "");

  // Two variants are nested here: the agent command holds a diagnostics command, which in turn
  // holds the download.
  auto d = std::get<DiagnosticsCommand::Download>(
      std::get<AgentCommand::Diagnostics>(agent({"diagnostics", "download", "h", "42"}).value).command.value);
  EXPECT_EQ(d.action, "42");
  EXPECT_FALSE(d.out);
}

// Many of the numbers sit one step beyond a limit, such as 4, 61 and 101, so a bound that moves by
// one shows up here.
TEST(AgentCommandLine, Refused) {
  const std::vector<std::vector<std::string>> refused = {
      {"agents", "--kind", "windows"},
      {"agents", "--kind", ""},
      {"agents", "--kind", "vector", "summary", "--by", "health"},
      {"agents", "summary"},
      {"agents", "pipelines"},
      {"agents", "pipelines", "--measure", "errors", "--minutes", "4"},
      {"agents", "pipelines", "--measure", "errors", "--minutes", "1441"},
      {"agents", "pipelines", "--measure", "errors", "--limit", "0"},
      {"agents", "pipelines", "--measure", "errors", "--limit", "101"},
      {"agents", "pipelines", "--measure", "errors", "--kind", "alloy"},
      {"agents", "pipelines", "--measure", "Sent"},
      {"agents", "--health", "a", "--health", "b"},
      {"agent", "show", "h", "--kind", "Telegraf"},
      {"agent", "pipeline", "h", "--minutes", "61"},
      {"agent", "pipeline", "h", "--minutes", "4"},
      {"agent", "tap", "h", "--limit", "0"},
      {"agent", "tap", "h", "--limit", "101"},
      {"agent", "tap", "h", "--interval-ms", "99"},
      {"agent", "tap", "h", "--interval-ms", "10001"},
      {"agent", "tap", "h", "--seconds", "30s"},
      {"agent", "config", "h", "--desired", "--served"},
      {"agent", "action", "h"},
      {"agent", "quarantine", "h"},
      {"agent", "diagnostics", "request", "h", "--kind", "elastic-agent"},
      {"agent", "diagnostics"},
      {"agent"},
  };
  for (const auto& words : refused) {
    // The joined words only label a failure, as the expectation itself shows nothing but an empty
    // message.
    std::string joined;
    for (const auto& w : words) joined += w + " ";
    EXPECT_NE(parse_error(words), "") << joined;
  }
  // One message is pinned word for word. The two lines after it must parse: they show that a sort
  // value with a hyphen and the upper bound of 60 minutes are not refused along with their
  // neighbours.
  EXPECT_EQ(parse_error({"agents", "pipelines"}), "the following required argument was not provided: measure");
  EXPECT_EQ(parse_error({"agents", "--sort", "-kind", "--health", "x"}), "");
  EXPECT_EQ(parse_error({"agent", "pipeline", "h", "--minutes", "60"}), "");
}

TEST(AgentPrinters, TextViews) {
  struct Case {
    std::string name;
    std::function<void(const CommandContext&)> print;
    std::string text;
  };
  // Leaves out members on purpose: output y has no sent count and must show as y=null, and the
  // component "out" has neither type nor metrics and must show "-" in those cells.
  const Json live = hv::core::parse_json(R"({"state":"running","result":{"version":"0.40","components":[
      {"component_id":"in","on_type":"source","metrics":{"received_events_total":7},
       "outputs":[{"output_id":"x","sent_events_total":5},{"output_id":"y"}]},
      {"component_id":"out","outputs":[]}]}})");
  const std::vector<Case> cases = {
      {"summary",
       [](const CommandContext& ctx) {
         // The second group has no key at all, so both of its grouping columns fall back to "-"
         // while its count is still shown.
         print_agent_summary(ctx,
                             Json{{"groups", {{{"key", {{"health", "ok"}}}, {"count", 3}}, {{"count", 1}}}}, {"total", 4}},
                             {"health", "env"});
       },
       "HEALTH  ENV  AGENTS\nok      -    3\n-       -    1\ntotal: 4\n"},
      {"pipelines without total",
       [](const CommandContext& ctx) { print_agent_pipelines(ctx, Json{{"items", Json::array()}, {"total", 0}}); },
       "HOST  KIND  HEALTH  VALUE  COMPONENT\nhistory: -, agents: 0\n"},
      {"pipelines",
       [](const CommandContext& ctx) {
         print_agent_pipelines(ctx, Json{{"items",
                                          {{{"agent", {{"host_name", "w1"}, {"kind", "vector"}, {"health", "ok"}}},
                                            {"value", 12.5},
                                            {"component_id", "sink"}}}},
                                         {"history_status", "complete"}});
       },
       "HOST  KIND    HEALTH  VALUE  COMPONENT\nw1    vector  ok      12.5   sink\nhistory: complete, agents: -\n"},
      {"live", [&](const CommandContext& ctx) { print_agent_live(ctx, live); },
       "state:   running\nversion: 0.40\nerror:   -\n"
       "ID   TYPE    RECEIVED  SENT  OUTPUTS\nin   source  7         -     x=5 y=null\nout  -       -         -     -\n"},
      {"topology",
       [](const CommandContext& ctx) {
         // The history status and the edges are missing, so the view has to print "-" for the one
         // and bare column headings for the other.
         print_agent_topology(ctx, Json{{"artifact_hash", "abc"},
                                        {"latest_sample_at", "2026-01-02T03:04:05.123456Z"},
                                        {"topology", {{"components", {{{"id", "in"}, {"section", "sources"}}}}}}});
       },
       "artifact:      abc\nhistory:       -\nlatest sample: 2026-01-02T03:04:05.123456Z\n"
       "ID  SECTION  TYPE  INSTANCE\nin  sources  -     -\n\nedges:\nSOURCE  OUTPUT  TARGET\n"},
      {"config without content", [](const CommandContext& ctx) { print_agent_config_content(ctx, Json::object()); }, ""},
      {"config", [](const CommandContext& ctx) { print_agent_config_content(ctx, Json{{"content", "a\nb"}}); }, "a\nb"},
      {"file written",
       [](const CommandContext& ctx) { print_file_written(ctx, Json{{"file", "/w/b.zip"}, {"size", 3}}); },
       "wrote /w/b.zip (3 bytes)\n"},
      {"events without items", [](const CommandContext& ctx) { print_agent_events(ctx, Json::object()); },
       "TIME  FIELD  FROM  TO  DETAIL\n"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case keeps the output of one printer out of the next comparison.
    Capture cap;
    c.print(cap.ctx);
    EXPECT_EQ(cap.text(), c.text) << c.name;
  }
  // JSON mode: the answer unchanged, without the live view's derived cells.
  Capture cap(true);
  print_agent_live(cap.ctx, live);
  // The output is parsed before it is compared, so layout does not matter but an added, lost or
  // changed member does.
  EXPECT_EQ(hv::core::parse_json(cap.text()), live);
}

// ---- the tap loop

struct TapFixture : ApiFixture {
  Capture cap;
  // Prepares a host h1 with a single vector agent a1 and a tap creation that answers with id t1. A
  // test then has only to script the polls.
  TapFixture(bool json = false) : cap(json) {
    cap.ctx.client = client();
    platform.on("GET", "/api/v1/hosts/h1", Answer::json({{"agents", {{{"id", "a1"}, {"kind", "vector"}}}}}));
    platform.on("POST", "/api/v1/agents/a1/taps", Answer::json({{"id", "t1"}}, 201));
  }
  // Poll answers by cursor.
  void polls(const std::vector<std::pair<std::string, std::vector<Answer>>>& answers) {
    // Several answers for one cursor are given out in order, which lets the same position be
    // queued first and running later.
    for (const auto& [after, list] : answers) platform.on("GET", "/api/v1/agents/a1/taps/t1?after=" + after, list);
  }
  std::vector<std::string> poll_targets() const {
    std::vector<std::string> out;
    // Keeps the queries of the polls alone, leaving out the host lookup and the POST that creates
    // the tap.
    for (const auto& r : platform.requests()) {
      if (r.method == "GET" && r.path == "/api/v1/agents/a1/taps/t1") out.push_back(r.query);
    }
    return out;
  }
  // Goes through the public dispatcher, not the tap function, and folds both outcomes into text:
  // "0" for a normal end, "error: ..." for a thrown hv::Error.
  std::string run(AgentCommand::Tap tap = {}) {
    tap.agent.host = "h1";
    try {
      return std::to_string(agent_action_cmd(cap.ctx, AgentCommand{std::move(tap)}));
    } catch (const hv::Error& e) {
      return "error: " + e.full();
    }
  }
};

// The outer "event" is the record's and the inner one is the event itself; "pod" sits between
// them, so the two output modes give different lines.
const Json kEvent = {{"event", {{"event", {{"m", 1}}}, {"pod", "p"}}}};

TEST(AgentTap, FollowsTheTapUntilDone) {
  TapFixture fx;
  // The queued answer has no "next", so position 0 is asked for twice. The running answer moves to
  // 7, and "done" with events moves to 8, where an empty list ends the tap.
  fx.polls({{"0", {Answer::json({{"state", "queued"}}),
                   Answer::json({{"state", "running"}, {"events", {kEvent, Json::object()}}, {"next", 7}})}},
            {"7", {Answer::json({{"state", "done"}, {"events", {kEvent}}, {"next", 8}})}},
            {"8", {Answer::json({{"state", "done"}, {"events", Json::array()}})}}});
  EXPECT_EQ(fx.run(), "0");
  EXPECT_EQ(fx.poll_targets(), (std::vector<std::string>{"after=0", "after=0", "after=7", "after=8"}));
  // A pause after queued and after running; none after done with events.
  EXPECT_EQ(fx.pauses(), (std::vector<long long>{1000, 1000}));
  // The null line comes from the empty record in the second answer: a record without an event
  // still produces a line.
  EXPECT_EQ(fx.cap.text(), "{\"m\":1}\nnull\n{\"m\":1}\n");
  // A default-constructed tap shows the whole body, including the empty lists and the null
  // max_events.
  EXPECT_EQ(fx.platform.requests("POST", "/api/v1/agents/a1/taps")[0].json(),
            (Json{{"outputs", Json::array()},
                  {"inputs", Json::array()},
                  {"limit", 5},
                  {"interval_ms", 500},
                  {"seconds", 10},
                  {"max_events", nullptr}}));
}

// Each case is settled by a single answer, so a loop that polled again would show up in the
// request count.
TEST(AgentTap, EndsAndFails) {
  struct Case {
    std::string name;
    Json answer;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"failed", {{"state", "failed"}, {"error", "no pods"}}, "error: tap failed: no pods"},
      {"failed without error", {{"state", "failed"}}, "error: tap failed: the tap did not run"},
      {"no state", Json::object(), "error: tap ?: the tap did not run"},
      {"state not a string", {{"state", 3}, {"error", "x"}}, "error: tap ?: x"},
      // Done with events but a cursor that does not move: the same events would come back.
      {"done without moving", {{"state", "done"}, {"events", {kEvent}}, {"next", 0}}, "0"},
  };
  for (const Case& c : cases) {
    TapFixture fx;
    fx.polls({{"0", {Answer::json(c.answer)}}});
    EXPECT_EQ(fx.run(), c.result) << c.name;
    // Matters most for the case whose cursor stays at 0: the result alone would not show that the
    // tap stopped at once.
    EXPECT_EQ(fx.poll_targets().size(), 1u) << c.name;
  }
  // JSON mode prints the record's whole event.
  TapFixture fx(true);
  fx.polls({{"0", {Answer::json({{"state", "done"}, {"events", {kEvent}}, {"next", 1}})}},
            {"1", {Answer::json({{"state", "done"}})}}});
  // The first answer is "done" with events and a moved cursor, so a second poll follows; it has no
  // events and ends the tap.
  EXPECT_EQ(fx.run(), "0");
  EXPECT_EQ(fx.cap.text(), "{\"event\":{\"m\":1},\"pod\":\"p\"}\n");
}

TEST(AgentIds, AnswersThatCannotNameOneResourceAreRefused) {
  // These ids are empty, step through directories or contain a character that would end or split
  // the path segment.
  for (const std::string id : {"", ".", "..", "a/b", "a?b", "a#b"}) {
    EXPECT_THROW(checked_agent_path(Json{{"id", id}}), hv::Error) << id;
    EXPECT_THROW(checked_tap_id(Json{{"id", id}}), hv::Error) << id;
  }
  EXPECT_THROW(checked_tap_id(Json::object()), hv::Error);
  // A space is allowed, as encoding keeps it inside one segment. The agent path comes back
  // encoded, whereas the tap id below is returned as it was.
  EXPECT_EQ(checked_agent_path(Json{{"id", "a 1"}}), "/api/v1/agents/a%201");
  EXPECT_EQ(checked_tap_id(Json{{"id", "t-1"}}), "t-1");
}

}  // namespace
}  // namespace hv::cmd::agent
