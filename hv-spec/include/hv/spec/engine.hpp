// The spec reading and writing engine: one path-tracked reader and one writer for every
// spec type, driven by one descriptor per type.
//
// A struct type is a plain C++ struct whose member initialisers are its defaults, plus one
// descriptor line per field in declaration order (the order of the unknown-field list, of
// the array form and of the missing-field checks):
//
//   struct Viewport {
//     std::uint32_t width = 0;
//     std::uint32_t height = 0;
//     std::optional<double> device_scale_factor;
//     bool mobile = false;
//   };
//   HV_SPEC_STRUCT_DECL(Viewport);                                // in the header
//   HV_SPEC_STRUCT_DEF(Viewport,                                  // in one source file
//       req("width", &Viewport::width),                           // required; always written
//       req("height", &Viewport::height),
//       opt("deviceScaleFactor", &Viewport::device_scale_factor), // std::optional; omitted when none
//       def("mobile", &Viewport::mobile).omit_default())          // defaulted; omitted when false
//
// def() alone is always written; .omit_default() leaves the key out when the value equals the
// member's initialiser (an empty list or map, false, 0, the default name of an enum);
// .omit_if(predicate) when the predicate holds. Messages name the type as the C++ struct is
// named (HV_SPEC_STRUCT_DEF_NAMED(T, "Name", ...) for another name).
//
// An enumeration of unit variants, numbered from 0 in the order of their names:
//
//   enum class Assurance : std::uint8_t { Low, High };
//   HV_SPEC_ENUM(Assurance, "low", "high")
//
// Member types: bool, std::uint16_t, std::uint32_t, std::uint64_t, std::int64_t, double,
// std::string, Json (a raw value, kept as read), core::Selector, declared structs and
// enumerations (core::AgentKind among them), and std::optional, std::vector and
// std::map<std::string, X> of any of them (JsonMap: the map of raw values). A value form with
// rules of its own specialises ValueIo<X> (read, write, and optionally equal; see the
// built-in ones below) and fails through fail() / fail_type() so that its path is recorded.
//
// Use the macros in the namespace of the type (or in hv::spec), a nested type before the
// types that hold it. Then: deserialize_tracked<T>(json) reads (throws PathError),
// read_typed<T>(json) reads a copy, serialize_value(x) writes, spec_equal(a, b) compares
// (telling a JSON 1 from 1.0).
#pragma once

#include <bitset>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/selector.hpp"
#include "hv/spec/path.hpp"

namespace hv::spec {

using JsonMap = std::map<std::string, Json>;

template <class T>
struct TypeTag {
  using type = T;
};

template <class M>
inline constexpr bool is_optional_v = false;
template <class X>
inline constexpr bool is_optional_v<std::optional<X>> = true;

// How one type is read from and written to a JSON value. Specialised below for the built-in
// kinds, the containers, and declared structs and enumerations.
template <class M>
struct ValueIo;

// The field-value step: reads `value` (consuming it) as M under `link`; on failure records
// the path at `link` (a no-op when an inner reader recorded first) and throws ReadError.
template <class M>
M tracked_seed(Json& value, const PathLink& link, PathTracker& tracker);

template <class M>
Json serialize_value(const M& value) {
  return ValueIo<M>::write(value);
}

// Equality over the model that tells a JSON integer from a float.
template <class M>
bool spec_equal(const M& a, const M& b) {
  if constexpr (requires { ValueIo<M>::equal(a, b); }) {
    return ValueIo<M>::equal(a, b);
  } else {
    return a == b;
  }
}

// Puts `key` with the JSON form of `value` into `object`, replacing an entry of that key.
template <class M>
void serialize_spec_field(Json& object, std::string_view key, const M& value) {
  object[std::string(key)] = serialize_value(value);
}

// ---- Built-in value kinds (non-template parts live in engine.cpp)

bool read_bool(Json& value, const PathLink& link, PathTracker& tracker);
// A JSON integer from 0 to `max`; a negative or larger one: "invalid value: integer `{}`,
// expected {}"; a float or any other kind: "invalid type: ..., expected {}".
std::uint64_t read_unsigned(Json& value, const PathLink& link, PathTracker& tracker,
                            std::uint64_t max, std::string_view expected);
std::int64_t read_i64(Json& value, const PathLink& link, PathTracker& tracker);
// Any JSON number; integers become the nearest double.
double read_f64(Json& value, const PathLink& link, PathTracker& tracker);
std::string read_string(Json& value, const PathLink& link, PathTracker& tracker);
// Any JSON value, arrays element by element and objects member by member under their links;
// a non-negative integer becomes unsigned, a non-finite float null.
Json deserialize_json_value_tracked(Json& value, const PathLink& link, PathTracker& tracker);
// The object case of deserialize_json_value_tracked.
Json read_json_object_tracked(Json& object, const PathLink& link, PathTracker& tracker);
// Reads the value whole, then hands it to the selector table reader; its refusal becomes
// the failure at `link`.
core::Selector read_selector(Json& value, const PathLink& link, PathTracker& tracker);
// The array (object) of a list (map) field; any other kind fails with "a sequence" ("a map").
Json::array_t& expect_sequence(Json& value, const PathLink& link, PathTracker& tracker);
Json::object_t& expect_map(Json& value, const PathLink& link, PathTracker& tracker);
// Room to reserve for `count` elements of `element_size` bytes: at most 1 MiB up front.
std::size_t bounded_reserve(std::size_t count, std::size_t element_size);
// A deep copy; fails past kMaxNesting levels.
Json clone_json_value(const Json& value);
Json json_array_to_value(const Json::array_t& array);
// A copy of a JSON object held as a field.
Json json_map_to_value_spec(const Json& object);
// A float as JSON: the number when finite, else null.
Json float_to_value(double value);

template <>
struct ValueIo<bool> {
  static bool read(Json& v, const PathLink& l, PathTracker& t) { return read_bool(v, l, t); }
  static Json write(bool value) { return value; }
};

template <>
struct ValueIo<std::uint16_t> {
  static std::uint16_t read(Json& v, const PathLink& l, PathTracker& t) {
    return static_cast<std::uint16_t>(read_unsigned(v, l, t, 0xFFFF, "u16"));
  }
  static Json write(std::uint16_t value) { return static_cast<std::uint64_t>(value); }
};

template <>
struct ValueIo<std::uint32_t> {
  static std::uint32_t read(Json& v, const PathLink& l, PathTracker& t) {
    return static_cast<std::uint32_t>(read_unsigned(v, l, t, 0xFFFFFFFFu, "u32"));
  }
  static Json write(std::uint32_t value) { return static_cast<std::uint64_t>(value); }
};

template <>
struct ValueIo<std::uint64_t> {
  static std::uint64_t read(Json& v, const PathLink& l, PathTracker& t) {
    return read_unsigned(v, l, t, UINT64_MAX, "u64");
  }
  static Json write(std::uint64_t value) { return value; }
};

template <>
struct ValueIo<std::int64_t> {
  static std::int64_t read(Json& v, const PathLink& l, PathTracker& t) { return read_i64(v, l, t); }
  static Json write(std::int64_t value) {
    if (value >= 0) return static_cast<std::uint64_t>(value);
    return value;
  }
};

template <>
struct ValueIo<double> {
  static double read(Json& v, const PathLink& l, PathTracker& t) { return read_f64(v, l, t); }
  static Json write(double value) { return float_to_value(value); }
  static bool equal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
};

template <>
struct ValueIo<std::string> {
  static std::string read(Json& v, const PathLink& l, PathTracker& t) {
    return read_string(v, l, t);
  }
  static Json write(const std::string& value) { return value; }
};

template <>
struct ValueIo<Json> {
  static Json read(Json& v, const PathLink& l, PathTracker& t) {
    return deserialize_json_value_tracked(v, l, t);
  }
  static Json write(const Json& value) { return clone_json_value(value); }
  static bool equal(const Json& a, const Json& b) { return core::json_equal_exact(a, b); }
};

template <>
struct ValueIo<core::Selector> {
  static core::Selector read(Json& v, const PathLink& l, PathTracker& t) {
    return read_selector(v, l, t);
  }
  static Json write(const core::Selector& value) { return core::selector_to_json(value); }
};

// ---- Containers

template <class X>
struct ValueIo<std::optional<X>> {
  // JSON null is none; anything else is read as X under a Some link.
  static std::optional<X> read(Json& v, const PathLink& l, PathTracker& t) {
    if (v.is_null()) return std::nullopt;
    const PathLink some = l.some();
    return tracked_seed<X>(v, some, t);
  }
  static Json write(const std::optional<X>& value) {
    return value ? serialize_value(*value) : Json(nullptr);
  }
  static bool equal(const std::optional<X>& a, const std::optional<X>& b) {
    if (!a || !b) return !a && !b;
    return spec_equal(*a, *b);
  }
};

// The list writer: a JSON array of the elements' forms in list order.
template <class X>
Json list_to_value(const std::vector<X>& list) {
  Json::array_t out;
  out.reserve(list.size());
  for (const X& element : list) out.push_back(serialize_value(element));
  return Json(std::move(out));
}

// The map writer: a JSON object of the entries' forms, keys in byte order.
template <class X>
Json sorted_map_to_value(const std::map<std::string, X>& map) {
  Json out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  for (const auto& [key, element] : map) object.emplace_hint(object.end(), key, serialize_value(element));
  return out;
}

// The list reader: element i under [i]; the first failing element ends the list.
template <class X>
std::vector<X> visit_tracked_list(Json::array_t& array, const PathLink& link,
                                  PathTracker& tracker) {
  std::vector<X> out;
  out.reserve(bounded_reserve(array.size(), sizeof(X)));
  for (std::size_t i = 0; i < array.size(); ++i) {
    out.push_back(tracked_seed<X>(array[i], link.seq(i), tracker));
  }
  return out;
}

template <class X>
struct ValueIo<std::vector<X>> {
  static std::vector<X> read(Json& v, const PathLink& l, PathTracker& t) {
    return visit_tracked_list<X>(expect_sequence(v, l, t), l, t);
  }
  static Json write(const std::vector<X>& value) { return list_to_value(value); }
  static bool equal(const std::vector<X>& a, const std::vector<X>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!spec_equal(a[i], b[i])) return false;
    }
    return true;
  }
};

template <class X>
struct ValueIo<std::map<std::string, X>> {
  // Each member's value under its key, in ascending key order.
  static std::map<std::string, X> read(Json& v, const PathLink& l, PathTracker& t) {
    std::map<std::string, X> out;
    for (auto& [key, member] : expect_map(v, l, t)) {
      out.emplace_hint(out.end(), key, tracked_seed<X>(member, l.map(key), t));
    }
    return out;
  }
  static Json write(const std::map<std::string, X>& value) { return sorted_map_to_value(value); }
  static bool equal(const std::map<std::string, X>& a, const std::map<std::string, X>& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i->first != j->first || !spec_equal(i->second, j->second)) return false;
    }
    return true;
  }
};

// ---- Enumerations

// The names of an enumeration's unit variants, in variant order.
class EnumInfo {
 public:
  EnumInfo(std::string_view name, std::vector<std::string_view> variants);
  std::string_view name() const { return name_; }
  const std::vector<std::string_view>& variants() const { return variants_; }
  // The variant number of `text` (exact match), or none.
  std::optional<std::size_t> find(std::string_view text) const;
  // The variant step: the number of `text`, else "unknown variant `{}`, expected {}" at `link`.
  std::size_t visit_variant(std::string_view text, const PathLink& link,
                            PathTracker& tracker) const;
  // A string names the variant; an object goes to read_enum_from_object; any other kind
  // fails with "string or map".
  std::size_t read(Json& value, const PathLink& link, PathTracker& tracker) const;
  // An object of exactly one member whose key names the variant and whose value is null.
  std::size_t read_enum_from_object(Json& object, const PathLink& link,
                                    PathTracker& tracker) const;
  std::string_view variant_name(std::size_t index) const { return variants_.at(index); }

 private:
  std::string_view name_;
  std::vector<std::string_view> variants_;
};

template <class E>
class EnumType : public EnumInfo {
 public:
  using EnumInfo::EnumInfo;
  E read_value(Json& value, const PathLink& link, PathTracker& tracker) const {
    return static_cast<E>(read(value, link, tracker));
  }
  std::string_view name_of(E value) const { return variant_name(static_cast<std::size_t>(value)); }
};

template <class E>
concept SpecEnum = requires { spec_enum_of(TypeTag<E>{}); };

template <SpecEnum E>
struct ValueIo<E> {
  static E read(Json& v, const PathLink& l, PathTracker& t) {
    return spec_enum_of(TypeTag<E>{}).read_value(v, l, t);
  }
  static Json write(E value) { return std::string(spec_enum_of(TypeTag<E>{}).name_of(value)); }
};

// The name of a variant, as written.
template <SpecEnum E>
std::string_view enum_name(E value) {
  return spec_enum_of(TypeTag<E>{}).name_of(value);
}

#define HV_SPEC_ENUM_NAMED(E, NAME, ...)                                         \
  inline const ::hv::spec::EnumType<E>& spec_enum_of(::hv::spec::TypeTag<E>) {   \
    static const ::hv::spec::EnumType<E> type(NAME, {__VA_ARGS__});              \
    return type;                                                                 \
  }
#define HV_SPEC_ENUM(E, ...) HV_SPEC_ENUM_NAMED(E, #E, __VA_ARGS__)

HV_SPEC_ENUM_NAMED(core::AgentKind, "AgentKind", "telegraf", "elastic-agent", "halvorn-agent", "vector", "logstash",
             "alloy")

// ---- Structs

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

// The type-independent part of a struct descriptor: its name, keys and message texts.
class StructInfo {
 public:
  StructInfo(std::string_view name, std::vector<std::string_view> keys,
             std::vector<Presence> presence);
  std::string_view name() const { return name_; }
  const std::vector<std::string_view>& keys() const { return keys_; }
  Presence presence(std::size_t index) const { return presence_[index]; }
  // "struct X"
  const std::string& type_text() const { return type_text_; }
  // "struct X with N elements" ("element" for one field).
  const std::string& array_text() const { return array_text_; }
  // The field identifier: the index of `key`, or none.
  std::optional<std::size_t> find(std::string_view key) const;
  // As find, else "unknown field `{}`, expected {}" recorded at the object's link + key.
  std::size_t visit_field(std::string_view key, const PathLink& object_link,
                          PathTracker& tracker) const;

 private:
  std::string_view name_;
  std::vector<std::string_view> keys_;
  std::vector<Presence> presence_;
  std::string type_text_;
  std::string array_text_;
};

template <class T>
class FieldBase {
 public:
  FieldBase(std::string_view key, Presence presence) : key_(key), presence_(presence) {}
  virtual ~FieldBase() = default;
  std::string_view key() const { return key_; }
  Presence presence() const { return presence_; }
  virtual void read(T& object, Json& value, const PathLink& link, PathTracker& tracker) const = 0;
  // Adds the field to `out` unless its omission rule leaves it out.
  virtual void write(const T& object, Json& out) const = 0;
  virtual bool equal(const T& a, const T& b) const = 0;

 private:
  std::string_view key_;
  Presence presence_;
};

template <class T, class M>
class FieldImpl final : public FieldBase<T> {
 public:
  FieldImpl(std::string_view key, Presence presence, M T::*member,
            std::function<bool(const M&)> omit)
      : FieldBase<T>(key, presence), member_(member), omit_(std::move(omit)) {}

  void read(T& object, Json& value, const PathLink& link, PathTracker& tracker) const override {
    object.*member_ = tracked_seed<M>(value, link, tracker);
  }
  void write(const T& object, Json& out) const override {
    const M& value = object.*member_;
    if constexpr (is_optional_v<M>) {
      if (!value.has_value()) return;
    }
    if (omit_ && omit_(value)) return;
    serialize_spec_field(out, this->key(), value);
  }
  bool equal(const T& a, const T& b) const override { return spec_equal(a.*member_, b.*member_); }

 private:
  M T::*member_;
  std::function<bool(const M&)> omit_;
};

// One line of a descriptor, before it is fixed into the struct's table.
template <class T, class M>
struct FieldSpec {
  std::string_view key;
  M T::*member;
  Presence presence;
  std::function<bool(const M&)> omit;

  // Leave the key out when the value equals the member's initialiser.
  FieldSpec omit_default() && {
    static_assert(std::is_default_constructible_v<T>);
    omit = [fallback = T{}.*member](const M& value) { return spec_equal(value, fallback); };
    return std::move(*this);
  }
  FieldSpec omit_if(std::function<bool(const M&)> predicate) && {
    omit = std::move(predicate);
    return std::move(*this);
  }
};

namespace fields {

// A required field: missing is an error; always written.
template <class T, class M>
FieldSpec<T, M> req(std::string_view key, M T::*member) {
  return {key, member, Presence::Required, {}};
}
// An optional field (an std::optional member): absent is none; omitted when none.
template <class T, class M>
FieldSpec<T, M> opt(std::string_view key, M T::*member) {
  static_assert(is_optional_v<M>, "opt() needs an std::optional member");
  return {key, member, Presence::Optional, {}};
}
// A defaulted field: absent keeps the member's initialiser; always written unless an
// omission rule is added.
template <class T, class M>
FieldSpec<T, M> def(std::string_view key, M T::*member) {
  return {key, member, Presence::Defaulted, {}};
}

}  // namespace fields

template <class T>
class StructType : public StructInfo {
 public:
  template <class... M>
  StructType(std::string_view name, FieldSpec<T, M>... specs)
      : StructInfo(name, {specs.key...}, {specs.presence...}) {
    static_assert(sizeof...(M) <= 64, "a spec struct has at most 64 fields");
    fields_.reserve(sizeof...(M));
    (fields_.push_back(std::make_unique<FieldImpl<T, M>>(specs.key, specs.presence, specs.member,
                                                          std::move(specs.omit))),
     ...);
  }

  // The from-value dispatch: an object by the object form, an array by the array form, any
  // other kind fails with "struct X".
  T read(Json& value, const PathLink& link, PathTracker& tracker) const {
    if (value.is_object()) return read_object(value.get_ref<Json::object_t&>(), link, tracker);
    if (value.is_array()) return read_array(value.get_ref<Json::array_t&>(), link, tracker);
    fail_type(tracker, link, value, type_text());
  }

  // Members in ascending key order, each identified and read under its key; then the first
  // required field not given, in declaration order, fails at the struct's link.
  T read_object(Json::object_t& object, const PathLink& link, PathTracker& tracker) const {
    T out{};
    std::bitset<64> seen;
    for (auto& [key, value] : object) {
      const std::size_t index = visit_field(key, link, tracker);
      seen.set(index);
      fields_[index]->read(out, value, link.map(key), tracker);
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen.test(i) && fields_[i]->presence() == Presence::Required) {
        fail(tracker, link, missing_field_message(fields_[i]->key()));
      }
    }
    return out;
  }

  // Element i is field i, read under [i]; past the end, the first required field fails with
  // its position; elements left over fail with the array's length.
  T read_array(Json::array_t& array, const PathLink& link, PathTracker& tracker) const {
    T out{};
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < array.size()) {
        fields_[i]->read(out, array[i], link.seq(i), tracker);
      } else if (fields_[i]->presence() == Presence::Required) {
        fail(tracker, link, invalid_length_message(i, array_text()));
      }
    }
    if (array.size() > fields_.size()) {
      fail(tracker, link, invalid_length_message(array.size(), "fewer elements in array"));
    }
    return out;
  }

  // The struct writer: each field by its rule; the object keeps its keys in byte order.
  Json write(const T& value) const {
    Json out = Json::object();
    for (const auto& field : fields_) field->write(value, out);
    return out;
  }

  bool equal(const T& a, const T& b) const {
    for (const auto& field : fields_) {
      if (!field->equal(a, b)) return false;
    }
    return true;
  }

 private:
  std::vector<std::unique_ptr<FieldBase<T>>> fields_;
};

template <class T>
concept SpecStruct = requires { spec_type_of(TypeTag<T>{}); };

template <SpecStruct T>
const StructType<T>& spec_type() {
  return spec_type_of(TypeTag<T>{});
}

template <SpecStruct T>
struct ValueIo<T> {
  static T read(Json& v, const PathLink& l, PathTracker& t) { return spec_type<T>().read(v, l, t); }
  static Json write(const T& value) { return spec_type<T>().write(value); }
  static bool equal(const T& a, const T& b) { return spec_type<T>().equal(a, b); }
};

// A struct's descriptor is declared in its header and defined in one source file: building
// a descriptor instantiates the readers and writers of every member type, which only the
// defining file should pay for. A type private to one file may be declared and defined at
// once with HV_SPEC_STRUCT.
#define HV_SPEC_STRUCT_DECL(T) \
  const ::hv::spec::StructType<T>& spec_type_of(::hv::spec::TypeTag<T>)
#define HV_SPEC_STRUCT_DEF_NAMED(T, NAME, ...)                                    \
  const ::hv::spec::StructType<T>& spec_type_of(::hv::spec::TypeTag<T>) {         \
    using namespace ::hv::spec::fields;                                           \
    static const ::hv::spec::StructType<T> type(NAME __VA_OPT__(, ) __VA_ARGS__); \
    return type;                                                                  \
  }
#define HV_SPEC_STRUCT_DEF(T, ...) HV_SPEC_STRUCT_DEF_NAMED(T, #T, __VA_ARGS__)
#define HV_SPEC_STRUCT_NAMED(T, NAME, ...) inline HV_SPEC_STRUCT_DEF_NAMED(T, NAME, __VA_ARGS__)
#define HV_SPEC_STRUCT(T, ...) HV_SPEC_STRUCT_NAMED(T, #T, __VA_ARGS__)

// ---- Steps and entries

// A copy of `value` for a read: levels below the nesting limit are left out (as null), since
// a read fails before it reaches them; so even a very deep value is copied without deep
// recursion.
Json copy_for_reading(const Json& value);

template <class M>
M tracked_seed(Json& value, const PathLink& link, PathTracker& tracker) {
  check_nesting(tracker, link);
  try {
    return ValueIo<M>::read(value, link, tracker);
  } catch (const ReadError&) {
    record_error_path(tracker, link);
    throw;
  } catch (const Error& e) {
    // A value form that failed through another error type still fails the read here.
    record_error_path(tracker, link);
    throw ReadError(e.full());
  }
}

// The from-value entry of a type, for readers that hold a link and a tracker already.
template <class T>
T deserialize_from_value(Json& value, const PathLink& link, PathTracker& tracker) {
  return ValueIo<T>::read(value, link, tracker);
}

// A tracked read of a whole value: a fresh tracker at the root. Throws PathError with the
// first recorded path (empty when none) and the reading message.
template <class T>
T deserialize_tracked(Json value) {
  PathTracker tracker;
  const PathLink root = PathLink::root();
  try {
    return tracked_seed<T>(value, root, tracker);
  } catch (const ReadError& e) {
    throw PathError(tracker.take(), e.message());
  }
}

// The typed reader: reads a copy of `value`; a failure is a PathError whose message is the
// rendered "{path}: {message}" (the message alone at the root).
template <class T>
T read_typed(const Json& value) {
  return deserialize_tracked<T>(copy_for_reading(value));
}

}  // namespace hv::spec
