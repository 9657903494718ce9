// The reader of the tool modules' answers: reads records by their member lists straight
// from the JSON text, so that members of other names are skipped whatever their depth while
// everything that is read stays within 127 levels.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "hv/core/json.hpp"
#include "hv/core/json_scan.hpp"

namespace hv::cmd::tool_modules {

enum class Presence {
  Required,   // missing: refused; null: refused
  Defaulted,  // missing: the default; null: refused
  Optional,   // missing or null: none
};

struct FieldSpec {
  std::string_view name;
  Presence presence;
  // In the array form, whether the member may be left out at the end.
  bool may_trail = true;
};

// Reads through the shared JSON scanner: the same tokens, limits and error texts as
// parse_json, with records read by their member lists.
class AnswerReader : private hv::core::JsonScanner {
 public:
  explicit AnswerReader(std::span<const std::uint8_t> bytes);

  // Only white space may follow the value read.
  using JsonScanner::finish;

  // Reads null when it stands next; true then.
  bool take_null();
  std::string string_value();
  bool bool_value();
  // A non-negative integer up to `max`; `type` names it in messages ("u32", "u64").
  std::uint64_t unsigned_value(std::uint64_t max, const char* type);
  // Any JSON value; object members repeated keep the later value.
  hv::core::Json any_value();
  // A sequence: calls `element` once per element, positioned at it.
  void sequence(const std::function<void()>& element);
  // A map: calls `member` with each key, positioned at its value.
  void map(const std::function<void(std::string key)>& member);
  // A record given as an object or as an array of its members in order. `read` reads the
  // member of the given index (null included: it is called only when null is acceptable or
  // the member is Required, so that its own reader refuses the null).
  void record(std::string_view name, std::span<const FieldSpec> fields,
              const std::function<void(std::size_t)>& read);

  // Reads and describes the value that stands next, then fails with
  // "invalid type: <what>, expected <expected>".
  [[noreturn]] void invalid_type(std::string_view expected);

 private:
  void skip_value();
};

}  // namespace hv::cmd::tool_modules
