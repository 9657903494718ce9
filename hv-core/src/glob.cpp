/*
 * Compiles a glob into tokens and matches whole texts against them. Pattern and text go through
 * the same decoding, so a token other than a run takes exactly one scalar value, not one byte.
 * Matching is a single loop that returns to the latest `*` on a mismatch, without recursion. No
 * character of the text is special: `*` and `?` match a slash too.
 */
#include "hv/core/glob.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "hv/core/text.hpp"

namespace hv::core {
namespace {

// The scalar values of UTF-8 text; an ill-formed sequence reads as U+FFFD.
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    out.push_back(c.code);
    i += c.length;
  }
  return out;
}

std::string encode(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

GlobToken make_token(GlobToken::Kind kind, char32_t ch = 0) {
  GlobToken t;
  t.kind = kind;
  t.ch = ch;
  return t;
}

bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_ascii_lower(char32_t c) { return c >= U'a' && c <= U'z'; }

// The other case of an ASCII letter, if `c` is one.
std::optional<char32_t> ascii_counterpart(char32_t c) {
  if (is_ascii_upper(c)) return c + 32;
  if (is_ascii_lower(c)) return c - 32;
  return std::nullopt;
}

bool in_ranges(const std::vector<GlobRange>& ranges, char32_t c) {
  for (const auto& r : ranges) {
    if (c >= r.start && c <= r.end) return true;
  }
  return false;
}

bool token_matches(const GlobToken& tok, char32_t c, bool fold) {
  switch (tok.kind) {
    case GlobToken::Kind::Literal:
      return tok.ch == c || (fold && ascii_lower(tok.ch) == ascii_lower(c));
    case GlobToken::Kind::AnyChar:
      return true;
    case GlobToken::Kind::Class: {
      bool member = in_ranges(tok.ranges, c);
      if (!member && fold) {
        // The ranges stay as written and the other case of the character is tried: with folding,
        // [a-c] takes "B". Negation comes after this, so [!a] refuses "A" as well.
        if (auto other = ascii_counterpart(c)) member = in_ranges(tok.ranges, *other);
      }
      return member != tok.negated;
    }
    case GlobToken::Kind::AnyRun:
      // A run takes no single character; glob_match handles it before asking here.
      break;
  }
  return false;
}

}  // namespace

GlobPattern compile_glob(std::string_view pattern) {
  const std::vector<char32_t> cp = decode(pattern);
  const std::size_t n = cp.size();
  GlobPattern out;
  out.text = std::string(pattern);
  auto& tokens = out.tokens;

  // Reads one possibly escaped character at `i`, advancing past it.
  auto read_char = [&](std::size_t& i) -> char32_t {
    // Needs `i` below `n`. An escaped character loses its special meaning, so \* comes back as a
    // plain star and `i` moves by two.
    if (cp[i] == U'\\') {
      if (i + 1 >= n) throw GlobError("trailing backslash");
      i += 2;
      return cp[i - 1];
    }
    return cp[i++];
  };

  std::size_t i = 0;
  while (i < n) {
    const char32_t c = cp[i];
    if (c == U'*') {
      ++i;
      // Neighbouring stars become one run: "a**b" gives the same tokens as "a*b".
      if (tokens.empty() || tokens.back().kind != GlobToken::Kind::AnyRun) {
        tokens.push_back(make_token(GlobToken::Kind::AnyRun));
      }
    } else if (c == U'?') {
      ++i;
      tokens.push_back(make_token(GlobToken::Kind::AnyChar));
    } else if (c == U'[') {
      ++i;
      GlobToken cls = make_token(GlobToken::Kind::Class);
      // Only "!" negates; a "^" here is an ordinary member.
      if (i < n && cp[i] == U'!') {
        cls.negated = true;
        ++i;
      }
      // A "]" in first place is a member, so "[]a]" holds "]" and "a", while "[]" is unterminated.
      bool first = true;
      for (;;) {
        if (i >= n) throw GlobError("unterminated [");
        if (cp[i] == U']' && !first) {
          ++i;
          break;
        }
        first = false;
        const char32_t start = read_char(i);
        // A "-" just before the closing bracket is a plain member: "[a-]" holds "a" and "-",
        // "[a-c]" is a range.
        if (i + 1 < n && cp[i] == U'-' && cp[i + 1] != U']') {
          ++i;
          const char32_t end = read_char(i);
          if (end < start) throw GlobError("reversed range " + encode(start) + "-" + encode(end));
          cls.ranges.push_back({start, end});
        } else {
          cls.ranges.push_back({start, start});
        }
      }
      tokens.push_back(std::move(cls));
    } else {
      tokens.push_back(make_token(GlobToken::Kind::Literal, read_char(i)));
    }
  }
  return out;
}

bool glob_match(std::span<const GlobToken> tokens, std::string_view text, bool fold_ascii_case) {
  const std::vector<char32_t> t_cp = decode(text);
  const std::size_t m = tokens.size();
  const std::size_t n = t_cp.size();
  auto is_run = [&](std::size_t p) { return tokens[p].kind == GlobToken::Kind::AnyRun; };

  std::size_t p = 0;
  if (n > 0) {
    std::size_t t = 0;
    // The most recent `*` and the text position it has absorbed up to.
    std::optional<std::size_t> star_p;
    std::size_t star_t = 0;
    while (t < n) {
      // The run is tested first and at first takes nothing; its place is kept for a later
      // mismatch.
      if (p < m && is_run(p)) {
        star_p = p;
        star_t = t;
        ++p;
      } else if (p < m && token_matches(tokens[p], t_cp[t], fold_ascii_case)) {
        ++p;
        ++t;
      } else {
        // The latest run takes one more character and the tokens after it start over. For "*ab" on
        // "aab", "b" fails at position 1, so the run takes the first "a" and "ab" matches from
        // there. Earlier runs need no second try, as the latest one can take whatever they would.
        if (!star_p) return false;
        ++star_t;
        t = star_t;
        p = *star_p + 1;
      }
    }
  }
  while (p < m && is_run(p)) ++p;
  // Tokens left over would each need a character, so the match fails unless only runs remained.
  return p == m;
}

}  // namespace hv::core
