/*
 * Checks how the request of a suite run is put together, from the body members alone up to the
 * POST that reaches a fake platform. The overlay tests write files into a temporary checkout and
 * compare the collected files, the notes and the refusal texts word for word. WorkingCopyFixture
 * joins what they need: a checkout at revision 12, the fake platform and a context whose standard
 * error is captured. Whatever a test puts or removes after the fixture is built counts as a
 * change.
 */
#include "suite/run_request.hpp"

#include <gtest/gtest.h>

#include "hv/test/api_fixture.hpp"
#include "hv/test/error_text.hpp"
#include "hv/cmd/output/print.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/cmd/workcopy/walk.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd::suite {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::ApiFixture;
using testing::Capture;
using testing::error_text;
using testing::put;
using testing::TempDir;

// An argument that was not given must leave no member behind, while a given empty or zero value
// must stay: label "" gives an empty "ref" and retries 0 gives 0.
TEST(SuiteRunBody, MembersOnlyForWhatWasGiven) {
  SuiteRunArgs named;
  named.name = "nightly";
  EXPECT_EQ(suite_run_body(named), (Json{{"suite", "nightly"}}));

  SuiteRunArgs all;
  all.tests = {"checkout*", "login"};
  all.runner = "r1";
  all.label = "";
  all.idempotency_key = "k";
  all.queue_timeout = "90x";
  all.environment = "prod";
  all.evidence = "trace";
  // The later value of a wins, and only the first = separates key from value, so b==x gives "=x".
  all.params = {"a=1", "a=2", "b==x"};
  all.retries = 0;
  all.max_parallel = 4;
  all.no_fail_fast = true;
  EXPECT_EQ(hv::core::to_compact_json(suite_run_body(all)),
            R"({"environment":"prod","evidence":"trace","fail_fast":false,"idempotency_key":"k","max_parallel":4,)"
            R"("params":{"a":"2","b":"=x"},"queue_timeout":"90x","ref":"","retries":0,"runner":"r1",)"
            R"("tests":["checkout*","login"]})");

  all.params = {"novalue"};
  // A command-line mistake, as in every command that takes KEY=VALUE texts: exit code 2.
  try {
    suite_run_body(all);
    ADD_FAILURE() << "no error";
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), "expected KEY=VALUE, got \"novalue\"");
    EXPECT_EQ(exit_code_for_error(e), 2);
  }

  EXPECT_EQ(change_set_text("CS-CS-7"), "7");
  EXPECT_EQ(change_set_text("7"), "7");
  EXPECT_EQ(change_set_text("cs-7"), "cs-7");
  // rfind from position 0 can match only at the start, so this fixes the prefix and leaves the
  // parser's reason open.
  EXPECT_EQ(error_text([] { parse_duration_option("--timeout", "5x"); }).rfind("--timeout 5x: ", 0), 0u);
}

// Holds one secret with a secretRef and one without, so only SHOP_PASSWORD may bring in a Secret
// file.
constexpr const char* kTest = R"(apiVersion = "v1"
kind = "Test"
[metadata]
name = "login"
owner = "web-team"
[spec]
timeout = "30s"
script = 'app.step("x");'
[spec.browser]
startUrl = "https://shop.example.com/login"
[spec.secrets]
password = { secretRef = "SHOP_PASSWORD" }
other = { required = true }
)";

std::string secret(const std::string& name) {
  return "apiVersion = \"v1\"\nkind = \"Secret\"\n[metadata]\nname = \"" + name +
         "\"\nowner = \"web-team\"\n[spec]\ngrant.matchLabels = { role = \"runner\" }\n";
}

// Only token refers to a Secret; baseUrl is a plain value and must add no reference.
constexpr const char* kEnvironment = R"(apiVersion = "v1"
kind = "Environment"
[metadata]
name = "prod"
owner = "web-team"
[spec]
values = { baseUrl = "https://shop.example.com", token = { secretRef = "ENV_TOKEN" } }
)";

constexpr const char* kLayer = R"(apiVersion = "v1"
kind = "Layer"
[metadata]
name = "web"
owner = "web-team"
[spec]
agentKind = "telegraf"
)";

struct WorkingCopyFixture {
  TempDir dir;
  ApiFixture api;
  Capture cap;
  // Built from dir in the constructor, so it has to stay declared after dir.
  fs::path root;
  explicit WorkingCopyFixture(SpecTree base = {}) : root(dir.path() / "wc") {
    write_checkout(root, base, 12);
    // The working directory lies below the checkout's root, so the collection has to find the root
    // from a subdirectory.
    cap.ctx.cwd = root / "tests";
    fs::create_directories(cap.ctx.cwd);
    cap.ctx.client = api.client();
  }
};

TEST(SuiteRunFilesOverlay, TestFilesAndTheSecretsTheyName) {
  WorkingCopyFixture f(SpecTree{{"tests/old.toml", kTest}, {"suites/gone.toml", "x"}, {"layers/gone.toml", kLayer}});
  fs::remove(f.root / "tests/old.toml");
  fs::remove(f.root / "suites/gone.toml");
  fs::remove(f.root / "layers/gone.toml");
  put(f.root / "tests/login.toml", kTest);
  // Does not load but lies under tests/, so it is sent as it is. other/x.toml below does not load
  // either and is left out because of its directory.
  put(f.root / "tests/broken.toml", "not toml [");
  put(f.root / "layers/web.toml", kLayer);
  put(f.root / "secrets/shop.toml", secret("SHOP_PASSWORD"));
  put(f.root / "secrets/unused.toml", secret("UNUSED"));
  put(f.root / "environments/prod.toml", kEnvironment);
  put(f.root / "secrets/env.toml", secret("ENV_TOKEN"));
  put(f.root / "other/x.toml", "not a spec");

  const SuiteRunFiles files = collect_suite_run_files(f.cap.ctx);
  EXPECT_EQ(files.base_revision, 12);
  // Path order, not the order of the puts: the Secrets, added last, still stand between
  // environments/ and tests/. UNUSED is missing because no changed file names it.
  EXPECT_EQ(files.files, (Json{{{"content", kEnvironment}, {"path", "environments/prod.toml"}},
                               {{"content", secret("ENV_TOKEN")}, {"path", "secrets/env.toml"}},
                               {{"content", secret("SHOP_PASSWORD")}, {"path", "secrets/shop.toml"}},
                               {{"content", "not toml ["}, {"path", "tests/broken.toml"}},
                               {{"content", kTest}, {"path", "tests/login.toml"}}}));
  // layers/gone.toml gets no note, because it lies outside the run directories.
  EXPECT_EQ(f.cap.err->text(),
            "note: suites/gone.toml is deleted in the working copy; deletions are not sent, the head revision's file "
            "stays\n"
            "note: tests/old.toml is deleted in the working copy; deletions are not sent, the head revision's file "
            "stays\n");
}

TEST(SuiteRunFilesOverlay, RefusedWithNothingToSendOrTooMuch) {
  {
    // Only a deletion and a Secret nobody names: nothing to send, and no notes.
    WorkingCopyFixture f(SpecTree{{"tests/old.toml", kTest}});
    fs::remove(f.root / "tests/old.toml");
    put(f.root / "secrets/shop.toml", secret("SHOP_PASSWORD"));
    EXPECT_EQ(error_text([&] { collect_suite_run_files(f.cap.ctx); }),
              "--files: no Test, TestModule, Suite or Environment file changed in the working copy (halvornctl status)");
    EXPECT_EQ(f.cap.err->text(), "");
  }
  // Both sides of kMaxRunFiles: 100 files pass and 101 are refused. The text "x" is no spec, so
  // the files are taken for lying under tests/.
  for (const int count : {100, 101}) {
    WorkingCopyFixture f;
    for (int i = 0; i < count; ++i) put(f.root / ("tests/t" + std::to_string(i) + ".toml"), "x");
    if (count == 100) {
      EXPECT_EQ(collect_suite_run_files(f.cap.ctx).files.size(), 100u);
    } else {
      EXPECT_EQ(error_text([&] { collect_suite_run_files(f.cap.ctx); }),
                "--files: 101 changed files; a run takes at most 100");
    }
  }
  TempDir outside;
  Capture cap;
  cap.ctx.cwd = outside.path();
  EXPECT_EQ(error_text([&] { collect_suite_run_files(cap.ctx); }),
            "not in a working copy (run `halvornctl spec pull` first)");
}

TEST(SuiteRunStart, OverlayOnTheHeadAndTheIdempotencyNote) {
  WorkingCopyFixture f;
  put(f.root / "tests/login.toml", kTest);
  // Head 15 is above the checkout's 12, which brings out the rebase note.
  f.api.platform.on("GET", "/api/v1/spec/revisions/latest", Answer::json({{"revision", 15}}));
  // The status 200 brings out the idempotency note; the arguments carry no key, so the answer
  // alone decides.
  f.api.platform.on("POST", "/api/v1/suite-runs", Answer::json({{"id", "r9"}, {"state", "queued"}}, 200));
  SuiteRunArgs args;
  args.tests = {"tests/login.toml"};
  args.files = true;
  const StartedRun started = start_suite_run(f.cap.ctx, args);
  EXPECT_EQ(started.id, "r9");
  EXPECT_EQ(f.api.platform.requests("POST", "/api/v1/suite-runs")[0].json(),
            (Json{{"source", {{"files", {{{"content", kTest}, {"path", "tests/login.toml"}}}}}},
                  {"tests", {"tests/login.toml"}}}));
  EXPECT_EQ(f.cap.err->text(),
            "note: the files are overlaid on the head r15; the working copy is at r12 (halvornctl rebase)\n"
            "the idempotency key started suite run r9 before; following it\n");

  // A new run (201), from a change set: no notes.
  Capture quiet;
  quiet.ctx.client = f.api.client();
  f.api.platform.on("POST", "/api/v1/suite-runs", Answer::json({{"id", "r10"}}, 201));
  SuiteRunArgs cs;
  cs.name = "nightly";
  // A change set reads no working copy, so the quiet context needs a client but no working
  // directory.
  cs.change_set = "CS-CS-7";
  start_suite_run(quiet.ctx, cs);
  // The platform has kept both POSTs, so the body of this second run is at index 1.
  EXPECT_EQ(f.api.platform.requests("POST", "/api/v1/suite-runs")[1].json(),
            (Json{{"source", {{"change_set", "7"}}}, {"suite", "nightly"}}));
  EXPECT_EQ(quiet.err->text(), "");
}

}  // namespace
}  // namespace hv::cmd::suite
