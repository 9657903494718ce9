#include "hv/spec/toml_prescan.hpp"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hv::spec {

namespace {

// The scan understands just enough TOML to follow keys, headers, strings, arrays and inline
// tables. Where it meets something it does not understand it stops and leaves the text to
// the reader, which reports the syntax error. Strings need no scan: a size limit on the
// text already bounds what the reader stores.

// The keys defined so far, for the exact count: a table's keys by name, and the tables of an
// array of tables in order.
struct KeyNode {
  std::map<std::string, std::unique_ptr<KeyNode>, std::less<>> children;
  std::vector<std::unique_ptr<KeyNode>> elements;  // set for an array of tables
  bool array_of_tables = false;
};

class PreScanner {
 public:
  // `exact`: count distinct keys and follow arrays of tables exactly (costs a tree of the
  // keys); otherwise count every key segment met, an upper bound of both figures.
  PreScanner(std::string_view text, bool exact, std::size_t max_depth, std::size_t max_keys)
      : text_(text), exact_(exact), max_depth_(max_depth), max_keys_(max_keys) {}

  TomlScanVerdict run() {
    current_depth_ = 0;
    current_ = &root_;
    while (verdict_ == TomlScanVerdict::Fine) {
      skip_blank_and_comments(true);
      if (pos_ >= text_.size()) break;
      if (text_[pos_] == '[') {
        header();
      } else {
        key_value(current_depth_, current_);
        if (verdict_ != TomlScanVerdict::Fine) break;
        skip_blank_and_comments(false);
        if (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') stop();
      }
    }
    return verdict_;
  }

 private:
  void stop() {
    if (verdict_ == TomlScanVerdict::Fine) verdict_ = TomlScanVerdict::Stopped;
  }
  void note_depth(std::size_t depth) {
    if (depth > max_depth_ && verdict_ == TomlScanVerdict::Fine) verdict_ = TomlScanVerdict::TooDeep;
  }
  void note_key() {
    if (++keys_ > max_keys_ && verdict_ == TomlScanVerdict::Fine) {
      verdict_ = TomlScanVerdict::TooManyKeys;
    }
  }
  bool fine() const { return verdict_ == TomlScanVerdict::Fine; }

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
      if (!single_line_string(c)) return false;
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

  // A value at `depth`; arrays and inline tables recurse, at most max_depth_ deep.
  void value(std::size_t depth) {
    note_depth(depth);
    if (!fine()) return;
    if (pos_ >= text_.size()) return stop();
    const char c = text_[pos_];
    if (c == '"' || c == '\'') {
      if (text_.substr(pos_, 3) == (c == '"' ? "\"\"\"" : "'''")) {
        if (!multi_line_string(c)) stop();
      } else if (!single_line_string(c)) {
        stop();
      }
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
    elements(']', [&] { value(depth + 1); });
  }

  void inline_table(std::size_t depth) {
    std::unique_ptr<KeyNode> scope = exact_ ? std::make_unique<KeyNode>() : nullptr;
    elements('}', [&] { key_value(depth, scope.get()); });
  }

  // The elements after the opening bracket at pos_, separated by commas, up to `close`.
  template <class Element>
  void elements(char close, Element&& element) {
    ++pos_;
    while (fine()) {
      skip_blank_and_comments(true);
      if (pos_ >= text_.size()) return stop();
      if (text_[pos_] == close) {
        ++pos_;
        return;
      }
      element();
      if (!fine()) return;
      skip_blank_and_comments(true);
      if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
      else if (pos_ >= text_.size() || text_[pos_] != close) return stop();
    }
  }

  // A basic or literal string on one line, the opening quote at pos_. Leaves pos_ after the
  // closing quote.
  bool single_line_string(char quote) {
    const char* p = text_.data() + pos_ + 1;
    const char* const end = text_.data() + text_.size();
    bool closed = false;
    while (p < end) {
      const char c = *p++;
      if (c == quote) {
        closed = true;
        break;
      }
      if (c == '\n') break;
      if (quote == '"' && c == '\\') ++p;
    }
    pos_ = static_cast<std::size_t>(std::min(p, end) - text_.data());
    return closed;
  }

  bool multi_line_string(char quote) {
    const char* p = text_.data() + pos_ + 3;
    const char* const end = text_.data() + text_.size();
    bool closed = false;
    while (p < end) {
      const char c = *p;
      if (quote == '"' && c == '\\') {
        p += 2;
        continue;
      }
      if (c == quote && end - p >= 3 && p[1] == quote && p[2] == quote) {
        p += 3;
        // Up to two further quotes belong to the content.
        for (int i = 0; i < 2 && p < end && *p == quote; ++i) ++p;
        closed = true;
        break;
      }
      ++p;
    }
    pos_ = static_cast<std::size_t>(std::min(p, end) - text_.data());
    return closed;
  }

  std::string_view text_;
  bool exact_;
  std::size_t max_depth_;
  std::size_t max_keys_;
  std::size_t pos_ = 0;
  std::size_t keys_ = 0;
  TomlScanVerdict verdict_ = TomlScanVerdict::Fine;
  KeyNode root_;
  KeyNode* current_ = nullptr;
  std::size_t current_depth_ = 0;
};

}  // namespace

TomlScanVerdict scan_toml_limits(std::string_view text, std::size_t max_depth,
                                 std::size_t max_keys) {
  TomlScanVerdict verdict = PreScanner(text, false, max_depth, max_keys).run();
  if (verdict == TomlScanVerdict::TooDeep || verdict == TomlScanVerdict::TooManyKeys) {
    // The cheap scan over-counts; only the exact one refuses.
    verdict = PreScanner(text, true, max_depth, max_keys).run();
  }
  return verdict;
}

}  // namespace hv::spec
