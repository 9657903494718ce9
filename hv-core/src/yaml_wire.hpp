// A JSON value as the YAML reader's library hands it over: a byte string both sides of the
// library boundary read and write the same way, each value a tag and its contents (numbers in
// the machine's own order, texts and counts as 64-bit lengths), so that no C++ object crosses
// between the two programs' runtimes and every value keeps its exact type.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "hv/core/json.hpp"
#include "hv/core/out_of_range_number.hpp"

namespace hv::core::yaml_wire {

// What the reader's function returns: the value read, a YamlError, another error (both with
// the message as the bytes), or memory ran out.
enum Status : int { kRead = 0, kYamlError = 1, kOtherError = 2, kNoMemory = 3 };

// Added to the schema the reader's function is given: each mapping records its key order.
inline constexpr int kYamlKeyOrderFlag = 0x100;

// The value or the error that the reader's `status` and `bytes` (with the place of a
// YamlError) stand for; a status the reader never gives is an hv::Error naming `reader`.
Json take_result(int status, std::string_view bytes, std::size_t line, std::size_t column,
                 const std::string& reader);

// kOutOfRange: a number no JSON value holds (out_of_range_number), with its text.
enum Tag : char { kNull, kFalse, kTrue, kInteger, kUnsigned, kFloat, kText, kArray, kObject, kOutOfRange };

template <class T>
void put_raw(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
inline void put_text(std::string& out, std::string_view text) {
  put_raw<std::uint64_t>(out, text.size());
  out.append(text);
}

inline void write(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: out.push_back(v.get<bool>() ? kTrue : kFalse); break;
    case Json::value_t::number_integer: out.push_back(kInteger); put_raw(out, v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out.push_back(kUnsigned); put_raw(out, v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out.push_back(kFloat); put_raw(out, v.get<double>()); break;
    case Json::value_t::string: out.push_back(kText); put_text(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array:
      out.push_back(kArray);
      put_raw<std::uint64_t>(out, v.size());
      for (const Json& item : v) write(out, item);
      break;
    case Json::value_t::object:
      out.push_back(kObject);
      put_raw<std::uint64_t>(out, v.size());
      for (const auto& [key, item] : v.items()) {
        put_text(out, key);
        write(out, item);
      }
      break;
    case Json::value_t::binary:
      if (const std::optional<std::string> number = out_of_range_number_text(v)) {
        out.push_back(kOutOfRange);
        put_text(out, *number);
        break;
      }
      out.push_back(kNull);
      break;
    default: out.push_back(kNull); break;
  }
}

// Reads what write() wrote; false for bytes it did not write.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool read(Json& out, std::size_t depth = 0) {
    char tag = 0;
    if (depth > 1024 || !raw(tag)) return false;
    switch (tag) {
      case kNull: out = nullptr; return true;
      case kFalse: out = false; return true;
      case kTrue: out = true; return true;
      case kInteger: return number<std::int64_t>(out);
      case kUnsigned: return number<std::uint64_t>(out);
      case kFloat: return number<double>(out);
      case kText: {
        std::string text;
        if (!read_text(text)) return false;
        out = std::move(text);
        return true;
      }
      case kOutOfRange: {
        std::string text;
        if (!read_text(text)) return false;
        out = out_of_range_number(text);
        return true;
      }
      case kArray: {
        std::uint64_t n = 0;
        if (!raw(n) || n > bytes_.size() - at_) return false;
        out = Json::array();
        for (std::uint64_t i = 0; i < n; ++i) {
          Json item;
          if (!read(item, depth + 1)) return false;
          out.push_back(std::move(item));
        }
        return true;
      }
      case kObject: {
        std::uint64_t n = 0;
        if (!raw(n) || n > bytes_.size() - at_) return false;
        out = Json::object();
        for (std::uint64_t i = 0; i < n; ++i) {
          std::string key;
          Json item;
          if (!read_text(key) || !read(item, depth + 1)) return false;
          out[std::move(key)] = std::move(item);
        }
        return true;
      }
      default: return false;
    }
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  template <class T>
  bool raw(T& v) {
    if (bytes_.size() - at_ < sizeof v) return false;
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  template <class T>
  bool number(Json& out) {
    T v{};
    if (!raw(v)) return false;
    out = v;
    return true;
  }
  bool read_text(std::string& text) {
    std::uint64_t n = 0;
    if (!raw(n) || n > bytes_.size() - at_) return false;
    text.assign(bytes_.data() + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return true;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace hv::core::yaml_wire
