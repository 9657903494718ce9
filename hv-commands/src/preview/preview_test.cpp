// The preview handlers against the platform double: the overlay of the working copy, the
// agent a preview is for, the request bodies, the exit codes and what render prints.
#include "preview/preview.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "hv/test/api_fixture.hpp"
#include "preview/preview_print.hpp"
#include "hv/cmd/workcopy/checkout.hpp"
#include "hv/core/error.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/temp_tree.hpp"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;
using hv::core::AgentKind;
using hv::core::Json;
using testing::Answer;
using testing::json;

// "usage: " and the message of a UsageError, the whole text of any other error, or "(no error)".
std::string failure(const std::function<void()>& f) {
  try {
    // Handlers are tried in order, so UsageError has to come before Error: if it derives from
    // Error, the other order would drop the "usage: " prefix the cases compare. An exception of
    // another type is not caught here and fails the running test.
    f();
  } catch (const hv::UsageError& e) {
    return "usage: " + e.full();
  } catch (const hv::Error& e) {
    return e.full();
  }
  return "(no error)";
}

// Level and message are fixed by rule, so expected lines can be worked out by hand: severity
// "error", code "c1" and file "layers/a.toml" print as "error [spec] layers/a.toml: bad c1 (c1)".
// Without a file the member is left out rather than set to null, which gives the diagnostic that
// belongs to no file.
Json diagnostic(const std::string& severity, const std::string& code, const std::optional<std::string>& file = {}) {
  Json d = {{"level", "spec"}, {"severity", severity}, {"code", code}, {"message", "bad " + code}};
  if (file) d["file"] = *file;
  return d;
}

// The changes of checkout_with_edits, as the overlay carries them.
const char* const kEditedChanges =
    R"([{"content":"a2\n","path":"layers/a.toml"},{"content":null,"path":"routes/r.toml"},)"
    R"({"content":"t\n","path":"tests/t.toml"}])";

// Each test starts with a context whose client talks to the platform double and whose current
// directory is an empty temporary directory, so there is no working copy until a test calls
// checkout or checkout_with_edits. Both of these also move the current directory, so a test that
// wants to run from elsewhere sets cwd after them.
class Preview : public ::testing::Test {
 protected:
  Preview() {
    cap_.ctx.client = api_.client();
    cap_.ctx.cwd = dir_.path();
  }

  // Only a path: the directory is absent until checkout writes it. It sits one level below the
  // temporary directory, which leaves room beside it for files outside the working copy.
  fs::path root() const { return dir_.path() / "wc"; }

  // Revision 7 with two layers and a route, checked out, then run from its root.
  void checkout() {
    write_checkout(root(), {{"layers/a.toml", "a\n"}, {"layers/b.toml", "b\n"}, {"routes/r.toml", "r\n"}}, 7);
    cap_.ctx.cwd = root();
  }
  // checkout, then a layer edited, the route deleted and a test added.
  void checkout_with_edits() {
    checkout();
    // These edits go straight to the disk after the checkout is written, so the base record still
    // describes the old files and the overlay has something to find. layers/b.toml stays as it was
    // and therefore does not appear in kEditedChanges.
    testing::put(root() / "layers" / "a.toml", "a2\n");
    fs::remove(root() / "routes" / "r.toml");
    testing::put(root() / "tests" / "t.toml", "t\n");
  }

  // Callers may set the same target again, as the agent cases do in their loop; the answer set
  // last is the one the next request gets.
  void host_answer(const Json& record, const std::string& target = "/api/v1/hosts/h1") {
    api_.platform.on("GET", target, Answer::json(record));
  }

  // Gives method and target of every logged request in the order sent, so one comparison checks
  // the number of requests, their order and that nothing else went out.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : api_.platform.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // The body of the one POST to `target`.
  std::string posted(const std::string& target) const {
    const auto requests = api_.platform.requests("POST", target);
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string. The test goes on after a mismatch, so the next line has to
    // handle an empty list itself: back() on an empty vector is undefined.
    EXPECT_EQ(requests.size(), 1u) << target;
    return requests.empty() ? "" : requests.back().body;
  }

  // Members are destroyed in reverse order, so the capture, whose context holds the client made by
  // api_, goes away before api_ does.
  testing::ApiFixture api_;
  testing::Capture cap_;
  testing::TempDir dir_;
};

// ---- overlay

TEST_F(Preview, OverlayOutsideAndInsideAWorkingCopy) {
  // The temporary directory holds no working copy, so the overlay is an empty object whatever the
  // flag says, without even a base revision.
  EXPECT_EQ(overlay_json(cap_.ctx, false), Json::object());
  EXPECT_EQ(overlay_json(cap_.ctx, true), Json::object());

  checkout();
  fs::create_directories(root() / "layers" / "deep");
  // Run from two levels below the root, the overlay is still that of the whole working copy. The
  // new empty directory is no change, since only files are listed.
  cap_.ctx.cwd = root() / "layers" / "deep";
  EXPECT_EQ(overlay_json(cap_.ctx, false), json(R"({"base_revision":7,"changes":[]})"));

  // Writes the checkout again over the first one and puts the current directory back at the root
  // before making the edits.
  checkout_with_edits();
  EXPECT_EQ(overlay_json(cap_.ctx, false), json(std::string(R"({"base_revision":7,"changes":)") + kEditedChanges + "}"));
  // With the flag set the edits are held back but the base revision is still named, so the
  // platform previews revision 7 as it was checked out.
  EXPECT_EQ(overlay_json(cap_.ctx, true), json(R"({"base_revision":7,"changes":[]})"));
}

// A lone brace is not valid JSON, so the base record exists but cannot be read. The commands must
// fail on it and not fall back to the empty overlay used outside a working copy.
TEST_F(Preview, UnreadableBaseRecordEndsEveryCommandBeforeAnyRequest) {
  checkout();
  testing::put(root() / ".halvorn" / "base.json", "{");
  // The host can be resolved to one agent, so a command that asked for the host before reading the
  // overlay would get an answer and leave a GET in the log, which the last check would catch.
  host_answer({{"agents", {{{"kind", "telegraf"}, {"id", "a"}}}}});
  // The third entry sets the flag that leaves the edits out: the base record is needed even then,
  // because the base revision comes from it.
  const std::vector<std::function<void()>> commands = {
      [&] { validate_cmd(cap_.ctx, ValidateArgs{}); },
      [&] { render_cmd(cap_.ctx, RenderArgs{"h1"}); },
      [&] { render_cmd(cap_.ctx, RenderArgs{"h1", std::nullopt, std::nullopt, true}); },
      [&] { explain_cmd(cap_.ctx, ExplainArgs{"h1", "k"}); },
      [&] { impact_cmd(cap_.ctx, ImpactArgs{}); },
  };
  for (const auto& command : commands) {
    // Only the part naming the file is looked for, since the rest of the message depends on the
    // JSON parser.
    EXPECT_NE(failure(command).find("reading " + (root() / ".halvorn" / "base.json").string()), std::string::npos);
  }
  EXPECT_TRUE(targets().empty());
}

// ---- validate

TEST_F(Preview, ValidateSendsTheOverlayWithItsLevels) {
  api_.platform.on("POST", "/api/v1/preview/validate", Answer::json({{"ok", true}}));
  cap_.ctx.json = true;
  // Still outside a working copy, so the body holds the levels alone, with neither base_revision
  // nor changes.
  EXPECT_EQ(validate_cmd(cap_.ctx, ValidateArgs{}), 0);
  EXPECT_EQ(posted("/api/v1/preview/validate"), R"({"levels":["syntax","spec","schema"]})");
  EXPECT_EQ(api_.platform.requests().back().header("content-type"), "application/json");

  // posted expects exactly one request to the target, so the first POST has to leave the log
  // before the second is sent.
  api_.platform.clear_log();
  checkout_with_edits();
  EXPECT_EQ(validate_cmd(cap_.ctx, ValidateArgs{}), 0);
  EXPECT_EQ(posted("/api/v1/preview/validate"), std::string(R"({"base_revision":7,"changes":)") + kEditedChanges +
                                                    R"(,"levels":["syntax","spec","schema"]})");
}

// Compares the sent text byte for byte with the serializer's output for the same data. Quotes,
// control characters and multi-byte text in file contents and in a path must come out the same in
// both.
TEST_F(Preview, BodiesAreTheCompactJsonOfTheOverlayAndTheCommandsMembers) {
  checkout();
  // Every kind of character the JSON text escapes or keeps.
  testing::put(root() / "layers" / "a.toml", "q\"b\\t\tn\nr\rc\x01d\x7f \xC3\xA9 \xC2\x85 \xE2\x82\xAC\n");
  // The file name is not ASCII either, so the path member is tested as well as the content.
  testing::put(root() / "tests" / "\xC3\xBC.toml", "\"\n");
  api_.platform.on("POST", "/api/v1/preview/validate", Answer::json({{"ok", true}}));
  api_.platform.on("POST", "/api/v1/preview/impact", Answer::json(Json::object()));
  EXPECT_EQ(validate_cmd(cap_.ctx, ValidateArgs{}), 0);
  EXPECT_EQ(impact_cmd(cap_.ctx, ImpactArgs{{"owner", "stage"}}), 0);

  // The expected bodies come from the same overlay function the commands use, read from files that
  // have not changed since. That makes the size check necessary: with an empty overlay both sides
  // would agree and no escaping would be tested. The two changes are the edited layer and the
  // added test.
  Json validate = overlay_json(cap_.ctx, false);
  ASSERT_EQ(validate["changes"].size(), 2u);
  // Copied before the levels are added, because the impact body must not carry them.
  Json impact = validate;
  validate["levels"] = Json::array({"syntax", "spec", "schema"});
  // The keys owner and stage travel as one string joined by a comma, not as an array.
  impact["group_by"] = "owner,stage";
  EXPECT_EQ(posted("/api/v1/preview/validate"), hv::core::to_compact_json(validate));
  EXPECT_EQ(posted("/api/v1/preview/impact"), hv::core::to_compact_json(impact));
}

// The exit code is 0 only when the answer is an object whose "ok" is the boolean true. The text
// "true", the number 1, a missing member and an array all give 3, so an unexpected answer can't
// pass for a valid change.
TEST_F(Preview, ValidateIsOkOnlyForTheBooleanTrue) {
  const std::vector<std::pair<Json, std::uint8_t>> cases = {
      {json(R"({"ok":true})"), 0},  {json(R"({"ok":"true"})"), 3}, {json(R"({"ok":false})"), 3},
      {json(R"({"ok":1})"), 3},     {json(R"({})"), 3},            {json(R"([true])"), 3},
  };
  for (const auto& [answer, code] : cases) {
    api_.platform.on("POST", "/api/v1/preview/validate", Answer::json(answer));
    // A new capture for each case, since the text check covers everything printed so far. In JSON
    // mode the answer is printed whole, also when the exit code is 3.
    testing::Capture cap(true);
    cap.ctx.client = cap_.ctx.client;
    cap.ctx.cwd = cap_.ctx.cwd;
    EXPECT_EQ(validate_cmd(cap.ctx, ValidateArgs{}), code) << answer.dump();
    EXPECT_EQ(cap.text(), hv::core::to_pretty_json(answer) + "\n");
  }
}

// Selecting files narrows what is printed, not what is checked: the whole overlay is sent, and the
// exit code follows the answer's "ok" even when the failing file was not selected.
TEST_F(Preview, ValidateReportsOnlyTheSelectedFiles) {
  checkout_with_edits();
  const Json answer = {
      {"ok", false},
      {"diagnostics",
       {diagnostic("error", "c1", "layers/a.toml"), diagnostic("error", "c2", "routes/r.toml"),
        diagnostic("warning", "c3", "tests/t.toml"), diagnostic("warning", "c4")}},
      {"checked", {{"files", 3}, {"artifacts", 2}, {"agent_versions", {"telegraf 1.30", "vector 0.40"}}}}};
  api_.platform.on("POST", "/api/v1/preview/validate", Answer::json(answer));

  // Relative to the current directory, the same file twice, and a directory.
  cap_.ctx.cwd = root() / "layers";
  // From layers, the arguments name layers/a.toml and tests/t.toml. The repeated path does not
  // repeat its line, c4 is shown because it belongs to no file, and c2 on the unselected route is
  // only counted, as the "1 error(s) in other files".
  EXPECT_EQ(validate_cmd(cap_.ctx, ValidateArgs{{"a.toml", "../tests/t.toml", "a.toml"}}), 3);
  EXPECT_EQ(cap_.text(),
            "error [spec] layers/a.toml: bad c1 (c1)\n"
            "warning [spec] tests/t.toml: bad c3 (c3)\n"
            "warning [spec] bad c4 (c4)\n"
            "failed: 3 file(s) changed, 2 artifact(s) rendered for telegraf 1.30, vector 0.40; "
            "1 error(s) in other files\n");

  testing::Capture dir_cap;
  dir_cap.ctx.client = cap_.ctx.client;
  dir_cap.ctx.cwd = root() / "layers";
  // The directory selects layers/a.toml below it. The warning c3 on tests/t.toml now drops out
  // without a trace, and the count stays at 1, because only errors in other files are counted.
  EXPECT_EQ(validate_cmd(dir_cap.ctx, ValidateArgs{{"."}}), 3);
  EXPECT_EQ(dir_cap.text(),
            "error [spec] layers/a.toml: bad c1 (c1)\n"
            "warning [spec] bad c4 (c4)\n"
            "failed: 3 file(s) changed, 2 artifact(s) rendered for telegraf 1.30, vector 0.40; "
            "1 error(s) in other files\n");
}

// Bad path arguments end the command before the overlay goes out, so a typing mistake is reported
// locally and never looks like a validation without findings.
TEST_F(Preview, ValidateRefusesPathsBeforeSending) {
  EXPECT_EQ(failure([&] { validate_cmd(cap_.ctx, ValidateArgs{{"a.toml"}}); }), "usage: paths need a working copy");

  checkout_with_edits();
  // The link itself is there but its target is not, so the path has to be treated like a missing
  // file.
  fs::create_symlink(root() / "nowhere.toml", root() / "layers" / "link.toml");
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  };
  const std::vector<Case> cases = {
      // The deleted route and a file never there: the one that sorts first is reported.
      {{"routes/r.toml", "layers/x.toml", "layers/a.toml"}, "usage: layers/x.toml does not exist in the working copy"},
      {{"layers/link.toml"}, "usage: layers/link.toml does not exist in the working copy"},
      {{"../elsewhere.toml"}, "../elsewhere.toml is outside the working copy " + root().string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] { validate_cmd(cap_.ctx, ValidateArgs{c.paths}); }), c.error);
  }
  EXPECT_TRUE(targets().empty());
}

// ---- the agent of a preview

TEST_F(Preview, ResolvePreviewAgent) {
  // The agents differ in id as well as kind, so the expected target shows which one was picked.
  // With two telegraf agents neither id may be chosen, and the target falls back to kind and host.
  const Json telegraf = {{"kind", "telegraf"}, {"id", "ag-t"}};
  const Json telegraf2 = {{"kind", "telegraf"}, {"id", "ag-t2"}};
  const Json vector = {{"kind", "vector"}, {"id", "ag-v"}};
  struct Case {
    std::string name;
    Json host;
    std::optional<AgentKind> kind;
    std::optional<std::string> version;
    std::string expected;  // the target's compact JSON, or the error
  };
  // Without a kind, the host's agents must all be of one kind, which is then used. Exactly one
  // agent of that kind and no version gives its agent_id; otherwise the target is kind, version
  // and host, with null for what is not known. The host there is the record's name, h1.example,
  // while error messages show the typed h1. Agents without a text kind are ignored, so they count
  // as no agents.
  const std::vector<Case> cases = {
      {"one agent", {{"name", "h1.example"}, {"agents", {telegraf}}}, {}, {}, R"({"agent_id":"ag-t"})"},
      {"two kinds", {{"name", "h1.example"}, {"agents", {telegraf, vector}}}, {}, {},
       "usage: host h1 has several agent kinds; give --kind"},
      {"two kinds, one chosen", {{"name", "h1.example"}, {"agents", {telegraf, vector}}}, AgentKind::Vector, {},
       R"({"agent_id":"ag-v"})"},
      {"a version", {{"name", "h1.example"}, {"agents", {telegraf, vector}}}, AgentKind::Vector, "0.40.1",
       R"({"agent_kind":"vector","agent_version":"0.40.1","host":"h1.example"})"},
      {"no agent of the kind", {{"name", "h1.example"}, {"agents", {telegraf}}}, AgentKind::Logstash, {},
       R"({"agent_kind":"logstash","agent_version":null,"host":"h1.example"})"},
      {"two agents of the one kind", {{"name", "h1.example"}, {"agents", {telegraf, telegraf2}}}, {}, {},
       R"({"agent_kind":"telegraf","agent_version":null,"host":"h1.example"})"},
      {"an agent without id", {{"agents", {{{"kind", "alloy"}}}}}, {}, {}, R"({"agent_id":null})"},
      {"no name", {{"agents", Json::array()}}, AgentKind::Alloy, {},
       R"({"agent_kind":"alloy","agent_version":null,"host":null})"},
      {"no agents member", {{"name", "h1.example"}}, {}, {}, "usage: host h1 has no agents; give --kind"},
      {"agents not an array", {{"agents", {{"kind", "telegraf"}}}}, {}, {}, "usage: host h1 has no agents; give --kind"},
      {"kinds that are not texts", {{"agents", {{{"kind", 1}}, {{"id", "x"}}, "telegraf"}}}, {}, {},
       "usage: host h1 has no agents; give --kind"},
      {"not an object", Json::array({telegraf}), {}, {}, "usage: host h1 has no agents; give --kind"},
  };
  for (const Case& c : cases) {
    host_answer(c.host);
    std::string got;
    // The result goes out through the captured variable, because failure returns only the error
    // text. dump writes object members sorted by name, which fixes the order in the expected
    // strings.
    const std::string error = failure([&] { got = resolve_preview_agent(cap_.ctx, "h1", c.version, c.kind).dump(); });
    EXPECT_EQ(error == "(no error)" ? got : error, c.expected) << c.name;
  }
  // A failed host request passes through as the platform's own error and does not turn into the
  // "has no agents" usage error.
  api_.platform.on("GET", "/api/v1/hosts/h2", Answer::problem(404, "Not Found", "no host h2"));
  EXPECT_EQ(failure([&] { resolve_preview_agent(cap_.ctx, "h2", {}, {}); }), "404 no host h2");
}

// Characters with a meaning in a URL are escaped, so a name can't reach another path: the slash in
// "web 1/a" becomes %2F, and ".." becomes %2E%2E and does not step up a level.
TEST_F(Preview, HostGoesIntoThePathAsOneSegment) {
  // Two kinds and no --kind make the command stop right after the host request, so the log holds
  // just the one target under test.
  const Json two_kinds = {{"agents", {{{"kind", "telegraf"}}, {{"kind", "vector"}}}}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"web 1/a", "/api/v1/hosts/web%201%2Fa"},
      {"..", "/api/v1/hosts/%2E%2E"},
      {"a+b?c#d&e=f", "/api/v1/hosts/a%2Bb%3Fc%23d%26e%3Df"},
  };
  for (const auto& [host, target] : cases) {
    host_answer(two_kinds, target);
    api_.platform.clear_log();
    // The message shows the host as typed; nothing is posted after the refusal.
    EXPECT_EQ(failure([&, &host = host] { render_cmd(cap_.ctx, RenderArgs{host}); }),
              "usage: host " + host + " has several agent kinds; give --kind");
    EXPECT_EQ(targets(), std::vector<std::string>{"GET " + target});
  }
}

// ---- render

TEST_F(Preview, RenderSendsTheTargetBesideTheOverlay) {
  checkout_with_edits();
  host_answer({{"name", "h1"}, {"agents", {{{"kind", "telegraf"}, {"id", "ag-1"}}}}});
  api_.platform.on("POST", "/api/v1/preview/render", Answer::json({{"content", ""}}));

  // The host is asked for first, because the target in the POST body is built from its record.
  EXPECT_EQ(render_cmd(cap_.ctx, RenderArgs{"h1"}), 0);
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/hosts/h1", "POST /api/v1/preview/render"}));
  EXPECT_EQ(posted("/api/v1/preview/render"),
            std::string(R"({"base_revision":7,"changes":)") + kEditedChanges + R"(,"target":{"agent_id":"ag-1"}})");

  api_.platform.clear_log();
  // The given version alone rules out the agent_id form, although ag-1 is the only telegraf agent.
  // The last argument leaves the edits out, so changes is empty while base_revision stays.
  EXPECT_EQ(render_cmd(cap_.ctx, RenderArgs{"h1", AgentKind::Telegraf, "1.31.0", true}), 0);
  EXPECT_EQ(posted("/api/v1/preview/render"),
            R"({"base_revision":7,"changes":[],"target":{"agent_kind":"telegraf","agent_version":"1.31.0","host":"h1"}})");
}

// The exit code is 3 only when a diagnostic has severity error and the answer names no artifact,
// with artifact_hash either null or absent. An error beside an artifact hash still gives 0, as do
// warnings alone. The content goes to standard output unchanged, and the diagnostics go to
// standard error.
TEST_F(Preview, RenderExitCodeAndOutput) {
  host_answer({{"agents", {{{"kind", "vector"}, {"id", "v"}}}}});
  const Json error = diagnostic("error", "e1");
  const Json warning = diagnostic("warning", "w1", "layers/a.toml");
  struct Case {
    std::string name;
    Json answer;
    std::uint8_t code;
    std::string out;
    std::string err;
  };
  // Malformed parts are dropped one by one: a numeric content prints nothing, a diagnostic without
  // a severity is skipped while the one after it is still shown, and a diagnostics member that is
  // no array counts as none. Control characters are escaped in diagnostics, so an answer can't
  // send sequences to the terminal through them.
  const std::vector<Case> cases = {
      {"error with an artifact", {{"content", "[sinks]\n"}, {"diagnostics", {error}}, {"artifact_hash", "sha256:1"}},
       0, "[sinks]\n", "error [spec] bad e1 (e1)\n"},
      {"error, artifact null", {{"content", "x"}, {"diagnostics", {warning, error}}, {"artifact_hash", nullptr}},
       3, "x", "warning [spec] layers/a.toml: bad w1 (w1)\nerror [spec] bad e1 (e1)\n"},
      {"error, no artifact member", {{"diagnostics", {error}}}, 3, "", "error [spec] bad e1 (e1)\n"},
      {"warnings alone", {{"content", "y\n"}, {"diagnostics", {warning}}, {"artifact_hash", nullptr}}, 0, "y\n",
       "warning [spec] layers/a.toml: bad w1 (w1)\n"},
      {"unreadable diagnostics skipped", {{"content", 5}, {"diagnostics", {1, {{"code", "x"}}, warning}}}, 0, "",
       "warning [spec] layers/a.toml: bad w1 (w1)\n"},
      {"diagnostics not an array", {{"content", "z"}, {"diagnostics", error}}, 0, "z", ""},
      {"not an object", "text", 0, "", ""},
      {"texts of the answer escaped", {{"content", "c"}, {"diagnostics", {diagnostic("error", "e\x1b[2J")}}}, 3, "c",
       "error [spec] bad e\\u{1b}[2J (e\\u{1b}[2J)\n"},
  };
  for (const Case& c : cases) {
    api_.platform.on("POST", "/api/v1/preview/render", Answer::json(c.answer));
    // Both modes must give the same exit code. JSON mode prints the whole answer to standard
    // output and leaves standard error empty, since the diagnostics are already in that answer.
    for (const bool json_mode : {false, true}) {
      testing::Capture cap(json_mode);
      cap.ctx.client = cap_.ctx.client;
      cap.ctx.cwd = cap_.ctx.cwd;
      EXPECT_EQ(render_cmd(cap.ctx, RenderArgs{"h1"}), c.code) << c.name;
      EXPECT_EQ(cap.text(), json_mode ? hv::core::to_pretty_json(c.answer) + "\n" : c.out) << c.name;
      EXPECT_EQ(cap.err->text(), json_mode ? "" : c.err) << c.name;
    }
  }
}

// The rendered content is the result, so losing it is an error, while losing the diagnostics must
// not hide the result or change the exit code.
TEST_F(Preview, RenderWriteFailures) {
  host_answer({{"agents", {{{"kind", "vector"}, {"id", "v"}}}}});
  api_.platform.on("POST", "/api/v1/preview/render",
                   Answer::json({{"content", "c\n"}, {"diagnostics", {diagnostic("error", "e1")}}}));
  // Standard output failing ends the command; standard error failing does not.
  cap_.close_stdout();
  EXPECT_NE(failure([&] { render_cmd(cap_.ctx, RenderArgs{"h1"}); }), "(no error)");

  testing::Capture cap;
  cap.ctx.client = cap_.ctx.client;
  cap.ctx.cwd = cap_.ctx.cwd;
  cap.close_stderr();
  // The answer has an error and no artifact hash, so 3 is the normal code for it and not a sign of
  // the closed stream.
  EXPECT_EQ(render_cmd(cap.ctx, RenderArgs{"h1"}), 3);
  EXPECT_EQ(cap.text(), "c\n");
}

// ---- explain and impact

TEST_F(Preview, ExplainSendsTheKeyAndTheTarget) {
  host_answer({{"name", "h1.example"}, {"agents", {{{"kind", "vector"}, {"id", "ag-v"}}}}});
  const Json answer = {{"entries", Json::array()}};
  api_.platform.on("POST", "/api/v1/preview/explain", Answer::json(answer));
  cap_.ctx.json = true;

  // The key is sent under the name "path". Outside a working copy it stands beside the target
  // alone.
  EXPECT_EQ(explain_cmd(cap_.ctx, ExplainArgs{"h1", "inputs.cpu.options.percpu"}), 0);
  EXPECT_EQ(posted("/api/v1/preview/explain"), R"({"path":"inputs.cpu.options.percpu","target":{"agent_id":"ag-v"}})");
  EXPECT_EQ(cap_.text(), hv::core::to_pretty_json(answer) + "\n");

  checkout_with_edits();
  api_.platform.clear_log();
  // The host has only a vector agent, so asking for logstash gives a target by kind with a null
  // version. The last argument empties the changes, as it does for render.
  EXPECT_EQ(explain_cmd(cap_.ctx, ExplainArgs{"h1", "sinks.out", AgentKind::Logstash, true}), 0);
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/hosts/h1", "POST /api/v1/preview/explain"}));
  EXPECT_EQ(posted("/api/v1/preview/explain"),
            R"({"base_revision":7,"changes":[],"path":"sinks.out",)"
            R"("target":{"agent_kind":"logstash","agent_version":null,"host":"h1.example"}})");
}

// Without keys the group_by member is missing altogether, not an empty string, so outside a
// working copy the body is a bare "{}".
TEST_F(Preview, ImpactGroupsOnlyWhenKeysAreGiven) {
  const Json answer = {{"agents_changed", 2}};
  api_.platform.on("POST", "/api/v1/preview/impact", Answer::json(answer));

  cap_.ctx.json = true;
  EXPECT_EQ(impact_cmd(cap_.ctx, ImpactArgs{}), 0);
  EXPECT_EQ(posted("/api/v1/preview/impact"), "{}");
  EXPECT_EQ(cap_.text(), hv::core::to_pretty_json(answer) + "\n");

  checkout_with_edits();
  api_.platform.clear_log();
  // A new capture in text mode, because cap_ is in JSON mode and already holds the first answer.
  testing::Capture cap;
  cap.ctx.client = cap_.ctx.client;
  cap.ctx.cwd = cap_.ctx.cwd;
  EXPECT_EQ(impact_cmd(cap.ctx, ImpactArgs{{"owner", "stage"}}), 0);
  EXPECT_EQ(posted("/api/v1/preview/impact"),
            std::string(R"({"base_revision":7,"changes":)") + kEditedChanges + R"(,"group_by":"owner,stage"})");
  // The keys reach the summary as well.
  EXPECT_EQ(cap.text(), render_impact_summary(answer, {"owner", "stage"}));
}

}  // namespace
}  // namespace hv::cmd
