/*
 * Reads Diagnostic values out of parsed JSON and gives the text names of Severity and Level. A
 * diagnostic may come as an object, whose members are matched by name, or as an array, whose
 * elements are matched by position; both paths meet in read_field, which picks a reader by the
 * index in kFieldNames. A value of the wrong shape ends in a DiagnosticReadError thrown through
 * fail, so no half-filled diagnostic is returned.
 */
#include "hv/core/diagnostic.hpp"

#include <array>
#include <limits>

#include "hv/core/text.hpp"

namespace hv::core {

namespace {

// A name's position is the numeric value of its enumerator, in both directions: severity_name
// indexes with the enum, and the index from read_variant is cast back to it. Reordering only one
// side would change meanings without an error. The same holds for the level names.
constexpr std::array<std::string_view, 3> kSeverityNames = {"error", "warning", "info"};
constexpr std::array<std::string_view, 4> kLevelNames = {"syntax", "spec", "schema", "sandbox"};

// Field names in declaration order; the array form follows the same order.
constexpr std::array<std::string_view, 12> kFieldNames = {
    "level", "severity", "code",       "message",       "file",          "path",
    "line",  "host",     "agent_kind", "agent_version", "artifact_hash", "secret"};

[[noreturn]] void fail(std::string message) { throw DiagnosticReadError(std::move(message)); }

[[noreturn]] void invalid_type(const Json& value, std::string_view expected) {
  fail("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// The enumeration step shared by Severity and Level: a string, or a map with one key whose
// value is null. Returns the index of the name.
template <std::size_t N>
std::size_t read_variant(const Json& value, const std::array<std::string_view, N>& names) {
  // Both pointers look into `value` itself and copy nothing.
  const std::string* name = nullptr;
  const Json* payload = nullptr;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object()) {
    // Checked before begin() is read, since an empty map has no first member.
    if (value.size() != 1) fail("invalid value: map, expected map with a single key");
    auto it = value.begin();
    name = &it.key();
    payload = &it.value();
  } else {
    invalid_type(value, "string or map");
  }
  std::size_t index = N;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == *name) index = i;
  }
  // The name is judged before the payload: {"bogus": 1} reports an unknown variant, while
  // {"error": 1} reports an invalid type for the 1.
  if (index == N) fail("unknown variant `" + *name + "`, expected " + one_of(names));
  if (payload != nullptr && !payload->is_null()) invalid_type(*payload, "unit");
  return index;
}

std::string read_string(const Json& value) {
  if (!value.is_string()) invalid_type(value, "a string");
  return value.get<std::string>();
}

std::optional<std::string> read_optional_string(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_string(value);
}

std::optional<std::uint32_t> read_optional_line(const Json& value) {
  if (value.is_null()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // 4294967295 is the largest line taken; 4294967296 fails here instead of wrapping to 0 in the
    // cast.
    if (n > kMax) fail("invalid value: " + describe_json_value(value) + ", expected u32");
    return static_cast<std::uint32_t>(n);
  }
  // is_number_integer also holds for unsigned values, so those had to be handled first. Only
  // numbers stored as signed arrive here, such as -1.
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > kMax) {
      fail("invalid value: " + describe_json_value(value) + ", expected u32");
    }
    return static_cast<std::uint32_t>(n);
  }
  // A floating point number ends here even when it is whole, so 3.0 is refused.
  invalid_type(value, "u32");
}

// Stores one field, given by its index in kFieldNames.
void read_field(Diagnostic& d, std::size_t index, const Json& value) {
  // The case numbers are positions in kFieldNames, so a name inserted there shifts them and
  // changes the array form as well. The first four readers refuse null; the others take it as no
  // value.
  switch (index) {
    case 0: d.level = deserialize_level(value); break;
    case 1: d.severity = deserialize_severity(value); break;
    case 2: d.code = read_string(value); break;
    case 3: d.message = read_string(value); break;
    case 4: d.file = read_optional_string(value); break;
    case 5: d.path = read_optional_string(value); break;
    case 6: d.line = read_optional_line(value); break;
    case 7: d.host = read_optional_string(value); break;
    case 8: d.agent_kind = read_optional_string(value); break;
    case 9: d.agent_version = read_optional_string(value); break;
    case 10: d.artifact_hash = read_optional_string(value); break;
    case 11: d.secret = read_optional_string(value); break;
    default: break;
  }
}

Diagnostic read_object(const Json& object) {
  Diagnostic d;
  // Indexed like kFieldNames, so the required fields must stay its first four entries.
  std::array<bool, 4> seen{};  // the required fields
  // Members come in ascending byte order of their names.
  for (auto it = object.begin(); it != object.end(); ++it) {
    // A member whose name matches nothing runs through the loop unread and is ignored.
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
      if (kFieldNames[i] != it.key()) continue;
      read_field(d, i, it.value());
      if (i < seen.size()) seen[i] = true;
      break;
    }
  }
  // Runs after all members are read, so a bad value is reported before a missing field: {"code":
  // 5} complains of the 5, not of the absent level.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) fail("missing field `" + std::string(kFieldNames[i]) + "`");
  }
  return d;
}

}  // namespace

std::string_view severity_name(Severity severity) {
  auto i = static_cast<std::size_t>(severity);
  // A number outside the enumerators, possible through a cast, gives the first name instead of
  // reading past the array.
  return i < kSeverityNames.size() ? kSeverityNames[i] : "error";
}

std::string_view level_name(Level level) {
  auto i = static_cast<std::size_t>(level);
  return i < kLevelNames.size() ? kLevelNames[i] : "syntax";
}

Json diagnostic_level_to_json(Level level) { return Json(std::string(level_name(level))); }

// Arrays and objects are described by kind only, so their content does not swell the error text;
// scalars show their value.
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + number_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + hv::core::quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Severity deserialize_severity(const Json& value) {
  return static_cast<Severity>(read_variant(value, kSeverityNames));
}

Level deserialize_level(const Json& value) {
  return static_cast<Level>(read_variant(value, kLevelNames));
}

Diagnostic deserialize_diagnostic_seq(const Json& array) {
  if (!array.is_array()) invalid_type(array, "struct Diagnostic");
  Diagnostic d;
  const std::size_t size = array.size();
  const std::size_t fields = size < kFieldNames.size() ? size : kFieldNames.size();
  // Elements are read before the length is judged, so [5] reports the invalid type of 5, not the
  // invalid length 1. The cap in `fields` keeps the index inside kFieldNames.
  for (std::size_t i = 0; i < fields; ++i) read_field(d, i, array[i]);
  // Four to twelve elements pass; optional fields beyond the end keep the state a new Diagnostic
  // has.
  if (size < 4) {
    fail("invalid length " + std::to_string(size) +
         ", expected struct Diagnostic with 12 elements");
  }
  if (size > kFieldNames.size()) {
    fail("invalid length " + std::to_string(size) + ", expected fewer elements in array");
  }
  return d;
}

Diagnostic deserialize_diagnostic(const Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return deserialize_diagnostic_seq(value);
  invalid_type(value, "struct Diagnostic");
}

std::vector<Diagnostic> deserialize_problem_diagnostics_seq(const Json& array) {
  if (!array.is_array()) invalid_type(array, "a sequence");
  std::vector<Diagnostic> out;
  out.reserve(array.size());
  // The first bad element throws, and the diagnostics read before it are dropped.
  for (const Json& element : array) out.push_back(deserialize_diagnostic(element));
  return out;
}

}  // namespace hv::core
