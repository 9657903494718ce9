// A Chrome Recorder recording imported with the real spec-file loader: the Test and Monitor
// texts are the loader's canonical texts, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/cmd/spec_canonicalizer.hpp"
#include "hv/core/json.hpp"
#include "hv/runner/import.hpp"

namespace hv::cmd {
namespace {

using core::Json;

// Input whose details matter to the expected script below. The first click offers an aria selector
// and "#search": the first becomes the role and name of the call, the second a comment about
// alternatives. Of the viewport only width and height reach the Test. The last navigation has an
// empty title, so its step is named after host and path, "shop.example.com/p/42".
const char* const kRecording = R"({
  "title": "Checkout",
  "steps": [
    {"type": "setViewport", "width": 1280, "height": 720, "deviceScaleFactor": 1,
     "isMobile": false, "hasTouch": false, "isLandscape": false},
    {"type": "navigate", "url": "https://shop.example.com/",
     "assertedEvents": [{"type": "navigation", "url": "https://shop.example.com/", "title": "Shop"}]},
    {"type": "click", "target": "main",
     "selectors": [["aria/Search[role=\"searchbox\"]"], ["#search"]],
     "offsetX": 10, "offsetY": 5},
    {"type": "change", "value": "blue shoes", "selectors": [["#search"]], "target": "main"},
    {"type": "keyDown", "key": "Enter", "target": "main"},
    {"type": "keyUp", "key": "Enter", "target": "main",
     "assertedEvents": [{"type": "navigation", "url": "https://shop.example.com/search?q=blue+shoes",
                         "title": "Results"}]},
    {"type": "scroll", "x": 0, "y": 400, "target": "main"},
    {"type": "waitForElement", "selectors": [["aria/Blue shoes[role=\"link\"]"]], "count": 1},
    {"type": "waitForExpression", "expression": "document.title.length > 0"},
    {"type": "click", "selectors": [["aria/Blue shoes[role=\"link\"]"]], "offsetX": 3, "offsetY": 3,
     "assertedEvents": [{"type": "navigation", "url": "https://shop.example.com/p/42", "title": ""}]}
  ]
})";

// The recording has: a viewport, the first navigation, a click offering two selectors, a
// typed value, a key pair that navigates, a scroll and a script wait (not converted), an
// element wait with a condition, and a click asserting a navigation without a title.
TEST(RecordingTexts, ImportThroughTheSpecFileLoader) {
  // "checkout" becomes the name in both texts and the file name in both paths, "web-team" the
  // owner, and "5m" the interval of the Monitor.
  runner::RecordingImportOptions options{"checkout", "web-team", "5m", std::nullopt};
  // The importer takes the canonicalizer as an argument. Passing the loader's own makes this test
  // cover both together, so a change to either one's output shows up in the texts below.
  const runner::RecordingImport result =
      runner::import_recording(options, core::parse_json(kRecording), spec_file_canonicalizer());

  EXPECT_EQ(result.test.path, "tests/checkout.toml");
  EXPECT_EQ(result.test.text, R"(apiVersion = "v1"
kind = "Test"

[metadata]
name = "checkout"
owner = "web-team"
description = "Imported from Chrome Recorder: Checkout"

[spec]
timeout = "30s"
browser = { allowHosts = ["shop.example.com"], startUrl = "https://shop.example.com/", viewport = { height = 720, width = 1280 } }
evidence = "failure"
script = '''
// Imported from Chrome Recorder: "Checkout"

app.step("Shop");
// alternatives: #search
app.click({ role: "searchbox", name: "Search" });
app.fill({ css: "#search" }, "blue shoes");
app.press("Enter");

app.step("Results");
app.waitFor({ url: "https://shop.example.com/search?q=blue+shoes" });
// TODO(import): {"target":"main","type":"scroll","x":0,"y":400}
app.waitFor({ role: "link", name: "Blue shoes" });
// TODO(import): conditions not converted: count
// TODO(import): {"expression":"document.title.length > 0","type":"waitForExpression"}
app.click({ role: "link", name: "Blue shoes" });

app.step("shop.example.com/p/42");
app.waitFor({ url: "https://shop.example.com/p/42" });
// TODO(import): recordings contain no assertions; name the main heading and assert what this test proves
app.waitFor({ role: "heading" });
'''
)");
  // The fill is line 6 of the script, the header being line 1.
  ASSERT_EQ(result.typed_values.size(), 1u);
  // Counted inside the script: header 1, blank 2, step 3, alternatives comment 4, click 5, fill 6.
  // The line break right after the opening quotes is not part of a TOML multi-line string, so it
  // does not count.
  EXPECT_EQ(result.typed_values[0].line, 6u);
  EXPECT_EQ(result.typed_values[0].selector, "{ css: \"#search\" }");
  // The monitor is optional, so its presence is asserted before the lines below dereference it.
  ASSERT_TRUE(result.monitor);
  EXPECT_EQ(result.monitor->path, "monitors/checkout.toml");
  EXPECT_EQ(result.monitor->text, R"(apiVersion = "v1"
kind = "Monitor"

[metadata]
name = "checkout"
owner = "web-team"

[spec]
test = "checkout"
interval = "5m"
selector = { matchLabels = { role = "synthetic-runner" } }
)");
}

}  // namespace
}  // namespace hv::cmd

namespace hv::cmd {
namespace {

// The canonicalizer returns either a text or a list of messages, and a rejected file is reported
// through that list rather than by an exception.
TEST(RecordingTexts, CanonicalizerGivesTheLoadersMessagesInOrder) {
  const runner::SpecCanonicalizer canonicalize = spec_file_canonicalizer();
  // Two faults in one file: the folder is wrong for a Monitor and the name has a capital and a
  // space. Both are reported, the folder first; the empty selector adds no message of its own.
  const runner::SpecCanonicalResult bad = canonicalize(
      "elsewhere/x.toml",
      "apiVersion = \"v1\"\nkind = \"Monitor\"\n[metadata]\nname = \"Bad Name\"\nowner = \"o\"\n"
      "[spec]\ntest = \"t\"\ninterval = \"5m\"\nselector = {}\n");
  // Asserted first because std::get throws when the variant holds the other alternative.
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(bad));
  EXPECT_EQ(std::get<std::vector<std::string>>(bad),
            (std::vector<std::string>{"a Monitor must live under monitors/",
                                      "invalid Monitor name \"Bad Name\""}));
  // A key without a value is not valid TOML, so there is nothing further to check and exactly one
  // message comes back. Its wording is left open here.
  const runner::SpecCanonicalResult syntax = canonicalize("monitors/x.toml", "a = ");
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(syntax));
  EXPECT_EQ(std::get<std::vector<std::string>>(syntax).size(), 1u);
}

}  // namespace
}  // namespace hv::cmd
