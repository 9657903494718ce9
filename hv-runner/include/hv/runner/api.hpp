// The test API's element selectors as generated scripts write them, the JSON string literal of
// script text, and the choice of one selector among those a Chrome Recorder step offers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::runner {

// A desktop application element. Field names are the selector keys of the script.
struct DesktopSelector {
  std::optional<std::string> role;
  std::optional<std::string> name;
  std::optional<std::string> text;
  std::optional<std::string> automationId;
  std::optional<std::string> className;
  std::optional<std::string> ocr;
  std::optional<std::string> window;
  std::shared_ptr<const DesktopSelector> within;
  bool exact = false;
};

struct ElementSelector;

namespace selector {
struct Role {
  std::optional<std::string> role;
  std::optional<std::string> name;
};
struct Text {
  std::string text;
};
struct Css {
  std::string css;
};
struct XPath {
  std::string xpath;
};
struct Pierce {
  std::string css;
};
struct Desktop {
  DesktopSelector selector;
};
struct Scoped {
  std::shared_ptr<const ElementSelector> base;
  std::optional<std::string> frame;
  std::shared_ptr<const ElementSelector> within;
  bool exact = false;
};
struct Image {
  std::string image;
  double threshold = 0.9;
};
}  // namespace selector

// The test API's element selector; variants in declaration order.
struct ElementSelector {
  using Variant = std::variant<selector::Role, selector::Text, selector::Css, selector::XPath,
                               selector::Pierce, selector::Desktop, selector::Scoped,
                               selector::Image>;
  Variant value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

// One recorder selector after conversion: lower preference is better (0 to 5).
struct ConvertedSelector {
  ElementSelector selector;
  std::uint8_t preference = 0;
  std::string source;  // the recorder selector's parts joined with " >> "
};

// `text` as a JSON string literal: ", \\, \b \t \n \f \r and \u00xx for the other controls
// below U+0020 escaped; everything else (solidus, U+007F, non-ASCII) copied.
std::string json_string_literal(std::string_view text);

// The selector's "key: value" parts in script order.
std::vector<std::string> render_selector(const ElementSelector& sel);
// The selector as a script object literal: "{ " + parts joined with ", " + " }".
std::string selector_object_text(const ElementSelector& sel);

// The recorder selectors (non-empty lists of parts) held by the elements of a step's
// "selectors" array: a string is one part, an array gives its string elements.
std::vector<std::vector<std::string>> recorder_selector_parts(const core::Json& elements);
// Converts one recorder selector (a non-empty list of parts).
ConvertedSelector convert_recorder_selector(const std::vector<std::string>& parts);

// Ranks a recorded step's selectors and returns the best, or none. Appends the line
// "// alternatives: ..." to `lines` when the step offers two or more, and the weak-selector
// warning to `warnings` when the best is an XPath, pierce or fallback selector.
std::optional<ElementSelector> choose_recorder_selector(const core::Json& step,
                                                        std::uint64_t step_number,
                                                        std::vector<std::string>& lines,
                                                        std::vector<std::string>& warnings);

}  // namespace hv::runner
