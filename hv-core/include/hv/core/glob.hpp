// Glob patterns: `*`, `?`, `[...]` classes and backslash escapes, matched against a whole
// text by Unicode scalar value. Path separators and dots have no special meaning.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hv/core/error.hpp"

namespace hv::core {

// One inclusive range of a character class; a single character c is the range c..c.
struct GlobRange {
  char32_t start = 0;
  char32_t end = 0;
  bool operator==(const GlobRange&) const = default;
};

struct GlobToken {
  enum class Kind {
    Literal,  // exactly `ch`
    AnyChar,  // ?  one character
    AnyRun,   // *  any run of characters, the empty run included
    Class,    // [...] one character in (or, negated, in none of) `ranges`
  };
  Kind kind = Kind::Literal;
  char32_t ch = 0;                // Literal
  std::vector<GlobRange> ranges;  // Class; never empty
  bool negated = false;           // Class

  bool operator==(const GlobToken&) const = default;
};

// A compiled pattern; `text` is the pattern exactly as written.
struct GlobPattern {
  std::string text;
  std::vector<GlobToken> tokens;

  bool operator==(const GlobPattern&) const = default;
};

// A pattern that does not compile. Its message is one of "trailing backslash",
// "unterminated [" or "reversed range {}-{}".
class GlobError : public Error {
 public:
  explicit GlobError(std::string message) : Error(std::move(message)) {}
  HV_ERROR_TYPE(GlobError)
};

// Compiles a pattern (UTF-8). Throws GlobError.
GlobPattern compile_glob(std::string_view pattern);

// Whether the whole of `text` matches. With `fold_ascii_case`, ASCII letters match either case
// (other characters compare as they are).
bool glob_match(std::span<const GlobToken> tokens, std::string_view text, bool fold_ascii_case);
inline bool glob_match(const GlobPattern& pattern, std::string_view text, bool fold_ascii_case = false) {
  return glob_match(std::span<const GlobToken>(pattern.tokens), text, fold_ascii_case);
}

}  // namespace hv::core
