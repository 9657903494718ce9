#include "hv/core/toml.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/text.hpp"
#include "hv/core/toml_guard.hpp"

namespace hv::core {

void toml_check_failed(const char* expr, const char* file, int line) noexcept {
  try {
    const std::string text = std::string("TOML reader check failed: ") + expr + " (" + file + ":" +
                             std::to_string(line) + ")\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
  } catch (...) {
  }
}

namespace {

// Each character taken over as an escape makes its line that many characters longer.
constexpr std::uint32_t kEscapeGrowth = 5;  // "\uXXXX" for one character

// `position` in the text with the escapes, as the position in the text without them.
toml::source_position unescaped(toml::source_position position,
                                const std::vector<toml::source_position>& escaped) {
  std::uint32_t growth = 0;
  for (const toml::source_position& at : escaped) {
    if (at.line == position.line && position.column > at.column + growth) growth += kEscapeGrowth;
  }
  position.column -= growth;
  return position;
}

// parse_toml's reading, its errors as the reader gives them.
toml::table parse_escaped(std::string_view text) {
  const std::vector<std::size_t> blanks = check_toml_characters(text);
  if (blanks.empty()) return toml::parse(text);

  std::string given;
  given.reserve(text.size() + kEscapeGrowth * blanks.size());
  std::vector<toml::source_position> escaped;  // where each escape stands in `text`
  std::size_t done = 0;
  toml::source_position at{1, 1};
  for (const std::size_t offset : blanks) {
    const std::string_view before = text.substr(done, offset - done);
    for (std::size_t i = 0; i < before.size();) {
      if (before[i] == '\n') {
        ++at.line;
        at.column = 1;
        ++i;
      } else {
        ++at.column;
        i += std::max<std::size_t>(1, decode_utf8(before, i).length);
      }
    }
    escaped.push_back(at);
    const Utf8Char ch = decode_utf8(text, offset);
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(ch.code));
    given.append(before).append(escape);
    done = offset + ch.length;
    at.column += 1;
  }
  given.append(text.substr(done));
  try {
    return toml::parse(given);
  } catch (const toml::parse_error& e) {
    throw toml::parse_error(e.what(),
                            toml::source_region{unescaped(e.source().begin, escaped), unescaped(e.source().end, escaped),
                                                e.source().path});
  }
}

// The reader's message with a value it quotes ("Error while parsing integer: '123…' is not
// representable in 64 bits") named as "a value" instead: the value may be a password.
std::string toml_message_without_value(std::string_view message) {
  for (const std::string_view end : {std::string_view("' is not representable in 64 bits"),
                                     std::string_view("' could not be interpreted as a value")}) {
    const std::size_t open = message.find(": '");
    if (open == std::string_view::npos || !message.ends_with(end) || open + 3 > message.size() - end.size()) continue;
    return std::string(message.substr(0, open + 2)) + "a value" + std::string(end.substr(1));
  }
  return std::string(message);
}

}  // namespace

// A parse_error's message never quotes a value (toml_message_without_value).
toml::table parse_toml(std::string_view text) {
  try {
    return parse_escaped(text);
  } catch (const toml::parse_error& e) {
    throw toml::parse_error(toml_message_without_value(e.description()).c_str(), e.source());
  }
}

}  // namespace hv::core
