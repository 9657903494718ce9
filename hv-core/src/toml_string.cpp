#include "hv/core/toml_string.hpp"

#include "hv/core/text.hpp"
#include "utf8_step.hpp"

namespace hv::core {

namespace {

class StringReader {
 public:
  StringReader(std::string_view text, std::size_t pos, std::string* value, std::vector<std::size_t>* resumed)
      : begin_(text.data()), end_(text.data() + text.size()), p_(begin_ + pos), value_(value), resumed_(resumed) {}

  TomlString read() {
    const char quote = *p_;
    const bool basic = quote == '"';
    const bool multi = end_ - p_ >= 3 && p_[1] == quote && p_[2] == quote;
    p_ += multi ? 3 : 1;
    if (multi && !line_end(true)) return fail();
    for (;;) {
      run(quote, basic);
      if (p_ >= end_) return fail();
      const char c = *p_;
      if (c == quote) {
        if (!multi) return done(1, false);
        std::size_t quotes = 1;
        while (quotes < 5 && p_ + quotes < end_ && p_[quotes] == quote) ++quotes;
        if (quotes >= 3) {
          append(p_, quotes - 3);
          return done(quotes, true);
        }
        append(p_, quotes);
        p_ += quotes;
      } else if (c == '\\' && basic) {
        ++p_;
        if (!(multi && line_ending_backslash()) && !escape()) return fail();
      } else if (c == '\n' || c == '\r') {
        if (!multi || !line_end(false)) return fail();
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        const Utf8Char ch = detail::decode_utf8_multibyte(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (!ch.valid) return fail();
        append(p_, ch.length);
        p_ += ch.length;
      } else {
        return fail();  // a control character
      }
    }
  }

 private:
  TomlString done(std::size_t quotes, bool multi) const {
    return {static_cast<std::size_t>(p_ + quotes - begin_), true, multi};
  }
  TomlString fail() const { return {static_cast<std::size_t>(p_ - begin_), false, false}; }

  void append(const char* from, std::size_t length) {
    if (value_ != nullptr) value_->append(from, length);
  }

  // Printable ASCII and tabs, up to the quote (or a backslash in a basic string), appended.
  void run(char quote, bool basic) {
    const char* q = p_;
    while (q < end_) {
      const auto b = static_cast<unsigned char>(*q);
      if (b < 0x20 ? b != '\t' : (b >= 0x7F || b == static_cast<unsigned char>(quote) || (basic && b == '\\'))) break;
      ++q;
    }
    append(p_, static_cast<std::size_t>(q - p_));
    p_ = q;
  }

  // A line end, LF or CR LF, taken as "\n"; with `optional`, no line end is fine too (and
  // gives nothing: the line end right after the opening quotes).
  bool line_end(bool optional) {
    if (p_ < end_ && *p_ == '\n') {
      ++p_;
    } else if (end_ - p_ >= 2 && p_[0] == '\r' && p_[1] == '\n') {
      p_ += 2;
    } else {
      return optional && !(p_ < end_ && *p_ == '\r');
    }
    if (!optional && value_ != nullptr) value_->push_back('\n');
    return true;
  }

  static bool blank(char c) { return c == ' ' || c == '\t'; }

  // After a backslash (the position past it): blanks up to a line end make it a line-ending
  // backslash, which takes them, the line end and every blank and line end after it. False
  // (the position unchanged) when no line end follows the blanks.
  bool line_ending_backslash() {
    const char* q = p_;
    while (q < end_ && blank(*q)) ++q;
    if (q < end_ && *q == '\n') {
      ++q;
    } else if (end_ - q >= 2 && q[0] == '\r' && q[1] == '\n') {
      q += 2;
    } else {
      return false;
    }
    for (;;) {
      if (q < end_ && (blank(*q) || *q == '\n')) {
        ++q;
      } else if (end_ - q >= 2 && q[0] == '\r' && q[1] == '\n') {
        q += 2;
      } else {
        break;
      }
    }
    p_ = q;
    if (resumed_ != nullptr && p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80) {
      resumed_->push_back(static_cast<std::size_t>(p_ - begin_));
    }
    return true;
  }

  // The escape after a backslash (the position past it), decoded.
  bool escape() {
    if (p_ >= end_) return false;
    char decoded = 0;
    switch (*p_) {
      case 'b': decoded = '\b'; break;
      case 't': decoded = '\t'; break;
      case 'n': decoded = '\n'; break;
      case 'f': decoded = '\f'; break;
      case 'r': decoded = '\r'; break;
      case 'e': decoded = '\x1B'; break;
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case 'x': return code_point(2);
      case 'u': return code_point(4);
      case 'U': return code_point(8);
      default: return false;
    }
    ++p_;
    if (value_ != nullptr) value_->push_back(decoded);
    return true;
  }

  // `digits` hexadecimal digits after the escape letter: a Unicode scalar value.
  bool code_point(std::size_t digits) {
    if (static_cast<std::size_t>(end_ - p_) <= digits) return false;
    char32_t code = 0;
    for (std::size_t i = 1; i <= digits; ++i) {
      const int v = hex_digit_value(p_[i]);
      if (v < 0) return false;
      code = code * 16 + static_cast<char32_t>(v);
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p_ += 1 + digits;
    if (value_ != nullptr) append_utf8(*value_, code);
    return true;
  }

  const char* const begin_;
  const char* const end_;
  const char* p_;
  std::string* const value_;
  std::vector<std::size_t>* const resumed_;
};

}  // namespace

TomlString read_toml_string(std::string_view text, std::size_t pos, std::string* value,
                            std::vector<std::size_t>* resumed) {
  return StringReader(text, pos, value, resumed).read();
}

}  // namespace hv::core
