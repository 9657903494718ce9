/*
 * Tests how a browser recording becomes a Test document, and also a Monitor when an interval is
 * given, with a double in place of the loader that canonicalizes the documents. The double hands
 * text back unchanged, so the tests see what the importer itself wrote; the script is cut out of
 * the TOML and unescaped before it is compared. Most step tests import a short list of steps and
 * compare the script between a fixed header and fixed closing lines, then the warnings. The last
 * tests call the TOML writer and its helpers directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "hv/core/json.hpp"
#include "hv/runner/import.hpp"

namespace {

using hv::core::Json;
using namespace hv::runner;

// Opened as binary so that line breaks reach the exact comparisons unchanged. A file that cannot
// be opened gives an empty string, not an error of its own.
std::string read_file(const std::string& name) {
  std::ifstream in(std::string(HV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A loader double: keeps each (path, text) it is given and hands the text back unchanged,
// or fails with the given messages.
struct FakeLoader {
  std::vector<std::pair<std::string, std::string>> calls;
  // When not empty, each call fails with these messages.
  std::vector<std::string> diagnostics;

  // The returned function holds a pointer to this loader, so the loader must outlive it and stay
  // where it is.
  SpecCanonicalizer fn() {
    return [this](std::string_view path, std::string_view text) -> SpecCanonicalResult {
      // Recorded before the failure check, so that tests can count failed calls as well.
      calls.emplace_back(std::string(path), std::string(text));
      // The type returned picks the outcome: a list of strings is a failure, a single string is
      // the canonical text.
      if (!diagnostics.empty()) return diagnostics;
      return std::string(text);
    };
  }
};

// The script of a Test text as json_to_toml writes it.
std::string script_of(const std::string& toml) {
  // The leading line break ties the match to the start of a line, so the same words inside a value
  // are not taken for the key.
  const std::string key = "\nscript = \"";
  auto at = toml.find(key);
  // A visible marker, so that a document without a script does not pass for one with an empty
  // script.
  if (at == std::string::npos) return "<no script>";
  std::string out;
  // Stops at the first quote that is not escaped; escaped ones are consumed together with their
  // backslash below.
  for (std::size_t i = at + key.size(); i < toml.size() && toml[i] != '"'; ++i) {
    if (toml[i] != '\\') {
      out += toml[i];
      continue;
    }
    const char e = toml[++i];
    out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
  }
  return out;
}

// The last two fields are the interval and the selector. Left empty, they give a Test without a
// Monitor; tests that want one set the interval afterwards.
RecordingImportOptions options(std::string name = "checkout") {
  return RecordingImportOptions{std::move(name), "web-team", std::nullopt, std::nullopt};
}

// script is taken from result.test.text and already unescaped.
struct Imported {
  RecordingImport result;
  std::string script;
};

// Runs a list of steps under a title, without an interval, so the warnings end with the two that
// follow from missing assertions and the recorded hosts. steps_json must be a complete JSON array.
Imported import_steps(const std::string& steps_json, const std::string& title = "T") {
  FakeLoader loader;
  Json recording = {{"title", title}, {"steps", Json::parse(steps_json)}};
  RecordingImport r = import_recording(options(), recording, loader.fn());
  return {r, script_of(r.test.text)};
}

std::vector<std::string> script_lines(const std::string& script) {
  std::vector<std::string> lines;
  std::stringstream s(script);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Second to last among the warnings of an import without a Monitor; the allowHosts warning follows
// it.
const std::string kNoAssertions =
    "the recording has no assertions: a waitFor on the last page's main heading was added; name "
    "it and add assertions";
// hosts is the list as the warning prints it, joined with a comma and a space; it is empty when no
// page had a host.
std::string allow_hosts(const std::string& hosts) {
  return "allowHosts lists the recorded pages' hosts (" + hosts +
         "): add the hosts their scripts, styles and APIs load from; a run lists the requests it "
         "blocked in its output";
}
// The end of the generated scripts in these tests, whose recordings hold no assertions.
const std::string kClosing =
    "// TODO(import): recordings contain no assertions; name the main heading and assert what "
    "this test proves\napp.waitFor({ role: \"heading\" });\n";
// The shortest usable navigation. It yields the step label "a.example/" and takes up three script
// lines together with the header: header, blank line, app.step.
const std::string kNav = R"({"type": "navigate", "url": "https://a.example/"})";

TEST(RecordingImport, EveryStepTypeOfARecording) {
  FakeLoader loader;
  auto opts = options();
  // The interval is what asks for a Monitor.
  opts.interval = "5m";
  // With a selector given, the warning about a default selector must not appear in the list below.
  opts.selector = Json::parse(R"({"matchExpressions": [{"key": "zone", "operator": "In", "values": ["eu"]}]})");
  RecordingImport r =
      import_recording(opts, hv::core::parse_json(read_file("checkout.json")), loader.fn());

  const std::string script = read_file("checkout.expected.js");
  EXPECT_EQ(script_of(r.test.text), script);
  // The expected document goes through json_to_toml, the writer tested further down, so this test
  // checks the content and leaves the TOML layout to the tests that spell it out.
  Json test = {{"apiVersion", "v1"},
               {"kind", "Test"},
               {"metadata",
                {{"name", "checkout"},
                 {"owner", "web-team"},
                 {"description", "Imported from Chrome Recorder: Checkout"}}},
               {"spec",
                {{"timeout", "30s"},
                 {"script", script},
                 {"browser",
                  {{"startUrl", "https://shop.example.com/"},
                   {"allowHosts", {"pay.example.net", "shop.example.com"}},
                   {"viewport", {{"width", 1280}, {"height", 720}}}}}}}};
  // The selector must reach the Monitor exactly as it was given, and test must name the Test by
  // its metadata name.
  Json monitor = {{"apiVersion", "v1"},
                  {"kind", "Monitor"},
                  {"metadata", {{"name", "checkout"}, {"owner", "web-team"}}},
                  {"spec", {{"test", "checkout"}, {"interval", "5m"}, {"selector", *opts.selector}}}};
  EXPECT_EQ(r.test.path, "tests/checkout.toml");
  EXPECT_EQ(r.test.text, json_to_toml(test));
  ASSERT_TRUE(r.monitor);
  EXPECT_EQ(r.monitor->path, "monitors/checkout.toml");
  EXPECT_EQ(r.monitor->text, json_to_toml(monitor));
  // The loader sees each document once, the Test before the Monitor.
  ASSERT_EQ(loader.calls.size(), 2u);
  EXPECT_EQ(loader.calls[0].first, "tests/checkout.toml");
  EXPECT_EQ(loader.calls[1].first, "monitors/checkout.toml");

  // Step warnings come in the order of the steps, which count from 1, and the warnings about the
  // whole recording follow.
  const std::vector<std::string> warnings = {
      "step 9: scroll is not converted",
      "step 11: waitForElement conditions not converted (operator, count)",
      "step 12: waitForExpression is not converted",
      "step 13: in frame [0] with a CSS, XPath or pierce selector: narrow it with frame",
      "step 14: uploads receipt.pdf: add the file to spec.files",
      "step 15: runs in https://pay.example.net/window, imported as another page (a popup or "
      "tab); a cross-origin frame of the page is recorded alike and needs no page wait",
      "step 16: password value dropped; the script fills app.secret(\"password\")",
      "step 17: close is not converted",
      "step 18: customStep is not converted",
      "step 19: emulateNetworkConditions is not converted",
      kNoAssertions,
      allow_hosts("pay.example.net, shop.example.com"),
  };
  EXPECT_EQ(r.warnings, warnings);
  // Each entry holds the script line, the selector text and the number of characters typed, not
  // the value. The dropped password is counted below and has no entry here.
  EXPECT_EQ(r.typed_values,
            (std::vector<TypedValue>{{7, "{ role: \"searchbox\", name: \"Search\" }", 8},
                                     {30, "{ name: \"Name on card\" }", 10}}));
  EXPECT_EQ(r.dropped_passwords, 1u);
  // The typed values' lines are those of their fills.
  auto lines = script_lines(script);
  // rfind with position 0 matches at the start alone, so this is a prefix test.
  EXPECT_EQ(lines[6].rfind("app.fill(", 0), 0u);
  EXPECT_EQ(lines[29].rfind("app.fill(", 0), 0u);
  // The generated script passes the checker.
  EXPECT_TRUE(script_check_messages(script, {{}, {"receipt.pdf"}, ScriptPlatform::Browser}).empty());
}

// Spells out the full text of both documents and so fixes the layout: keys are sorted, plain
// values come before subtables, and a table that holds nothing but a subtable still gets its own
// header, as [spec.selector] does.
TEST(RecordingImport, OneNavigationGivesTheSmallestTestAndDefaultMonitor) {
  FakeLoader loader;
  auto opts = options("login");
  opts.interval = "5m";
  RecordingImport r =
      import_recording(opts, hv::core::parse_json(read_file("login.json")), loader.fn());
  EXPECT_EQ(r.test.text,
            "apiVersion = \"v1\"\n"
            "kind = \"Test\"\n"
            "\n[metadata]\n"
            "description = \"Imported from Chrome Recorder: Login\"\n"
            "name = \"login\"\n"
            "owner = \"web-team\"\n"
            "\n[spec]\n"
            "script = \"// Imported from Chrome Recorder: \\\"Login\\\"\\n\\napp.step(\\\"Sign "
            "in\\\");\\n// TODO(import): recordings contain no assertions; name the main heading "
            "and assert what this test proves\\napp.waitFor({ role: \\\"heading\\\" });\\n\"\n"
            "timeout = \"30s\"\n"
            "\n[spec.browser]\n"
            "allowHosts = [\"accounts.example.org\"]\n"
            "startUrl = \"https://accounts.example.org/login\"\n");
  ASSERT_TRUE(r.monitor);
  EXPECT_EQ(r.monitor->text,
            "apiVersion = \"v1\"\n"
            "kind = \"Monitor\"\n"
            "\n[metadata]\n"
            "name = \"login\"\n"
            "owner = \"web-team\"\n"
            "\n[spec]\n"
            "interval = \"5m\"\n"
            "test = \"login\"\n"
            "\n[spec.selector]\n"
            "\n[spec.selector.matchLabels]\n"
            "role = \"synthetic-runner\"\n");
  // The third warning appears because an interval was given without a selector, so the importer
  // filled in the matchLabels default.
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                kNoAssertions, allow_hosts("accounts.example.org"),
                "the monitor's selector defaults to matchLabels role=synthetic-runner: adjust it "
                "to the runners that should run the test"}));
  EXPECT_TRUE(r.typed_values.empty());
}

// Each failure must surface as an exception with its kind and message. The first two cases also
// fix the order of the checks: their recording has no steps, yet the name and the selector are
// what gets reported. The selector with a null value passes the Test and fails when the Monitor is
// written.
TEST(RecordingImport, StopsWithoutPartialResult) {
  using Kind = RecordingImportError::Kind;
  struct Case {
    std::string name;
    std::optional<std::string> interval;
    std::optional<Json> selector;
    Json recording;
    std::vector<std::string> diagnostics;
    Kind kind;
    std::string message;
  };
  // A valid recording, so that the cases using it can fail only through the loader or the options.
  const Json nav = Json::parse("{\"steps\": [" + kNav + "]}");
  const std::vector<Case> cases = {
      {"Log In", {}, {}, Json::object(), {}, Kind::InvalidTest, "invalid test: invalid test name Log In"},
      {"ok", {}, Json::object(), Json::object(), {}, Kind::InvalidTest,
       "invalid test: the selector is the monitor's; give an interval too"},
      {"ok", {}, {}, Json::object(), {}, Kind::InvalidRecording, "invalid recording: no steps"},
      {"ok", {}, {}, Json::parse(R"({"steps": "x"})"), {}, Kind::InvalidRecording, "invalid recording: no steps"},
      {"ok", {}, {}, Json::parse(R"({"steps": []})"), {}, Kind::InvalidRecording,
       "invalid recording: the recording has no navigate step"},
      {"ok", {}, {}, Json::parse(R"({"steps": [{"type": "navigate", "url": 1}]})"), {}, Kind::InvalidRecording,
       "invalid recording: the recording has no navigate step"},
      {"ok", {}, {}, nav, {"spec.timeout: bad", "spec.script: worse"},
       Kind::InvalidTest, "invalid test: spec.timeout: bad; spec.script: worse"},
      {"ok", "1m", Json::parse(R"({"matchLabels": null})"), nav, {}, Kind::InvalidTest,
       "invalid test: unsupported null value at spec.selector.matchLabels"},
  };
  for (const auto& c : cases) {
    FakeLoader loader;
    // Empty for the cases that must fail without the loader's help.
    loader.diagnostics = c.diagnostics;
    RecordingImportOptions opts{c.name, "o", c.interval, c.selector};
    try {
      import_recording(opts, c.recording, loader.fn());
      // Reached when nothing was thrown; the loop goes on with the next case.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const RecordingImportError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // A Test that fails stops before the Monitor is written.
  FakeLoader loader;
  loader.diagnostics = {"bad"};
  EXPECT_THROW(import_recording({"ok", "o", "1m", {}}, nav, loader.fn()),
               RecordingImportError);
  // One call means that the Monitor never reached the loader, although an interval was given.
  EXPECT_EQ(loader.calls.size(), 1u);
}

struct StepCase {
  std::string steps;
  std::string script_body;  // between the header and the closing lines
  std::vector<std::string> warnings;  // before the closing warnings
};

// Imports each case and puts the fixed header and closing lines around script_body, so a case
// lists just what its steps add.
void run_step_cases(const std::vector<StepCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    Imported i = import_steps(c.steps);
    EXPECT_EQ(i.script, "// Imported from Chrome Recorder: \"T\"\n" + c.script_body + kClosing);
    // Must stop the test: with fewer than two warnings, the index and the iterator below would go
    // out of range.
    ASSERT_GE(i.result.warnings.size(), 2u);
    EXPECT_EQ(i.result.warnings[i.result.warnings.size() - 2], kNoAssertions);
    // Drops the two closing warnings. The first of them was compared above; the text of the last
    // one, with the hosts, is left to other tests.
    std::vector<std::string> warnings(i.result.warnings.begin(), i.result.warnings.end() - 2);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(RecordingImport, NavigationPagesAndUnconvertedSteps) {
  run_step_cases({
      {R"([{"type": "navigate", "url": "https://h.example:8443/login?x=1"}])",
       "\napp.step(\"h.example/login\");\n", {}},
      {R"([{"type": "navigate", "url": "not a url"}])", "\napp.step(\"not a url\");\n", {}},
      {R"([{"type": "navigate"}, {"type": "keyUp", "key": "a", "target": "main"}, {"target": "main", "b": [{"z": 1, "a": 2}], "a": 1.5}, )" +
           kNav + "]",
       "// TODO(import): {\"type\":\"navigate\"}\n"
       "// TODO(import): {\"key\":\"a\",\"target\":\"main\",\"type\":\"keyUp\"}\n"
       "// TODO(import): {\"a\":1.5,\"b\":[{\"a\":2,\"z\":1}],\"target\":\"main\"}\n"
       "\napp.step(\"a.example/\");\n",
       {"step 1: navigate without url", "step 2: keyUp is not converted",
        "step 3: this step is not converted"}},
      {"[" + kNav + R"(, {"type": "click", "selectors": ["#a"], "target": "https://pop.example/w/?q"},
          {"type": "click", "selectors": ["#b"], "target": "https://pop.example/w/?q"},
          {"type": "click", "selectors": ["#c"], "target": "main"},
          {"type": "click", "selectors": ["#d"], "target": "frame-7"}])",
       "\napp.step(\"a.example/\");\n"
       "// TODO(import): the next steps ran in \"https://pop.example/w/\", taken as a popup or new "
       "tab; if it is a frame of the page, delete this line and the app.waitFor({ page: 0 }) after "
       "them\n"
       "app.waitFor({ page: \"https://pop.example/w/\" });\n"
       "app.click({ css: \"#a\" });\napp.click({ css: \"#b\" });\n"
       "app.waitFor({ page: 0 });\napp.click({ css: \"#c\" });\n"
       "// TODO(import): the next steps ran in \"frame-7\", taken as a popup or new tab; if it is a "
       "frame of the page, delete this line and the app.waitFor({ page: 0 }) after them\n"
       "app.waitFor({ page: \"frame-7\" });\napp.click({ css: \"#d\" });\n",
       {"step 2: runs in https://pop.example/w/, imported as another page (a popup or tab); a "
        "cross-origin frame of the page is recorded alike and needs no page wait",
        "step 5: runs in frame-7, imported as another page (a popup or tab); a cross-origin frame "
        "of the page is recorded alike and needs no page wait"}},
      {R"([{"type": "setViewport", "width": 0, "height": 5}, {"type": "setViewport", "width": -1, "height": 5},
          {"type": "setViewport", "width": 1.5, "height": 5}, )" + kNav + "]",
       "// TODO(import): {\"height\":5,\"type\":\"setViewport\",\"width\":0}\n"
       "// TODO(import): {\"height\":5,\"type\":\"setViewport\",\"width\":-1}\n"
       "// TODO(import): {\"height\":5,\"type\":\"setViewport\",\"width\":1.5}\n"
       "\napp.step(\"a.example/\");\n",
       {"step 1: viewport without size", "step 2: viewport without size",
        "step 3: viewport without size"}},
      // Recorded text that holds line breaks stays inside its comment line.
      {"[" + kNav + R"j(, {"type": "click", "selectors": ["#a", "#b\napp.navigate(1)"]},
          {"type": "x\u2028app.navigate(2)"}])j",
       "\napp.step(\"a.example/\");\n"
       "// alternatives: #b\\napp.navigate(1)\n"
       "app.click({ css: \"#a\" });\n"
       "// TODO(import): {\"type\":\"x\\u2028app.navigate(2)\"}\n",
       {"step 3: x\u2028app.navigate(2) is not converted"}},
  });
}

// Input before the first navigation is converted and warned about once, at step 2, though step 3
// is also too early. A frame adds a note for a CSS selector but not for a role. A keyDown becomes
// app.press when the next step is the keyUp of the same key, and its navigation follows the press.
// Only the boolean false makes waitForElement wait for hidden; the string "false" does not. A
// navigation with a blank title and no URL is labelled "page".
TEST(RecordingImport, ElementSteps) {
  run_step_cases({
      {R"([{"type": "click", "selectors": []}, {"type": "click", "selectors": ["#a"]},
           {"type": "hover", "selectors": ["#b"]}, )" + kNav + "]",
       "// TODO(import): {\"selectors\":[],\"type\":\"click\"}\n"
       "app.click({ css: \"#a\" });\napp.hover({ css: \"#b\" });\n"
       "\napp.step(\"a.example/\");\n",
       {"step 1: no selector", "step 2: input before the first navigation"}},
      {"[" + kNav + R"(, {"type": "click", "selectors": ["aria/Go[role=\"link\"]"], "frame": [0]},
          {"type": "click", "selectors": ["#x"], "frame": [1, 2]},
          {"type": "click", "assertedEvents": [{"type": "navigation", "url": "https://b.example/x"}]},
          {"type": "click", "selectors": ["#y"], "assertedEvents": [{"type": "navigation", "title": "  "}]}])",
       "\napp.step(\"a.example/\");\n"
       "app.click({ role: \"link\", name: \"Go\" });\n"
       "// TODO(import): in frame [1, 2]; add frame: \"<its title, name or URL>\" to the selector "
       "when it also matches outside\n"
       "app.click({ css: \"#x\" });\n"
       "// TODO(import): {\"assertedEvents\":[{\"type\":\"navigation\",\"url\":\"https://b.example/"
       "x\"}],\"type\":\"click\"}\n"
       "app.click({ css: \"#y\" });\n\napp.step(\"page\");\n",
       {"step 3: in frame [1, 2] with a CSS, XPath or pierce selector: narrow it with frame",
        "step 4: no selector"}},
      {"[" + kNav + R"(, {"type": "waitForElement", "selectors": ["#a"], "visible": "false", "properties": null},
          {"type": "waitForElement", "selectors": ["#b"], "visible": false}])",
       "\napp.step(\"a.example/\");\n"
       "app.waitFor({ css: \"#a\" });\n// TODO(import): conditions not converted: properties\n"
       "app.waitFor({ css: \"#b\" }, { state: \"hidden\" });\n",
       {"step 2: waitForElement conditions not converted (properties)"}},
      {"[" + kNav + R"(, {"type": "keyDown", "key": "Enter"}, {"type": "keyUp", "key": "Tab"},
          {"type": "keyDown", "key": "a", "assertedEvents": [{"type": "navigation", "url": "https://c.example/"}]},
          {"type": "keyUp", "key": "a"}, {"type": "keyDown", "key": "b"}])",
       "\napp.step(\"a.example/\");\n"
       "// TODO(import): {\"key\":\"Enter\",\"type\":\"keyDown\"}\n"
       "// TODO(import): {\"key\":\"Tab\",\"type\":\"keyUp\"}\n"
       "app.press(\"a\");\n\napp.step(\"c.example/\");\napp.waitFor({ url: \"https://c.example/\" });\n"
       "// TODO(import): {\"key\":\"b\",\"type\":\"keyDown\"}\n",
       {"step 2: keyDown without a matching keyUp", "step 3: keyUp is not converted",
        "step 6: keyDown without a matching keyUp"}},
  });
}

TEST(RecordingImport, ChangeSteps) {
  run_step_cases({
      {"[" + kNav + R"(, {"type": "change", "selectors": ["#f"], "value": "C:\\FAKEPATH\\report.pdf"},
          {"type": "change", "selectors": ["input[type=file]"], "value": "/home/u/report.pdf "},
          {"type": "change", "selectors": ["#g"], "value": "c:\\fakepath\\dir\\"}])",
       "\napp.step(\"a.example/\");\n"
       "// TODO(import): add \"report.pdf\" to spec.files (as text or base64)\n"
       "app.upload({ css: \"#f\" }, \"report.pdf\");\n"
       "// TODO(import): add \"report.pdf\" to spec.files (as text or base64)\n"
       "app.upload({ css: \"input[type=file]\" }, \"report.pdf\");\n"
       "// TODO(import): {\"selectors\":[\"#g\"],\"type\":\"change\",\"value\":\"<16 characters>\"}\n",
       {"step 2: uploads report.pdf: add the file to spec.files",
        "step 3: uploads report.pdf: add the file to spec.files",
        "step 4: a file input without a file name"}},
      {"[" + kNav + R"(, {"type": "change", "selectors": [["#x", "xpath//form/select[2]"]], "value": "b"},
          {"type": "change", "selectors": ["form > select#country"], "value": "NO"},
          {"type": "change", "selectors": ["#selector"], "value": "x"}])",
       "\napp.step(\"a.example/\");\n"
       "app.select({ pierce: \"xpath//form/select[2]\" }, \"b\");\n"
       "app.select({ css: \"form > select#country\" }, \"NO\");\n"
       "app.fill({ css: \"#selector\" }, \"x\");\n",
       {"step 2: only an XPath or pierce selector ({ pierce: \"xpath//form/select[2]\" }); prefer "
        "a role and name"}},
      {"[" + kNav + R"(, {"type": "change", "selectors": ["aria/Passwort"], "value": "a"},
          {"type": "change", "selectors": ["#Mot de passe"], "value": "b"},
          {"type": "change", "selectors": ["#CONTRASEÑA"], "value": "c"})" +
           // A password field without a usable selector: the note shows the value's length only.
           R"(, {"type": "change", "selectors": [[1]], "value": "s3cret"}])",
       "\napp.step(\"a.example/\");\n"
       "// TODO(import): the recorded password was dropped; name its Secret in spec.secrets: "
       "password = { secretRef = \"…\" }\n"
       "app.fill({ name: \"Passwort\" }, app.secret(\"password\"));\n"
       "// TODO(import): the recorded password was dropped; name its Secret in spec.secrets: "
       "password = { secretRef = \"…\" }\n"
       "app.fill({ css: \"#Mot de passe\" }, app.secret(\"password\"));\n"
       "// TODO(import): the recorded password was dropped; name its Secret in spec.secrets: "
       "password = { secretRef = \"…\" }\n"
       "app.fill({ css: \"#CONTRASEÑA\" }, app.secret(\"password\"));\n"
       "// TODO(import): {\"selectors\":[[1]],\"type\":\"change\",\"value\":\"<6 characters>\"}\n",
       {"step 2: password value dropped; the script fills app.secret(\"password\")",
        "step 3: password value dropped; the script fills app.secret(\"password\")",
        "step 4: password value dropped; the script fills app.secret(\"password\")",
        "step 5: no selector"}},
  });
}

TEST(RecordingImport, UploadsAndTypedValues) {
  Imported i = import_steps("[" + kNav + R"(, {"type": "change", "selectors": ["#f"], "value": "C:\\fakepath\\a.csv"},
      {"type": "change", "selectors": ["#f"], "value": "C:\\fakepath\\a.csv"},
      {"type": "change", "selectors": ["#n"], "value": "Ærø ø"}])");
  EXPECT_EQ(i.result.typed_values, (std::vector<TypedValue>{{8, "{ css: \"#n\" }", 5}}));
  EXPECT_EQ(script_lines(i.script)[7], "app.fill({ css: \"#n\" }, \"Ærø ø\");");
  EXPECT_EQ(i.result.dropped_passwords, 0u);
  // The uploaded file is one of the test's files for the check: no script-check warning.
  for (const auto& w : i.result.warnings) EXPECT_EQ(w.rfind("script check:", 0), std::string::npos);
}

TEST(RecordingImport, HostsAndSelectorCopy) {
  FakeLoader loader;
  // No title and a URL without a host: the recording still imports, the description is left out,
  // and the header shows an empty title.
  Json recording = {{"steps", Json::parse(R"([{"type": "navigate", "url": "about:blank"}])")}};
  RecordingImport r = import_recording(options(), recording, loader.fn());
  // The empty list must be written out, not dropped like the description.
  EXPECT_NE(r.test.text.find("allowHosts = []\n"), std::string::npos);
  EXPECT_EQ(r.test.text.find("description"), std::string::npos);
  // The hosts warning comes last, as there is no Monitor to warn about.
  EXPECT_EQ(r.warnings.back(), allow_hosts(""));
  EXPECT_EQ(script_of(r.test.text), "// Imported from Chrome Recorder: \"\"\n\napp.step(\"blank\");\n" + kClosing);
}

TEST(SpecText, TomlWriterAndCanonicalForm) {
  Json doc = Json::parse(R"({"a b": "x\u0001\"", "n": -3, "f": 1.0, "t": true,
                             "arr": [1, {"k": "v"}, []], "sub": {"e": {}, "z": 2}})");
  EXPECT_EQ(json_to_toml(doc),
            "\"a b\" = \"x\\u0001\\\"\"\narr = [1, { k = \"v\" }, []]\nf = 1.0\nn = -3\nt = true\n"
            "\n[sub]\nz = 2\n\n[sub.e]\n");
  FakeLoader loader;
  loader.diagnostics = {"one", "two"};
  // The loader's messages are joined with a semicolon and a space, and no text is returned beside
  // the error.
  auto failed = spec_document_text("tests/x.toml", doc, loader.fn());
  EXPECT_EQ(failed.text, std::nullopt);
  EXPECT_EQ(failed.error, "one; two");
  // The null is found before the loader is asked, so the call count stays at the 1 of the failed
  // attempt above. The message gives the dotted path of the value.
  auto null_doc = spec_document_text("tests/x.toml", {{"a", {{"b", nullptr}}}}, loader.fn());
  EXPECT_EQ(null_doc.error, "unsupported null value at a.b");
  EXPECT_EQ(loader.calls.size(), 1u);
}

// Keys sort by their bytes: B comes before a, a before ab, and é last because its first UTF-8 byte
// is above the ASCII range. Objects inside arrays are sorted too, as the entry of a shows.
TEST(SpecText, SortJsonKeysCopiesDeeply) {
  Json v = Json::parse(R"({"b": 1, "a": [{"z": 1, "B": 2}], "B": {}, "ab": [], "é": 0})");
  // Compared as text, because the order of the keys is the point here.
  EXPECT_EQ(hv::core::to_compact_json(sort_json_keys(v)),
            R"({"B":{},"a":[{"B":2,"z":1}],"ab":[],"b":1,"é":0})");
}

}  // namespace
