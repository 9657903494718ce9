// The Logstash pipeline configuration language: the syntax tree that the parser reads a
// pipeline text into, the escape processing of its strings and the parser's one error.
//
// The tree keeps every section, plugin, attribute and value in source order, each branch
// condition as its exact source text, and owns all of its text, so it outlives the input.
// Positions are byte offsets into the configuration text, counted from 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hv/core/error.hpp"

namespace hv::lscl {

// How deep blocks, values and conditions may nest, counted together; a text nested deeper is
// refused with a located "nesting deeper than 512" error rather than read by ever deeper
// recursion.
inline constexpr std::size_t kLsclMaxNesting = 512;

// The section words, in the order the parser tries them.
enum class LsclSectionKind { Input, Filter, Output };

// "input", "filter" or "output".
std::string_view section_word(LsclSectionKind kind);

struct LsclPlugin;
struct LsclHashEntry;

struct LsclHashKey {
  enum class Kind { Number, Bareword, String };
  Kind kind = Kind::Bareword;
  std::string text;  // a String key's raw text between its quotes
  char quote = 0;    // '"' or '\'' for a String key
};

struct LsclValue {
  enum class Kind { Plugin, Bareword, String, Number, Array, Hash };
  Kind kind = Kind::Bareword;
  // Bareword and Number: the text as written; String: the raw text between the quotes,
  // escapes not processed.
  std::string text;
  char quote = 0;                        // String: '"' or '\''
  std::unique_ptr<LsclPlugin> plugin;    // Plugin: a plugin written as a value (a codec)
  std::vector<LsclValue> array;          // Array: the elements in order
  std::vector<LsclHashEntry> hash;       // Hash: the entries in order
};

struct LsclHashEntry {
  LsclHashKey key;
  LsclValue value;
};

struct LsclAttribute {
  // A bare name, or a quoted name without its quotes (backslashes kept as written).
  std::string name;
  LsclValue value;
  std::uint64_t position = 0;  // where the name begins
};

struct LsclPlugin {
  // The name as written; a quoted name keeps its quotes (the checks refuse it, so a parsed
  // configuration never holds one).
  std::string name;
  std::vector<LsclAttribute> attributes;  // in source order, repeated names kept
  std::uint64_t position = 0;             // where the name begins
};

struct LsclItem;

struct LsclClause {
  // The exact source text of the condition, from its first character to the end of its last
  // operand (blanks, line breaks and comments inside included).
  std::string condition;
  std::uint64_t condition_offset = 0;
  std::vector<LsclItem> body;
};

struct LsclBranch {
  std::vector<LsclClause> clauses;  // the if clause, then each else-if clause
  // The body of the final else; an empty `else { }` gives an empty list, no else none.
  std::optional<std::vector<LsclItem>> else_body;
};

struct LsclItem {
  std::variant<LsclPlugin, LsclBranch> node;
};

struct LsclSection {
  LsclSectionKind kind = LsclSectionKind::Input;
  std::vector<LsclItem> items;
};

// Every section in source order; sections of one kind stay separate.
struct LsclConfig {
  std::vector<LsclSection> sections;
};

// The one error of parse_lscl_config: a syntax error or a failed check. message() is
// "{text} at line {line}, column {column}"; the line counts line feeds before the position,
// the column characters (not bytes) since the last line feed, both from 1.
class LsclParseError : public Error {
 public:
  LsclParseError(std::string text, std::uint64_t line, std::uint64_t column);
  const std::string& text() const { return text_; }
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }
  HV_ERROR_TYPE(LsclParseError)

 private:
  std::string text_;
  std::uint64_t line_;
  std::uint64_t column_;
};

// The error `text` at byte `position` of `source` (limited to its length and moved back to
// the start of the character it falls in).
LsclParseError lscl_error_at(std::string_view source, std::uint64_t position, std::string text);

// The whole text as a configuration, or LsclParseError: "Expected one of {}" at the
// farthest point the grammar reached, or the first failed check of the parsed tree.
// `support_escapes` (the `config.support_escapes` setting) matters to the duplicate-id check
// only; the tree itself never processes escapes.
LsclConfig parse_lscl_config(std::string_view text, bool support_escapes);

// A String value's raw text under the escapes setting: without it a copy; with it a
// backslash before a double quote, a single quote, a backslash, n, r, t or 0 makes one
// character of the two, and a backslash before anything else (or at the end) stays.
std::string unescape_lscl_string(std::string_view text, bool support_escapes);

}  // namespace hv::lscl
