// The tree of an Alloy configuration: statements (attributes and blocks) and attribute values
// that are either literals the parser folded completely or the verbatim source text of the
// expression with the references it holds. The tree keeps no source positions; only the
// syntax error carries one.
//
// All texts are UTF-8 and owned by the tree; lists keep source order; every type is plain,
// deeply copyable data.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "hv/core/error.hpp"

namespace hv::alloy {

// How deeply blocks and expressions may nest (blocks, brackets, braces, parentheses, calls,
// indexing, unary operators and the operands of binary operators each count one level).
// The parser refuses deeper input with a located syntax error; the writer, the queries and
// the importer refuse trees deeper than this (which the parser never makes) rather than
// recursing without bound.
inline constexpr std::size_t kAlloyMaxDepth = 128;

// A path of name segments: prometheus.remote_write.default.receiver is
// {"prometheus", "remote_write", "default", "receiver"}.
using AlloyPath = std::vector<std::string>;

struct AlloyObjectEntry;

struct AlloyExpr {
  // The first seven kinds are the literals; Raw is only ever the value of an attribute.
  enum class Kind { Null, Bool, Number, String, Array, Object, Reference, Raw };

  Kind kind = Kind::Null;
  bool boolean = false;                    // Bool
  std::string text;                        // Number (source text), String (decoded), Raw
  std::vector<AlloyExpr> elements;         // Array
  std::vector<AlloyObjectEntry> entries;   // Object, in source order, repeats kept
  AlloyPath path;                          // Reference
  std::vector<AlloyPath> references;       // Raw: the paths it refers to, in source order

  static AlloyExpr null();
  static AlloyExpr boolean_value(bool value);
  static AlloyExpr number(std::string text);
  static AlloyExpr string(std::string value);
  static AlloyExpr array(std::vector<AlloyExpr> elements);
  static AlloyExpr object(std::vector<AlloyObjectEntry> entries);
  static AlloyExpr reference(AlloyPath path);
  static AlloyExpr raw(std::string text, std::vector<AlloyPath> references);

  bool is_literal() const { return kind != Kind::Raw; }
  bool operator==(const AlloyExpr& other) const;
};

struct AlloyObjectEntry {
  std::string key;
  AlloyExpr value;
  bool operator==(const AlloyObjectEntry&) const = default;
};

struct AlloyStatement;
using AlloyBody = std::vector<AlloyStatement>;

struct AlloyAttribute {
  std::string name;  // one identifier
  AlloyExpr value;
  bool operator==(const AlloyAttribute&) const = default;
};

struct AlloyBlock {
  std::vector<std::string> comments;  // line comments collected before the block
  std::vector<std::string> name;      // one or more segments
  std::optional<std::string> label;   // decoded; an identifier when parsed
  AlloyBody body;
  bool operator==(const AlloyBlock& other) const;
};

struct AlloyStatement {
  std::variant<AlloyAttribute, AlloyBlock> node;

  AlloyStatement(AlloyAttribute attribute) : node(std::move(attribute)) {}
  AlloyStatement(AlloyBlock block) : node(std::move(block)) {}

  bool is_block() const { return std::holds_alternative<AlloyBlock>(node); }
  const AlloyBlock* block() const { return std::get_if<AlloyBlock>(&node); }
  const AlloyAttribute* attribute() const { return std::get_if<AlloyAttribute>(&node); }
  AlloyBlock* block() { return std::get_if<AlloyBlock>(&node); }
  AlloyAttribute* attribute() { return std::get_if<AlloyAttribute>(&node); }
  bool operator==(const AlloyStatement&) const = default;
};

struct AlloyDocument {
  std::vector<std::string> comments;  // the line comments before the first token
  AlloyBody body;
  bool operator==(const AlloyDocument&) const = default;
};

// The one error of the lexer and the parser: a message at a line and a column (both from 1;
// the column in characters). Its message() is the text form "{line}:{column}: {message}".
class AlloySyntaxError : public Error {
 public:
  AlloySyntaxError(std::string message, std::size_t line, std::size_t column);
  const std::string& detail() const { return detail_; }  // the message without the position
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  HV_ERROR_TYPE(AlloySyntaxError)

 private:
  std::string detail_;
  std::size_t line_;
  std::size_t column_;
};

// The error at byte offset `offset` of `text` (clamped to the text, moved back to the start
// of the character holding it): line = 1 + the line feeds before it, column = 1 + the
// characters since the last line feed. Only line feeds end lines.
AlloySyntaxError alloy_syntax_error(std::string_view text, std::size_t offset, std::string message);

// The error of a tree deeper than kAlloyMaxDepth handed to the writer, the queries or the
// importer (the parser never makes one).
[[noreturn]] void throw_alloy_tree_too_deep();

}  // namespace hv::alloy
