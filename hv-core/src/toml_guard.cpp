#include "hv/core/toml_guard.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "hv/core/text.hpp"
#include "hv/core/toml_string.hpp"

namespace hv::core {

namespace {

// The scan understands just enough TOML to follow keys, headers, strings, arrays and inline
// tables. Where it meets something it does not understand it stops and leaves the text to
// the reader, which reports the syntax error.

// The keys defined so far, for the exact count: a table's keys by name, and the tables of an
// array of tables in order.
struct KeyNode {
  std::map<std::string, std::unique_ptr<KeyNode>, std::less<>> children;
  std::vector<std::unique_ptr<KeyNode>> elements;  // set for an array of tables
  bool array_of_tables = false;
};

enum class ScanVerdict { Fine, TooDeep, TooManyKeys, Stopped };

class PreScanner {
 public:
  // `exact`: count distinct keys and follow arrays of tables exactly (costs a tree of the
  // keys); otherwise count every key segment met, an upper bound of both figures.
  PreScanner(std::string_view text, bool exact, std::size_t max_depth, std::size_t max_keys)
      : text_(text), exact_(exact), max_depth_(max_depth), max_keys_(max_keys) {}

  ScanVerdict run() {
    current_depth_ = 0;
    current_ = &root_;
    while (verdict_ == ScanVerdict::Fine) {
      skip_blank_and_comments(true);
      if (pos_ >= text_.size()) break;
      if (text_[pos_] == '[') {
        header();
      } else {
        key_value(current_depth_, current_);
        if (verdict_ != ScanVerdict::Fine) break;
        skip_blank_and_comments(false);
        if (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') stop();
      }
    }
    return verdict_;
  }

 private:
  void stop() {
    if (verdict_ == ScanVerdict::Fine) verdict_ = ScanVerdict::Stopped;
  }
  void note_depth(std::size_t depth) {
    if (depth > max_depth_ && verdict_ == ScanVerdict::Fine) verdict_ = ScanVerdict::TooDeep;
  }
  void note_key() {
    if (++keys_ > max_keys_ && verdict_ == ScanVerdict::Fine) {
      verdict_ = ScanVerdict::TooManyKeys;
    }
  }
  bool fine() const { return verdict_ == ScanVerdict::Fine; }

  // Spaces and tabs; with `lines`, line ends and comments too. Without `lines`, a comment
  // up to (not including) its line end. (The hot loops work on local pointers: the text's
  // bytes could alias the scanner's own members.)
  void skip_blank_and_comments(bool lines) {
    const char* p = text_.data() + pos_;
    const char* const end = text_.data() + text_.size();
    while (p < end) {
      const char c = *p;
      if (c == ' ' || c == '\t' || (lines && (c == '\n' || c == '\r'))) {
        ++p;
      } else if (c == '#') {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        p = lf ? static_cast<const char*>(lf) : end;
      } else {
        break;
      }
    }
    pos_ = static_cast<std::size_t>(p - text_.data());
  }

  // ASCII letters, digits, '_' and '-', and every non-ASCII byte (the reader may accept
  // Unicode bare keys).
  static bool bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
  }

  // One key segment; its text only in exact mode (escapes are kept as written: two
  // spellings of one key count twice, which only raises the count of a text that the
  // reader refuses anyway for the duplicate).
  bool key_segment(std::string& out) {
    out.clear();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '"' || c == '\'') {
      const std::size_t start = pos_ + 1;
      const TomlString key = read_toml_string(text_, pos_);
      if (!key.ok || key.multi_line) return false;  // keys are one-line
      pos_ = key.end;
      if (exact_) out.assign(text_.substr(start, pos_ - 1 - start));
      return true;
    }
    const std::size_t start = pos_;
    const char* p = text_.data() + pos_;
    const char* const end = text_.data() + text_.size();
    while (p < end && bare_key_char(*p)) ++p;
    pos_ = static_cast<std::size_t>(p - text_.data());
    if (pos_ == start) return false;
    if (exact_) out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  // A dotted key; calls `segment` with each part. False when no key could be read.
  template <class F>
  bool dotted_key(F&& segment) {
    std::string part;
    while (true) {
      skip_blank_and_comments(false);
      if (!key_segment(part)) return false;
      segment(part);
      if (!fine()) return true;
      skip_blank_and_comments(false);
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      return true;
    }
  }

  // The child table `name` of `node` (exact mode), created when new; the last table of an
  // array of tables stands for the array.
  KeyNode* child(KeyNode* node, const std::string& name, bool& created) {
    auto it = node->children.find(name);
    created = it == node->children.end();
    if (created) it = node->children.emplace(name, std::make_unique<KeyNode>()).first;
    KeyNode* next = it->second.get();
    if (next->array_of_tables && !next->elements.empty()) next = next->elements.back().get();
    return next;
  }

  void header() {
    ++pos_;
    const bool array = pos_ < text_.size() && text_[pos_] == '[';
    if (array) ++pos_;
    std::size_t depth = 0;
    KeyNode* node = &root_;
    KeyNode* last_parent = nullptr;
    std::string last_name;
    const bool ok = dotted_key([&](const std::string& part) {
      if (exact_) {
        last_parent = node;
        last_name = part;
        bool created = false;
        const bool was_array = node->children.contains(part) &&
                               node->children.find(part)->second->array_of_tables;
        node = child(node, part, created);
        if (created) note_key();
        depth += was_array ? 2 : 1;
      } else {
        note_key();
        depth += 2;  // each part may be an array of tables
      }
      note_depth(depth);
    });
    if (!ok) return stop();
    if (!fine()) return;
    if (pos_ >= text_.size() || text_[pos_] != ']') return stop();
    ++pos_;
    if (array) {
      if (pos_ >= text_.size() || text_[pos_] != ']') return stop();
      ++pos_;
      if (exact_) {
        KeyNode* array_node = last_parent->children.find(last_name)->second.get();
        if (!array_node->array_of_tables) {
          // The header that opened it counted as a plain table: one level more.
          array_node->array_of_tables = true;
          depth += 1;
        }
        array_node->elements.push_back(std::make_unique<KeyNode>());
        node = array_node->elements.back().get();
      } else {
        depth += 1;
      }
      note_depth(depth);
    }
    current_ = node;
    current_depth_ = depth;
  }

  // key = value, in a table at `depth` (whose key tree is `table` in exact mode).
  void key_value(std::size_t depth, KeyNode* table) {
    std::size_t value_depth = depth;
    KeyNode* node = table;
    const bool ok = dotted_key([&](const std::string& part) {
      ++value_depth;
      note_depth(value_depth);
      if (exact_) {
        bool created = false;
        node = child(node, part, created);
        if (created) note_key();
      } else {
        note_key();
      }
    });
    if (!ok) return stop();
    if (!fine()) return;
    if (pos_ >= text_.size() || text_[pos_] != '=') return stop();
    ++pos_;
    skip_blank_and_comments(false);
    value(value_depth);
  }

  // A value at `depth`; arrays and inline tables recurse, at most max_depth_ + 1 deep.
  void value(std::size_t depth) {
    note_depth(depth);
    if (!fine()) return;
    if (pos_ >= text_.size()) return stop();
    const char c = text_[pos_];
    if (c == '"' || c == '\'') {
      if (!string()) stop();
      return;
    }
    if (c == '[') return array(depth);
    if (c == '{') return inline_table(depth);
    // A scalar: up to the next delimiter (date-times may hold one space).
    const char* const begin = text_.data() + pos_;
    const char* const end = text_.data() + text_.size();
    const char* p = begin;
    while (p < end) {
      const char d = *p;
      if (d == ',' || d == ']' || d == '}' || d == '\n' || d == '\r' || d == '#' || d == '\t') {
        break;
      }
      if (d == ' ' && !(p + 1 < end && p[1] >= '0' && p[1] <= '9' && p - begin == 10)) break;
      ++p;
    }
    pos_ = static_cast<std::size_t>(p - text_.data());
    if (p == begin) stop();
  }

  void array(std::size_t depth) {
    ++pos_;
    while (fine()) {
      skip_blank_and_comments(true);
      if (pos_ >= text_.size()) return stop();
      if (text_[pos_] == ']') {
        ++pos_;
        return;
      }
      value(depth + 1);
      if (!fine()) return;
      skip_blank_and_comments(true);
      if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
      else if (pos_ >= text_.size() || text_[pos_] != ']') return stop();
    }
  }

  void inline_table(std::size_t depth) {
    ++pos_;
    std::unique_ptr<KeyNode> scope = exact_ ? std::make_unique<KeyNode>() : nullptr;
    while (fine()) {
      skip_blank_and_comments(true);
      if (pos_ >= text_.size()) return stop();
      if (text_[pos_] == '}') {
        ++pos_;
        return;
      }
      key_value(depth, scope.get());
      if (!fine()) return;
      skip_blank_and_comments(true);
      if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
      else if (pos_ >= text_.size() || text_[pos_] != '}') return stop();
    }
  }

  // A string at pos_ (one of the four kinds); leaves pos_ after it.
  bool string() {
    const TomlString s = read_toml_string(text_, pos_);
    pos_ = s.end;
    return s.ok;
  }

  std::string_view text_;
  bool exact_;
  std::size_t max_depth_;
  std::size_t max_keys_;
  std::size_t pos_ = 0;
  std::size_t keys_ = 0;
  ScanVerdict verdict_ = ScanVerdict::Fine;
  KeyNode root_;
  KeyNode* current_ = nullptr;
  std::size_t current_depth_ = 0;
};

}  // namespace

TomlScan scan_toml_limits(std::string_view text, std::size_t max_depth, std::size_t max_keys) {
  ScanVerdict verdict = PreScanner(text, false, max_depth, max_keys).run();
  if (verdict == ScanVerdict::TooDeep || verdict == ScanVerdict::TooManyKeys) {
    // The cheap scan over-counts; only the exact one refuses.
    verdict = PreScanner(text, true, max_depth, max_keys).run();
  }
  if (verdict == ScanVerdict::TooDeep) return TomlScan::TooDeep;
  if (verdict == ScanVerdict::TooManyKeys) return TomlScan::TooManyKeys;
  return TomlScan::Fine;
}


bool toml_reader_takes_for_blank(char32_t c) {
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F ||
         c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

std::vector<std::size_t> check_toml_characters(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  if (text.starts_with("\xEF\xBB\xBF")) p += 3;
  std::uint32_t line = 1;
  const char* line_start = begin;
  std::vector<std::size_t> resumed;
  while (p < end) {
    const char c = *p;
    if (c == '\n') {
      ++line;
      line_start = ++p;
    } else if (c == '#') {
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      p = lf ? static_cast<const char*>(lf) : end;
    } else if (c == '"' || c == '\'') {
      const TomlString string = read_toml_string(text, static_cast<std::size_t>(p - begin), nullptr, &resumed);
      // The reader refuses a broken string itself, and reads nothing after it.
      if (!string.ok) break;
      for (const char* const after = begin + string.end; p < after; ++p) {
        if (*p == '\n') {
          ++line;
          line_start = p + 1;
        }
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const Utf8Char ch = decode_utf8(text, static_cast<std::size_t>(p - begin));
      if (!ch.valid) break;  // the reader refuses broken UTF-8 itself
      const auto offset = static_cast<std::size_t>(p - begin);
      const auto from = static_cast<std::size_t>(line_start - begin);
      throw TomlCharacterError("Error while parsing: unexpected character '" + std::string(text.substr(offset, ch.length)) +
                                   "' (bare keys are ASCII)",
                               line, static_cast<std::uint32_t>(char_count(text.substr(from, offset - from)) + 1));
    } else {
      ++p;
    }
  }
  // Of the characters that end the white space after a line-ending backslash, those the reader
  // would take for more of it.
  std::erase_if(resumed, [&](std::size_t at) {
    const Utf8Char ch = decode_utf8(text, at);
    return !ch.valid || !toml_reader_takes_for_blank(ch.code);
  });
  return resumed;
}

}  // namespace hv::core
