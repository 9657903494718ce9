/*
 * Checks how recorded selectors become the selector text of a generated script. A step's JSON is
 * split into lists of string parts, each list is converted to a selector with a preference number,
 * and the best one is rendered as an object literal. The tests take these stages singly and then
 * run the whole choice, so a failure in the last test alone points at the choosing. Texts are
 * compared exactly, with spacing and field order.
 */
#include <gtest/gtest.h>

#include "hv/runner/api.hpp"

namespace {

using hv::core::Json;
using namespace hv::runner;

TEST(JsonStringLiteral, EscapesOnlyQuotesBackslashesAndControls) {
  EXPECT_EQ(json_string_literal(""), "\"\"");
  EXPECT_EQ(json_string_literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_string_literal("\b\t\n\f\r\x01\x1f"), "\"\\b\\t\\n\\f\\r\\u0001\\u001f\"");
  EXPECT_EQ(json_string_literal("a/b\x7f" "é€"), "\"a/b\x7f" "é€\"");
}

struct ConversionCase {
  std::vector<std::string> parts;
  std::string rendered;
  int preference;
};

// The last role marker counts: in aria/a[role="x"]b[role="y"] the role is y and the first marker
// stays in the name. A prefix needs its slash, so bare xpath and pierce are CSS. With several
// parts the last becomes a pierce selector and loses a pierce/ prefix of its own.
TEST(RecorderSelector, ConvertsByPrefixAndLength) {
  const std::vector<ConversionCase> cases = {
      {{"aria/Save[role=\"button\"]"}, "{ role: \"button\", name: \"Save\" }", 0},
      {{"aria/Save"}, "{ name: \"Save\" }", 0},
      {{"aria/[role=\"main\"]"}, "{ role: \"main\" }", 0},
      {{"aria/Save[role=\"\"]"}, "{ role: \"\", name: \"Save\" }", 0},
      {{"aria/a[role=\"x\"]b[role=\"y\"]"}, "{ role: \"y\", name: \"a[role=\\\"x\\\"]b\" }", 0},
      {{"aria/Say \"hi\"\\\n"}, "{ name: \"Say \\\"hi\\\"\\\\\\n\" }", 0},
      // The marker's own quote cannot also close the role: the whole text is the name.
      {{"aria/Save[role=\"]"}, "{ name: \"Save[role=\\\"]\" }", 0},
      {{"aria/"}, "{ css: \"aria/\" }", 5},
      {{"text/"}, "{ text: \"\" }", 1},
      {{"text/Sign in"}, "{ text: \"Sign in\" }", 1},
      {{"#nav"}, "{ css: \"#nav\" }", 2},
      {{"xpath"}, "{ css: \"xpath\" }", 2},
      {{"pierce"}, "{ css: \"pierce\" }", 2},
      {{"xpath//html/body"}, "{ xpath: \"/html/body\" }", 3},
      {{"pierce/#host"}, "{ pierce: \"#host\" }", 3},
      {{"#host", "button.ok"}, "{ pierce: \"button.ok\" }", 4},
      {{"#host", "pierce/button"}, "{ pierce: \"button\" }", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parts.front());
    ConvertedSelector s = convert_recorder_selector(c.parts);
    EXPECT_EQ(selector_object_text(s.selector), c.rendered);
    EXPECT_EQ(s.preference, c.preference);
  }
  EXPECT_EQ(convert_recorder_selector({"#host", "button.ok"}).source, "#host >> button.ok");
}

TEST(RenderSelector, VariantsWithOptionalParts) {
  EXPECT_EQ(selector_object_text({selector::Role{}}), "{  }");
  EXPECT_EQ(selector_object_text({selector::Image{"logo.png", 0.9}}), "{ image: \"logo.png\" }");
  // 1e-17 is less than half the spacing of doubles near 0.9, so the sum equals 0.9 and the
  // threshold is left out again.
  EXPECT_EQ(selector_object_text({selector::Image{"logo.png", 0.9 + 1e-17}}),
            "{ image: \"logo.png\" }");
  EXPECT_EQ(selector_object_text({selector::Image{"a", 0.8}}), "{ image: \"a\", threshold: 0.8 }");
  EXPECT_EQ(selector_object_text({selector::Image{"a", 1.0}}), "{ image: \"a\", threshold: 1 }");
  EXPECT_EQ(selector_object_text({selector::Image{"a", 1e-7}}),
            "{ image: \"a\", threshold: 0.0000001 }");
  EXPECT_EQ(selector_object_text({selector::Image{"a", std::nan("")}}), "{ image: \"a\" }");

  // The base's own fields come first, and frame and exact join the same object; the null third
  // member adds nothing.
  auto base = std::make_shared<const ElementSelector>(ElementSelector{selector::Role{"button", {}}});
  EXPECT_EQ(selector_object_text({selector::Scoped{base, "checkout", nullptr, true}}),
            "{ role: \"button\", frame: \"checkout\", exact: true }");

  DesktopSelector inner;
  inner.automationId = "ok";
  inner.exact = true;
  DesktopSelector outer;
  outer.window = "Setup";
  outer.name = "Next";
  outer.within = std::make_shared<const DesktopSelector>(inner);
  EXPECT_EQ(selector_object_text({selector::Desktop{outer}}),
            "{ name: \"Next\", window: \"Setup\", within: { automationId: \"ok\", exact: true } }");
}

// A bare string becomes a list of one. Lists keep their strings and are dropped when none is left,
// so five entries give two.
TEST(RecorderSelector, PartsSkipNonStrings) {
  Json elements = Json::parse(R"(["#a", ["#b", 1, "c"], [1, 2], 7, null])");
  auto parts = recorder_selector_parts(elements);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], std::vector<std::string>{"#a"});
  EXPECT_EQ(parts[1], (std::vector<std::string>{"#b", "c"}));
}

struct ChoiceCase {
  const char* step;
  std::optional<std::string> chosen;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
};

// The lower preference wins and ties go to the earlier entry: xpath//a and pierce/b both have 3,
// so the XPath is chosen. Alternatives are listed by preference, not as recorded: .c has 2, the
// two-part list 4 and aria/ 5.
TEST(RecorderSelector, ChoosesBestAndNotesAlternativesAndWeakness) {
  const std::vector<ChoiceCase> cases = {
      {R"({"selectors": [["#a"], ["aria/OK[role=\"button\"]"]]})",
       "{ role: \"button\", name: \"OK\" }",
       {"// alternatives: #a"},
       {}},
      {R"({"selectors": [["xpath//a"], ["pierce/b"]]})",
       "{ xpath: \"/a\" }",
       {"// alternatives: pierce/b"},
       {"step 4: only an XPath or pierce selector ({ xpath: \"/a\" }); prefer a role and name"}},
      {R"({"selectors": [["#x", "#y"], ["text/Go"], ["aria/"], ".c"]})",
       "{ text: \"Go\" }",
       {"// alternatives: .c | #x >> #y | aria/"},
       {}},
      {R"({"selectors": ["aria/"]})",
       "{ css: \"aria/\" }",
       {},
       {"step 4: only an XPath or pierce selector ({ css: \"aria/\" }); prefer a role and name"}},
      {R"({"selectors": [[1], [2, 3]]})", std::nullopt, {}, {}},
      {R"({"selectors": "#a"})", std::nullopt, {}, {}},
      {R"({})", std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
    auto chosen = choose_recorder_selector(Json::parse(c.step), 4, lines, warnings);
    EXPECT_EQ(chosen ? std::optional<std::string>(selector_object_text(*chosen)) : std::nullopt,
              c.chosen);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(warnings, c.warnings);
  }
}

}  // namespace
