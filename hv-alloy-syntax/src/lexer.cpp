/*
 * Reads configuration text into tokens with one cursor that moves forward over a view of the text.
 * The whole text is checked as UTF-8 before the first token, so the token code can decode without
 * checking again. A call for a token first skips white space and comments, then picks a reader by
 * the first character, and that reader leaves the cursor just past what it took. Line feeds met
 * while skipping set a flag that the next token takes and clears. Line comments go into a queue
 * shared by reference with the caller, who may empty it between tokens. Failures are thrown with a
 * byte offset, from which the line and column are worked out.
 */
#include "hv/alloy/lexer.hpp"

#include <unicode/uchar.h>

#include <array>
#include <deque>
#include <iterator>
#include <memory>

#include "hv/core/text.hpp"
#include "unicode_classes.hpp"

namespace hv::alloy {

namespace {

using Kind = AlloyToken::Kind;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_word(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// The offset of the first byte that does not start a well-formed UTF-8 sequence, or npos.
std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const core::Utf8Char c = core::decode_utf8(text, i);
    if (!c.valid) return i;
    i += c.length;
  }
  return std::string_view::npos;
}

// Tried before the single characters, or "<=" would come out as "<" and "=". A lone "&" or "|" is
// in neither table and ends as an illegal character.
constexpr std::array<std::string_view, 6> kTwoCharPunct = {"==", "!=", "<=", ">=", "&&", "||"};
constexpr std::string_view kOneCharPunct = "{}[]()=,.:<>!+-*/%^";

class Lexer {
 public:
  explicit Lexer(std::string_view text, std::deque<AlloyComment>& comments)
      : text_(text), comments_(comments) {
    // Bad bytes anywhere in the text are reported here, even when an earlier token would also have
    // failed.
    if (const std::size_t bad = first_invalid_utf8(text_); bad != std::string_view::npos) {
      throw alloy_syntax_error(text_, bad, "invalid UTF-8");
    }
  }

  // The next token, EndOfFile at the end (and on every call after it).
  AlloyToken next() {
    skip_space_and_comments();
    if (i_ >= text_.size()) {
      AlloyToken eof;
      eof.kind = Kind::EndOfFile;
      eof.start = eof.end = text_.size();
      // Set whatever the flag says, so a last line without a line feed still counts as ended.
      eof.newline_before = true;
      return eof;
    }
    return lex_token();
  }

 private:
  void skip_space_and_comments() {
    // A comment may be followed by more space or another comment, so both are skipped in turn
    // until neither is next. A slash that opens no comment is left in place and becomes the
    // punctuation "/".
    for (;;) {
      while (i_ < text_.size()) {
        const char c = text_[i_];
        if (c == ' ' || c == '\t' || c == '\f' || c == '\r') {
          ++i_;
        } else if (c == '\n') {
          newline_ = true;
          ++i_;
        } else {
          break;
        }
      }
      if (i_ + 1 >= text_.size() || text_[i_] != '/') return;
      if (text_[i_ + 1] == '/') {
        line_comment();
      } else if (text_[i_ + 1] == '*') {
        block_comment();
      } else {
        return;
      }
    }
  }

  void line_comment() {
    const std::size_t start = i_;
    std::size_t end = text_.find('\n', start + 2);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view body = text_.substr(start + 2, end - start - 2);
    if (!body.empty() && body.front() == ' ') body.remove_prefix(1);
    comments_.push_back({start, std::string(trim_end_white_space(body))});
    // The line feed itself is left unread: the skipping loop then meets it and sets newline_ for
    // the next token.
    i_ = end;
  }

  void block_comment() {
    const std::size_t start = i_;
    const std::size_t close = text_.find("*/", start + 2);
    if (close == std::string_view::npos) {
      throw alloy_syntax_error(text_, start, "comment not terminated");
    }
    // A block comment that spans lines separates tokens like a line break; one within a line does
    // not.
    if (text_.substr(start, close - start).find('\n') != std::string_view::npos) newline_ = true;
    i_ = close + 2;
  }

  AlloyToken lex_token() {
    const std::size_t start = i_;
    const char b = text_[i_];
    AlloyToken token;
    token.start = start;
    token.newline_before = newline_;
    // Cleared before the token is read, so line feeds inside a backtick string are not counted as
    // standing before the next token.
    newline_ = false;

    const core::Utf8Char c = core::decode_utf8(text_, i_);
    if (c.code == '_' || is_alphabetic(c.code)) {
      token.kind = Kind::Identifier;
      i_ += c.length;
      while (i_ < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[i_]);
        // ASCII bytes are decided without decoding or a Unicode class lookup; other characters
        // take the slower path below.
        if (b < 0x80) {
          if (!is_ascii_word(b)) break;
          ++i_;
          continue;
        }
        const core::Utf8Char n = core::decode_utf8(text_, i_);
        if (!is_alphabetic(n.code) && !is_numeric(n.code)) break;
        i_ += n.length;
      }
      token.text.assign(text_.substr(start, i_ - start));
    } else if (is_ascii_digit(b) ||
               (b == '.' && i_ + 1 < text_.size() && is_ascii_digit(text_[i_ + 1]))) {
      token.kind = Kind::NumberLiteral;
      lex_number(token);
    } else if (b == '"') {
      token.kind = Kind::StringLiteral;
      lex_quoted(token);
    } else if (b == '`') {
      token.kind = Kind::StringLiteral;
      lex_backtick(token);
    } else if (!lex_punctuation(token)) {
      throw alloy_syntax_error(text_, start, "illegal character " + core::quoted_char(c.code));
    }
    token.end = i_;
    return token;
  }

  // Takes digits, an optional fraction and an optional exponent. "1." is a whole number token,
  // ".5" starts with no digits before the point, and "1.2.3" gives "1.2" and then ".3". A sign is
  // not part of the number unless it follows the exponent letter.
  void lex_number(AlloyToken& token) {
    const std::size_t start = i_;
    while (i_ < text_.size() && is_ascii_digit(text_[i_])) ++i_;
    if (i_ < text_.size() && text_[i_] == '.') {
      ++i_;
      while (i_ < text_.size() && is_ascii_digit(text_[i_])) ++i_;
    }
    if (i_ < text_.size() && (text_[i_] == 'e' || text_[i_] == 'E')) {
      ++i_;
      if (i_ < text_.size() && (text_[i_] == '+' || text_[i_] == '-')) ++i_;
      const std::size_t digits = i_;
      while (i_ < text_.size() && is_ascii_digit(text_[i_])) ++i_;
      if (i_ == digits) throw alloy_syntax_error(text_, start, "exponent has no digits");
    }
    token.text.assign(text_.substr(start, i_ - start));
  }

  // Exactly `count` digits of `base` (8 or 16) after position `at`; the value, or a failure
  // at the backslash.
  char32_t escape_digits(std::size_t at, int count, int base, std::size_t backslash) {
    // Eight hexadecimal digits, the longest escape, just fill 32 bits, so the value cannot
    // overflow. For "\x41" it goes 4, then 4 * 16 + 1 = 65.
    char32_t value = 0;
    for (int k = 0; k < count; ++k) {
      const std::size_t p = at + static_cast<std::size_t>(k);
      const int d = p < text_.size() ? hv::core::hex_digit_value(text_[p]) : -1;
      if (d < 0 || d >= base) {
        throw alloy_syntax_error(text_, backslash, "illegal character in escape sequence");
      }
      value = value * static_cast<char32_t>(base) + static_cast<char32_t>(d);
    }
    return value;
  }

  // The value of a hexadecimal or octal byte escape, which must be ASCII.
  void append_byte(std::string& value, char32_t code, std::size_t backslash) {
    // A single byte above 0x7F would leave the decoded text invalid as UTF-8. Three octal digits
    // reach 511, so "\101" gives 65 ("A") while "\377" (255) is refused.
    if (code > 0x7F) {
      throw alloy_syntax_error(text_, backslash, "byte escapes above 0x7f are not supported");
    }
    value += static_cast<char>(code);
  }

  void lex_quoted(AlloyToken& token) {
    const std::size_t open = i_;
    std::string& value = token.text;
    ++i_;
    for (;;) {
      // Copy the run of plain characters at once.
      std::size_t run = i_;
      // The three stop characters are ASCII and so never match a byte inside a longer UTF-8
      // sequence.
      while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' && text_[run] != '\n') {
        ++run;
      }
      value.append(text_.substr(i_, run - i_));
      i_ = run;
      if (i_ >= text_.size() || text_[i_] == '\n') {
        throw alloy_syntax_error(text_, open, "string literal not terminated");
      }
      if (text_[i_] == '"') {
        ++i_;
        return;
      }
      escape(value, open);
    }
  }

  // Expects the cursor on the backslash and moves it past the whole escape. A text ending right
  // after the backslash is reported at the opening quote, a bad escape at the backslash.
  void escape(std::string& value, std::size_t open) {
    const std::size_t backslash = i_;
    if (i_ + 1 >= text_.size()) throw alloy_syntax_error(text_, open, "string literal not terminated");
    const char e = text_[i_ + 1];
    switch (e) {
      case '"': value += '"'; i_ += 2; return;
      case '\\': value += '\\'; i_ += 2; return;
      case 'a': value += '\a'; i_ += 2; return;
      case 'b': value += '\b'; i_ += 2; return;
      case 'f': value += '\f'; i_ += 2; return;
      case 'n': value += '\n'; i_ += 2; return;
      case 'r': value += '\r'; i_ += 2; return;
      case 't': value += '\t'; i_ += 2; return;
      case 'v': value += '\v'; i_ += 2; return;
      case 'x':
        append_byte(value, escape_digits(i_ + 2, 2, 16, backslash), backslash);
        i_ += 4;
        return;
      case 'u':
      case 'U': {
        const int count = e == 'u' ? 4 : 8;
        const char32_t code = escape_digits(i_ + 2, count, 16, backslash);
        // Surrogates have no UTF-8 form; values above 0x10FFFF can come only from the eight digits
        // of "\U".
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
          throw alloy_syntax_error(text_, backslash, "escape sequence is invalid Unicode code point");
        }
        core::append_utf8(value, code);
        i_ += 2 + static_cast<std::size_t>(count);
        return;
      }
      default:
        break;
    }
    if (e >= '0' && e <= '7') {
      // The digits start right after the backslash, with no letter between, hence offset 1 and a
      // length of 4.
      append_byte(value, escape_digits(i_ + 1, 3, 8, backslash), backslash);
      i_ += 4;
      return;
    }
    throw alloy_syntax_error(text_, backslash, "unknown escape sequence");
  }

  // Nothing is an escape here: a backslash is kept as it is and the next backtick always closes.
  // Line feeds stay in the value, but carriage returns are dropped, so CRLF and LF line ends give
  // the same string.
  void lex_backtick(AlloyToken& token) {
    const std::size_t open = i_;
    const std::size_t close = text_.find('`', open + 1);
    if (close == std::string_view::npos) {
      throw alloy_syntax_error(text_, open, "raw string literal not terminated");
    }
    for (const char c : text_.substr(open + 1, close - open - 1)) {
      if (c != '\r') token.text += c;
    }
    i_ = close + 1;
  }

  bool lex_punctuation(AlloyToken& token) {
    if (i_ + 1 < text_.size()) {
      const std::string_view two = text_.substr(i_, 2);
      for (const std::string_view p : kTwoCharPunct) {
        if (two == p) {
          token.kind = Kind::Punctuation;
          token.text.assign(p);
          i_ += 2;
          return true;
        }
      }
    }
    // Returns with the cursor unmoved, and the caller throws at that character.
    if (kOneCharPunct.find(text_[i_]) == std::string_view::npos) return false;
    token.kind = Kind::Punctuation;
    token.text.assign(1, text_[i_]);
    ++i_;
    return true;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  bool newline_ = true;
  std::deque<AlloyComment>& comments_;
};

}  // namespace

// The lexer keeps a reference to the queue beside it, so the queue is declared first, to be built
// before the lexer and destroyed after it. Impl must stay at one address, which the heap
// allocation gives it.
struct AlloyLexer::Impl {
  std::deque<AlloyComment> comments;
  Lexer lexer;
  explicit Impl(std::string_view text) : lexer(text, comments) {}
};

AlloyLexer::AlloyLexer(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
AlloyLexer::~AlloyLexer() = default;
AlloyToken AlloyLexer::next() { return impl_->lexer.next(); }
std::deque<AlloyComment>& AlloyLexer::comments() { return impl_->comments; }

AlloyLexResult lex_alloy(std::string_view text) {
  AlloyLexer lexer(text);
  AlloyLexResult out;
  // The end token is stored before the test, so an empty text still gives one token.
  do {
    out.tokens.push_back(lexer.next());
  } while (out.tokens.back().kind != AlloyToken::Kind::EndOfFile);
  out.comments.assign(std::make_move_iterator(lexer.comments().begin()),
                      std::make_move_iterator(lexer.comments().end()));
  return out;
}

bool is_alloy_identifier(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const core::Utf8Char c = core::decode_utf8(text, i);
    // Unlike the lexer's text, this one has not been checked beforehand. The character classes
    // must match those in lex_token: "a1" passes, "1a" fails at offset 0. Words such as "true"
    // pass as well.
    if (!c.valid) return false;
    const bool ok = c.code == '_' || is_alphabetic(c.code) || (i > 0 && is_numeric(c.code));
    if (!ok) return false;
    i += c.length;
  }
  return true;
}

}  // namespace hv::alloy
