/*
 * Turns the selectors recorded for a step into typed selectors, ranks them, and writes selectors
 * as script text. choose_recorder_selector drives the first half: it collects each recorded
 * selector as a list of parts, converts each list to a typed selector with a preference, and sorts
 * by that number. The second half is recursive: a selector is rendered to "key: value" parts, and
 * a nested one comes back as a complete object literal inside a "within" part. Every text value
 * passes through json_string_literal, so quotes and control characters cannot end the literal
 * early. Nothing is kept between calls; results go to the return value or the caller's vectors.
 */
#include "hv/runner/api.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "hv/core/join.hpp"

namespace hv::runner {

namespace {

constexpr std::string_view kRoleMarker = "[role=\"";
constexpr std::string_view kRoleEnd = "\"]";

using hv::core::join;

// The shortest decimal text that reads back to `v`, never with an exponent; a whole number
// has no decimal point.
std::string plain_number(double v) {
  // Fixed notation of a finite double needs at most 309 digits before the point, or roughly 325
  // places after it for the tiniest values, so 400 characters hold any of them.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

// The key goes out bare and only the value is quoted: role and button give role: "button".
std::string key_value(std::string_view key, std::string_view text) {
  std::string out(key);
  out += ": ";
  out += json_string_literal(text);
  return out;
}

// Appends to `parts` in the order of the table below, which is therefore the key order in the
// script. A field that is set but empty is still written; only an unset one is left out.
void render_desktop(const DesktopSelector& d, std::vector<std::string>& parts) {
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"role", &d.role},         {"name", &d.name},           {"text", &d.text},
      {"automationId", &d.automationId}, {"className", &d.className}, {"ocr", &d.ocr},
      {"window", &d.window}};
  for (const auto& [key, value] : fields) {
    if (*value) parts.push_back(key_value(key, **value));
  }
  if (d.within) {
    // Wrapping the parent in an ElementSelector sends it back through render_selector to this
    // function, so a chain of `within` nests to any depth.
    ElementSelector nested{selector::Desktop{*d.within}};
    parts.push_back("within: " + selector_object_text(nested));
  }
  if (d.exact) parts.emplace_back("exact: true");
}

// Splits the text after "aria/" into role and name.
selector::Role split_role(std::string_view rest) {
  // The last marker counts, so a name may itself contain one. For Save[role="button"] the marker
  // is at 4, the role starts at 11 and runs 19 - 2 - 11 = 6 characters: role "button", name
  // "Save".
  auto marker = rest.rfind(kRoleMarker);
  bool ends_with_pair = rest.size() >= kRoleEnd.size() &&
                        rest.substr(rest.size() - kRoleEnd.size()) == kRoleEnd;
  // The role runs from the end of the marker to the final pair; a marker whose own quote is
  // the quote of the final pair leaves no room for one, and the text counts as a bare name.
  if (marker != std::string_view::npos && ends_with_pair &&
      marker + kRoleMarker.size() <= rest.size() - kRoleEnd.size()) {
    selector::Role r;
    std::size_t role_start = marker + kRoleMarker.size();
    r.role = std::string(rest.substr(role_start, rest.size() - kRoleEnd.size() - role_start));
    // A marker at the very start means there is no name, and the field stays unset instead of
    // becoming an empty string.
    if (marker > 0) r.name = std::string(rest.substr(0, marker));
    return r;
  }
  return selector::Role{std::nullopt, std::string(rest)};
}

}  // namespace

std::string json_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, pass the test
    // for c < 0x20 and be escaped, breaking UTF-8 text.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::vector<std::string> render_selector(const ElementSelector& sel) {
  std::vector<std::string> parts;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, selector::Role>) {
          if (v.role) parts.push_back(key_value("role", *v.role));
          if (v.name) parts.push_back(key_value("name", *v.name));
        } else if constexpr (std::is_same_v<T, selector::Text>) {
          parts.push_back(key_value("text", v.text));
        } else if constexpr (std::is_same_v<T, selector::Css>) {
          parts.push_back(key_value("css", v.css));
        } else if constexpr (std::is_same_v<T, selector::XPath>) {
          parts.push_back(key_value("xpath", v.xpath));
        } else if constexpr (std::is_same_v<T, selector::Pierce>) {
          parts.push_back(key_value("pierce", v.css));
        } else if constexpr (std::is_same_v<T, selector::Desktop>) {
          render_desktop(v.selector, parts);
        } else if constexpr (std::is_same_v<T, selector::Scoped>) {
          // The base's parts are merged into the same object, not nested: a Css base "#a" with
          // frame "f" gives css: "#a", frame: "f". A null base adds nothing.
          if (v.base) {
            auto base = render_selector(*v.base);
            parts.insert(parts.end(), base.begin(), base.end());
          }
          if (v.frame) parts.push_back(key_value("frame", *v.frame));
          if (v.within) parts.push_back("within: " + selector_object_text(*v.within));
          if (v.exact) parts.emplace_back("exact: true");
        } else if constexpr (std::is_same_v<T, selector::Image>) {
          parts.push_back(key_value("image", v.image));
          // The threshold is written only when it differs from the struct's default of 0.9; 0.8
          // adds "threshold: 0.8".
          if (std::fabs(v.threshold - 0.9) > std::numeric_limits<double>::epsilon()) {
            parts.push_back("threshold: " + plain_number(v.threshold));
          }
        }
      },
      sel.value);
  return parts;
}

std::string selector_object_text(const ElementSelector& sel) {
  return "{ " + join(render_selector(sel), ", ") + " }";
}

// Recorded order is kept, since it later decides between equal preferences. Elements that are
// neither strings nor arrays are skipped.
std::vector<std::vector<std::string>> recorder_selector_parts(const core::Json& elements) {
  std::vector<std::vector<std::string>> out;
  if (!elements.is_array()) return out;
  for (const auto& e : elements) {
    if (e.is_string()) {
      out.push_back({e.get<std::string>()});
    } else if (e.is_array()) {
      std::vector<std::string> parts;
      for (const auto& p : e) {
        if (p.is_string()) parts.push_back(p.get<std::string>());
      }
      // An array without a single string is dropped, which keeps the promise that every list has
      // at least one part.
      if (!parts.empty()) out.push_back(std::move(parts));
    }
  }
  return out;
}

ConvertedSelector convert_recorder_selector(const std::vector<std::string>& parts) {
  ConvertedSelector out;
  out.source = join(parts, " >> ");
  if (parts.empty()) {
    out.selector.value = selector::Css{""};
    out.preference = 2;
    return out;
  }
  // Of several parts only the last becomes the selector; the earlier ones survive just in
  // `source`. The parts "#host" and "pierce/.btn" give a Pierce of ".btn" with preference 4,
  // behind a single pierce part at 3.
  if (parts.size() >= 2) {
    std::string_view last = parts.back();
    if (last.starts_with("pierce/")) last.remove_prefix(7);
    out.selector.value = selector::Pierce{std::string(last)};
    out.preference = 4;
    return out;
  }
  const std::string& p = parts.front();
  // Takes the whole text as CSS, prefix included. Preference 2 is the ordinary case; 5 ranks
  // behind everything else.
  auto css = [&](std::uint8_t pref) {
    out.selector.value = selector::Css{p};
    out.preference = pref;
    return out;
  };
  // Too short to hold any of the prefixes tested below.
  if (p.size() < 5) return css(2);
  if (p.starts_with("aria/")) {
    std::string_view rest = std::string_view(p).substr(5);
    // "aria/" with nothing after it names no element, so it is kept as the last resort.
    if (rest.empty()) return css(5);
    out.selector.value = split_role(rest);
    out.preference = 0;
    return out;
  }
  if (p.starts_with("text/")) {
    out.selector.value = selector::Text{p.substr(5)};
    out.preference = 1;
    return out;
  }
  if (p.size() == 5) return css(2);
  if (p.starts_with("xpath/")) {
    out.selector.value = selector::XPath{p.substr(6)};
    out.preference = 3;
    return out;
  }
  if (p.size() == 6) return css(2);
  if (p.starts_with("pierce/")) {
    out.selector.value = selector::Pierce{p.substr(7)};
    out.preference = 3;
    return out;
  }
  return css(2);
}

std::optional<ElementSelector> choose_recorder_selector(const core::Json& step,
                                                        std::uint64_t step_number,
                                                        std::vector<std::string>& lines,
                                                        std::vector<std::string>& warnings) {
  std::vector<ConvertedSelector> converted;
  if (step.is_object()) {
    auto it = step.find("selectors");
    if (it != step.end() && it->is_array()) {
      for (const auto& parts : recorder_selector_parts(*it)) {
        converted.push_back(convert_recorder_selector(parts));
      }
    }
  }
  if (converted.empty()) return std::nullopt;
  // The sort must be stable: among selectors of equal preference, the one recorded first wins.
  std::stable_sort(converted.begin(), converted.end(),
                   [](const ConvertedSelector& a, const ConvertedSelector& b) {
                     return a.preference < b.preference;
                   });
  const ConvertedSelector& chosen = converted.front();
  if (converted.size() >= 2) {
    std::vector<std::string> others;
    for (std::size_t i = 1; i < converted.size(); ++i) others.push_back(converted[i].source);
    // Lists the sources as recorded, best first after the chosen one. With "#save", "aria/Save"
    // and "xpath///button" the aria selector is chosen and the line reads "// alternatives: #save
    // | xpath///button".
    lines.push_back("// alternatives: " + join(others, " | "));
  }
  // The list is sorted, so 3 or more at the front means that the step offered no role, name, text
  // or ordinary CSS selector.
  if (chosen.preference >= 3) {
    warnings.push_back("step " + std::to_string(step_number) + ": only an XPath or pierce selector (" +
                       selector_object_text(chosen.selector) + "); prefer a role and name");
  }
  return chosen.selector;
}

}  // namespace hv::runner
