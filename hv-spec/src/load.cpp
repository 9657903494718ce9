#include "hv/spec/load.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include <toml++/toml.h>

#include "hv/core/diagnostic_builders.hpp"
#include "hv/core/kinds.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/canonical.hpp"
#include "hv/spec/load_toml.hpp"
#include "hv/spec/metadata.hpp"
#include "hv/spec/spec_body.hpp"
#include "hv/spec/validate/validator.hpp"

namespace hv::spec {

using core::Diagnostic;
using core::Json;

namespace {

// ---- Pre-scan
//
// The TOML reader builds its whole tree before the conversion can count keys or measure
// depth, and it frees deep trees recursively. A text that nests far deeper, or holds far
// more keys, than any document may is therefore refused by a scan of the text before the
// reader sees it. The scan refuses only what lies well beyond the limits (twice the depth,
// twice the keys): everything nearer the limits is read and then refused by the conversion,
// which reports the first offending value in key order. Strings need no scan: the raw size
// limit already bounds what the reader stores.
//
// The scan understands just enough TOML to follow keys, headers, strings, arrays and inline
// tables. Where it meets something it does not understand it stops and leaves the text to
// the reader, which reports the syntax error.

constexpr std::size_t kScanMaxDepth = 2 * kSpecMaxDepth;
constexpr std::size_t kScanMaxKeys = 2 * kSpecMaxKeys;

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
  PreScanner(std::string_view text, bool exact) : text_(text), exact_(exact) {}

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
    if (depth > kScanMaxDepth && verdict_ == ScanVerdict::Fine) verdict_ = ScanVerdict::TooDeep;
  }
  void note_key() {
    if (++keys_ > kScanMaxKeys && verdict_ == ScanVerdict::Fine) {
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

  // A value at `depth`; arrays and inline tables recurse, at most kScanMaxDepth deep.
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
  std::size_t pos_ = 0;
  std::size_t keys_ = 0;
  ScanVerdict verdict_ = ScanVerdict::Fine;
  KeyNode root_;
  KeyNode* current_ = nullptr;
  std::size_t current_depth_ = 0;
};

// Throws SpecSyntaxError when the text nests or holds keys far beyond the limits.
void refuse_floods(std::string_view text) {
  ScanVerdict verdict = PreScanner(text, false).run();
  if (verdict == ScanVerdict::TooDeep || verdict == ScanVerdict::TooManyKeys) {
    // The cheap scan over-counts; only the exact one refuses.
    verdict = PreScanner(text, true).run();
  }
  if (verdict == ScanVerdict::TooDeep) {
    throw SpecSyntaxError("nesting deeper than " + std::to_string(kSpecMaxDepth));
  }
  if (verdict == ScanVerdict::TooManyKeys) {
    throw SpecSyntaxError("more than " + std::to_string(kSpecMaxKeys) + " keys");
  }
}

// ---- Diagnostics

Diagnostic load_diagnostic(std::string_view path, std::string_view code, std::string message,
                           std::optional<std::uint32_t> line = std::nullopt) {
  Diagnostic d = core::new_diagnostic_owned(core::Level::Syntax, code, std::move(message));
  d.file = std::string(path);
  d.line = line;
  return d;
}

std::string datetime_text(const toml::node& node) {
  std::ostringstream out;
  if (const auto* date = node.as_date()) out << date->get();
  if (const auto* time = node.as_time()) out << time->get();
  if (const auto* date_time = node.as_date_time()) out << date_time->get();
  return out.str();
}

// A failure of the document reader: its one message text.
class SpecDocumentError : public Error {
 public:
  using Error::Error;
  HV_ERROR_TYPE(SpecDocumentError)
};

}  // namespace

// ---- Path rule

bool is_valid_spec_path(std::string_view path) {
  if (path.size() < kSpecPathMinBytes || path.size() > kSpecPathMaxBytes) return false;
  if (!path.ends_with(".toml")) return false;
  if (path.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment.front() == '.') return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::size_t pos = 0;
  while (pos < path.size()) {
    const unsigned char byte = static_cast<unsigned char>(path[pos]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7f || byte == '\\') return false;
      ++pos;
      continue;
    }
    const core::Utf8Char c = core::decode_utf8(path, pos);
    if (c.code >= 0x80 && c.code <= 0x9f) return false;
    pos += c.length;
  }
  return true;
}

// ---- TOML stage

Json toml_to_json_value(const toml::node& node, std::size_t depth, std::size_t& keys) {
  if (depth > kSpecMaxDepth) {
    throw SpecSyntaxError("nesting deeper than " + std::to_string(kSpecMaxDepth));
  }
  switch (node.type()) {
    case toml::node_type::table: {
      Json out = Json::object();
      auto& object = out.get_ref<Json::object_t&>();
      for (const auto& [key, value] : *node.as_table()) {
        if (++keys > kSpecMaxKeys) {
          throw SpecSyntaxError("more than " + std::to_string(kSpecMaxKeys) + " keys");
        }
        object.emplace_hint(object.end(), key.str(), toml_to_json_value(value, depth + 1, keys));
      }
      return out;
    }
    case toml::node_type::array: {
      const toml::array& array = *node.as_array();
      Json out = Json::array();
      auto& elements = out.get_ref<Json::array_t&>();
      elements.reserve(array.size());
      for (const toml::node& element : array) {
        elements.push_back(toml_to_json_value(element, depth + 1, keys));
      }
      return out;
    }
    case toml::node_type::string: {
      const std::string& text = node.as_string()->get();
      if (text.size() > kSpecMaxStringBytes) {
        throw SpecSyntaxError("string of " + std::to_string(text.size()) +
                              " bytes, the limit is " + std::to_string(kSpecMaxStringBytes));
      }
      return Json(text);
    }
    case toml::node_type::integer: {
      const std::int64_t value = node.as_integer()->get();
      if (value >= 0) return Json(static_cast<std::uint64_t>(value));
      return Json(value);
    }
    case toml::node_type::floating_point: {
      const double value = node.as_floating_point()->get();
      if (!std::isfinite(value)) throw SpecSyntaxError("nan and inf are not allowed");
      return Json(value);
    }
    case toml::node_type::boolean:
      return Json(node.as_boolean()->get());
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      throw SpecSyntaxError("datetime " + datetime_text(node) +
                            " is not supported; quote it as a string");
    case toml::node_type::none:
      break;
  }
  throw SpecSyntaxError("unsupported TOML value");
}

Json parse_spec_toml(std::string_view text) {
  if (text.size() > kSpecFileMaxBytes) {
    throw SpecSyntaxError("file is " + std::to_string(text.size()) + " bytes, the limit is " +
                          std::to_string(kSpecFileMaxBytes));
  }
  refuse_floods(text);
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::optional<std::uint32_t> line;
    if (e.source().begin.line > 0) line = static_cast<std::uint32_t>(e.source().begin.line);
    throw SpecSyntaxError(std::string(e.description()), line);
  }
  std::size_t keys = 0;
  return toml_to_json_value(table, 0, keys);
}

// ---- Document stage

SpecDocument read_spec_document(const Json& tree) {
  if (!tree.is_object()) throw SpecDocumentError("document must be a table");
  for (const auto& [key, value] : tree.items()) {
    if (key != "apiVersion" && key != "kind" && key != "metadata" && key != "spec") {
      throw SpecDocumentError("unknown top-level key " + core::quoted(key));
    }
  }
  const auto api_version = tree.find("apiVersion");
  if (api_version == tree.end() || !api_version->is_string()) {
    throw SpecDocumentError("missing apiVersion");
  }
  if (const auto& version = api_version->get_ref<const std::string&>(); version != "v1") {
    throw SpecDocumentError("unsupported apiVersion " + core::quoted(version) + ", expected " +
                            core::quoted("v1"));
  }
  const auto kind_value = tree.find("kind");
  if (kind_value == tree.end() || !kind_value->is_string()) {
    throw SpecDocumentError("missing kind");
  }
  SpecDocument document;
  try {
    document.kind = core::parse_spec_kind(kind_value->get_ref<const std::string&>());
  } catch (const Error& e) {
    throw SpecDocumentError(e.message());
  }
  const auto metadata = tree.find("metadata");
  if (metadata == tree.end()) throw SpecDocumentError("missing [metadata]");
  try {
    document.metadata = deserialize_metadata_from_value(*metadata);
  } catch (const Error& e) {
    throw SpecDocumentError(format_metadata_error(e.message()));
  }
  static const Json kEmptyBody = Json::object();
  const auto spec = tree.find("spec");
  try {
    document.spec = read_spec_body(document.kind, document.metadata.name,
                                   spec == tree.end() ? kEmptyBody : *spec);
  } catch (const Error& e) {
    throw SpecDocumentError("spec: " + e.message());
  }
  return document;
}

// ---- The whole load

LoadSpecResult load_spec_file(std::string_view path, std::string_view text) {
  LoadSpecResult result;
  auto fail = [&](std::string_view code, std::string message,
                  std::optional<std::uint32_t> line = std::nullopt) {
    result.diagnostics.push_back(load_diagnostic(path, code, std::move(message), line));
    return std::move(result);
  };

  if (!is_valid_spec_path(path)) return fail("spec.invalid_path", "invalid spec path " + core::quoted(path));

  Json tree;
  try {
    tree = parse_spec_toml(text);
  } catch (const SpecSyntaxError& e) {
    return fail("spec.syntax", e.message(), e.line());
  }

  SpecDocument document;
  try {
    document = read_spec_document(tree);
  } catch (const Error& e) {
    return fail("spec.schema", e.message());
  }
  tree = Json();  // the typed document is all that is needed from here on

  std::vector<Diagnostic> findings = validate_spec_object(path, document.metadata, document.spec);
  if (!findings.empty()) {
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.message < b.message; });
    result.diagnostics = std::move(findings);
    return result;
  }

  std::string canonical = canonical_spec_text(document, text);
  if (canonical.size() > kSpecFileMaxBytes) {
    return fail("spec.syntax", "file is " + std::to_string(canonical.size()) +
                                   " bytes in canonical form, the limit is " +
                                   std::to_string(kSpecFileMaxBytes));
  }
  result.loaded = LoadedSpec{std::move(document), std::string(path), std::move(canonical)};
  return result;
}

CanonicalizeResult canonicalize_spec_text(std::string_view path, std::string_view text) {
  LoadSpecResult loaded = load_spec_file(path, text);
  CanonicalizeResult result;
  if (loaded.loaded) {
    result.canonical = std::move(loaded.loaded->canonical);
  } else {
    result.diagnostics = std::move(loaded.diagnostics);
  }
  return result;
}

}  // namespace hv::spec
