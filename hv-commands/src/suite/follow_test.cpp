/*
 * Checks how a followed suite run is shown, polled, ended and turned into an exit code. The first
 * tests call the table and waiting-line functions directly and pass the same set twice, since that
 * set is what keeps a line from being printed again. The follow tests script a platform double's
 * answers, call follow_suite_run and then compare the logged requests, the pauses, both output
 * streams and the code. Most timing runs on a fake clock that the pauses move, so a deadline is
 * reached without real waiting; the interrupt tests use a real clock, because there the interrupt
 * races a request or a pause.
 */
#include "suite/follow.hpp"

#include <gtest/gtest.h>

#include <future>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/transport.hpp"
#include "hv/test/api_fixture.hpp"
#include "hv/test/error_text.hpp"
#include "hv/core/runtime.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_tree.hpp"
#include "suite/render.hpp"

namespace hv::cmd::suite {
namespace {

using hv::test::LoggedRequest;
using testing::Answer;
using testing::ApiFixture;
using testing::Capture;
using testing::error_text;

TEST(SuiteLiveTable, RetriesAnnouncedOnceAndEachCaseRowOnce) {
  Json run{{"retries", 2},
           {"cases",
            {{{"test", "tests/a.toml"}, {"state", "running"}, {"try", 2},
              {"tries", {{{"try", 1}, {"result", "failed"}, {"message", "boom"}}}}},
             {{"test", "tests/b.toml"}, {"variant", "eu"}, {"state", "queued"}}}}};
  const std::vector<std::size_t> widths = live_table_widths(run);
  // TEST fits the longest label, RESULT is at least 14, TRY fits "3 of 3".
  EXPECT_EQ(widths, (std::vector<std::size_t>{17, 14, 6, 6, 8, 7}));
  // Carries what has been printed from one call to the next. The run is passed whole each time, so
  // without this set each poll would print the header and the old rows again.
  std::set<std::string> shown;
  const std::string header = "TEST               RESULT          TRY     RUNNER  DURATION  MESSAGE\n";
  EXPECT_EQ(suite_live_rows(run, shown, widths), header + "tests/a.toml failed (try 1 of 3), retrying: boom\n");
  EXPECT_EQ(suite_live_rows(run, shown, widths), "");

  // Try 2 has a state but no result or message, so the retry line below says "finished" and ends
  // without a colon and text. With retries at 2 the total is 3 tries, hence "try 2 of 3" there and
  // "3 of 3" in the row.
  run["cases"][0]["tries"].push_back({{"try", 2}, {"state", "finished"}});
  run["cases"][0]["try"] = 3;
  run["cases"][0]["state"] = "finished";
  run["cases"][0]["result"] = "passed";
  run["cases"][0]["duration_ms"] = 2500;
  EXPECT_EQ(suite_live_rows(run, shown, widths),
            "tests/a.toml finished (try 2 of 3), retrying\n"
            "tests/a.toml       passed          3 of 3  -       2.5s      -\n");
  EXPECT_EQ(suite_live_rows(run, shown, widths), "");
  // A cell wider than its column still gets two spaces.
  EXPECT_EQ(render_live_row({"a-long-cell", "x", ""}, {2, 1}), "a-long-cell  x\n");
}

TEST(SuiteWaitingLines, EachSituationReportedOnce) {
  // A null note leaves runner_note out of the case altogether, so that a case without a note looks
  // as if the platform had sent none.
  const auto waiting_case = [](const std::string& test, Json waiting, Json note = nullptr) {
    Json c{{"test", test}, {"state", "queued"}, {"waiting", std::move(waiting)}};
    if (!note.is_null()) c["runner_note"] = std::move(note);
    return c;
  };
  const Json busy{{"reason", "runners"},
                  {"message", "waiting for a runner"},
                  {"runners", {{{"runner", {{"name", "r1"}}}, {"state", "busy"}}}}};
  // Cases a and b wait for the same thing and are merged into one counted line. No line comes from
  // c, whose runner is ready, from d, which is claimed but has no runner note, or from h, whose
  // reason is not a string. Case e differs from d by its note and is reported with its message.
  Json run{{"cases",
            {waiting_case("a", busy), waiting_case("b", busy),
             waiting_case("c", {{"reason", "runners"}, {"message", "m"},
                                {"runners", {{{"runner", {{"name", "r2"}}}, {"state", "ready"}}}}}),
             waiting_case("d", {{"reason", "claimed"}, {"message", "claimed"}}),
             waiting_case("e", {{"reason", "claimed"}, {"message", "claimed by r3"}}, "r3 starts"),
             waiting_case("f", {{"reason", "hook"}, {"message", "setup runs"}}),
             waiting_case("g", {{"reason", "quota"}, {"message", "over quota"}}),
             waiting_case("h", {{"reason", 5}, {"message", "x"}})}}};
  std::set<std::string> reported;
  EXPECT_EQ(suite_waiting_lines(run, reported),
            (std::vector<std::string>{"2 cases waiting for a runner", "e: claimed by r3", "f: setup runs",
                                      "g: over quota"}));
  EXPECT_TRUE(suite_waiting_lines(run, reported).empty());
  // The runners' states change: a new situation, reported once more.
  run["cases"][0]["waiting"]["runners"][0]["state"] = "offline";
  // Only a has changed; b still waits on the busy runner, which was reported before. A situation
  // with a single case is named by its test instead of by a count.
  EXPECT_EQ(suite_waiting_lines(run, reported), (std::vector<std::string>{"a: waiting for a runner"}));
}

// A run followed against the double with a clock that only the pauses move.
struct FollowFixture {
  // Declared first so that it is destroyed last: the sleeper keeps a pointer to it.
  hv::core::FakeClock clock;
  ApiFixture api;
  Capture cap;
  explicit FollowFixture(bool json = false) : cap(json) {
    // The sleeper has to be in place before the client is made on the next line, so that the
    // pauses move the fake clock instead of taking real time.
    api.sleeper = std::make_shared<hv::core::FakeSleeper>(&clock);
    cap.ctx.client = api.client();
  }
  // The parsed timeout goes in apart from the text in args.timeout, so a test with a timeout sets
  // both, and to the same length.
  std::uint8_t follow(const SuiteRunArgs& args, const Json& start, std::optional<hv::core::Duration> timeout = {}) {
    StartedRun started{start, cell_from(start)};
    return follow_suite_run(cap.ctx, args, started, timeout, clock);
  }
  static std::string cell_from(const Json& run) { return run.value("id", std::string("-")); }
  // Lists every logged request in order, not just the GETs, so a cancel POST shows up where it was
  // sent.
  std::vector<std::string> gets() const {
    std::vector<std::string> out;
    for (const auto& r : api.platform.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

Json queued_run() {
  return {{"id", "r1"}, {"state", "queued"}, {"counts", {{"cases", 1}}},
          {"cases", {{{"test", "tests/a.toml"}, {"state", "queued"}}}}};
}

Json finished_run(const std::string& result) {
  Json run{{"id", "r1"}, {"state", "finished"}, {"counts", {{"cases", 1}}},
           {"cases", {{{"test", "tests/a.toml"}, {"state", "finished"}, {"result", result}}}}};
  // An empty result leaves the key out of the run itself, which is how a finished run without a
  // result text is made; its case still carries the empty string.
  if (!result.empty()) run["result"] = result;
  return run;
}

TEST(SuiteFollow, PollsWithAPauseOfOneSecondUntilTheRunEnds) {
  FollowFixture f;
  // The answers are served in order and the last one repeats once the list is used up, which other
  // tests rely on when they script fewer answers than requests.
  f.api.platform.on("GET", "/api/v1/suite-runs/r1", {Answer::json(queued_run()), Answer::json(finished_run("failed"))});
  EXPECT_EQ(f.follow(SuiteRunArgs{}, queued_run()), 4);
  EXPECT_EQ(f.gets(), (std::vector<std::string>{"GET /api/v1/suite-runs/r1?wait=60s", "GET /api/v1/suite-runs/r1?wait=60s"}));
  // The platform answered at once: the loop paused one second before asking again.
  EXPECT_EQ(f.api.pauses(), (std::vector<long long>{1000}));
  EXPECT_EQ(f.cap.text(), render_cases_table(finished_run("failed")) +
                              "failed suite run r1 (tests, r-, - (unreviewed)): 1 case(s)\n");
  EXPECT_EQ(f.cap.err->text(), "");
}

TEST(SuiteFollow, ExitCodeByResult) {
  // Both "error" and "unknown" give 5, because a text other than the three known ones is still a
  // result; 7 is kept for a run that has none.
  const std::vector<std::pair<std::string, std::uint8_t>> cases = {
      {"passed", 0}, {"failed", 4}, {"error", 5}, {"unknown", 5}, {"cancelled", 6}, {"", 7}};
  for (const auto& [result, code] : cases) {
    FollowFixture f;
    // A run that has already ended sends no wait request.
    EXPECT_EQ(f.follow(SuiteRunArgs{}, finished_run(result)), code) << result;
    EXPECT_TRUE(f.gets().empty());
  }
}

TEST(SuiteFollow, TimeoutShrinksTheWaitAndMayCancel) {
  for (const bool cancel : {false, true}) {
    FollowFixture f;
    f.api.platform.on("GET", "/api/v1/suite-runs/r1", Answer::json(queued_run()));
    Json cancelling = queued_run();
    cancelling["state"] = "cancelling";
    f.api.platform.on("POST", "/api/v1/suite-runs/r1/cancel", Answer::json(cancelling));
    SuiteRunArgs args;
    args.timeout = "2.7s";
    args.cancel_on_timeout = cancel;
    EXPECT_EQ(f.follow(args, queued_run(), hv::core::Duration{2, 700'000'000}), 7);
    // The wait is the time left in whole seconds, but at least one: 2.7 s left asks for 2s, 1.7 s
    // for 1s, and 0.7 s still for 1s. The double's answers take no time on the fake clock, so only
    // the pauses use up the timeout: 1000 + 1000 + 700 ms.
    std::vector<std::string> expected{"GET /api/v1/suite-runs/r1?wait=2s", "GET /api/v1/suite-runs/r1?wait=1s",
                                      "GET /api/v1/suite-runs/r1?wait=1s"};
    if (cancel) expected.push_back("POST /api/v1/suite-runs/r1/cancel");
    EXPECT_EQ(f.gets(), expected);
    // The last pause ends at the deadline.
    EXPECT_EQ(f.api.pauses(), (std::vector<long long>{1000, 1000, 700}));
    // The state named comes from the newest answer. After a cancel that is the answer to the POST,
    // so the text says "cancelling", and the exit code is 7 either way.
    const std::string still = std::string("suite run r1 still ") + (cancel ? "cancelling" : "queued") +
                              " after 2.7s; it goes on:\n  halvornctl suite run-show r1\n  halvornctl suite cancel r1\n";
    EXPECT_EQ(f.cap.err->text(), (cancel ? "cancelled suite run r1 at the timeout\n" : "") + still);
  }
  // A zero timeout gives up before the first wait request.
  FollowFixture f;
  SuiteRunArgs args;
  args.timeout = "0s";
  EXPECT_EQ(f.follow(args, queued_run(), hv::core::Duration{0, 0}), 7);
  EXPECT_TRUE(f.gets().empty());
}

TEST(SuiteFollow, GivesUpAfterFiveAnswersInARowThatAreNoRun) {
  FollowFixture f;
  // The first text counts 1, the run sets the count back to 0, then null and "x" count 1 and 2,
  // and "x" repeats until the count is 5. That makes seven requests.
  f.api.platform.on("GET", "/api/v1/suite-runs/r1",
                    {Answer::json("busy"), Answer::json(queued_run()), Answer::json(nullptr), Answer::json("x")});
  EXPECT_EQ(error_text([&] { f.follow(SuiteRunArgs{}, queued_run()); }),
            "suite run r1: 5 answers in a row were not a run");
  // One run object in between starts the count again: 1 + 1 + 5 requests, a pause after each
  // but the last.
  EXPECT_EQ(f.gets().size(), 7u);
  EXPECT_EQ(f.api.pauses().size(), 6u);
}

TEST(SuiteFollow, InterruptLeavesTheRunGoing) {
  hv::core::ManualInterrupts interrupts;
  ApiFixture api;
  Capture cap;
  cap.ctx.client = api.client();
  cap.ctx.interrupt = interrupts.factory();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler fires the interrupt and then holds its answer back until release is set, which
  // happens only after follow_suite_run has returned. A follow that waited for the answer would
  // hang here.
  api.platform.on("GET", "/api/v1/suite-runs/r1", [&](const LoggedRequest&) {
    interrupts.trigger();
    released.wait();
    return Answer::json(finished_run("passed"));
  });
  const hv::core::RealClock clock;
  const std::uint8_t code = follow_suite_run(cap.ctx, SuiteRunArgs{}, {queued_run(), "r1"}, std::nullopt, clock);
  // Lets the blocked handler finish before the platform double is destroyed at the end of the
  // test.
  release.set_value();
  EXPECT_EQ(code, 130);
  EXPECT_EQ(cap.err->text(),
            "interrupted; suite run r1 goes on:\n  halvornctl suite run-show r1\n  halvornctl suite cancel r1\n");
  EXPECT_EQ(cap.text(), "");
  // Ctrl-C only stops the following; the run itself must not be cancelled.
  EXPECT_TRUE(api.platform.requests("POST", "/api/v1/suite-runs/r1/cancel").empty());
}

// Ctrl-C during the pause that a 429 or 503 asked for: the pause ends at once (no 10 s wait)
// and the command ends as interrupted. The sleeper fires the interrupt as the pause starts and
// waits until the pause is ended; a pause that nothing could end is kept in `blind`.
class InterruptedPauses : public hv::core::Sleeper {
 public:
  explicit InterruptedPauses(hv::core::ManualInterrupts& interrupts) : interrupts_(interrupts) {}
  std::vector<std::chrono::nanoseconds> blind;

  hv::core::SleepResult sleep(std::chrono::nanoseconds d, hv::core::Interrupt* interrupt) override {
    // Without an interrupt the pause is noted and reported as elapsed at once, so a client that
    // fails to pass one on makes the check of blind fail instead of slowing the test down.
    if (interrupt == nullptr) {
      blind.push_back(d);
      return hv::core::SleepResult::Elapsed;
    }
    interrupts_.trigger();
    interrupt->wait();
    return hv::core::SleepResult::Interrupted;
  }

 private:
  hv::core::ManualInterrupts& interrupts_;
};

TEST(SuiteFollow, InterruptEndsARetryPause) {
  for (const char* status : {"429", "503"}) {
    SCOPED_TRACE(status);
    hv::core::ManualInterrupts interrupts;
    hv::test::PlatformDouble platform;
    Capture cap;
    // Held here as well as by the client, so that blind can be read after the run.
    auto sleeper = std::make_shared<InterruptedPauses>(interrupts);
    cap.ctx.client = std::make_shared<ApiClient>(
        std::make_shared<HttpTransport>(platform.http_url(), "hvt_test", std::nullopt), sleeper);
    cap.ctx.interrupt = interrupts.factory();
    // The second answer would end the command with 0 if the retry were sent. The code 130 and the
    // single logged request show that it was not.
    platform.on("GET", "/api/v1/suite-runs/r1",
                {Answer::empty(std::stoi(status)).retry_after("10"), Answer::json(finished_run("passed"))});
    const hv::core::RealClock clock;
    EXPECT_EQ(follow_suite_run(cap.ctx, SuiteRunArgs{}, {queued_run(), "r1"}, std::nullopt, clock), 130);
    EXPECT_TRUE(sleeper->blind.empty());
    EXPECT_EQ(platform.requests().size(), 1u);
    EXPECT_EQ(cap.text(), "");
  }
}

// Answers at once, after the interrupt has fired: the answer and Ctrl-C arrive together.
class InterruptingTransport : public ApiTransport {
 public:
  explicit InterruptingTransport(hv::core::ManualInterrupts& interrupts) : interrupts_(interrupts) {}
  std::optional<std::string> server() const override { return "https://t.example"; }
  ApiResponse send(const ApiRequest&) override {
    interrupts_.trigger();
    return ApiResponse{200, {{"content-type", "application/json"}}, hv::core::to_compact_json(finished_run("passed"))};
  }

 private:
  hv::core::ManualInterrupts& interrupts_;
};

TEST(SuiteFollow, InterruptWinsOverAnAnswerThatCameWithIt) {
  // Which of the two the waiting side notices first depends on thread timing, so one round could
  // pass by luck; repeating it makes a wrong order likely to show.
  for (int round = 0; round < 20; ++round) {
    hv::core::ManualInterrupts interrupts;
    Capture cap;
    cap.ctx.client = std::make_shared<ApiClient>(std::make_shared<InterruptingTransport>(interrupts));
    cap.ctx.interrupt = interrupts.factory();
    const hv::core::RealClock clock;
    EXPECT_EQ(follow_suite_run(cap.ctx, SuiteRunArgs{}, {queued_run(), "r1"}, std::nullopt, clock), 130) << round;
    EXPECT_EQ(cap.text(), "") << round;
  }
}

TEST(SuiteFollow, LiveOnATerminalQuietInJson) {
  FollowFixture live;
  live.cap.ctx.stdout_is_terminal = true;
  live.api.platform.on("GET", "/api/v1/suite-runs/r1", Answer::json(finished_run("passed")));
  EXPECT_EQ(live.follow(SuiteRunArgs{}, queued_run()), 0);
  EXPECT_EQ(live.gets(), (std::vector<std::string>{"GET /api/v1/suite-runs/r1?wait=5s"}));
  EXPECT_EQ(live.cap.err->text(), "suite run r1: 1 case(s), waiting\nfollow it at " + live.api.platform.http_url() +
                                      "/testing/runs/r1\n");
  // The run has no retries, so there is no TRY column. The rows were already printed live, so the
  // report adds just the summary line and not a second table.
  EXPECT_EQ(live.cap.text(),
            "TEST          RESULT          RUNNER  DURATION  MESSAGE\n"
            "tests/a.toml  passed          -       -         -\n"
            "passed suite run r1 (tests, r-, - (unreviewed)): 1 case(s)\n");

  FollowFixture json(true);
  // JSON mode outranks the terminal: the live table and the waiting line for the quota case stay
  // away, standard output holds one JSON document and standard error only the summary.
  json.cap.ctx.stdout_is_terminal = true;
  Json waiting = queued_run();
  waiting["cases"][0]["waiting"] = {{"reason", "quota"}, {"message", "over quota"}};
  json.api.platform.on("GET", "/api/v1/suite-runs/r1", Answer::json(finished_run("passed")));
  json.api.platform.on("GET", "/api/v1/suite-runs/r1/junit", Answer::text("<testsuites/>"));
  SuiteRunArgs args;
  hv::test::TempDir dir;
  json.cap.ctx.cwd = dir.path();
  args.junit = "junit.xml";
  EXPECT_EQ(json.follow(args, waiting), 0);
  Json expected = finished_run("passed");
  // The relative name given in args is resolved against the context's cwd, and the report carries
  // the full path.
  expected["junit_file"] = (dir.path() / "junit.xml").string();
  EXPECT_EQ(hv::core::parse_json(json.cap.text()), expected);
  EXPECT_EQ(json.cap.err->text(), "passed suite run r1 (tests, r-, - (unreviewed)): 1 case(s)\n");
  EXPECT_EQ(hv::test::get(dir.path() / "junit.xml"), "<testsuites/>");
}

TEST(SuiteFollow, NoWaitPrintsTheStartedRun) {
  FollowFixture f;
  f.cap.ctx.no_wait = true;
  SuiteRunArgs args;
  // With no_wait the run has no results to fetch yet, so the file name is left unused: no request
  // goes out, and the code is 0 although the run is still queued.
  args.junit = "never.xml";
  EXPECT_EQ(f.follow(args, queued_run()), 0);
  EXPECT_TRUE(f.gets().empty());
  EXPECT_EQ(f.cap.text(), "run:   r1\nstate: queued\ncases: 1\n\nhalvornctl suite run-show r1\n");
}

}  // namespace
}  // namespace hv::cmd::suite
