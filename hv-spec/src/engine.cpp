/*
 * Holds the type-independent half of reading a spec from JSON: scalar readers, tracked copies of
 * free-form JSON, depth-limited clones, and the lookup of enum variants and struct keys. Readers
 * take the value together with a PathLink for its position and a PathTracker, and pass both to
 * fail or fail_type so that an error can name the place. Those two must not return, since several
 * functions end on such a call without a return value. Strings and free-form values are moved out
 * of the input, so a value should be read once.
 */
#include "hv/spec/engine.hpp"

#include <cmath>
#include <limits>

namespace hv::spec {

// There is no coercion: 0, 1 and "true" are refused.
bool read_bool(Json& value, const PathLink& link, PathTracker& tracker) {
  if (!value.is_boolean()) fail_type(tracker, link, value, "a boolean");
  return value.get<bool>();
}

// Accepts both integer representations of the JSON library, since a non-negative number may be
// stored as signed. With max 65535, 65535 is returned, while 65536 and -1 fail as invalid values;
// 1.0 is stored as a float and fails as a wrong type.
std::uint64_t read_unsigned(Json& value, const PathLink& link, PathTracker& tracker,
                            std::uint64_t max, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > max) {
      fail(tracker, link, invalid_value_message(describe_unexpected(value), expected));
    }
    return number;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // The sign is tested before the cast: -1 would turn into 18446744073709551615 and pass when
    // max is the full 64-bit range.
    if (number < 0 || static_cast<std::uint64_t>(number) > max) {
      fail(tracker, link, invalid_value_message(describe_unexpected(value), expected));
    }
    return static_cast<std::uint64_t>(number);
  }
  fail_type(tracker, link, value, expected);
}

// The unsigned case comes first because is_number_integer is also true for unsigned numbers. There
// 9223372036854775807 is the largest value accepted; one more fails instead of wrapping to a
// negative number.
std::int64_t read_i64(Json& value, const PathLink& link, PathTracker& tracker) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(tracker, link, invalid_value_message(describe_unexpected(value), "i64"));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  fail_type(tracker, link, value, "i64");
}

// Integers are accepted too, but beyond 2^53 the conversion to double may round them.
double read_f64(Json& value, const PathLink& link, PathTracker& tracker) {
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  if (value.is_number_float()) return value.get<double>();
  fail_type(tracker, link, value, "f64");
}

std::string read_string(Json& value, const PathLink& link, PathTracker& tracker) {
  if (!value.is_string()) fail_type(tracker, link, value, "a string");
  // Moves the text out to save a copy, which leaves the input string in an unspecified state.
  return std::move(value.get_ref<std::string&>());
}

// Rebuilds a free-form value in normal form, descending through tracked_seed so that nested
// failures carry their own path. Non-negative signed integers become unsigned, and floats go
// through float_to_value, so equal inputs end up with the same representation.
Json deserialize_json_value_tracked(Json& value, const PathLink& link, PathTracker& tracker) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_unsigned:
    case Json::value_t::string:
      return std::move(value);
    case Json::value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      if (number >= 0) return Json(static_cast<std::uint64_t>(number));
      return Json(number);
    }
    case Json::value_t::number_float:
      return float_to_value(value.get<double>());
    case Json::value_t::array: {
      auto& array = value.get_ref<Json::array_t&>();
      Json::array_t out;
      // The bounded reserve is just a head start; push_back still grows the array when it holds
      // more elements.
      out.reserve(bounded_reserve(array.size(), sizeof(Json)));
      for (std::size_t i = 0; i < array.size(); ++i) {
        out.push_back(tracked_seed<Json>(array[i], link.seq(i), tracker));
      }
      return Json(std::move(out));
    }
    case Json::value_t::object:
      return read_json_object_tracked(value, link, tracker);
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  fail_type(tracker, link, value, "any JSON value");
}

// The caller must have checked that the value is an object, because get_ref throws on any other
// type. Members arrive in key order, so the end of the new map is the right hint and each insert
// avoids a search.
Json read_json_object_tracked(Json& object, const PathLink& link, PathTracker& tracker) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  for (auto& [key, member] : object.get_ref<Json::object_t&>()) {
    members.emplace_hint(members.end(), key, tracked_seed<Json>(member, link.map(key), tracker));
  }
  return out;
}

// The tracked copy is made outside the try block, so a failure in it keeps its own path. Errors
// from the selector parser know no position and are raised again at this link.
core::Selector read_selector(Json& value, const PathLink& link, PathTracker& tracker) {
  const Json raw = deserialize_json_value_tracked(value, link, tracker);
  try {
    return core::parse_selector_toml(raw);
  } catch (const Error& e) {
    fail(tracker, link, e.full());
  }
}

// Returns a reference into the value, not a copy, so callers can move elements out; it is valid as
// long as the value lives and stays an array.
Json::array_t& expect_sequence(Json& value, const PathLink& link, PathTracker& tracker) {
  if (!value.is_array()) fail_type(tracker, link, value, "a sequence");
  return value.get_ref<Json::array_t&>();
}

Json::object_t& expect_map(Json& value, const PathLink& link, PathTracker& tracker) {
  if (!value.is_object()) fail_type(tracker, link, value, "a map");
  return value.get_ref<Json::object_t&>();
}

// Caps an up-front reservation at 1 MiB, so a huge count cannot claim memory in one step. For
// 16-byte elements the cap is 1048576 / 16 = 65536: a count of 100 gives 100 and a count of
// 1000000 gives 65536. A zero element size skips the division.
std::size_t bounded_reserve(std::size_t count, std::size_t element_size) {
  constexpr std::size_t kReserveBytes = std::size_t{1} << 20;
  const std::size_t cap = element_size == 0 ? count : kReserveBytes / element_size;
  return count < cap ? count : cap;
}

namespace {

// Recurses once per nesting level, and the limit keeps the stack bounded. The root is depth 0 and
// a value at depth kMaxNesting is still copied; one level deeper throws, even for a scalar.
Json clone_at(const Json& value, std::uint32_t depth) {
  if (depth > kMaxNesting) throw Error("recursion limit exceeded");
  switch (value.type()) {
    case Json::value_t::array: {
      const auto& array = value.get_ref<const Json::array_t&>();
      Json::array_t out;
      out.reserve(array.size());
      for (const Json& element : array) out.push_back(clone_at(element, depth + 1));
      return Json(std::move(out));
    }
    case Json::value_t::object: {
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        members.emplace_hint(members.end(), key, clone_at(member, depth + 1));
      }
      return out;
    }
    default:
      return value;
  }
}

}  // namespace

Json clone_json_value(const Json& value) { return clone_at(value, 0); }

namespace {

// Cuts off with null where clone_at throws. It keeps one level beyond kMaxNesting, so the copy of
// a value that is too deep is still too deep and a later depth check can report it.
Json copy_below(const Json& value, std::uint32_t depth) {
  if (depth > kMaxNesting + 1) return Json(nullptr);
  switch (value.type()) {
    case Json::value_t::array: {
      const auto& array = value.get_ref<const Json::array_t&>();
      Json::array_t out;
      out.reserve(array.size());
      for (const Json& element : array) out.push_back(copy_below(element, depth + 1));
      return Json(std::move(out));
    }
    case Json::value_t::object: {
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        members.emplace_hint(members.end(), key, copy_below(member, depth + 1));
      }
      return out;
    }
    default:
      return value;
  }
}

}  // namespace

Json copy_for_reading(const Json& value) { return copy_below(value, 0); }

// Elements start at depth 1 because the array itself counts as level 0, which gives the same limit
// as cloning the array as one value.
Json json_array_to_value(const Json::array_t& array) {
  Json::array_t out;
  out.reserve(array.size());
  for (const Json& element : array) out.push_back(clone_at(element, 1));
  return Json(std::move(out));
}

// A value that is not an object gives an empty object instead of an error.
Json json_map_to_value_spec(const Json& object) {
  Json out = Json::object();
  if (!object.is_object()) return out;
  for (const auto& [key, member] : object.get_ref<const Json::object_t&>()) {
    out[key] = clone_at(member, 1);
  }
  return out;
}

// JSON has no notation for NaN or infinity, so these become null.
Json float_to_value(double value) {
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(value);
}

// ---- Enumerations

EnumInfo::EnumInfo(std::string_view name, std::vector<std::string_view> variants)
    : name_(name), variants_(std::move(variants)) {}

// The result is the position in the list given to the constructor, so reordering that list changes
// the index. The list holds string views, and their text must outlive this object.
std::optional<std::size_t> EnumInfo::find(std::string_view text) const {
  for (std::size_t i = 0; i < variants_.size(); ++i) {
    if (variants_[i] == text) return i;
  }
  return std::nullopt;
}

std::size_t EnumInfo::visit_variant(std::string_view text, const PathLink& link,
                                    PathTracker& tracker) const {
  if (auto index = find(text)) return *index;
  fail(tracker, link, unknown_variant_message(text, variants_));
}

// Two spellings are accepted: the plain string "append" and the object {"append": null} lead to
// the same index if append is a variant.
std::size_t EnumInfo::read(Json& value, const PathLink& link, PathTracker& tracker) const {
  if (value.is_string()) return visit_variant(value.get_ref<const std::string&>(), link, tracker);
  if (value.is_object()) return read_enum_from_object(value, link, tracker);
  fail_type(tracker, link, value, "string or map");
}

// An empty object or one with two keys fails. The key is looked up before its content is checked,
// so an unknown variant is reported first; a known one with content other than null, as in
// {"append": 1}, fails at the variant's own path.
std::size_t EnumInfo::read_enum_from_object(Json& object, const PathLink& link,
                                            PathTracker& tracker) const {
  auto& members = object.get_ref<Json::object_t&>();
  if (members.size() != 1) {
    fail(tracker, link, invalid_value_message("map", "map with a single key"));
  }
  auto& [key, content] = *members.begin();
  const std::size_t index = visit_variant(key, link, tracker);
  if (!content.is_null()) {
    const PathLink variant = link.variant(key);
    fail_type(tracker, variant, content, "unit");
  }
  return index;
}

// ---- Structs

StructInfo::StructInfo(std::string_view name, std::vector<std::string_view> keys,
                       std::vector<Presence> presence)
    : name_(name), keys_(std::move(keys)), presence_(std::move(presence)) {
  type_text_ = "struct " + std::string(name_);
  // The count comes from the member keys_, since the parameter was moved from. The name Monitor
  // with six keys gives "struct Monitor with 6 elements"; a single key gives "1 element".
  array_text_ = type_text_ + " with " + std::to_string(keys_.size()) +
                (keys_.size() == 1 ? " element" : " elements");
}

std::optional<std::size_t> StructInfo::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return i;
  }
  return std::nullopt;
}

// An unknown key is an error, not skipped, so misspelled keys surface. The failure is placed at
// the key itself rather than at the object around it, and that link is built just when the lookup
// fails.
std::size_t StructInfo::visit_field(std::string_view key, const PathLink& object_link,
                                    PathTracker& tracker) const {
  if (auto index = find(key)) return *index;
  const PathLink at_key = object_link.map(key);
  fail(tracker, at_key, unknown_field_message(key, keys_));
}

}  // namespace hv::spec
