/*
 * Builds the expression nodes of the Alloy tree, compares trees and turns a byte offset into a
 * located error. Each factory starts from a default AlloyExpr and sets the kind and the field that
 * kind uses, so the other fields keep their defaults and equality can compare them all without
 * looking at the kind.
 */
#include "hv/alloy/syntax.hpp"

#include <algorithm>

#include "hv/core/text.hpp"

namespace hv::alloy {

// A default-constructed AlloyExpr serves as the null value.
AlloyExpr AlloyExpr::null() { return AlloyExpr(); }

AlloyExpr AlloyExpr::boolean_value(bool value) {
  AlloyExpr e;
  e.kind = Kind::Bool;
  e.boolean = value;
  return e;
}

AlloyExpr AlloyExpr::number(std::string text) {
  AlloyExpr e;
  e.kind = Kind::Number;
  e.text = std::move(text);
  return e;
}

AlloyExpr AlloyExpr::string(std::string value) {
  AlloyExpr e;
  e.kind = Kind::String;
  e.text = std::move(value);
  return e;
}

AlloyExpr AlloyExpr::array(std::vector<AlloyExpr> elements) {
  AlloyExpr e;
  e.kind = Kind::Array;
  e.elements = std::move(elements);
  return e;
}

AlloyExpr AlloyExpr::object(std::vector<AlloyObjectEntry> entries) {
  AlloyExpr e;
  e.kind = Kind::Object;
  e.entries = std::move(entries);
  return e;
}

AlloyExpr AlloyExpr::reference(AlloyPath path) {
  AlloyExpr e;
  e.kind = Kind::Reference;
  e.path = std::move(path);
  return e;
}

AlloyExpr AlloyExpr::raw(std::string text, std::vector<AlloyPath> references) {
  AlloyExpr e;
  e.kind = Kind::Raw;
  e.text = std::move(text);
  e.references = std::move(references);
  return e;
}

// Written out rather than defaulted: clang 14 crashes on a defaulted comparison of these two
// types, which hold vectors of themselves.
bool AlloyExpr::operator==(const AlloyExpr& other) const {
  // Comparing elements and entries recurses into the child expressions. Numbers compare by their
  // text, so 1 and 1.0 differ.
  return kind == other.kind && boolean == other.boolean && text == other.text && elements == other.elements &&
         entries == other.entries && path == other.path && references == other.references;
}

bool AlloyBlock::operator==(const AlloyBlock& other) const {
  return comments == other.comments && name == other.name && label == other.label && body == other.body;
}

// The base is initialised before the members, so the prefixed text is built from message before
// detail_ moves it away.
AlloySyntaxError::AlloySyntaxError(std::string message, std::size_t line, std::size_t column)
    : Error(std::to_string(line) + ":" + std::to_string(column) + ": " + message),
      detail_(std::move(message)),
      line_(line),
      column_(column) {}

AlloySyntaxError alloy_syntax_error(std::string_view text, std::size_t offset, std::string message) {
  // An offset past the end counts as the end. One inside a multi-byte character moves back over
  // the continuation bytes to its first byte: in "aé" offset 2 becomes 1, which gives column 2.
  std::size_t q = std::min(offset, text.size());
  while (q > 0 && q < text.size() && (static_cast<unsigned char>(text[q]) & 0xC0) == 0x80) --q;
  const std::string_view before = text.substr(0, q);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_lf = before.rfind('\n');
  const std::string_view in_line =
      last_lf == std::string_view::npos ? before : before.substr(last_lf + 1);
  // Columns count characters, not bytes, from 1.
  return AlloySyntaxError(std::move(message), line, 1 + core::char_count(in_line));
}

void throw_alloy_tree_too_deep() {
  throw Error("alloy tree nests deeper than " + std::to_string(kAlloyMaxDepth) + " levels");
}

}  // namespace hv::alloy
