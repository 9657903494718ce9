// What the strict JSON reader refuses by a rule or a limit of its own, rather than because the
// text is not JSON, and reading within a count of values. A caller that reads text from outside
// (a platform's answer) tells the user which rule or limit it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::core {

enum class JsonFault : std::uint8_t {
  Depth,             // nesting deeper than the reader's levels
  NumberRange,       // a number too large for a double
  ByteOrderMark,     // U+FEFF before the value
  ControlCharacter,  // a control character (NUL among them) in a string
  InvalidUtf8,       // invalid UTF-8 in a string
  Values,            // more values than the caller allows
  LoneSurrogate,     // an escaped surrogate (\ud800) without its other half
  Memory,            // values taking more memory than the caller allows
};

// A JsonError (its message as ever, ending " at line L column C") for a text refused by a rule
// or limit.
class JsonRefused : public JsonError {
 public:
  JsonRefused(std::string message, std::size_t line, std::size_t column, JsonFault fault, std::string refused)
      : JsonError(std::move(message), line, column), fault_(fault), refused_(std::move(refused)) {}
  JsonFault fault() const { return fault_; }
  // What the text holds that is refused, naming the limit where there is one: "nesting deeper
  // than 128 levels", "a number out of range", "a byte-order mark", "a NUL byte in a string", "a
  // control character in a string", "invalid UTF-8 in a string", "a lone surrogate in a string",
  // "more than 1,000,000 JSON values", "more than 192 MiB of JSON values in memory".
  const std::string& refused() const { return refused_; }
  HV_ERROR_TYPE(JsonRefused)

 private:
  JsonFault fault_;
  std::string refused_;
};

// parse_json counting every value read (the document, each array element and member value;
// member names are not counted). Past `max_values` it throws JsonRefused "more than {N} JSON
// values at line L column C" as the next value begins, so that no more than `max_values` values
// are ever built. `values_read`, when given, receives the count of a text read whole. Every
// reading throws JsonRefused for the other faults too (parse_json as well): "recursion limit
// exceeded", "number out of range", "byte-order mark" (the text begins with one), "control
// character (\u0000-\u001F) found while parsing a string", "invalid unicode code point".
Json parse_json(std::string_view text, std::size_t max_values, std::size_t* values_read = nullptr);

// What one reading may build: JSON values counted as above, and the memory the values built take,
// as the reader estimates it (the slot of each value, its container or string on the heap,
// each object member's node and key, with the allocator's rounding and room for an array's
// growth: a little over what they take).
struct JsonBudget {
  std::size_t values = SIZE_MAX;
  std::size_t bytes = SIZE_MAX;
};
// What a reading took of its budget.
struct JsonTaken {
  std::size_t values = 0;
  std::size_t bytes = 0;
};

// parse_json within `budget`: past its values as above, past its bytes with JsonRefused "more
// than {N} MiB of JSON values in memory at line L column C" (fault Memory) as the value that
// passes it is read, so no more than about one string past the budget is ever built. `taken`,
// when given, receives what a text read whole took.
Json parse_json(std::string_view text, const JsonBudget& budget, JsonTaken* taken = nullptr);

// The members of an object that a reading builds: the others are read, checked and counted as
// ever, and dropped, so that what a reader's user never looks at costs no memory.
class MemberFilter {
 public:
  MemberFilter() = default;
  explicit MemberFilter(std::vector<std::string> names);
  void add(std::string_view name);
  bool keeps(std::string_view name) const;
  // The names kept, in byte order, each once.
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// Which objects of a text a MemberFilter applies to: the document itself (an item read alone),
// or each element of the "items" array of the document (a list's page).
enum class FilterAt : std::uint8_t { Document, ListItems };
struct JsonFilter {
  const MemberFilter* members = nullptr;  // none: every member is built
  FilterAt at = FilterAt::Document;
};

// parse_json within `max_values` as above, building of the objects `filter` names only the members
// it keeps. What is dropped is counted and refused exactly as what is built, so a text is read
// or refused the same way whatever is kept.
Json parse_json(std::string_view text, std::size_t max_values, const JsonFilter& filter,
                std::size_t* values_read = nullptr);

// "1,234 bytes", or "192 MiB" for a whole number of MiB.
std::string byte_size_text(std::size_t bytes);

}  // namespace hv::core
