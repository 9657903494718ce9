// The strict JSON reader; what it reads is written and read back the same.
#include <cstdint>
#include <optional>
#include <string_view>

#include "driver.hpp"
#include "hv/core/error.hpp"
#include "hv/core/json.hpp"
#include "hv/core/json_limits.hpp"
#include "hv/core/json_pieces.hpp"

namespace {

// write_pretty_json of `value` at `level` is its pretty text, every line after the first
// indented by 2 * level more spaces, in pieces none of which is empty.
void streams_as_pretty(const hv::core::Json& value, std::size_t level) {
  std::string pieces;
  bool empty_piece = false;
  hv::core::write_pretty_json(value, level, [&](std::string_view piece) {
    empty_piece = empty_piece || piece.empty();
    pieces.append(piece);
  });
  std::string indented;
  for (const char c : hv::core::to_pretty_json(value)) {
    indented += c;
    if (c == '\n') indented.append(2 * level, ' ');
  }
  hv::fuzz::require(pieces == indented, "pretty JSON written in pieces is the pretty text");
  hv::fuzz::require(!empty_piece, "no piece is empty");
}

// `value` with, where it is an object, only the members `names` keeps.
hv::core::Json trimmed(const hv::core::Json& value, const hv::core::MemberFilter& names) {
  if (!value.is_object()) return value;
  hv::core::Json out = value;
  for (const auto& [key, member] : value.items()) {
    if (!names.keeps(key)) out.erase(key);
  }
  return out;
}

// Read building of the document, or of each item of its "items", only some members: refused
// where the whole reading is refused, and what it builds is the whole reading's, trimmed.
void keeps_what_it_names(std::string_view text) {
  std::optional<hv::core::Json> whole;
  try {
    whole = hv::core::parse_json(text, SIZE_MAX);
  } catch (const hv::Error&) {
  }
  const hv::core::MemberFilter names({"a", "id", "items", "name"});
  for (const hv::core::FilterAt at : {hv::core::FilterAt::Document, hv::core::FilterAt::ListItems}) {
    std::optional<hv::core::Json> kept;
    try {
      kept = hv::core::parse_json(text, SIZE_MAX, hv::core::JsonFilter{&names, at});
    } catch (const hv::Error&) {
    }
    hv::fuzz::require(kept.has_value() == whole.has_value(), "a reading that builds less refuses what a whole one does");
    if (!whole) continue;
    hv::core::Json expected = *whole;
    if (at == hv::core::FilterAt::Document) {
      expected = trimmed(*whole, names);
    } else if (whole->is_object() && whole->contains("items") && (*whole)["items"].is_array()) {
      for (auto& item : expected["items"]) item = trimmed(item, names);
    }
    hv::fuzz::require(hv::core::json_equal_exact(*kept, expected), "a reading that builds less builds the whole's members");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keeps_what_it_names(hv::fuzz::text_of(data, size));
  hv::core::Json value;
  try {
    value = hv::core::parse_json(hv::fuzz::text_of(data, size));
  } catch (const hv::Error&) {
    return 0;
  }
  // Within a budget of memory the reading gives the same value, or stops at the budget.
  try {
    hv::fuzz::require(hv::core::json_equal_exact(
                          hv::core::parse_json(hv::fuzz::text_of(data, size), hv::core::JsonBudget{SIZE_MAX, 4096}), value),
                      "a reading within its budget reads the same");
  } catch (const hv::core::JsonRefused& e) {
    hv::fuzz::require(e.fault() == hv::core::JsonFault::Memory, "only the budget stops a reading that succeeds whole");
  }
  const std::string compact = hv::core::to_compact_json(value);
  const hv::core::Json again = hv::core::parse_json(compact);
  hv::fuzz::require(hv::core::json_equal_exact(value, again), "written JSON reads back equal");
  hv::fuzz::require(hv::core::to_compact_json(again) == compact, "written JSON is stable");
  hv::fuzz::require(hv::core::json_equal_exact(hv::core::parse_json(hv::core::to_pretty_json(value)), value),
                    "pretty JSON reads back equal");
  // Written a piece at a time at some depth: the pretty text, each line after the first indented
  // two spaces a level further, in pieces none of which is empty. A string is also written
  // repeated past the size of a piece, so that it is cut into slices (between characters).
  streams_as_pretty(value, size % 4);
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    std::string longer;
    while (longer.size() <= (std::size_t{64} << 10) + size) longer += value.get_ref<const std::string&>();
    streams_as_pretty(hv::core::Json(longer), size % 4);
  }
  // The head a message quotes: the whole text when it fits, else its beginning, at least the
  // bytes asked for (but for a character cut at the end) and no more than their escapes take.
  const std::size_t asked = size % (compact.size() + 2);
  const std::string head = hv::core::compact_json_head(value, asked);
  if (compact.size() <= asked) {
    hv::fuzz::require(head == compact, "a head of a short text is the whole text");
  } else {
    std::size_t same = 0;
    while (same < head.size() && same < compact.size() && head[same] == compact[same]) ++same;
    hv::fuzz::require(same + 3 >= asked, "a head is the text's beginning");
    hv::fuzz::require(head.size() <= 6 * asked + 32, "a head is bounded by what was asked");
  }
  return 0;
}
