// The Alloy text writer: statements and values back into configuration text that the parser
// reads as the same tree. Strings use only escapes the lexer reads, object keys are quoted
// whenever they would not read back as identifiers, numbers are copied as read and raw
// values byte for byte as the parser stored them.
//
// Pure functions; they refuse only a tree deeper than kAlloyMaxDepth (which the parser never
// makes), with an hv::Error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hv/alloy/syntax.hpp"

namespace hv::alloy {

// One indentation level: a tab by default. Callers that must not hold tabs in the text (the
// importer keeps it in a spec file) pass spaces; only the writer's own indentation changes,
// never the bytes of a raw value or a string.
inline constexpr std::string_view kAlloyTabIndent = "\t";

// The statements written at `depth` (an empty body gives an empty text).
std::string format_alloy_body(const AlloyBody& body, std::size_t depth,
                              std::string_view indent = kAlloyTabIndent);

// The header comments, each as a line comment, then the body at depth 0.
std::string format_alloy_document(const AlloyDocument& document,
                                  std::string_view indent = kAlloyTabIndent);

// Appends the statements at `depth`: attributes on consecutive lines, every block separated
// by one empty line from what stands before it, an attribute after a block likewise.
void write_alloy_statements(std::string& out, const AlloyBody& body, std::size_t depth,
                            std::string_view indent = kAlloyTabIndent);

// Appends one value; `depth` is that of the line on which it starts. Arrays and objects of
// simple values fit on one line up to 100 bytes, otherwise one item per line.
void write_alloy_expr(std::string& out, const AlloyExpr& expr, std::size_t depth,
                      std::string_view indent = kAlloyTabIndent);

// `text` (Alloy configuration text) with every tab outside a string literal replaced by
// `with`: in indentation, between tokens and in comments. A tab inside a "..." or `...`
// literal is part of a value and stays.
std::string replace_alloy_tabs(std::string_view text, std::string_view with);

// An object key: bare when it is an identifier other than null, true and false, else quoted.
std::string format_alloy_key(std::string_view key);

// The quoted form of a string value: \t \n \r \" \\, other controls below 32 and DEL as \xHH,
// U+0080 to U+009F, U+2028, U+2029 and U+FEFF as \uHHHH, everything else as it is.
std::string quote_alloy_string(std::string_view value);

}  // namespace hv::alloy
