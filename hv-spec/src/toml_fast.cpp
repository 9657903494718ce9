#include "toml_fast.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hv/core/text.hpp"
#include "hv/core/toml_string.hpp"
#include "hv/spec/load.hpp"

namespace hv::spec::detail {

using core::Json;

namespace {

// Thrown to give the text up to the library; never leaves this file.
struct GiveUp {};
[[noreturn]] void give_up() { throw GiveUp{}; }

// How a table came to be, which decides what may still be added to it.
enum class TableKind : std::uint8_t {
  Defined,   // by a header, or the top
  Implied,   // as the parent of a header's table, not (yet) defined itself
  Dotted,    // by a dotted key
  Inline,    // by an inline table: closed once written
  Element,   // an element of an array of tables
};

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Json run() {
    Json root = Json::object();
    root_ = table_ = &root.get_ref<Json::object_t&>();
    kinds_.emplace(table_, TableKind::Defined);
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte order mark
    for (;;) {
      skip_blanks();
      if (at_end()) break;
      const char c = s_[pos_];
      if (c == '\n' || c == '\r' || c == '#') {
        line_end();
      } else if (c == '[') {
        header();
      } else {
        key_value(*table_, table_depth_, TableKind::Dotted);
        line_end();
      }
    }
    return root;
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  void skip_blanks() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }

  // A comment from its '#' to the end of its line: tabs, printable ASCII and characters beyond
  // ASCII that are not controls (anything else is left to the library).
  void comment() {
    ++pos_;
    while (!at_end()) {
      const auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '\n' || b == '\r') return;
      if (b < 0x80) {
        if ((b < 0x20 && b != '\t') || b == 0x7F) give_up();
        ++pos_;
        continue;
      }
      const core::Utf8Char ch = core::decode_utf8(s_, pos_);
      if (!ch.valid || ch.code <= 0x9F) give_up();
      pos_ += ch.length;
    }
  }

  // The rest of a line: blanks, a comment, then a line feed (CR LF) or the end.
  void line_end() {
    skip_blanks();
    if (!at_end() && s_[pos_] == '#') comment();
    if (at_end()) return;
    if (s_[pos_] == '\r' && peek(1) == '\n') {
      pos_ += 2;
    } else if (s_[pos_] == '\n') {
      ++pos_;
    } else {
      give_up();
    }
  }

  // Blanks, line ends and comments, as arrays allow between their values.
  void skip_blank_lines() {
    for (;;) {
      skip_blanks();
      if (at_end()) return;
      const char c = s_[pos_];
      if (c == '#') {
        comment();
      } else if (c == '\n') {
        ++pos_;
      } else if (c == '\r' && peek(1) == '\n') {
        pos_ += 2;
      } else {
        return;
      }
    }
  }

  // ---- Keys

  // A dotted key's segments.
  void key(std::vector<std::string>& segments) {
    segments.clear();
    for (;;) {
      skip_blanks();
      std::string& segment = segments.emplace_back();
      const char c = peek();
      if (c == '"' || c == '\'') {
        key_string(segment);
      } else {
        const std::size_t start = pos_;
        while (!at_end() && is_bare_key_char(s_[pos_])) ++pos_;
        if (pos_ == start) give_up();
        segment.assign(s_.substr(start, pos_ - start));
      }
      skip_blanks();
      if (peek() != '.') return;
      ++pos_;
    }
  }

  // ---- Tables

  void count_key() {
    if (++keys_ > kSpecMaxKeys) give_up();
  }
  static void check_depth(std::size_t depth) {
    if (depth > kSpecMaxDepth) give_up();
  }

  TableKind kind_of(const Json::object_t* table) const {
    const auto it = kinds_.find(table);
    return it == kinds_.end() ? TableKind::Inline : it->second;
  }

  // One step down a key path: the table `name` in `at`, one level deeper. A table not there yet
  // is made, of kind `made`, and becomes `at` (none is returned); otherwise the value found is
  // returned for the caller to judge.
  Json* step(Json::object_t*& at, std::string& name, std::size_t& depth, TableKind made) {
    ++depth;
    check_depth(depth);
    auto it = at->find(name);
    if (it != at->end()) return &it->second;
    count_key();
    it = at->emplace(std::move(name), Json::object()).first;
    at = &it->second.get_ref<Json::object_t&>();
    kinds_.emplace(at, made);
    return nullptr;
  }

  // `key = value` into `table` (whose own depth is `depth`); the tables a dotted key opens on
  // its way are of kind `opened`.
  void key_value(Json::object_t& table, std::size_t depth, TableKind opened) {
    key(segments_);
    if (peek() != '=') give_up();
    ++pos_;
    skip_blanks();
    Json::object_t* into = &table;
    for (std::size_t i = 0; i + 1 < segments_.size(); ++i) {
      Json* found = step(into, segments_[i], depth, opened);
      if (found == nullptr) continue;
      // Only a table opened by dotted keys takes more of them.
      if (!found->is_object()) give_up();
      into = &found->get_ref<Json::object_t&>();
      if (kind_of(into) != TableKind::Dotted) give_up();
    }
    std::string& last = segments_.back();
    if (into->contains(last)) give_up();
    count_key();
    std::string name = std::move(last);
    Json v = value(depth + 1);
    into->emplace(std::move(name), std::move(v));
  }

  // "[a.b]" or "[[a.b]]" and the rest of its line.
  void header() {
    const bool array = peek(1) == '[';
    pos_ += array ? 2 : 1;
    std::vector<std::string> path;
    key(path);
    if (peek() != ']' || (array && peek(1) != ']')) give_up();
    pos_ += array ? 2 : 1;
    line_end();

    Json::object_t* at = root_;
    std::size_t depth = 0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      Json* found = step(at, path[i], depth, TableKind::Implied);
      if (found == nullptr) continue;
      if (found->is_array() && table_arrays_.contains(&found->get_ref<Json::array_t&>())) {
        // The last element of an array of tables.
        ++depth;
        check_depth(depth);
        at = &found->get_ref<Json::array_t&>().back().get_ref<Json::object_t&>();
        continue;
      }
      if (!found->is_object()) give_up();
      at = &found->get_ref<Json::object_t&>();
      if (kind_of(at) == TableKind::Inline) give_up();
    }
    ++depth;
    check_depth(depth);
    std::string& name = path.back();
    auto it = at->find(name);
    if (array) {
      if (it == at->end()) {
        count_key();
        it = at->emplace(std::move(name), Json::array()).first;
        table_arrays_.insert(&it->second.get_ref<Json::array_t&>());
      } else if (!it->second.is_array() || !table_arrays_.contains(&it->second.get_ref<Json::array_t&>())) {
        give_up();
      }
      ++depth;
      check_depth(depth);
      Json::array_t& elements = it->second.get_ref<Json::array_t&>();
      elements.push_back(Json::object());
      table_ = &elements.back().get_ref<Json::object_t&>();
      kinds_.emplace(table_, TableKind::Element);
    } else {
      if (it == at->end()) {
        count_key();
        it = at->emplace(std::move(name), Json::object()).first;
        table_ = &it->second.get_ref<Json::object_t&>();
        kinds_.emplace(table_, TableKind::Defined);
      } else {
        // Only a table implied by an earlier header may be defined now.
        if (!it->second.is_object()) give_up();
        table_ = &it->second.get_ref<Json::object_t&>();
        auto kind = kinds_.find(table_);
        if (kind == kinds_.end() || kind->second != TableKind::Implied) give_up();
        kind->second = TableKind::Defined;
      }
    }
    table_depth_ = depth;
  }

  // ---- Values

  Json value(std::size_t depth) {
    check_depth(depth);
    const char c = peek();
    if (c == '"' || c == '\'') {
      std::string text;
      string(text);
      if (text.size() > kSpecMaxStringBytes) give_up();
      return Json(std::move(text));
    }
    if (c == '[') return array(depth);
    if (c == '{') return inline_table(depth);
    if (c == 't' || c == 'f') return boolean();
    if (is_digit(c) || c == '+' || c == '-') return number();
    give_up();
  }

  // Whether the character at the position ends a value.
  bool at_value_end() const {
    if (at_end()) return true;
    const char c = s_[pos_];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#' || c == ',' || c == ']' || c == '}';
  }

  Json boolean() {
    bool v = false;
    if (s_.substr(pos_).starts_with("true")) {
      v = true;
      pos_ += 4;
    } else if (s_.substr(pos_).starts_with("false")) {
      pos_ += 5;
    } else {
      give_up();
    }
    if (!at_value_end()) give_up();
    return Json(v);
  }

  // Digits (of the given radix) with single underscores between them, into `out`.
  void digits(std::string& out, int radix) {
    auto is_radix_digit = [radix](char c) {
      const int v = core::hex_digit_value(c);
      return v >= 0 && v < radix;
    };
    if (at_end() || !is_radix_digit(s_[pos_])) give_up();
    for (;;) {
      out.push_back(s_[pos_++]);
      if (at_end()) return;
      if (s_[pos_] == '_') {
        ++pos_;
        if (at_end() || !is_radix_digit(s_[pos_])) give_up();
        continue;
      }
      if (!is_radix_digit(s_[pos_])) return;
    }
  }

  // The library tells a number's kind from at most its first 126 characters and reads at most
  // 128 of them: longer numbers are left to it.
  static constexpr std::size_t kLibraryNumberChars = 126;

  Json number() {
    const std::size_t start = pos_;
    Json read = number_value();
    if (pos_ - start > kLibraryNumberChars) give_up();
    return read;
  }

  Json number_value() {
    std::string text;
    const char first = peek();
    if (first == '0' && (peek(1) == 'x' || peek(1) == 'o' || peek(1) == 'b')) {
      const int radix = peek(1) == 'x' ? 16 : peek(1) == 'o' ? 8 : 2;
      pos_ += 2;
      digits(text, radix);
      if (!at_value_end()) give_up();
      std::uint64_t v = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, radix);
      if (ec != std::errc() || end != text.data() + text.size() ||
          v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        give_up();
      return Json(v);
    }
    if (first == '+' || first == '-') {
      if (first == '-') text.push_back('-');
      ++pos_;
    }
    // No leading zero: "0" alone, then a fraction or an exponent at most.
    const std::size_t int_start = text.size();
    digits(text, 10);
    if (text[int_start] == '0' && text.size() - int_start > 1) give_up();
    bool is_float = false;
    if (peek() == '.') {
      ++pos_;
      text.push_back('.');
      digits(text, 10);
      is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      text.push_back('e');
      if (peek() == '+' || peek() == '-') text.push_back(s_[pos_++]);
      digits(text, 10);
      is_float = true;
    }
    if (!at_value_end()) give_up();
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (is_float) {
      double v = 0;
      const auto [stop, ec] = std::from_chars(begin, end, v);
      if (ec != std::errc() || stop != end || !std::isfinite(v)) give_up();
      return Json(v);
    }
    std::int64_t v = 0;
    const auto [stop, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || stop != end) give_up();
    if (v >= 0) return Json(static_cast<std::uint64_t>(v));
    return Json(v);
  }

  // A string of any kind, its value into `out`.
  void string(std::string& out) {
    const core::TomlString read = core::read_toml_string(s_, pos_, &out);
    if (!read.ok) give_up();
    pos_ = read.end;
  }

  // A quoted key segment: a string on one line.
  void key_string(std::string& out) {
    const core::TomlString read = core::read_toml_string(s_, pos_, &out);
    if (!read.ok || read.multi_line) give_up();
    pos_ = read.end;
  }

  Json array(std::size_t depth) {
    ++pos_;
    Json out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    for (;;) {
      skip_blank_lines();
      if (peek() == ']') break;
      elements.push_back(value(depth + 1));
      skip_blank_lines();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') give_up();
      break;
    }
    ++pos_;
    return out;
  }

  // On one line, without a trailing comma.
  Json inline_table(std::size_t depth) {
    ++pos_;
    Json out = Json::object();
    auto& table = out.get_ref<Json::object_t&>();
    skip_blanks();
    if (peek() == '}') {
      ++pos_;
      return out;
    }
    // Its entries may add to the tables its own dotted keys open; nothing else may add to it.
    for (;;) {
      key_value(table, depth, TableKind::Dotted);
      skip_blanks();
      if (peek() == ',') {
        ++pos_;
        skip_blanks();
        if (peek() == '}') give_up();
        continue;
      }
      if (peek() != '}') give_up();
      ++pos_;
      return out;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  Json::object_t* root_ = nullptr;
  Json::object_t* table_ = nullptr;
  std::size_t table_depth_ = 0;
  std::size_t keys_ = 0;
  // The kind of every table but those of inline tables (which take nothing more).
  std::unordered_map<const Json::object_t*, TableKind> kinds_;
  std::unordered_set<const Json::array_t*> table_arrays_;
  std::vector<std::string> segments_;
};

}  // namespace

std::optional<Json> read_plain_toml(std::string_view text) {
  try {
    return Reader(text).run();
  } catch (const GiveUp&) {
    return std::nullopt;
  }
}

}  // namespace hv::spec::detail
