// The Alloy lexer: one pass over the configuration text into tokens (strings decoded, numbers
// kept as text, each token knowing whether a line break stands before it) and the line
// comments with their offsets. Stops at the first error.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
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

// The lexer one token at a time, for a parser that looks one token ahead: what it holds is
// the token and the comments not yet taken, never every token of the text. Throws
// AlloySyntaxError: on construction for a text that is not valid UTF-8 ("invalid UTF-8" at the
// first byte that is not), from next() at the first token that cannot be read.
class AlloyLexer {
 public:
  explicit AlloyLexer(std::string_view text);
  ~AlloyLexer();
  AlloyLexer(const AlloyLexer&) = delete;
  AlloyLexer& operator=(const AlloyLexer&) = delete;

  // The next token; EndOfFile at the end, and again on every later call.
  AlloyToken next();
  // The comments passed so far that no one has taken, in order.
  std::deque<AlloyComment>& comments();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every token and comment of the text. Throws AlloySyntaxError as AlloyLexer does.
AlloyLexResult lex_alloy(std::string_view text);

// True when the whole text is one identifier: not empty, "_" or an alphabetic character
// first, then "_", alphabetic or numeric (Nd, Nl, No) characters.
bool is_alloy_identifier(std::string_view text);

}  // namespace hv::alloy
