// PromQL parser: a hand-written lexer and a precedence-climbing parser that tracks only
// the type of each sub-expression. Every recursion goes through parse_expr, which counts
// the depth, so no input can exhaust the stack.
#include "hv/spec/promql.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hv/core/text.hpp"

namespace hv::spec {

// The views point at string literals, so callers may keep them. The return after the switch covers
// a value outside the enum.
std::string_view promql_type_name(PromqlType type) {
  switch (type) {
    case PromqlType::Scalar: return "scalar";
    case PromqlType::String: return "string";
    case PromqlType::InstantVector: return "instant vector";
    case PromqlType::RangeVector: return "range vector";
  }
  return "scalar";
}

namespace {

using T = PromqlType;

// Keywords and word operators such as "and" or "by" get no kind of their own. They arrive as Ident
// and the parser tells them apart by position, which is why by (on) can still use "on" as a label
// name.
enum class Tok {
  End, Ident, Number, Duration, String,
  LParen, RParen, LBrace, RBrace, LBracket, RBracket, Comma, Colon, At,
  Assign,     // =
  Op,         // binary operators and matcher operators other than =
};

// For kinds other than String the text is the exact source slice, so messages can quote it. pos is
// a byte offset into the source; fail_at turns it into a line and column.
struct Token {
  Tok kind = Tok::End;
  std::string text;   // as written (strings: the decoded value)
  std::size_t pos = 0;
};

// Plain ASCII ranges are used instead of the <cctype> functions, so the result depends neither on
// the locale nor on the sign of char. Bytes from 0x80 up belong to no class here and reach the
// error branch of lex().
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return is_alpha(c) || c == '_' || c == ':'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }
// What may not follow a number or duration directly: ':' may, as in a subquery [5m:1m].
bool is_word_char(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
// Stricter than the identifier rule of the lexer, which lets ':' through for metric names. An
// Ident token such as a:b therefore has to be checked here before it may serve as a label.
bool is_label_name(std::string_view s) {
  if (s.empty() || !(is_alpha(s[0]) || s[0] == '_')) return false;
  for (char c : s) {
    if (!(is_alpha(c) || is_digit(c) || c == '_')) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expects a lower-case word. The array has room for one name more than it lists, so its last slot
// is an empty view; the empty check keeps an empty word from matching that slot.
bool is_aggregator(std::string_view w) {
  static constexpr std::array<std::string_view, 15> names = {
      "sum", "min", "max", "avg", "group", "stddev", "stdvar", "count", "count_values",
      "bottomk", "topk", "quantile", "limitk", "limit_ratio"};
  for (auto n : names) {
    if (!n.empty() && n == w) return true;
  }
  return false;
}

// Aggregators that take a parameter before the vector, and its type.
std::optional<T> aggregator_param(std::string_view w) {
  // Expects a lower-case word. An empty result means the vector is the first thing inside the
  // parentheses, as in sum(x), while topk(5, x) needs a scalar first and count_values("v", x) a
  // string.
  if (w == "count_values") return T::String;
  if (w == "topk" || w == "bottomk" || w == "quantile" || w == "limitk" || w == "limit_ratio") {
    return T::Scalar;
  }
  return std::nullopt;
}

// Words that cannot stand as a bare metric name. Expects lower case, so callers fold the token
// first and keywords match in any case.
bool is_keyword(std::string_view lw) {
  return lw == "and" || lw == "or" || lw == "unless" || lw == "atan2" || lw == "by" ||
         lw == "without" || lw == "on" || lw == "ignoring" || lw == "group_left" ||
         lw == "group_right" || lw == "bool" || lw == "offset" || is_aggregator(lw);
}

// A signature as parse_call checks it. The table fills these fields by position, so their order
// matters. A variadic entry needs at least one argument type, because its last type is the one
// that repeats.
struct Function {
  std::string_view name;
  std::vector<T> args;
  int optional = 0;       // how many of the trailing args may be left out
  bool variadic = false;  // the last arg repeats any number of times
  T result = T::InstantVector;
};

const std::vector<Function>& functions() {
  // Built once on first use and not changed afterwards, so the pointers that find_function hands
  // out stay valid while the parser holds them.
  static const std::vector<Function> table = [] {
    const T V = T::InstantVector, M = T::RangeVector, S = T::Scalar, Str = T::String;
    std::vector<Function> f;
    for (auto n : {"abs", "acos", "acosh", "asin", "asinh", "atan", "atanh", "ceil", "cos",
                   "cosh", "deg", "exp", "floor", "histogram_avg", "histogram_count",
                   "histogram_stddev", "histogram_stdvar", "histogram_sum", "ln", "log10",
                   "log2", "rad", "sgn", "sin", "sinh", "sort", "sort_desc", "sqrt", "tan",
                   "tanh", "timestamp", "absent"}) {
      f.push_back({n, {V}});
    }
    for (auto n : {"absent_over_time", "avg_over_time", "changes", "count_over_time", "delta",
                   "deriv", "idelta", "increase", "irate", "last_over_time", "mad_over_time",
                   "max_over_time", "min_over_time", "present_over_time", "rate", "resets",
                   "stddev_over_time", "stdvar_over_time", "sum_over_time"}) {
      f.push_back({n, {M}});
    }
    for (auto n : {"day_of_month", "day_of_week", "day_of_year", "days_in_month", "hour",
                   "minute", "month", "year"}) {
      // The single argument is optional, so both hour() and hour(x) are accepted.
      f.push_back({n, {V}, 1});
    }
    f.push_back({"clamp", {V, S, S}});
    f.push_back({"clamp_max", {V, S}});
    f.push_back({"clamp_min", {V, S}});
    f.push_back({"histogram_quantile", {S, V}});
    f.push_back({"histogram_fraction", {S, S, V}});
    f.push_back({"holt_winters", {M, S, S}});
    f.push_back({"double_exponential_smoothing", {M, S, S}});
    f.push_back({"label_join", {V, Str, Str, Str}, 1, true});  // zero or more source labels
    f.push_back({"label_replace", {V, Str, Str, Str, Str}});
    f.push_back({"predict_linear", {M, S}});
    f.push_back({"quantile_over_time", {S, M}});
    f.push_back({"round", {V, S}, 1});
    f.push_back({"scalar", {V}, 0, false, S});
    // With two argument types, one optional and the last repeating, this takes a vector followed
    // by zero or more strings.
    f.push_back({"sort_by_label", {V, Str}, 1, true});
    f.push_back({"sort_by_label_desc", {V, Str}, 1, true});
    f.push_back({"time", {}, 0, false, S});
    f.push_back({"pi", {}, 0, false, S});
    f.push_back({"vector", {S}});
    f.push_back({"info", {V, V}, 1});
    return f;
  }();
  return table;
}

// The comparison is exact, so function names are case-sensitive, unlike aggregators and keywords:
// SUM(x) parses, but RATE(x[5m]) names an unknown function.
const Function* find_function(std::string_view name) {
  for (const auto& f : functions()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Operator precedence, lowest first; 0 for a token that is no binary operator.
int precedence(const Token& t) {
  // Word operators are matched in any case. Other words give 0, which ends the expression in
  // parse_expr and leaves the word to the caller, for example the "by" after sum(x).
  if (t.kind == Tok::Ident) {
    std::string lw = lower(t.text);
    if (lw == "or") return 1;
    if (lw == "and" || lw == "unless") return 2;
    if (lw == "atan2") return 5;
    return 0;
  }
  if (t.kind != Tok::Op) return 0;
  const std::string& o = t.text;
  if (o == "==" || o == "!=" || o == "<" || o == ">" || o == "<=" || o == ">=") return 3;
  if (o == "+" || o == "-") return 4;
  if (o == "*" || o == "/" || o == "%") return 5;
  if (o == "^") return 6;
  // The regex matchers =~ and !~ share the kind Op with the binary operators but get 0 here, so
  // outside braces they end the expression and parse() reports them as unexpected.
  return 0;
}
// Must stay equal to the value precedence() gives "^". It selects right association in parse_expr
// and sets how tightly a unary sign binds.
constexpr int kPowPrecedence = 6;

class Parser {
 public:
  // Reads the first token at once, so a lexical error at the start of the text is thrown from the
  // constructor. The parser keeps a view of the text, which must outlive it.
  explicit Parser(std::string_view text) : src_(text) { advance(); }

  // The End check comes before the stored type error is thrown. In "a" + 1 ) the stray parenthesis
  // is therefore reported, although the string operand was noticed earlier.
  T parse() {
    T type = parse_expr(1);
    if (tok_.kind != Tok::End) unexpected("");
    if (type_error_) fail_at(type_error_->first, type_error_->second);
    return type;
  }

 private:
  // pos_ is where the lexer reads next and already lies past tok_, the one token of lookahead.
  // Grammar methods look at tok_ and leave pos_ to the lexer.
  std::string_view src_;
  std::size_t pos_ = 0;
  Token tok_;
  std::size_t prev_pos_ = 0;  // where the token before tok_ starts
  bool in_brackets_ = false;  // between '[' and ']': only durations, numbers and ':'
  std::size_t depth_ = 0;
  // The first type error met. Syntax errors end the parse at once; a type error is kept
  // until the whole text has parsed, so that a syntax error anywhere is reported first.
  std::optional<std::pair<std::size_t, std::string>> type_error_;

  // ---- errors ----
  [[noreturn]] void fail_at(std::size_t at, const std::string& message) const {
    // Line and column are worked out only when an error is raised, by scanning from the start.
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so after a
    // two-byte letter at the start, offset 2 is column 2.
    std::uint32_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < src_.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(src_[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    throw PromqlError(message + " at line " + std::to_string(line) + " column " +
                          std::to_string(column),
                      line, column);
  }
  [[noreturn]] void fail(const std::string& message) const { fail_at(tok_.pos, message); }
  // Later type errors are dropped, since they may merely follow from the first one.
  void type_error_at(std::size_t at, std::string message) {
    if (!type_error_) type_error_.emplace(at, std::move(message));
  }

  // The content of a string is left out of the message, while other tokens are quoted as written.
  std::string describe(const Token& t) const {
    switch (t.kind) {
      case Tok::End: return "end of input";
      case Tok::String: return "string";
      case Tok::Number: return "number \"" + t.text + "\"";
      case Tok::Duration: return "duration \"" + t.text + "\"";
      case Tok::Ident: return "\"" + t.text + "\"";
      default: return "\"" + t.text + "\"";
    }
  }
  [[noreturn]] void unexpected(const std::string& expected) const {
    std::string m = "unexpected " + describe(tok_);
    if (!expected.empty()) m += ", expected " + expected;
    fail(m);
  }

  // ---- lexer ----
  void skip_space() {
    // A comment runs from '#' up to the line feed, which the next round skips as white space. A
    // '#' inside a string does not get here, because lex_string consumes the whole literal.
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // prev_pos_ has to be saved before tok_ is overwritten. The depth check uses it to point at the
  // token that opened the new level.
  void advance() {
    prev_pos_ = tok_.pos;
    tok_ = lex();
  }

  Token lex() {
    skip_space();
    Token t;
    t.pos = pos_;
    // At the end of the text this returns the default End token without moving, so repeated calls
    // keep giving End.
    if (pos_ >= src_.size()) return t;
    char c = src_[pos_];
    auto single = [&](Tok k) {
      t.kind = k;
      t.text = std::string(1, c);
      ++pos_;
      return t;
    };
    switch (c) {
      case '(': return single(Tok::LParen);
      case ')': return single(Tok::RParen);
      case '{': return single(Tok::LBrace);
      case '}': return single(Tok::RBrace);
      case '[':
        // The flag changes while the bracket itself is lexed, before the next token is read. In
        // [5m:1m] the lexer then yields 5m, ':' and 1m; without the flag ":1m" would be taken as
        // one identifier, since digits may follow ':'.
        in_brackets_ = true;
        return single(Tok::LBracket);
      case ']':
        in_brackets_ = false;
        return single(Tok::RBracket);
      case ',': return single(Tok::Comma);
      case '@': return single(Tok::At);
      case '+': case '-': case '*': case '/': case '%': case '^': return single(Tok::Op);
      default: break;
    }
    auto two = [&](std::string_view op) {
      return src_.substr(pos_, 2) == op;
    };
    // Two-character operators are tried before '=', '<' and '>' alone. Otherwise "==" would come
    // out as two Assign tokens and "<=" as '<' followed by '='. A lone '!' matches nothing here
    // and ends in the error at the bottom.
    for (std::string_view op : {"==", "!=", "<=", ">=", "=~", "!~"}) {
      if (two(op)) {
        t.kind = Tok::Op;
        t.text = std::string(op);
        pos_ += 2;
        return t;
      }
    }
    if (c == '=') return single(Tok::Assign);
    if (c == '<' || c == '>') return single(Tok::Op);
    if (c == '"' || c == '\'' || c == '`') return lex_string();
    // A number may start with a point if a digit follows, as in .5; a point on its own is an
    // unexpected character.
    if (is_digit(c) || (c == '.' && pos_ + 1 < src_.size() && is_digit(src_[pos_ + 1]))) {
      return lex_number();
    }
    if (is_ident_start(c)) {
      // Between brackets ':' separates a subquery's range and step; elsewhere it may
      // begin a metric name (recording rules name series level:metric:operation).
      if (c == ':' && in_brackets_) return single(Tok::Colon);
      std::size_t start = pos_;
      while (pos_ < src_.size() && is_ident_char(src_[pos_])) ++pos_;
      t.text = std::string(src_.substr(start, pos_ - start));
      std::string lw = lower(t.text);
      // inf and nan become numbers in any case, so they are scalars and cannot name a metric.
      // Places that need a finite value have to exclude these two words themselves.
      t.kind = (lw == "inf" || lw == "nan") ? Tok::Number : Tok::Ident;
      return t;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Show the whole UTF-8 sequence when the bytes form one.
      std::size_t end = pos_ + 1;
      while (end < src_.size() && end - pos_ < 4 &&
             (static_cast<unsigned char>(src_[end]) & 0xC0) == 0x80) {
        ++end;
      }
      const unsigned char lead = static_cast<unsigned char>(c);
      // The sequence length expected from the lead byte, or 0 for a byte that cannot start one,
      // such as a stray continuation byte. For E2 82 AC it is 3, which equals the bytes gathered,
      // so the character is shown; a cut-off sequence gets the plain message.
      const std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
      if (want != 0 && want == end - pos_ && lead <= 0xF4) {
        fail_at(pos_, "unexpected character '" + std::string(src_.substr(pos_, want)) + "'");
      }
      fail_at(pos_, "unexpected character");
    }
    std::string shown(1, c);
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) shown = "control character";
    else shown = "character '" + shown + "'";
    fail_at(pos_, "unexpected " + shown);
  }

  // Expects a code point up to 0x10FFFF that is no surrogate, which lex_string checks first.
  // U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  Token lex_string() {
    Token t;
    t.kind = Tok::String;
    t.pos = pos_;
    char quote = src_[pos_++];
    std::string value;
    while (true) {
      // An unterminated string is reported at its opening quote, as the end of the text would not
      // show which string was left open.
      if (pos_ >= src_.size()) fail_at(t.pos, "unterminated string");
      char c = src_[pos_];
      if (c == quote) {
        ++pos_;
        break;
      }
      // Between backticks nothing is an escape and line feeds are allowed. This test therefore has
      // to come before the line feed and backslash checks.
      if (quote == '`') {
        value += c;
        ++pos_;
        continue;
      }
      if (c == '\n') fail_at(pos_, "line feed in a quoted string");
      if (c != '\\') {
        value += c;
        ++pos_;
        continue;
      }
      // The offset of the backslash is kept, so escape errors point at the start of the sequence
      // instead of the character that broke it.
      std::size_t esc = pos_;
      ++pos_;
      if (pos_ >= src_.size()) fail_at(t.pos, "unterminated string");
      char e = src_[pos_++];
      switch (e) {
        case 'a': value += '\a'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'v': value += '\v'; break;
        case '\\': value += '\\'; break;
        case '"': case '\'':
          // A quote may be escaped only inside a string of its own kind: "\"" is accepted and "\'"
          // is not.
          if (e != quote) fail_at(esc, "unknown escape sequence");
          value += e;
          break;
        case 'x': case 'u': case 'U': {
          int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          std::uint32_t cp = 0;
          for (int i = 0; i < n; ++i) {
            int h = pos_ < src_.size() ? hv::core::hex_digit_value(src_[pos_]) : -1;
            if (h < 0) fail_at(esc, "invalid escape sequence");
            cp = cp * 16 + static_cast<std::uint32_t>(h);
            ++pos_;
          }
          if (e == 'x') {
            value += static_cast<char>(cp);
          } else {
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
              fail_at(esc, "escape sequence is an invalid Unicode code point");
            }
            append_utf8(value, cp);
          }
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            // Octal escapes take exactly three digits. \101 gives 1, then 8, then 65, the letter
            // A; \777 gives 511, which does not fit in a byte.
            std::uint32_t v = static_cast<std::uint32_t>(e - '0');
            for (int i = 0; i < 2; ++i) {
              if (pos_ >= src_.size() || src_[pos_] < '0' || src_[pos_] > '7') {
                fail_at(esc, "invalid escape sequence");
              }
              v = v * 8 + static_cast<std::uint32_t>(src_[pos_++] - '0');
            }
            if (v > 255) fail_at(esc, "octal escape value greater than 255");
            value += static_cast<char>(v);
          } else {
            fail_at(esc, "unknown escape sequence");
          }
      }
    }
    t.text = std::move(value);
    return t;
  }

  static bool is_unit_start(char c) {
    return c == 's' || c == 'm' || c == 'h' || c == 'd' || c == 'w' || c == 'y';
  }

  // Reads a number or a duration, since both begin with digits and the character after them
  // decides. 30 is a number, 30m a duration, and 30x an error instead of two tokens.
  Token lex_number() {
    Token t;
    t.pos = pos_;
    std::size_t start = pos_;
    auto bad = [&] { fail_at(start, "bad number or duration syntax"); };
    if (src_[pos_] == '0' && pos_ + 1 < src_.size() && (src_[pos_ + 1] == 'x' || src_[pos_ + 1] == 'X')) {
      pos_ += 2;
      std::size_t digits = pos_;
      while (pos_ < src_.size() && hv::core::hex_digit_value(src_[pos_]) >= 0) ++pos_;
      if (pos_ == digits) bad();
      if (pos_ < src_.size() && is_word_char(src_[pos_])) bad();
      // A hexadecimal number is a signed 64-bit integer.
      std::string_view hex = src_.substr(digits, pos_ - digits);
      while (hex.size() > 1 && hex.front() == '0') hex.remove_prefix(1);
      // Leading zeros are already removed, so the digit count shows the size. 0x7fffffffffffffff
      // has 16 digits starting with 7 and passes; 0x8000000000000000 would need the sign bit and
      // is refused.
      if (hex.size() > 16 || (hex.size() == 16 && hv::core::hex_digit_value(hex.front()) >= 8)) {
        fail_at(start, "number out of range");
      }
      t.kind = Tok::Number;
      t.text = std::string(src_.substr(start, pos_ - start));
      return t;
    }
    while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
    // Cleared by a point or an exponent, as durations are built from whole numbers only. 1.5h then
    // skips the duration branch and fails at the word character check.
    bool integral = true;
    if (pos_ < src_.size() && src_[pos_] == '.') {
      integral = false;
      ++pos_;
      while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      std::size_t e = pos_ + 1;
      if (e < src_.size() && (src_[e] == '+' || src_[e] == '-')) ++e;
      if (e < src_.size() && is_digit(src_[e])) {
        integral = false;
        pos_ = e;
        while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
      } else {
        bad();
      }
    }
    if (pos_ < src_.size() && is_unit_start(src_[pos_]) && integral) {
      // A duration: groups of digits and a unit, the units in descending order.
      static constexpr std::array<std::string_view, 7> units = {"y", "w", "d", "h", "m", "s", "ms"};
      // Goes back to the first digit, so the loop below handles the first group like the later
      // ones.
      pos_ = start;
      std::size_t next_unit = 0;
      while (pos_ < src_.size() && is_digit(src_[pos_])) {
        while (pos_ < src_.size() && is_digit(src_[pos_])) ++pos_;
        std::size_t u = 0;
        // "ms" must be tested before the single letters; otherwise 5ms would be read as 5m with an
        // "s" left over.
        if (src_.substr(pos_, 2) == "ms") {
          u = 6;
          pos_ += 2;
        } else if (pos_ < src_.size() && is_unit_start(src_[pos_])) {
          for (u = 0; u < 6 && units[u][0] != src_[pos_]; ++u) {
          }
          ++pos_;
        } else {
          bad();
        }
        // In 1h30m, h is unit 3 and raises next_unit to 4, which m, unit 4, satisfies. In 30m1h, m
        // raises it to 5 and h fails. Storing u + 1 also rejects a repeated unit, as in 5m5m.
        if (u < next_unit) bad();
        next_unit = u + 1;
      }
      if (pos_ < src_.size() && is_word_char(src_[pos_])) bad();
      t.kind = Tok::Duration;
      t.text = std::string(src_.substr(start, pos_ - start));
      return t;
    }
    if (pos_ < src_.size() && (is_word_char(src_[pos_]) || src_[pos_] == '.')) bad();
    t.kind = Tok::Number;
    t.text = std::string(src_.substr(start, pos_ - start));
    // A value beyond the range of a double (1e400) is an error, not an infinity; one too
    // small for it (1e-400) reads as zero.
    errno = 0;
    // strtod leaves errno alone on success, so the reset above is needed to keep an earlier ERANGE
    // from counting against this number.
    const double value = std::strtod(t.text.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(value)) fail_at(start, "number out of range");
    return t;
  }

  // ---- helpers ----
  bool at_ident(std::string_view lower_word) const {
    return tok_.kind == Tok::Ident && lower(tok_.text) == lower_word;
  }
  void expect(Tok kind, const std::string& what) {
    if (tok_.kind != kind) unexpected(what);
    advance();
  }

  // Counts one level of nesting for each parse_expr on the stack. A level too deep is
  // reported at the token that opened it (a parenthesis, a unary sign, an operator).
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) {
      // The test comes before the increment. A constructor that throws gets no destructor call, so
      // counting first would leave depth_ one too high.
      if (p.depth_ >= kPromqlMaxDepth) {
        p.fail_at(p.prev_pos_,
                  "expression nests more than " + std::to_string(kPromqlMaxDepth) + " levels");
      }
      ++p.depth_;
    }
    ~DepthGuard() { --p.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
  };

  void require_type(T got, T want, std::size_t at, const std::string& context) {
    // A mismatch is only recorded, and the caller goes on with the type its construct would have,
    // so the rest of the text is still checked for syntax errors.
    if (got != want) {
      type_error_at(at, "expected type " + std::string(promql_type_name(want)) + " in " +
                            context + ", got " + std::string(promql_type_name(got)));
    }
  }

  // ---- grammar ----
  T parse_expr(int min_prec) {
    // Held until this call returns. A chain such as 1+1+1 is folded in the loop and needs two
    // levels whatever its length, whereas parentheses and each further ^ go one level deeper.
    DepthGuard guard(*this);
    std::size_t lhs_pos = tok_.pos;
    T lhs = parse_operand();
    while (true) {
      int prec = precedence(tok_);
      // In 1 + 2 * 3 the right side of + is parsed with minimum 5, so it takes the * as well. In a
      // - b - c the second - has precedence 4, below 5, so the inner call returns and this loop
      // folds from the left.
      if (prec == 0 || prec < min_prec) return lhs;
      // Copied because advance() replaces tok_, while the operator's text and position are still
      // needed for the messages below.
      Token op = tok_;
      std::string op_name = op.kind == Tok::Ident ? lower(op.text) : op.text;
      advance();
      bool is_set = prec <= 2;
      bool is_cmp = prec == 3;
      bool has_bool = false, has_matching = false, has_group = false;
      if (at_ident("bool")) {
        if (!is_cmp) fail("bool modifier can only be used on comparison operators");
        has_bool = true;
        advance();
      }
      if (at_ident("on") || at_ident("ignoring")) {
        has_matching = true;
        advance();
        parse_label_list();
      }
      if (at_ident("group_left") || at_ident("group_right")) {
        // A group modifier only follows on (...) or ignoring (...).
        if (!has_matching) fail("unexpected \"" + tok_.text + "\", expected on or ignoring before it");
        if (is_set) fail("no grouping allowed for \"" + op_name + "\" operation");
        has_group = true;
        advance();
        // A parenthesis right after the group modifier is taken as its label list, not as the
        // start of the right operand. Without one, the list is simply absent.
        if (tok_.kind == Tok::LParen) parse_label_list();
      }
      // Taken after the modifiers, so a type error in the right operand points at the operand
      // itself.
      std::size_t rhs_pos = tok_.pos;
      // ^ is right-associative, every other operator left-associative.
      T rhs = parse_expr(prec == kPowPrecedence ? prec : prec + 1);
      for (auto [type, at] : {std::pair{lhs, lhs_pos}, std::pair{rhs, rhs_pos}}) {
        if (type != T::Scalar && type != T::InstantVector) {
          type_error_at(at, "binary expression must contain only scalar and instant vector types");
        }
      }
      bool both_vectors = lhs == T::InstantVector && rhs == T::InstantVector;
      if (is_set && !both_vectors) {
        type_error_at(op.pos, "set operator \"" + op_name + "\" not allowed in binary scalar expression");
      }
      if ((has_matching || has_group) && !both_vectors) {
        type_error_at(op.pos, "vector matching only allowed between instant vectors");
      }
      // 1 == 1 is refused and 1 == bool 1 gives a scalar. With a vector on either side, bool is
      // optional.
      if (is_cmp && !has_bool && lhs == T::Scalar && rhs == T::Scalar) {
        type_error_at(op.pos, "comparisons between scalars must use BOOL modifier");
      }
      // One vector makes the result a vector. An operand of a wrong type has already been
      // recorded, and the result still gets one of the two types so that parsing can go on.
      lhs = (lhs == T::InstantVector || rhs == T::InstantVector) ? T::InstantVector : T::Scalar;
    }
  }

  T parse_operand() {
    if (tok_.kind == Tok::Op && (tok_.text == "-" || tok_.text == "+")) {
      advance();
      std::size_t at = tok_.pos;
      // Parsing the operand at the precedence of ^ makes -2^2 apply the sign to 2^2, while in -a *
      // b it covers a alone and the * is left to the calling loop.
      T type = parse_expr(kPowPrecedence);
      if (type != T::Scalar && type != T::InstantVector) {
        type_error_at(at, "unary expression only allowed on expressions of type scalar or instant vector");
      }
      return type;
    }
    return parse_postfix();
  }

  // A primary expression followed by ranges, subqueries and modifiers.
  T parse_postfix() {
    // parse_primary sets this for a plain metric or brace selector and leaves it false for
    // parentheses, calls and literals. Hence x[5m] is a range, (x)[5m] is refused, and (x)[5m:1m]
    // is a valid subquery.
    bool selector = false;
    T type = parse_primary(selector);
    bool has_offset = false, has_at = false, has_range = false;
    while (true) {
      if (tok_.kind == Tok::LBracket) {
        std::size_t at = tok_.pos;
        // x offset 1h [5m] is refused and x[5m] offset 1h accepted. The offset and the @ modifier
        // may follow in either order, once each.
        if (has_offset || has_at) fail("range or subquery must come before offset and @ modifiers");
        if (has_range) fail("a range vector cannot be selected from again");
        advance();
        parse_duration_value("a range duration");
        if (tok_.kind == Tok::Colon) {
          if (type != T::InstantVector) {
            type_error_at(at, "subquery is only allowed on instant vector, got " +
                                  std::string(promql_type_name(type)));
          }
          advance();
          // The step may be left out, as in [1h:], but the colon is required, since it is what
          // separates a subquery from a range.
          if (tok_.kind != Tok::RBracket) parse_duration_value("a subquery step duration");
        } else if (!selector) {
          fail_at(at, "ranges only allowed for vector selectors");
        }
        expect(Tok::RBracket, "\"]\"");
        type = T::RangeVector;
        has_range = true;
      } else if (at_ident("offset")) {
        // has_range admits the result of a subquery, so abs(x)[1h:5m] offset 1d is valid although
        // abs(x) alone takes no offset.
        if (!selector && !has_range) {
          fail("offset modifier must be preceded by an instant vector selector or range vector selector or a subquery");
        }
        if (has_offset) fail("offset may not be set multiple times");
        advance();
        if (tok_.kind == Tok::Op && (tok_.text == "-" || tok_.text == "+")) advance();
        parse_duration_value("an offset duration");
        has_offset = true;
      } else if (tok_.kind == Tok::At) {
        if (!selector && !has_range) {
          fail("@ modifier must be preceded by an instant vector selector or range vector selector or a subquery");
        }
        if (has_at) fail("@ <timestamp> may not be set multiple times");
        advance();
        // start and end are ordinary identifiers and gain this meaning only after @, with empty
        // parentheses. A metric may still be called start.
        if (at_ident("start") || at_ident("end")) {
          advance();
          expect(Tok::LParen, "\"(\"");
          expect(Tok::RParen, "\")\"");
        } else {
          if (tok_.kind == Tok::Op && (tok_.text == "-" || tok_.text == "+")) advance();
          if (tok_.kind != Tok::Number) unexpected("a timestamp");
          std::string lw = lower(tok_.text);
          if (lw == "inf" || lw == "nan") fail("timestamp out of bounds for @ modifier");
          advance();
        }
        has_at = true;
      } else {
        break;
      }
    }
    return type;
  }

  void parse_duration_value(const char* what) {
    // A bare number is accepted in place of a duration. No sign is taken here; the offset branch
    // consumes its own beforehand, so [-5m] is an error.
    if (tok_.kind == Tok::Duration || tok_.kind == Tok::Number) {
      if (tok_.kind == Tok::Number) {
        std::string lw = lower(tok_.text);
        if (lw == "inf" || lw == "nan") unexpected(what);
      }
      advance();
      return;
    }
    unexpected(what);
  }

  T parse_primary(bool& selector) {
    switch (tok_.kind) {
      case Tok::Number:
      case Tok::Duration:
        // A duration standing alone as an expression counts as a scalar, just like a number.
        advance();
        return T::Scalar;
      case Tok::String:
        advance();
        return T::String;
      case Tok::LParen: {
        advance();
        // Starts again at the lowest precedence, so the parentheses may hold any operator.
        // selector stays false, which keeps a plain range from being applied to the group.
        T type = parse_expr(1);
        expect(Tok::RParen, "\")\"");
        return type;
      }
      case Tok::LBrace:
        parse_matchers(false);
        selector = true;
        return T::InstantVector;
      case Tok::Ident:
        return parse_identifier(selector);
      case Tok::End:
        unexpected("an expression");
      default:
        unexpected("an expression");
    }
  }

  T parse_identifier(bool& selector) {
    Token name = tok_;
    std::string lw = lower(name.text);
    advance();
    // Aggregators come first because by or without may stand between the name and the parenthesis.
    // Their names therefore cannot be metrics, while a function name without a parenthesis, such
    // as rate, is read as one.
    if (is_aggregator(lw)) return parse_aggregation(name, lw);
    if (tok_.kind == Tok::LParen) {
      const Function* f = find_function(name.text);
      if (f == nullptr) fail_at(name.pos, "unknown function with name \"" + name.text + "\"");
      return parse_call(*f);
    }
    if (is_keyword(lw)) fail_at(name.pos, "unexpected \"" + name.text + "\", expected an expression");
    selector = true;
    if (tok_.kind == Tok::LBrace) parse_matchers(true);
    return T::InstantVector;
  }

  // The loop cannot run past the end of the text: at End, either parse_expr or the expected comma
  // raises an error. A trailing comma is accepted after an argument, but not in place of the
  // first.
  T parse_call(const Function& f) {
    expect(Tok::LParen, "\"(\"");
    std::size_t count = 0;
    while (tok_.kind != Tok::RParen) {
      if (count > 0) expect(Tok::Comma, "\",\" or \")\"");
      if (count > 0 && tok_.kind == Tok::RParen) break;  // trailing comma
      std::size_t at = tok_.pos;
      T type = parse_expr(1);
      if (count >= f.args.size() && !f.variadic) {
        type_error_at(at, "too many arguments for function \"" + std::string(f.name) + "\"");
      } else {
        // The minimum repeats the last type for a variadic function: in label_join the argument at
        // index 5 is checked against index 3, a string. Functions without parameters, like time,
        // do not reach this line, so size() - 1 cannot wrap.
        T want = f.args[std::min(count, f.args.size() - 1)];
        require_type(type, want, at, "call to function \"" + std::string(f.name) + "\"");
      }
      ++count;
    }
    // label_join lists four types with one optional, so three arguments are enough; round lists
    // two and needs one.
    std::size_t least = f.args.size() - static_cast<std::size_t>(f.optional);
    if (count < least) {
      type_error_at(tok_.pos, "too few arguments for function \"" + std::string(f.name) +
                                  "\", expected " + std::to_string(least));
    }
    advance();
    return f.result;
  }

  T parse_aggregation(const Token& name, const std::string& op) {
    bool grouped = false;
    // Grouping may come before the parentheses, as in sum by (job) (x), or after them, as in
    // sum(x) by (job). grouped remembers the first form so that both together are refused.
    if (at_ident("by") || at_ident("without")) {
      advance();
      parse_label_list();
      grouped = true;
    }
    if (tok_.kind != Tok::LParen) unexpected("\"(\" after aggregation \"" + name.text + "\"");
    advance();
    std::optional<T> param = aggregator_param(op);
    if (param) {
      std::size_t at = tok_.pos;
      T type = parse_expr(1);
      require_type(type, *param, at, "aggregation parameter");
      // The comma is mandatory, so topk(x) is a syntax error here. That error replaces the type
      // error recorded when x was taken for the parameter.
      expect(Tok::Comma, "\",\"");
    }
    std::size_t at = tok_.pos;
    if (tok_.kind == Tok::RParen) fail("no arguments for aggregate expression provided");
    T type = parse_expr(1);
    require_type(type, T::InstantVector, at, "aggregation expression");
    if (tok_.kind == Tok::Comma) {
      advance();
      // A single trailing comma is allowed, as in sum(x,); anything after it counts as a further
      // argument.
      if (tok_.kind != Tok::RParen) fail("too many arguments for aggregate expression");
    }
    expect(Tok::RParen, "\")\"");
    if (at_ident("by") || at_ident("without")) {
      if (grouped) fail("aggregation grouping may not be given twice");
      advance();
      parse_label_list();
      // grouped covers just the leading form, so a second trailing clause, as in sum(x) by (a) by
      // (b), has to be caught here.
      if (at_ident("by") || at_ident("without")) fail("aggregation grouping may not be given twice");
    }
    return T::InstantVector;
  }

  // "(" [label {"," label} [","]] ")"
  void parse_label_list() {
    // An empty list is valid, as in by (). Quoted names skip the identifier rule and must merely
    // be non-empty, while unquoted ones may be keywords but may not contain ':'.
    expect(Tok::LParen, "\"(\"");
    bool first = true;
    while (tok_.kind != Tok::RParen) {
      if (!first) {
        expect(Tok::Comma, "\",\" or \")\"");
        if (tok_.kind == Tok::RParen) break;
      }
      if (tok_.kind == Tok::String) {
        if (tok_.text.empty()) fail("label name must not be empty");
      } else if (tok_.kind != Tok::Ident || !is_label_name(tok_.text)) {
        unexpected("a label name");
      }
      advance();
      first = false;
    }
    advance();
  }

  // Tells whether a series without the label would satisfy the matcher. re may be null for = and
  // !=, which return before it is used. FullMatch anchors both ends, so .+ does not match the
  // empty text but .* does.
  static bool matches_empty(const std::string& op, const std::string& value, const RE2* re) {
    if (op == "=") return value.empty();
    if (op == "!=") return !value.empty();
    bool m = RE2::FullMatch("", *re);
    return op == "=~" ? m : !m;
  }

  // "{" [matcher {"," matcher} [","]] "}"; with_name when a metric name came before it.
  void parse_matchers(bool with_name) {
    std::size_t open = tok_.pos;
    advance();
    bool has_name = with_name;
    // A metric name already narrows the selection, so x{} is valid. Without a name, {job=""} and
    // {job=~".*"} are refused because each accepts an empty label, while {job!=""} is enough.
    bool non_empty = with_name;
    bool first = true;
    while (tok_.kind != Tok::RBrace) {
      if (!first) {
        expect(Tok::Comma, "\",\" or \"}\"");
        if (tok_.kind == Tok::RBrace) break;
      }
      // Cleared before the quoted-name case below can continue, so that the next entry is still
      // made to start with a comma.
      first = false;
      Token label = tok_;
      if (tok_.kind == Tok::String) {
        advance();
        // The token after a string decides its role: in {"x", job="a"} it is the metric name, in
        // {"my label"="a"} the label of a matcher.
        if (tok_.kind == Tok::Comma || tok_.kind == Tok::RBrace) {
          // A quoted metric name standing alone.
          if (has_name) fail_at(label.pos, "metric name must not be set twice");
          has_name = true;
          non_empty = non_empty || !label.text.empty();
          continue;
        }
      } else if (tok_.kind == Tok::Ident && is_label_name(tok_.text)) {
        advance();
      } else {
        unexpected("a label matcher");
      }
      std::string op;
      if (tok_.kind == Tok::Assign) {
        op = "=";
      } else if (tok_.kind == Tok::Op &&
                 (tok_.text == "!=" || tok_.text == "=~" || tok_.text == "!~")) {
        op = tok_.text;
      } else {
        unexpected("a label matching operator");
      }
      advance();
      if (tok_.kind != Tok::String) unexpected("a label value string");
      Token value = tok_;
      advance();
      std::unique_ptr<RE2> re;
      if (op == "=~" || op == "!~") {
        RE2::Options options;
        // A bad pattern is reported through re->error() in the exception, so RE2's own logging is
        // turned off.
        options.set_log_errors(false);
        options.set_dot_nl(true);
        re = std::make_unique<RE2>(value.text, options);
        if (!re->ok()) fail_at(value.pos, "invalid regular expression: " + re->error());
      }
      if (label.text == "__name__") {
        // Only equality sets the name. x{__name__="y"} is refused as a second name, but
        // x{__name__!="y"} passes as a further condition.
        if (has_name && op == "=") fail_at(label.pos, "metric name must not be set twice");
        if (op == "=") has_name = true;
      }
      if (!matches_empty(op, value.text, re.get())) non_empty = true;
    }
    advance();
    // Checked after the closing brace, because a later matcher can make up for an earlier empty
    // one: {a="", b="x"} is valid. The error points at the opening brace, as no single matcher is
    // to blame.
    if (!non_empty) fail_at(open, "vector selector must contain at least one non-empty matcher");
  }
};

}  // namespace

// Returns the type of the whole expression and throws PromqlError on the first syntax error or,
// when the syntax holds, on the first type error.
PromqlType parse_promql(std::string_view text) {
  Parser parser(text);
  return parser.parse();
}

// An empty result means the text is valid; otherwise it holds the message. Only PromqlError is
// turned into a result, so other exceptions, such as a failed allocation, still reach the caller.
std::optional<std::string> check_promql(std::string_view text) {
  try {
    parse_promql(text);
  } catch (const PromqlError& e) {
    return e.message();
  }
  return std::nullopt;
}

}  // namespace hv::spec
