/*
 * Checks the printers of the preview commands by comparing whole texts, so spacing, order and line
 * ends are part of what is fixed. JSON literals are parsed and passed either straight to the
 * parsing and rendering functions or to a printer whose output a Capture collects. Tables of cases
 * cover missing, mistyped and extreme members, and the last tests cover JSON mode and a closed
 * standard output. A change of wording in a printer has to be made here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/test/capture.hpp"
#include "preview/preview_print.hpp"
#include "hv/core/error.hpp"

namespace {

using hv::cmd::ExplainSource;
using hv::cmd::testing::Capture;
using hv::cmd::testing::json;

// Runs the printer in text mode with a fresh Capture for each call, so the outputs of successive
// cases cannot mix.
std::string validation_text(const char* answer, const std::vector<std::string>& selection, bool ok) {
  Capture cap;
  hv::cmd::print_validation_result(cap.ctx, json(answer), selection, ok);
  return cap.text();
}

// The element {"nonsense": 1} is no diagnostic and leaves no line, and the version 7 is skipped
// without leaving a stray comma. The summary says "ok" although an error is listed, because the
// word comes from the argument alone. The second diagnostic printed has neither file nor line,
// which shows that the location is left out together with its colon.
TEST(ValidationResult, WithoutSelectionPrintsEveryDiagnosticThenTheSummary) {
  EXPECT_EQ(validation_text(R"({"ok": true, "checked": {"files": 2, "artifacts": 5,
                                                          "agent_versions": ["1.30", 7, "1.31"]},
                                "diagnostics": [
                                  {"level": "spec", "severity": "error", "code": "spec.x", "message": "bad",
                                   "file": "layers/a.toml", "line": 3},
                                  {"nonsense": 1},
                                  {"level": "schema", "severity": "warning", "code": "w", "message": "meh"}]})",
                            {}, true),
            "error [spec] layers/a.toml:3: bad (spec.x)\n"
            "warning [schema] meh (w)\n"
            "ok: 2 file(s) changed, 5 artifact(s) rendered for 1.30, 1.31\n");
}

TEST(ValidationResult, SelectionHidesOtherFilesAndCountsTheirErrors) {
  const char* answer = R"({"diagnostics": [
      {"level": "spec", "severity": "error", "code": "a", "message": "in", "file": "layers/web.toml"},
      {"level": "spec", "severity": "error", "code": "b", "message": "out", "file": "routes/r.toml"},
      {"level": "spec", "severity": "warning", "code": "c", "message": "out", "file": "routes/r.toml"},
      {"level": "spec", "severity": "info", "code": "d", "message": "out", "file": "routes/s.toml"},
      {"level": "spec", "severity": "error", "code": "e", "message": "near", "file": "layersx/a.toml"},
      {"level": "sandbox", "severity": "error", "code": "f", "message": "no file"}]})";
  // "layers/" takes in layers/web.toml but not layersx/a.toml, so a bare prefix match on "layers"
  // would fail here. The two errors counted are b in routes/r.toml and e in layersx/a.toml; the
  // hidden warning c and info d add nothing. Error f has no file and is therefore printed and not
  // counted.
  EXPECT_EQ(validation_text(answer, {"layers/"}, false),
            "error [spec] layers/web.toml: in (a)\n"
            "error [sandbox] no file (f)\n"
            "failed: 0 file(s) changed, 0 artifact(s) rendered; 2 error(s) in other files\n");
  // A warning alone outside the selection leaves no trace.
  EXPECT_EQ(validation_text(R"({"diagnostics": [{"level": "spec", "severity": "warning", "code": "c",
                                                 "message": "out", "file": "routes/r.toml"}]})",
                            {"layers/web.toml"}, true),
            "ok: 0 file(s) changed, 0 artifact(s) rendered\n");
}

TEST(ValidationResult, SummaryLineFallbacks) {
  struct Case {
    const char* answer;
    bool ok;
    const char* line;
  };
  // The numbers probe the fallback to 0. 1.0 is not an integer in JSON terms and "5" is a text, so
  // both print 0. 18446744073709551615 is beyond the signed 64-bit range and also prints 0, while
  // -1 fits and is printed as it is. A version list holding only an empty text, or a plain text in
  // place of the list, must not leave a dangling " for ".
  const Case cases[] = {
      {"{}", false, "failed: 0 file(s) changed, 0 artifact(s) rendered\n"},
      {"[]", true, "ok: 0 file(s) changed, 0 artifact(s) rendered\n"},
      // The flag decides, not the answer's own "ok".
      {R"({"ok": true})", false, "failed: 0 file(s) changed, 0 artifact(s) rendered\n"},
      {R"({"checked": {"files": 1.0, "artifacts": "5", "agent_versions": [1, 2]}})", true,
       "ok: 0 file(s) changed, 0 artifact(s) rendered\n"},
      {R"({"checked": {"files": 18446744073709551615, "artifacts": -1, "agent_versions": []}})", true,
       "ok: 0 file(s) changed, -1 artifact(s) rendered\n"},
      {R"({"checked": {"files": 1, "agent_versions": [""]}})", true, "ok: 1 file(s) changed, 0 artifact(s) rendered\n"},
      {R"({"checked": {"agent_versions": "1.30"}})", true, "ok: 0 file(s) changed, 0 artifact(s) rendered\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(validation_text(c.answer, {}, c.ok), c.line) << c.answer;
}

TEST(ValidationResult, AnswerTextsCannotDriveTheTerminal) {
  EXPECT_EQ(validation_text(R"({"checked": {"agent_versions": ["1\u001b[2J"]},
                                "diagnostics": [{"level": "spec", "severity": "error", "code": "x",
                                                 "message": "a\nb\u001b[31m"}]})",
                            {}, true),
            "error [spec] a\\nb\\u{1b}[31m (x)\n"
            "ok: 0 file(s) changed, 0 artifact(s) rendered for 1\\u{1b}[2J\n");
}

// Every field of a source on one line, so a table of cases shows what differs.
std::string describe(const ExplainSource& s) {
  // Quotes mark a text that is present, so an empty directive reads as "" and an absent one as a
  // dash. Without them the two would look alike in a failure message.
  auto opt = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("-"); };
  std::string sets;
  for (const std::string& set : s.target_sets) sets += (sets.empty() ? "" : ",") + set;
  return "origin=" + s.origin + " file=" + s.file + " template=" + opt(s.template_name) +
         " template_file=" + opt(s.template_file) + " use=" + opt(s.use) + " sets=[" + sets + "]" +
         " precedence=" + (s.precedence ? std::to_string(*s.precedence) : "-") + " directive=" + opt(s.directive) +
         " value=" + (s.value ? hv::core::to_compact_json(*s.value) : "-");
}

TEST(ExplainSource, ReadsMembersAndFallsBackOnAbsentOrMistypedOnes) {
  struct Case {
    const char* source;
    const char* expected;
  };
  // The first row sets every field; the rows after it take members away or give them the wrong
  // type. "set" and "absent" disappear from the directive, but "SET" and the empty text stay,
  // since the comparison is exact. false and 0 remain as values while null does not. The last two
  // rows sit on either side of the signed 64-bit limit: 9223372036854775807 is kept and the next
  // integer is dropped.
  const Case cases[] = {
      {R"({"object": "Layer/base-linux", "file": "layers/base.toml", "template": "nginx",
           "template_file": "templates/nginx.toml", "use": "web", "target_sets": ["a", 1, "b"],
           "precedence": 100, "directive": "append", "value": {"x": 1}})",
       "origin=template:nginx(web)@layer:base-linux file=layers/base.toml template=\"nginx\" "
       "template_file=\"templates/nginx.toml\" use=\"web\" sets=[a,b] precedence=100 directive=\"append\" "
       "value={\"x\":1}"},
      {"5", "origin=: file= template=- template_file=- use=- sets=[] precedence=- directive=- value=-"},
      {R"({"file": 3, "template": 1, "use": [], "target_sets": "a", "directive": 1, "value": null})",
       "origin=: file= template=- template_file=- use=- sets=[] precedence=- directive=- value=-"},
      // Without a use the origin is the object's, yet the template is kept.
      {R"({"object": "Route/edge", "template": "nginx", "precedence": -3, "directive": "set", "value": false})",
       "origin=route:edge file= template=\"nginx\" template_file=- use=- sets=[] precedence=-3 directive=- "
       "value=false"},
      {R"({"object": "Layer", "use": "web", "precedence": 2.5, "directive": "absent", "value": 0})",
       "origin=layer: file= template=- template_file=- use=\"web\" sets=[] precedence=- directive=- value=0"},
      {R"({"precedence": "5", "directive": "SET"})",
       "origin=: file= template=- template_file=- use=- sets=[] precedence=- directive=\"SET\" value=-"},
      {R"({"precedence": 9223372036854775807, "directive": ""})",
       "origin=: file= template=- template_file=- use=- sets=[] precedence=9223372036854775807 directive=\"\" "
       "value=-"},
      {R"({"precedence": 9223372036854775808})",
       "origin=: file= template=- template_file=- use=- sets=[] precedence=- directive=- value=-"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(hv::cmd::parse_explain_source(json(c.source))), c.expected) << c.source;
}

// The empty object reference gives ":", which is why sources without an object show "origin=:" in
// the table of the test above. The second slash in "Layer/a/B" belongs to the name, whose case
// must survive.
TEST(ExplainSource, ObjectOriginText) {
  EXPECT_EQ(hv::cmd::object_origin_text("Layer/base-linux"), "layer:base-linux");
  EXPECT_EQ(hv::cmd::object_origin_text("Layer/a/B"), "layer:a/B");
  EXPECT_EQ(hv::cmd::object_origin_text("Layer"), "layer:");
  EXPECT_EQ(hv::cmd::object_origin_text(""), ":");
  // Full Unicode lower-casing, which may lengthen the text (U+0130 becomes i and U+0307).
  EXPECT_EQ(hv::cmd::object_origin_text("\xc3\x84RGER\xc4\xb0/X"), "\xc3\xa4rgeri\xcc\x87:X");
}

TEST(ExplainEntries, RowsAndTheirSources) {
  // Each item breaks a different rule. The first has a null winner, the second gives "overridden"
  // as an object instead of an array, the third has a number for its path and a null value, and
  // the last is not an object at all.
  const auto entries = hv::cmd::explain_entries(json(R"({"entries": [
      {"path": "a", "winner": null, "overridden": [{"file": "x"}, {"file": "y"}]},
      {"path": "b", "value": 1, "winner": {"file": "w"}, "overridden": {"file": "z"}},
      {"path": 4, "value": null, "winner": {"file": "w"}, "overridden": [{"file": "o"}]},
      7]})"));
  // ASSERT rather than EXPECT, because the lines below index the vector and must not run when it
  // is too short. The same holds for the checks on the number of sources.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].path, "a");
  EXPECT_FALSE(entries[0].value);
  ASSERT_EQ(entries[0].sources.size(), 2u);
  EXPECT_EQ(entries[0].sources[0].file, "x");
  EXPECT_EQ(entries[0].sources[1].file, "y");
  // Only the winner remains: an object under "overridden" is ignored as a whole, not read as a
  // single source.
  ASSERT_EQ(entries[1].sources.size(), 1u);
  EXPECT_EQ(entries[1].sources[0].file, "w");
  EXPECT_EQ(entries[1].value, json("1"));
  // The winner always comes first.
  EXPECT_EQ(entries[2].path, "");
  ASSERT_EQ(entries[2].sources.size(), 2u);
  EXPECT_EQ(entries[2].sources[0].file, "w");
  EXPECT_EQ(entries[2].sources[1].file, "o");
  // The bare 7 still takes up a row, so four items give four entries.
  EXPECT_TRUE(entries[3].path.empty());
  EXPECT_TRUE(entries[3].sources.empty());

  // Covers a missing, a mistyped and a null "entries", and an answer that is an array itself. All
  // of them give no rows rather than an error.
  for (const char* answer : {"{}", R"({"entries": {"path": "a"}})", R"({"entries": null})", "[]"}) {
    EXPECT_TRUE(hv::cmd::explain_entries(json(answer)).empty()) << answer;
  }
}

// Goes through both steps, from the answer to entries and from entries to text. It therefore also
// fixes the layout made by hv::spec::render_explain_text, and a change there can fail this test.
TEST(PrintExplain, TextOfEntriesAndSources) {
  Capture cap;
  hv::cmd::print_explain(cap.ctx, json(R"({"entries": [
      {"path": "inputs.cpu.percpu", "value": ["a", 1],
       "winner": {"file": "layers/base.toml", "precedence": 100, "directive": "set", "value": true},
       "overridden": [{"file": "routes/r.toml", "directive": "merge", "value": "x"},
                      {"file": "routes/s.toml"}]},
      {"path": "outputs.x",
       "winner": {"file": "layers/web.toml", "template_file": "templates/t.toml", "use": "u1",
                  "target_sets": ["a", "b"], "precedence": -5, "directive": "override"},
       "overridden": [{"file": "layers/z.toml", "template_file": "templates/t.toml", "precedence": 20},
                      {"file": "layers/y.toml", "template_file": "templates/t.toml", "use": "u2",
                       "precedence": 10, "directive": "absent"}]}]})"));
  // The bytes e2 86 90 are the UTF-8 form of the left arrow. "set" and "absent" were dropped while
  // parsing, so those sources show only their precedence, as in "(100)" and "(10)". The two
  // routes/ sources have no precedence and show "route" in its place. An entry without a value
  // reads "(removed)". layers/z.toml names a template file but no use, so it is printed as a plain
  // file, without "via".
  EXPECT_EQ(cap.text(),
            "inputs.cpu.percpu = [\"a\", 1]\n"
            "  \xe2\x86\x90 layers/base.toml  (100) true\n"
            "  \xe2\x86\x90 routes/r.toml  (route, merge) \"x\"\n"
            "  \xe2\x86\x90 routes/s.toml  (route)\n"
            "outputs.x = (removed)\n"
            "  \xe2\x86\x90 templates/t.toml via layers/web.toml (use u1, reading a, b)  (-5, override)\n"
            "  \xe2\x86\x90 layers/z.toml  (20)\n"
            "  \xe2\x86\x90 templates/t.toml via layers/y.toml (use u2)  (10)\n");

  // A second Capture is needed because the first already holds text. No entries means no output at
  // all, not even a line break.
  Capture empty;
  hv::cmd::print_explain(empty.ctx, json("{}"));
  EXPECT_EQ(empty.text(), "");
}

TEST(ImpactSummary, EveryBlock) {
  // The first group's key lists stage before owner, and its members decide the columns when no
  // keys are given. The second group brings an extra "zone", the third has a null count beside a
  // usable "agents", and the fourth has no key at all.
  const char* answer = R"({"agents_changed": 3, "agents_render_error": 0, "distinct_artifacts": 2,
      "by_kind": {"vector": 1, "telegraf": 2},
      "groups": [{"key": {"stage": "prod", "owner": "ops"}, "count": 2},
                 {"key": {"owner": "web", "zone": "z1"}, "agents": 4},
                 {"key": {"owner": "db"}, "count": null, "agents": 4},
                 {"owner": "x"}],
      "requirements": [
        {"rule": "prod-changes", "team": "ops", "four_eyes": true, "satisfied": true, "reason": "approved by ann"},
        {"rule": "r2", "team": "sec", "four_eyes": true, "satisfied": false, "reason": "waiting"},
        {"rule": "r3", "team": null, "four_eyes": "true", "satisfied": "true", "reason": 5},
        3]})";
  // OWNER comes before STAGE, and telegraf before vector, because the members of a JSON object are
  // walked in sorted order here. "zone" gets no column since the first group lacks it. The null
  // count shows "-" and does not fall back to 4. Among the requirements, the text "true" adds
  // neither mark, the reason 5 leaves nothing after the colon, and the bare 3 still prints a line.
  EXPECT_EQ(hv::cmd::render_impact_summary(json(answer), {}),
            "agents changed:     3\n"
            "render errors:      0\n"
            "distinct artifacts: 2\n"
            "by kind:            telegraf=2,vector=1\n"
            "\n"
            "OWNER  STAGE  AGENTS\n"
            "ops    prod   2\n"
            "web    -      4\n"
            "db     -      -\n"
            "-      -      -\n"
            "\n"
            "requirements:\n"
            "  prod-changes team ops, four eyes (satisfied): approved by ann\n"
            "  r2 team sec, four eyes: waiting\n"
            "  r3: \n"
            "  : \n");

  // print_impact writes the same text, with the given keys as columns.
  Capture cap;
  // Given keys keep the caller's order, zone before owner, and "stage" is left out because it was
  // not asked for. Only the table is searched for, since the other blocks do not depend on the
  // keys.
  hv::cmd::print_impact(cap.ctx, json(answer), {"zone", "owner"});
  EXPECT_NE(cap.text().find("\nZONE  OWNER  AGENTS\n"
                            "-     ops    2\n"
                            "z1    web    4\n"
                            "-     db     -\n"
                            "-     -      -\n"),
            std::string::npos)
      << cap.text();
}

TEST(ImpactSummary, BlocksStandAlone) {
  struct Case {
    const char* answer;
    std::vector<std::string> keys;
    const char* text;
  };
  // Each row leaves out most blocks to show that none relies on another. A text that starts with a
  // table or with the requirements begins with a line break, because the separator belongs to the
  // block that follows it. An empty "by_kind" object is not null, so its line stays with "-". The
  // key "team", which no group has, still gets its column.
  const Case cases[] = {
      {"[]", {}, ""},
      {"{}", {}, ""},
      {R"({"agents_changed": null, "by_kind": null, "groups": [], "requirements": []})", {}, ""},
      {R"({"agents_changed": 3, "agents_render_error": 0, "distinct_artifacts": 2, "groups": {}})",
       {},
       "agents changed:     3\n"
       "render errors:      0\n"
       "distinct artifacts: 2\n"},
      {R"({"by_kind": {}})", {}, "by kind: -\n"},
      // Without a key object in the first group the table has the count column alone.
      {R"({"groups": [{"count": 1}, {"key": {"a": "b"}, "count": 22}]})", {}, "\nAGENTS\n1\n22\n"},
      {R"({"groups": [{"key": {"stra\u00dfe": "s1"}, "count": 1}]})", {}, "\nSTRASSE  AGENTS\ns1       1\n"},
      {R"({"groups": [{"key": {"owner": "a"}, "count": 1}]})", {"team"}, "\nTEAM  AGENTS\n-     1\n"},
      // A key is a member name as it is, never a JSON pointer.
      {R"({"groups": [{"key": {"team": "x", "/team": "y"}, "count": 1}]})", {"/team"}, "\n/TEAM  AGENTS\ny      1\n"},
      {R"({"requirements": [{"rule": "r\u001b[2J", "team": "t\u0007", "reason": "a\nb"}]})",
       {},
       "\nrequirements:\n  r\\u{1b}[2J team t\\u{7}: a\\nb\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(hv::cmd::render_impact_summary(json(c.answer), c.keys), c.text) << c.answer;
}

// "Unchanged" refers to the values: the members come out sorted, with "z" last, and indented by
// two spaces.
TEST(PreviewPrinters, JsonModePrintsTheAnswerUnchanged) {
  const char* answer = R"({"z": [1], "entries": [], "ok": true, "groups": [{"key": {}}]})";
  const char* pretty =
      "{\n"
      "  \"entries\": [],\n"
      "  \"groups\": [\n"
      "    {\n"
      "      \"key\": {}\n"
      "    }\n"
      "  ],\n"
      "  \"ok\": true,\n"
      "  \"z\": [\n"
      "    1\n"
      "  ]\n"
      "}\n";
  // The false flag, the selection and the group-by key are chosen to differ from the answer. None
  // of them may show in the output, so "ok" stays true and all three printers give the same text.
  Capture validation(true), explain(true), impact(true);
  hv::cmd::print_validation_result(validation.ctx, json(answer), {"a"}, false);
  hv::cmd::print_explain(explain.ctx, json(answer));
  hv::cmd::print_impact(impact.ctx, json(answer), {"owner"});
  EXPECT_EQ(validation.text(), pretty);
  EXPECT_EQ(explain.text(), pretty);
  EXPECT_EQ(impact.text(), pretty);
}

TEST(PreviewPrinters, WriteErrorIsThePrintersError) {
  // Both modes are tried, since the error has to surface whether the answer itself or a built text
  // is written.
  for (bool json_mode : {false, true}) {
    Capture validation(json_mode), explain(json_mode), impact(json_mode);
    validation.close_stdout();
    explain.close_stdout();
    impact.close_stdout();
    // The answer carries an entry and a count so that the explain and impact printers have
    // something to write in text mode; "{}" would give them an empty text. The validation printer
    // needs no such help, because its summary line is always there.
    const auto answer = json(R"({"entries": [{"path": "a"}], "agents_changed": 1})");
    EXPECT_THROW(hv::cmd::print_validation_result(validation.ctx, answer, {}, true), hv::IoError);
    EXPECT_THROW(hv::cmd::print_explain(explain.ctx, answer), hv::IoError);
    EXPECT_THROW(hv::cmd::print_impact(impact.ctx, answer, {}), hv::IoError);
  }
}

}  // namespace
