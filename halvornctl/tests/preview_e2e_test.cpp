// `validate`, `render`, `explain` and `impact` run as the built program against the platform
// double, inside a working copy with local edits and outside any.
#include <gtest/gtest.h>

#include <fstream>

#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/core/json.hpp"
#include "hv/test/platform_double.hpp"
#include "platform_e2e.hpp"

namespace {

namespace fs = std::filesystem;
using hv::core::Json;
using hv::test::Answer;
using hv::test::put;
using hv::test::RunResult;

// Each test scripts the platform's answers with `platform_.on`, runs the program, then checks its
// exit code, both output streams and the requests logged. A second `on` for the same method and
// path replaces the first answer, so one test can put a command through several outcomes.
class PreviewE2e : public hv::test::PlatformE2e {
 protected:
  using PlatformE2e::run;
  // Counts as outside even after `edited_working_copy()` has run: Validate does both and expects
  // path arguments to be refused here.
  fs::path outside() const { return dir_.path(); }

  // Revision 12 with two layers; one edited, one deleted.
  void edited_working_copy() {
    // The checkout comes first, since its texts become the base that later edits are compared
    // with; the put and the remove below then show up as changes.
    hv::cmd::write_checkout(root(), {{"layers/a.toml", "a\n"}, {"layers/b.toml", "b\n"}}, 12);
    put(root() / "layers" / "a.toml", "a2\n");
    fs::remove(root() / "layers" / "b.toml");
  }
};

// An object's members without the opening brace; each test adds the brace and the command's own
// member. Bodies are compared as text, so key order and spacing count: `changes` comes before
// `group_by`, `levels` or `target`.
const char* const kOverlay = R"("base_revision":12,"changes":[{"content":"a2\n","path":"layers/a.toml"},)"
                             R"({"content":null,"path":"layers/b.toml"}])";

// Printed as severity, [level], file:line, message, (code): "error [spec] layers/a.toml:3: bad
// value (spec.bad)".
const Json kError = {{"level", "spec"}, {"severity", "error"}, {"code", "spec.bad"}, {"message", "bad value"},
                     {"file", "layers/a.toml"}, {"line", 3}};

TEST_F(PreviewE2e, Validate) {
  edited_working_copy();
  platform_.on("POST", "/api/v1/preview/validate",
               Answer::json({{"ok", false},
                             {"diagnostics", {kError}},
                             {"checked", {{"files", 2}, {"artifacts", 1}, {"agent_versions", {"telegraf 1.30"}}}}}));
  // The path is given relative to `layers` and does not narrow what is sent: the body below still
  // carries the deletion of b.toml.
  RunResult r = run({"validate", "a.toml"}, root() / "layers");
  // Exit code 3 comes with the platform's `"ok": false`; the request itself succeeded.
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "error [spec] layers/a.toml:3: bad value (spec.bad)\n"
            "failed: 2 file(s) changed, 1 artifact(s) rendered for telegraf 1.30\n");
  ASSERT_EQ(targets(), std::vector<std::string>{"POST /api/v1/preview/validate"});
  EXPECT_EQ(platform_.requests().front().body,
            std::string("{") + kOverlay + R"(,"levels":["syntax","spec","schema"]})");

  platform_.on("POST", "/api/v1/preview/validate", Answer::json({{"ok", true}}));
  r = run({"-o", "json", "validate"}, outside());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");
  // With no working copy there is no base revision or change to send, only the levels.
  EXPECT_EQ(platform_.requests().back().body, R"({"levels":["syntax","spec","schema"]})");

  // Paths outside a working copy: refused before anything is sent.
  platform_.clear_log();
  r = run({"validate", "layers/a.toml"}, outside());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: paths need a working copy\n");
  // Holds only because the log was cleared; the two earlier requests would still be in it.
  EXPECT_TRUE(targets().empty());
}

TEST_F(PreviewE2e, Render) {
  edited_working_copy();
  // The space in the host name must reach the platform as %20. This lookup supplies the agent: the
  // host has just one, so its id ag-7 becomes the render target.
  platform_.on("GET", "/api/v1/hosts/web%201",
               Answer::json({{"name", "web 1"}, {"agents", {{{"kind", "telegraf"}, {"id", "ag-7"}}}}}));
  platform_.on("POST", "/api/v1/preview/render",
               Answer::json({{"content", "[agent]\n  interval = \"10s\"\n"}, {"diagnostics", {kError}},
                             {"artifact_hash", "sha256:ab"}}));
  RunResult r = run({"render", "web 1"}, root());
  // An error diagnostic alone does not fail a render: the answer has an artifact hash.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[agent]\n  interval = \"10s\"\n");
  // Diagnostics go to standard error here, unlike in `validate`, so that standard output holds
  // just the rendered text and can be redirected to a file.
  EXPECT_EQ(r.err, "error [spec] layers/a.toml:3: bad value (spec.bad)\n");
  ASSERT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/hosts/web%201", "POST /api/v1/preview/render"}));
  EXPECT_EQ(platform_.requests().back().body,
            std::string("{") + kOverlay + R"(,"target":{"agent_id":"ag-7"}})");

  // No artifact with an error diagnostic: exit code 3, the answer printed in full.
  const Json failed = {{"content", ""}, {"diagnostics", {kError}}, {"artifact_hash", nullptr}};
  platform_.on("POST", "/api/v1/preview/render", Answer::json(failed));
  platform_.clear_log();
  // `--base` leaves out both local edits but keeps revision 12. With `--version` the target is
  // named by kind, version and host instead of agent id; the kind, not given here, matches the
  // host's one agent.
  r = run({"render", "web 1", "--base", "--version", "1.31.0", "-o", "json"}, root());
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, hv::core::to_pretty_json(failed) + "\n");
  // In JSON mode the diagnostics are already inside the printed answer, so they are not repeated
  // here.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(platform_.requests().back().body,
            R"({"base_revision":12,"changes":[],)"
            R"("target":{"agent_kind":"telegraf","agent_version":"1.31.0","host":"web 1"}})");

  // Two agent kinds and no --kind.
  platform_.on("GET", "/api/v1/hosts/web%201",
               Answer::json({{"agents", {{{"kind", "telegraf"}, {"id", "t"}}, {{"kind", "vector"}, {"id", "v"}}}}}));
  platform_.clear_log();
  r = run({"render", "web 1"}, root());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: host web 1 has several agent kinds; give --kind\n");
  // The lookup is needed to learn the kinds, but no render request follows it.
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v1/hosts/web%201"});
}

TEST_F(PreviewE2e, Explain) {
  platform_.on("GET", "/api/v1/hosts/h1", Answer::json({{"agents", {{{"kind", "vector"}, {"id", "ag-v"}}}}}));
  const Json answer = {{"entries", {{{"path", "sinks.out"}, {"value", 1}}}}};
  platform_.on("POST", "/api/v1/preview/explain", Answer::json(answer));
  RunResult r = run({"explain", "h1", "inputs.cpu.options.percpu", "--output=json"}, outside());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, hv::core::to_pretty_json(answer) + "\n");
  // The dotted path is passed on as typed, and no overlay is sent from outside a working copy.
  EXPECT_EQ(platform_.requests().back().body,
            R"({"path":"inputs.cpu.options.percpu","target":{"agent_id":"ag-v"}})");

  platform_.on("POST", "/api/v1/preview/explain", Answer::problem(422, "Unprocessable", "unknown key sinks.x"));
  r = run({"explain", "h1", "sinks.x"}, outside());
  // A refusal by the platform exits with 3, while one made by the program itself, such as a
  // missing `--kind`, exits with 2. The message shows the status and detail, not the title
  // "Unprocessable".
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 422 unknown key sinks.x\n");
}

TEST_F(PreviewE2e, Impact) {
  edited_working_copy();
  const Json answer = {{"agents_changed", 3}};
  platform_.on("POST", "/api/v1/preview/impact", Answer::json(answer));
  // Repeated `--by` options and comma lists are joined in the order given: "owner,stage" and
  // "version" become "owner,stage,version".
  RunResult r = run({"impact", "--by", "owner,stage", "--by", "version", "-o", "json"}, root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, hv::core::to_pretty_json(answer) + "\n");
  ASSERT_EQ(targets(), std::vector<std::string>{"POST /api/v1/preview/impact"});
  EXPECT_EQ(platform_.requests().back().body,
            std::string("{") + kOverlay + R"(,"group_by":"owner,stage,version"})");

  r = run({"impact", "--kind", "vector"}, root());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("unexpected argument '--kind' found"), std::string::npos) << r.err;
  // The log was not cleared, so the one entry is the first run's request and the rejected option
  // sent nothing.
  EXPECT_EQ(targets().size(), 1u);
}

}  // namespace
