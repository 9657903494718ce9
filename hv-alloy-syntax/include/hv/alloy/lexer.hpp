// The Alloy lexer: one pass over the configuration text into tokens (strings decoded, numbers
// kept as text, each token knowing whether a line break stands before it) and the line
// comments with their offsets. Stops at the first error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hv/alloy/syntax.hpp"

namespace hv::alloy {

struct AlloyToken {
  enum class Kind { Identifier, StringLiteral, NumberLiteral, Punctuation, EndOfFile };

  Kind kind = Kind::EndOfFile;
  // Identifier: the name; StringLiteral: the decoded value; NumberLiteral: the source text;
  // Punctuation: one of "==" "!=" "<=" ">=" "&&" "||" "{" "}" "[" "]" "(" ")" "=" "," "."
  // ":" "<" ">" "!" "+" "-" "*" "/" "%" "^"; EndOfFile: empty.
  std::string text;
  std::size_t start = 0;  // byte offset of the first byte
  std::size_t end = 0;    // byte offset after the last byte
  // A line feed stands outside tokens between the previous token and this one (always set
  // on the first token and on EndOfFile).
  bool newline_before = false;

  bool is_punct(std::string_view p) const { return kind == Kind::Punctuation && text == p; }
};

struct AlloyComment {
  std::size_t offset = 0;  // of the first slash of "//"
  std::string text;        // without "//", one leading space and trailing white space
};

struct AlloyLexResult {
  std::vector<AlloyToken> tokens;  // ends with exactly one EndOfFile token
  std::vector<AlloyComment> comments;
};

// Throws AlloySyntaxError. A text that is not valid UTF-8 is refused ("invalid UTF-8" at the
// first byte that is not).
AlloyLexResult lex_alloy(std::string_view text);

// True when the whole text is one identifier: not empty, "_" or an alphabetic character
// first, then "_", alphabetic or numeric (Nd, Nl, No) characters.
bool is_alloy_identifier(std::string_view text);

}  // namespace hv::alloy
