/*
 * Records where in a document a read failed and builds the error texts for it. While reading,
 * links point from each value to its parent; on failure the chain is copied into a path of
 * segments, which can later be printed in front of the message. The tracker holds the path because
 * the exception is built from the message alone, so whoever wants the location must keep the
 * tracker.
 */
#include "hv/spec/path.hpp"

#include <algorithm>

#include "hv/core/text.hpp"

namespace hv::spec {

void record_error_path(PathTracker& tracker, const PathLink& link) {
  // The first recorded path wins, so an outer reader that reports while the error passes through
  // cannot replace the more exact inner one.
  if (tracker.path_) return;
  ErrorPath path;
  // The links lead from the failing value up to the root, so segments are gathered backwards and
  // reversed at the end. Names are copied into strings, so the path can outlive the links.
  for (const PathLink* at = &link; at != nullptr && at->kind() != PathLink::Kind::Root;
       at = at->parent()) {
    switch (at->kind()) {
      case PathLink::Kind::Seq:
        path.push_back(PathSegment::seq(at->index()));
        break;
      case PathLink::Kind::Map:
      case PathLink::Kind::Struct:
        path.push_back(PathSegment::key(std::string(at->text())));
        break;
      case PathLink::Kind::Enum:
        path.push_back(PathSegment::variant(std::string(at->text())));
        break;
      case PathLink::Kind::NonStringKey:
        path.push_back(PathSegment::unknown());
        break;
      // These wrappers have no place of their own in the document, so they add no segment.
      case PathLink::Kind::Some:
      case PathLink::Kind::NewtypeStruct:
      case PathLink::Kind::NewtypeVariant:
      case PathLink::Kind::Root:
        break;
    }
  }
  std::reverse(path.begin(), path.end());
  tracker.path_ = std::move(path);
}

void format_path_segment(const PathSegment& segment, std::string& out) {
  switch (segment.kind) {
    case PathSegment::Kind::Seq:
      out += '[';
      out += std::to_string(segment.index);
      out += ']';
      break;
    case PathSegment::Kind::Map:
    case PathSegment::Kind::Enum:
      out += segment.text;
      break;
    case PathSegment::Kind::Unknown:
      out += '?';
      break;
  }
}

std::string format_error_path(const ErrorPath& path) {
  // A lone dot stands for the document root; render_path_error looks for it.
  if (path.empty()) return ".";
  std::string out;
  bool first = true;
  for (const PathSegment& segment : path) {
    // A dot goes before a name but not before an index or at the start: key "steps", index 2, key
    // "run" gives "steps[2].run".
    if (!first && segment.kind != PathSegment::Kind::Seq) out += '.';
    format_path_segment(segment, out);
    first = false;
  }
  return out;
}

std::string render_path_error(const ErrorPath& path, std::string_view message) {
  std::string text = format_error_path(path);
  // An error at the root shows the message alone, with no location prefix.
  if (text == ".") return std::string(message);
  text += ": ";
  text += message;
  return text;
}

// Scalars are shown with their value, while arrays and objects are named by kind only, which keeps
// the message short for large values.
std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + core::number_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + core::quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "discarded value";
}

// The wording depends on the count: "`a`", then "`a` or `b`", and from three names on "one of `a`,
// `b`, `c`". No names give an empty string, so the callers below handle that case themselves.
std::string expected_list(const std::vector<std::string_view>& names) {
  std::string out;
  if (names.empty()) return out;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) {
    return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  }
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string invalid_type_message(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_value_message(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_length_message(std::uint64_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_field_message(std::string_view key, const std::vector<std::string_view>& keys) {
  std::string out = "unknown field `" + std::string(key) + "`, ";
  if (keys.empty()) return out + "there are no fields";
  return out + "expected " + expected_list(keys);
}

std::string unknown_variant_message(std::string_view text,
                                    const std::vector<std::string_view>& variants) {
  std::string out = "unknown variant `" + std::string(text) + "`, ";
  if (variants.empty()) return out + "there are no variants";
  return out + "expected " + expected_list(variants);
}

std::string missing_field_message(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

void fail(PathTracker& tracker, const PathLink& link, std::string message) {
  // The path must be stored before the throw, because ReadError is given only the message. This
  // function never returns normally.
  record_error_path(tracker, link);
  throw ReadError(std::move(message));
}

void fail_type(PathTracker& tracker, const PathLink& link, const Json& value,
               std::string_view expected) {
  fail(tracker, link, invalid_type_message(describe_unexpected(value), expected));
}

void check_nesting(PathTracker& tracker, const PathLink& link) {
  // A depth equal to kMaxNesting still passes; one more fails. The error is an ordinary read
  // failure with a path, raised before recursion can exhaust the stack.
  if (link.depth() > kMaxNesting) fail(tracker, link, "recursion limit exceeded");
}

}  // namespace hv::spec
