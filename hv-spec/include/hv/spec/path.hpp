// Where a spec reading failed: the chain of links a reader holds while it descends, the
// path recorded from it at the first failure, its text form, and the reading errors.
//
// A reader gets the JSON value, the link of that value and the read's PathTracker. It
// builds a child link for every nested value it reads, and when it fails it records the
// path of the failing value before throwing a ReadError. Only the first recording counts,
// and the innermost reader records first, so the kept path is that of the innermost value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/json.hpp"

namespace hv::spec {

using Json = core::Json;

// How deep a read may go below the value it starts at (counted in arrays, objects and
// enumeration contents). Deeper input fails with "recursion limit exceeded".
inline constexpr std::uint32_t kMaxNesting = 128;

// One step of a recorded path.
struct PathSegment {
  enum class Kind : std::uint8_t { Seq, Map, Enum, Unknown };
  Kind kind = Kind::Unknown;
  std::uint64_t index = 0;  // Seq
  std::string text;         // Map (a key or field name), Enum (a variant name)

  static PathSegment seq(std::uint64_t index) { return {Kind::Seq, index, {}}; }
  static PathSegment key(std::string text) { return {Kind::Map, 0, std::move(text)}; }
  static PathSegment variant(std::string text) { return {Kind::Enum, 0, std::move(text)}; }
  static PathSegment unknown() { return {Kind::Unknown, 0, {}}; }
  bool operator==(const PathSegment&) const = default;
};

// From the segment next to the root to the offending value; empty for the root itself.
using ErrorPath = std::vector<PathSegment>;

// One link of the chain from the root to the value being read. A link lives on the stack
// of the reader that builds it and points to its parent; its text refers to the key or
// variant name in the value tree being read, which outlives the link. Only recording a path
// copies the texts.
class PathLink {
 public:
  enum class Kind : std::uint8_t {
    Root,
    Seq,
    Map,
    Struct,
    Enum,
    Some,
    NewtypeStruct,
    NewtypeVariant,
    NonStringKey,
  };

  static PathLink root() { return PathLink(Kind::Root, nullptr, 0, {}, 0); }
  PathLink seq(std::uint64_t index) const { return child(Kind::Seq, index, {}); }
  PathLink map(std::string_view key) const { return child(Kind::Map, 0, key); }
  PathLink field(std::string_view name) const { return child(Kind::Struct, 0, name); }
  PathLink variant(std::string_view name) const { return child(Kind::Enum, 0, name); }
  PathLink non_string_key() const { return child(Kind::NonStringKey, 0, {}); }
  // The links that add no segment keep the depth.
  PathLink some() const { return PathLink(Kind::Some, this, 0, {}, depth_); }
  PathLink newtype_struct() const { return PathLink(Kind::NewtypeStruct, this, 0, {}, depth_); }
  PathLink newtype_variant() const { return PathLink(Kind::NewtypeVariant, this, 0, {}, depth_); }

  Kind kind() const { return kind_; }
  const PathLink* parent() const { return parent_; }
  std::uint64_t index() const { return index_; }
  std::string_view text() const { return text_; }
  // Number of segment-making links between the root and this one.
  std::uint32_t depth() const { return depth_; }

 private:
  PathLink(Kind kind, const PathLink* parent, std::uint64_t index, std::string_view text,
           std::uint32_t depth)
      : kind_(kind), parent_(parent), index_(index), text_(text), depth_(depth) {}
  PathLink child(Kind kind, std::uint64_t index, std::string_view text) const {
    return PathLink(kind, this, index, text, depth_ + 1);
  }

  Kind kind_;
  const PathLink* parent_;
  std::uint64_t index_;
  std::string_view text_;
  std::uint32_t depth_;
};

// One per tracked read: holds no path until the first recording, then keeps that one.
class PathTracker {
 public:
  bool has_path() const { return path_.has_value(); }
  const std::optional<ErrorPath>& path() const { return path_; }
  // The recorded path, or the empty path when nothing was recorded.
  ErrorPath take() { return path_ ? std::move(*path_) : ErrorPath{}; }

 private:
  friend void record_error_path(PathTracker& tracker, const PathLink& link);
  std::optional<ErrorPath> path_;
};

// Stores the path of `link` unless the tracker holds one already.
void record_error_path(PathTracker& tracker, const PathLink& link);

// One segment: an index as "[n]", a key or variant unchanged, an unknown key as "?".
void format_path_segment(const PathSegment& segment, std::string& out);
// "." for the empty path; else the segments with "." before every key, variant or unknown
// segment but the first (browser.cookies[2].name, [0].name, m[1][0]).
std::string format_error_path(const ErrorPath& path);
// The caller's form of a failure: "{path}: {message}", or the message alone when the path
// text is ".".
std::string render_path_error(const ErrorPath& path, std::string_view message);

// A reading failure: one message text, no path (the tracker holds the path).
class ReadError : public Error {
 public:
  explicit ReadError(std::string message) : Error(std::move(message)) {}
  HV_ERROR_TYPE(ReadError)
};

// The failure of a tracked read entry: the recorded path and the reading message. Its own
// message is the rendered form (render_path_error).
class PathError : public Error {
 public:
  PathError(ErrorPath path, std::string error)
      : Error(render_path_error(path, error)), path_(std::move(path)), error_(std::move(error)) {}
  const ErrorPath& path() const { return path_; }
  // The reading message without the path.
  const std::string& error() const { return error_; }
  HV_ERROR_TYPE(PathError)

 private:
  ErrorPath path_;
  std::string error_;
};

// ---- Messages of spec reading

// The unexpected-value text: "null", "boolean `true`", "integer `-5`", "floating point `2.0`",
// "string \"x\"" (quoted form), "sequence", "map".
std::string describe_unexpected(const Json& value);
// "`a`"; "`a` or `b`"; "one of `a`, `b`, `c`". Empty for no names.
std::string expected_list(const std::vector<std::string_view>& names);

std::string invalid_type_message(std::string_view unexpected, std::string_view expected);
std::string invalid_value_message(std::string_view unexpected, std::string_view expected);
std::string invalid_length_message(std::uint64_t length, std::string_view expected);
// "unknown field `{}`, expected {}", or "unknown field `{}`, there are no fields".
std::string unknown_field_message(std::string_view key, const std::vector<std::string_view>& keys);
// "unknown variant `{}`, expected {}", or "unknown variant `{}`, there are no variants".
std::string unknown_variant_message(std::string_view text,
                                    const std::vector<std::string_view>& variants);
std::string missing_field_message(std::string_view key);

// Record the path of `link`, then throw ReadError(message).
[[noreturn]] void fail(PathTracker& tracker, const PathLink& link, std::string message);
// "invalid type: {describe_unexpected(value)}, expected {expected}" at `link`.
[[noreturn]] void fail_type(PathTracker& tracker, const PathLink& link, const Json& value,
                            std::string_view expected);
// Fails with "recursion limit exceeded" when `link` lies deeper than kMaxNesting.
void check_nesting(PathTracker& tracker, const PathLink& link);

}  // namespace hv::spec
