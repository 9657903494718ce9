// The Logstash configuration grammar: a recursive descent over the bytes of the text with
// ordered choice and backtracking. Every rule either matches and advances the position, or
// fails and leaves the position where it began. Failed tokens are recorded at the farthest
// position any token failed at; a text that cannot be read to its end is refused with every
// token expected there.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "condition.hpp"
#include "hv/core/text.hpp"
#include "hv/lscl/config.hpp"

namespace hv::lscl {

namespace {

// What the error lists as expected. Recording one is setting a bit.
enum Display : unsigned {
  // Each value is both a bit number in expected_ and an index into kDisplays, so the two lists
  // must keep the same order, with kDisplayCount last.
  kHash, kLBrace, kRBrace, kLBracket, kRBracket, kLParen, kRParen, kComma, kSlash, kBang,
  kArrow, kInput, kFilter, kOutput, kIf, kElse, kIn, kNot, kAnd, kOr, kXor, kNand, kEq, kNe,
  kLe, kGe, kLt, kGt, kMatch, kNoMatch, kMinus,
  kBlankClass, kNameClass, kBarewordFirst, kBarewordRest, kDigitClass, kSelectorClass,
  kLineFeedClass, kDoubleQuote, kSingleQuote, kRegexpEnd, kEndOfInput,
  kDisplayCount
};

// A text left out here still compiles: the later ones shift down and the last slot is an empty
// view.
constexpr std::array<std::string_view, kDisplayCount> kDisplays = {
    "\"#\"", "\"{\"", "\"}\"", "\"[\"", "\"]\"", "\"(\"", "\")\"", "\",\"", "\"/\"", "\"!\"",
    "\"=>\"", "\"input\"", "\"filter\"", "\"output\"", "\"if\"", "\"else\"", "\"in\"",
    "\"not \"", "\"and\"", "\"or\"", "\"xor\"", "\"nand\"", "\"==\"", "\"!=\"", "\"<=\"",
    "\">=\"", "\"<\"", "\">\"", "\"=~\"", "\"!~\"", "\"-\"",
    "[ \\t\\r\\n]", "[A-Za-z0-9_-]", "[A-Za-z_]", "[A-Za-z0-9_]", "[0-9]", "[^\\]\\[,]",
    "[\\n]", "'\"'", "\"'\"", "'/'", "end of input"};

static_assert(kDisplayCount <= 64, "the expected set is a 64-bit mask");

// These tests are plain ASCII ranges, independent of the locale. Bytes of a non-ASCII character
// match none of them, so the grammar takes such bytes only inside strings, comments, regexps and
// selectors.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha_(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr bool is_alnum_(char c) { return is_alpha_(c) || is_digit(c); }
constexpr bool is_name_char(char c) { return is_alnum_(c) || c == '-'; }

// Thrown from the depth guard, caught at the top: the byte position of the level too many.
struct TooDeep {
  std::size_t position;
};

// One pass over one text: config() is called first, then take_conditions(). The text is held as a
// view, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), size_(text.size()) {}

  LsclConfig config();
  // Moves the map out, so it is meant for one call, after config() has filled it.
  LsclConditionMap take_conditions() { return std::move(conditions_); }

 private:
  // Counts nesting for as long as it is in scope. block(), value(), condition() and operand() each
  // hold one, and every recursive path of the grammar goes through at least one of them, which
  // bounds the stack. In filter { p { a => [[1]] } } the number stands at level four: the block,
  // two arrays and itself.
  class Level {
   public:
    explicit Level(Parser& parser) : parser_(parser) {
      // A constructor that throws gets no destructor call, so this last increment is not undone.
      // That does no harm because parsing stops here.
      if (++parser_.depth_ > kLsclMaxNesting) throw TooDeep{parser_.pos_};
    }
    ~Level() { --parser_.depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    Parser& parser_;
  };

  // Puts the position back where it stood when made, unless kept: a rule that fails leaves
  // the position where it began.
  class Rewind {
   public:
    explicit Rewind(Parser& parser) : parser_(parser), start_(parser.pos_) {}
    ~Rewind() {
      if (!kept_) parser_.pos_ = start_;
    }
    Rewind(const Rewind&) = delete;
    Rewind& operator=(const Rewind&) = delete;
    std::size_t start() const { return start_; }
    void keep() { kept_ = true; }

   private:
    Parser& parser_;
    std::size_t start_;
    bool kept_ = false;
  };

  // ( separator item )*: each round that fails gives back what it read.
  template <class Separator, class Item>
  void repeat(Separator&& separator, Item&& item) {
    // A separator with no item after it is given back, so in "[1, 2, ]" the position returns to
    // just after the 2 and the array then fails on the comma. Since a separator may match nothing,
    // the item has to read at least one byte or the loop would not end.
    for (;;) {
      Rewind rewind(*this);
      if (!separator() || !item()) return;
      rewind.keep();
    }
  }

  // open _ ( item ( separator item )* )? _ close, each item keeping what it read: false,
  // with the position back where it began, unless the closing mark follows.
  template <class Separator, class Item>
  bool enclosed(std::string_view open, Display open_display, Separator&& separator, Item&& item,
                std::string_view close, Display close_display) {
    Rewind rewind(*this);
    if (!literal(open, open_display)) return false;
    skip();
    // A failed first item is no failure of the rule: it must leave the position alone, and the
    // list is then empty if the closing mark follows.
    if (item()) repeat(separator, item);
    skip();
    if (!literal(close, close_display)) return false;
    rewind.keep();
    return true;
  }

  // enclosed() gathering what `rule` parses, each time it parses something.
  template <class T, class Separator, class Rule>
  std::optional<std::vector<T>> enclosed_list(std::string_view open, Display open_display,
                                              Separator&& separator, Rule&& rule,
                                              std::string_view close, Display close_display) {
    std::vector<T> out;
    // The item comes last in a round, so a round that is rewound has added nothing, and the vector
    // matches the text that was kept.
    const auto item = [&] {
      std::optional<T> v = rule();
      if (v) out.push_back(std::move(*v));
      return v.has_value();
    };
    if (!enclosed(open, open_display, separator, item, close, close_display)) return std::nullopt;
    return out;
  }

  // Zero or more blank bytes, always found: the separator of hash entries and of clauses.
  bool skipped() {
    skip();
    return true;
  }

  // Keeps only the farthest failures: after failures at 3, 7, 5 and 7, the set holds the two at 7.
  // Failures of alternatives that lost to another one count too.
  void fail(Display display, std::size_t at) {
    if (at > farthest_) {
      farthest_ = at;
      expected_ = 0;
    }
    if (at == farthest_) expected_ |= std::uint64_t{1} << display;
  }

  bool literal(std::string_view word, Display display) {
    // pos_ never passes size_, so the subtraction cannot wrap. No word boundary is asked for: "in"
    // also matches the start of "input", and it is up to the next rule to refuse the rest.
    if (size_ - pos_ >= word.size() && text_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    fail(display, pos_);
    return false;
  }

  bool at(char c) const { return pos_ < size_ && text_[pos_] == c; }

  std::string slice(std::size_t from, std::size_t to) const {
    return std::string(text_.substr(from, to - from));
  }

  void skip();
  bool comment();
  bool blanks();

  std::optional<LsclSection> section();
  std::vector<LsclItem> block();
  std::optional<std::vector<LsclItem>> braced_block();
  std::optional<LsclBranch> branch();
  std::optional<LsclClause> clause(bool else_if);
  std::optional<std::vector<LsclItem>> else_block();
  std::optional<LsclPlugin> plugin();
  std::optional<LsclAttribute> attribute();
  bool name(bool& quoted);
  std::optional<LsclValue> value();
  std::optional<LsclValue> arrow_value();
  bool bareword();
  bool comma();
  bool string(char& quote);
  bool quoted(char quote, Display display);
  bool number();
  std::optional<std::vector<LsclValue>> array();
  std::optional<std::vector<LsclHashEntry>> hash();
  std::optional<LsclHashEntry> entry();
  std::optional<LsclCondition> condition();
  std::optional<LsclExpression> expression();
  std::optional<LsclExpression> group(LsclExpression::Kind kind);
  template <class Rest>
  std::optional<LsclExpression> after_operand(std::size_t start, Rest&& rest);
  bool right_operand(LsclExpression& e, LsclExpression::Kind kind);
  std::optional<LsclOperand> operand();
  bool method_call();
  bool selector();
  bool regexp();

  std::string_view text_;
  std::size_t size_;
  std::size_t pos_ = 0;
  // Backtracking leaves these two untouched, since Rewind restores only pos_. That is how an error
  // can name a place the parser has already retreated from.
  std::size_t farthest_ = 0;
  std::uint64_t expected_ = 0;
  std::size_t depth_ = 0;
  // Keyed by the byte offset at which the condition starts, the same offset its LsclClause
  // carries.
  LsclConditionMap conditions_;
};

// ---- Blanks and comments

void Parser::skip() {
  // Runs until neither a comment nor a blank matches. Every success advances, so it ends, and its
  // last round records a blank and "#" as expected wherever it stops.
  for (;;) {
    if (comment()) {
      while (comment()) {
      }
      continue;
    }
    if (blanks()) continue;
    return;
  }
}

bool Parser::blanks() {
  std::size_t p = pos_;
  while (p < size_ && is_blank(text_[p])) ++p;
  if (p == pos_) {
    fail(kBlankClass, pos_);
    return false;
  }
  pos_ = p;
  return true;
}

// Takes the blanks before the "#" as well, and moves pos_ only once the whole comment is read, so
// a failure gives those blanks back to blanks().
bool Parser::comment() {
  const std::size_t start = pos_;
  std::size_t p = pos_;
  while (p < size_ && is_blank(text_[p])) ++p;
  if (p == start) fail(kBlankClass, p);
  if (p >= size_ || text_[p] != '#') {
    fail(kHash, p);
    return false;
  }
  ++p;
  while (p < size_ && text_[p] != '\n' && text_[p] != '\r') ++p;
  // The end of the text closes a comment as well as a line end does.
  if (p >= size_) {
    pos_ = p;
    return true;
  }
  if (text_[p] == '\n') {
    pos_ = p + 1;
    return true;
  }
  // Carriage return and line feed are taken together. A carriage return alone does not close the
  // comment: the rule fails and the "#" is left unread.
  if (p + 1 < size_ && text_[p + 1] == '\n') {
    pos_ = p + 2;
    return true;
  }
  fail(kLineFeedClass, p);
  return false;
}

// ---- Sections, blocks and branches

LsclConfig Parser::config() {
  LsclConfig config;
  std::size_t end_of_last = 0;
  for (;;) {
    // section() does not restore the position when it fails, so the end of the last complete
    // section is kept here and put back.
    pos_ = end_of_last;
    std::optional<LsclSection> s = section();
    if (!s) break;
    config.sections.push_back(std::move(*s));
    end_of_last = pos_;
  }
  pos_ = end_of_last;
  skip();
  // A text with nothing but blanks and comments, or an empty one, is accepted and gives no
  // sections.
  if (pos_ == size_) return config;
  // Counts only if nothing failed farther on. For "input { stdin { }" the position is back at 0
  // here, but the failures recorded at the end of the text, "}" among them, are the ones reported.
  fail(kEndOfInput, pos_);
  std::vector<std::string_view> shown;
  for (unsigned d = 0; d < kDisplayCount; ++d) {
    if (expected_ & (std::uint64_t{1} << d)) shown.push_back(kDisplays[d]);
  }
  // Sorted by the shown text, so the message does not depend on the order of the enum.
  std::sort(shown.begin(), shown.end());
  std::string message = "Expected one of ";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) message += ", ";
    message += shown[i];
  }
  throw lscl_error_at(text_, farthest_, std::move(message));
}

std::optional<LsclSection> Parser::section() {
  skip();
  LsclSection s;
  if (literal("input", kInput)) {
    s.kind = LsclSectionKind::Input;
  } else if (literal("filter", kFilter)) {
    s.kind = LsclSectionKind::Filter;
  } else if (literal("output", kOutput)) {
    s.kind = LsclSectionKind::Output;
  } else {
    return std::nullopt;
  }
  std::optional<std::vector<LsclItem>> items = braced_block();
  if (!items) return std::nullopt;
  s.items = std::move(*items);
  return s;
}

// _ "{" _ block "}"
std::optional<std::vector<LsclItem>> Parser::braced_block() {
  Rewind rewind(*this);
  skip();
  if (!literal("{", kLBrace)) return std::nullopt;
  skip();
  // block() has already skipped the blanks after its last item, so the closing brace is looked for
  // at once.
  std::vector<LsclItem> items = block();
  if (!literal("}", kRBrace)) return std::nullopt;
  rewind.keep();
  return items;
}

std::vector<LsclItem> Parser::block() {
  const Level level(*this);
  std::vector<LsclItem> items;
  for (;;) {
    // An "if" without a condition is given back by branch() and may still be a plugin: "if { }"
    // reads as a plugin of that name.
    if (std::optional<LsclBranch> b = branch()) {
      items.push_back(LsclItem{std::move(*b)});
    } else if (std::optional<LsclPlugin> p = plugin()) {
      items.push_back(LsclItem{std::move(*p)});
    } else {
      return items;
    }
    skip();
  }
}

std::optional<LsclBranch> Parser::branch() {
  std::optional<LsclClause> first = clause(false);
  if (!first) return std::nullopt;
  LsclBranch b;
  b.clauses.push_back(std::move(*first));
  // A plain "else" fails clause(true) at the missing "if", and the round is rewound to before the
  // blanks, which leaves the "else" for else_block() below.
  repeat([&] { return skipped(); },
         [&] {
           std::optional<LsclClause> next = clause(true);
           if (next) b.clauses.push_back(std::move(*next));
           return next.has_value();
         });
  const std::size_t before = pos_;
  skip();
  if (std::optional<std::vector<LsclItem>> body = else_block()) {
    b.else_body = std::move(*body);
  } else {
    // Without an else, the blanks just skipped are given back, so the branch ends at its last
    // clause.
    pos_ = before;
  }
  return b;
}

std::optional<LsclClause> Parser::clause(bool else_if) {
  Rewind rewind(*this);
  if (else_if) {
    if (!literal("else", kElse)) return std::nullopt;
    skip();
  }
  if (!literal("if", kIf)) return std::nullopt;
  skip();
  const std::size_t condition_start = pos_;
  std::optional<LsclCondition> parsed = condition();
  if (!parsed) return std::nullopt;
  // Taken before braced_block() skips blanks, so the clause's text has none at its end: "[a] == 1
  // {" gives "[a] == 1".
  const std::size_t condition_end = pos_;
  std::optional<std::vector<LsclItem>> body = braced_block();
  if (!body) return std::nullopt;
  rewind.keep();
  // Stored only once the body has parsed too, so a clause that fails leaves no entry of its own. A
  // clause read again at the same offset replaces its earlier entry.
  conditions_.insert_or_assign(condition_start, std::move(*parsed));
  return LsclClause{slice(condition_start, condition_end), condition_start, std::move(*body)};
}

std::optional<std::vector<LsclItem>> Parser::else_block() {
  Rewind rewind(*this);
  if (!literal("else", kElse)) return std::nullopt;
  std::optional<std::vector<LsclItem>> body = braced_block();
  if (body) rewind.keep();
  return body;
}

// ---- Plugins and attributes

std::optional<LsclPlugin> Parser::plugin() {
  Rewind rewind(*this);
  bool quoted_name = false;
  if (!name(quoted_name)) return std::nullopt;
  const std::size_t name_end = pos_;
  skip();
  // At least one blank byte between two attributes.
  std::optional<std::vector<LsclAttribute>> attrs = enclosed_list<LsclAttribute>(
      "{", kLBrace, [&] { return blanks() && skipped(); }, [&] { return attribute(); }, "}",
      kRBrace);
  // Often just means the name was something else: value() tries plugin() first on barewords,
  // strings and numbers, and the rewind then gives the name back.
  if (!attrs) return std::nullopt;
  rewind.keep();
  // The name is the source text as written, so a quoted plugin name keeps its quotes, unlike an
  // attribute's.
  return LsclPlugin{slice(rewind.start(), name_end), std::move(*attrs), rewind.start()};
}

std::optional<LsclAttribute> Parser::attribute() {
  Rewind rewind(*this);
  const std::size_t start = pos_;
  bool quoted_name = false;
  if (!name(quoted_name)) return std::nullopt;
  const std::size_t name_end = pos_;
  std::optional<LsclValue> v = arrow_value();
  if (!v) return std::nullopt;
  rewind.keep();
  // Only the two quotes are cut off; escapes inside a quoted name stay as written.
  std::string n = quoted_name ? slice(start + 1, name_end - 1) : slice(start, name_end);
  return LsclAttribute{std::move(n), std::move(*v), start};
}

// _ "=>" _ value: what follows an attribute's name or a hash key.
std::optional<LsclValue> Parser::arrow_value() {
  // Does not restore the position on failure; both callers hold a Rewind that does.
  skip();
  if (!literal("=>", kArrow)) return std::nullopt;
  skip();
  return value();
}

// A bare name, or a quoted one (its source text spans the quotes).
bool Parser::name(bool& quoted_name) {
  // Looser than a bareword: one character is enough, and a digit or "-" may come first.
  std::size_t p = pos_;
  while (p < size_ && is_name_char(text_[p])) ++p;
  if (p > pos_) {
    pos_ = p;
    quoted_name = false;
    return true;
  }
  fail(kNameClass, pos_);
  char quote = 0;
  quoted_name = string(quote);
  return quoted_name;
}

// ---- Values

std::optional<LsclValue> Parser::value() {
  const Level level(*this);
  const std::size_t start = pos_;
  LsclValue v;
  // Must come before barewords and strings, which look just like a plugin's name. Otherwise "codec
  // => json { }" would end the value at "json" and leave the brace unread.
  if (std::optional<LsclPlugin> p = plugin()) {
    v.kind = LsclValue::Kind::Plugin;
    v.plugin = std::make_unique<LsclPlugin>(std::move(*p));
    return v;
  }
  if (bareword()) {
    v.kind = LsclValue::Kind::Bareword;
    v.text = slice(start, pos_);
    return v;
  }
  char quote = 0;
  if (string(quote)) {
    v.kind = LsclValue::Kind::String;
    // The raw text between the quotes. Escapes are resolved later by unescape_lscl_string(), if at
    // all.
    v.text = slice(start + 1, pos_ - 1);
    v.quote = quote;
    return v;
  }
  if (number()) {
    v.kind = LsclValue::Kind::Number;
    v.text = slice(start, pos_);
    return v;
  }
  if (std::optional<std::vector<LsclValue>> a = array()) {
    v.kind = LsclValue::Kind::Array;
    v.array = std::move(*a);
    return v;
  }
  if (std::optional<std::vector<LsclHashEntry>> h = hash()) {
    v.kind = LsclValue::Kind::Hash;
    v.hash = std::move(*h);
    return v;
  }
  return std::nullopt;
}

// _ "," _
bool Parser::comma() {
  // On failure the skipped blanks stay read; the Rewind in repeat() gives them back.
  skip();
  if (!literal(",", kComma)) return false;
  skip();
  return true;
}

bool Parser::bareword() {
  const std::size_t p = pos_;
  if (p >= size_ || !is_alpha_(text_[p])) {
    fail(kBarewordFirst, p);
    return false;
  }
  // A bareword needs two characters, so "a => b" is refused and the error lists the class expected
  // after the "b". A "-" ends the word, unlike in name().
  if (p + 1 >= size_ || !is_alnum_(text_[p + 1])) {
    fail(kBarewordRest, p + 1);
    return false;
  }
  std::size_t q = p + 2;
  while (q < size_ && is_alnum_(text_[q])) ++q;
  pos_ = q;
  return true;
}

bool Parser::string(char& quote) {
  if (quoted('"', kDoubleQuote)) {
    quote = '"';
    return true;
  }
  if (quoted('\'', kSingleQuote)) {
    quote = '\'';
    return true;
  }
  return false;
}

// One quoted string: a backslash before the quote skips both, any other backslash only
// itself; the quote ends it.
bool Parser::quoted(char quote, Display display) {
  if (!at(quote)) {
    fail(display, pos_);
    return false;
  }
  const char* p = text_.data() + pos_ + 1;
  const char* const end = text_.data() + size_;
  while (p < end) {
    const char c = *p;
    // The quote is tested before the backslash, and two backslashes do not cancel out: in "a\\"
    // the second one pairs with the closing quote, so the string runs on.
    if (c == quote) {
      pos_ = static_cast<std::size_t>(p + 1 - text_.data());
      return true;
    }
    p += (c == '\\' && p + 1 < end && p[1] == quote) ? 2 : 1;
  }
  // Recorded at the end of the text, and nothing can fail farther. If the text is then refused,
  // the error points there and not at the opening quote.
  fail(display, size_);
  return false;
}

bool Parser::number() {
  std::size_t p = pos_;
  if (p < size_ && text_[p] == '-') {
    ++p;
  } else {
    // The sign is optional, so this does not stop the rule; it only makes "-" show up among the
    // expected tokens.
    fail(kMinus, p);
  }
  const std::size_t digits = p;
  while (p < size_ && is_digit(text_[p])) ++p;
  if (p == digits) {
    fail(kDigitClass, digits);
    return false;
  }
  // Digits after the point are optional but digits before it are not: "1." matches and ".5" does
  // not. There is no exponent, so "1e5" stops after the 1.
  if (p < size_ && text_[p] == '.') {
    ++p;
    while (p < size_ && is_digit(text_[p])) ++p;
  }
  pos_ = p;
  return true;
}

std::optional<std::vector<LsclValue>> Parser::array() {
  // Commas are required between elements, and one before the closing bracket is refused.
  return enclosed_list<LsclValue>(
      "[", kLBracket, [&] { return comma(); }, [&] { return value(); }, "]", kRBracket);
}

std::optional<std::vector<LsclHashEntry>> Parser::hash() {
  // The separator may be empty, so entries can even touch, as in {"a"=>"b""c"=>"d"}. A comma
  // between entries is not accepted.
  return enclosed_list<LsclHashEntry>(
      "{", kLBrace, [&] { return skipped(); }, [&] { return entry(); }, "}", kRBrace);
}

std::optional<LsclHashEntry> Parser::entry() {
  Rewind rewind(*this);
  const std::size_t start = pos_;
  LsclHashKey key;
  char quote = 0;
  // The first kind of key that matches is final: if no arrow follows, the entry fails without
  // trying another kind.
  if (number()) {
    key.kind = LsclHashKey::Kind::Number;
    key.text = slice(start, pos_);
  } else if (bareword()) {
    key.kind = LsclHashKey::Kind::Bareword;
    key.text = slice(start, pos_);
  } else if (string(quote)) {
    key.kind = LsclHashKey::Kind::String;
    key.text = slice(start + 1, pos_ - 1);
    key.quote = quote;
  } else {
    return std::nullopt;
  }
  std::optional<LsclValue> v = arrow_value();
  if (!v) return std::nullopt;
  rewind.keep();
  return LsclHashEntry{std::move(key), std::move(*v)};
}

// ---- Conditions

std::optional<LsclCondition> Parser::condition() {
  const Level level(*this);
  LsclCondition c;
  c.start = pos_;
  std::optional<LsclExpression> first = expression();
  if (!first) return std::nullopt;
  // The result is a flat list in source order: operators[i] stands between expressions[i] and
  // expressions[i + 1]. No precedence is applied here.
  c.expressions.push_back(std::move(*first));
  for (;;) {
    const std::size_t before = pos_;
    skip();
    std::string_view op;
    if (literal("and", kAnd)) {
      op = "and";
    } else if (literal("or", kOr)) {
      op = "or";
    } else if (literal("xor", kXor)) {
      op = "xor";
    } else if (literal("nand", kNand)) {
      op = "nand";
    } else {
      pos_ = before;
      break;
    }
    skip();
    std::optional<LsclExpression> next = expression();
    if (!next) {
      // An operator with no expression after it is given back, blanks included, and the condition
      // ends before it. The clause then fails where it looks for "{".
      pos_ = before;
      break;
    }
    c.operators.push_back(op);
    c.expressions.push_back(std::move(*next));
  }
  return c;
}

// "(" condition ")", after the "!" of a NotGroup.
std::optional<LsclExpression> Parser::group(LsclExpression::Kind kind) {
  // Leaves the position wherever it fails; expression() resets it before the next alternative.
  if (!literal("(", kLParen)) return std::nullopt;
  skip();
  std::optional<LsclCondition> inner = condition();
  if (!inner) return std::nullopt;
  skip();
  if (!literal(")", kRParen)) return std::nullopt;
  LsclExpression e;
  e.kind = kind;
  e.inner = std::make_unique<LsclCondition>(std::move(*inner));
  return e;
}

// operand, then `rest` (which reads the operator and what follows it into the expression);
// the operand is read again from `start` for every alternative.
template <class Rest>
std::optional<LsclExpression> Parser::after_operand(std::size_t start, Rest&& rest) {
  // Reading the operand again is harmless apart from the time: an operand holds no clauses, so
  // nothing is added to conditions_, and failures recorded twice set the same bits.
  pos_ = start;
  std::optional<LsclOperand> left = operand();
  if (!left) return std::nullopt;
  LsclExpression e;
  e.left = std::move(*left);
  if (rest(e)) return e;
  return std::nullopt;
}

// _ operand, as the right side of `kind`.
bool Parser::right_operand(LsclExpression& e, LsclExpression::Kind kind) {
  skip();
  std::optional<LsclOperand> right = operand();
  if (!right) return false;
  // Set only after the operand has been read, so a failure leaves the expression as it was.
  e.kind = kind;
  e.right = std::move(*right);
  return true;
}

std::optional<LsclExpression> Parser::expression() {
  using Kind = LsclExpression::Kind;
  const std::size_t start = pos_;
  if (std::optional<LsclExpression> e = group(Kind::Group)) return e;
  pos_ = start;
  if (literal("!", kBang)) {
    skip();
    if (std::optional<LsclExpression> e = group(Kind::NotGroup)) return e;
  }
  pos_ = start;
  // The "!" is read a second time because the group attempt may have moved past it. Only the kind
  // is kept for "![a]", not the selector.
  if (literal("!", kBang)) {
    skip();
    if (selector()) {
      LsclExpression e;
      e.kind = Kind::NotSelector;
      return e;
    }
  }
  const auto membership = [&](LsclExpression& e) {
    skip();
    return literal("in", kIn) && right_operand(e, Kind::Membership);
  };
  const auto negated_membership = [&](LsclExpression& e) {
    skip();
    // The space belongs to the token, so a tab right after "not" does not match. The result has
    // the same kind as a plain "in"; the negation is not recorded.
    if (!literal("not ", kNot)) return false;
    skip();
    return literal("in", kIn) && right_operand(e, Kind::Membership);
  };
  const auto comparison = [&](LsclExpression& e) {
    skip();
    // The longer signs come first. If "<" were tried before "<=", it would match the first byte,
    // and the right operand would then fail on the "=".
    return (literal("==", kEq) || literal("!=", kNe) || literal("<=", kLe) ||
            literal(">=", kGe) || literal("<", kLt) || literal(">", kGt)) &&
           right_operand(e, Kind::Comparison);
  };
  const auto regex_match = [&](LsclExpression& e) {
    skip();
    if (!literal("=~", kMatch) && !literal("!~", kNoMatch)) return false;
    skip();
    char quote = 0;
    // May be set before the pattern is read, because after_operand() drops the expression when
    // this returns false. The pattern itself is checked but not stored.
    e.kind = Kind::RegexMatch;
    return string(quote) || regexp();
  };
  const auto alone = [](LsclExpression& e) {
    e.kind = Kind::Operand;
    return true;
  };
  if (std::optional<LsclExpression> e = after_operand(start, membership)) return e;
  if (std::optional<LsclExpression> e = after_operand(start, negated_membership)) return e;
  if (std::optional<LsclExpression> e = after_operand(start, comparison)) return e;
  if (std::optional<LsclExpression> e = after_operand(start, regex_match)) return e;
  // Has to be last: it accepts any operand, so placed earlier it would turn "[a] in [b]" into just
  // "[a]" and leave the rest unread.
  if (std::optional<LsclExpression> e = after_operand(start, alone)) return e;
  pos_ = start;
  return std::nullopt;
}

std::optional<LsclOperand> Parser::operand() {
  const Level level(*this);
  const std::size_t start = pos_;
  LsclOperand o;
  char quote = 0;
  if (string(quote)) {
    o.kind = LsclOperand::Kind::String;
  } else if (number()) {
    o.kind = LsclOperand::Kind::Number;
    // Only numbers keep their text and offset; for the other operands the kind is all that is
    // recorded.
    o.number = slice(start, pos_);
    o.offset = start;
  } else if (selector()) {
    // Tried before array(), so a bracket pair with no comma or inner bracket is a selector: "[1]"
    // is one, while "[1, 2]" stops at the comma, is given back and becomes an array.
    o.kind = LsclOperand::Kind::Selector;
  } else if (array()) {
    o.kind = LsclOperand::Kind::Array;
  } else if (method_call()) {
    o.kind = LsclOperand::Kind::MethodCall;
  } else if (regexp()) {
    o.kind = LsclOperand::Kind::Regexp;
  } else {
    return std::nullopt;
  }
  return o;
}

bool Parser::method_call() {
  Rewind rewind(*this);
  if (!bareword()) return false;
  skip();
  // Arguments are checked for form and then dropped. They may be calls themselves, each taking a
  // level through operand().
  const auto argument = [&] { return operand().has_value(); };
  if (!enclosed("(", kLParen, [&] { return comma(); }, argument, ")", kRParen)) return false;
  rewind.keep();
  return true;
}

// One or more [name] parts; a part holds any bytes but brackets and commas.
bool Parser::selector() {
  const std::size_t start = pos_;
  for (;;) {
    const std::size_t part = pos_;
    if (!literal("[", kLBracket)) break;
    std::size_t p = pos_;
    while (p < size_ && text_[p] != ']' && text_[p] != '[' && text_[p] != ',') ++p;
    // An empty "[]" is no part. Only the failed part is given back, so "[a][]" matches as "[a]"
    // with "[]" left over.
    if (p == pos_) {
      fail(kSelectorClass, pos_);
      pos_ = part;
      break;
    }
    pos_ = p;
    if (!literal("]", kRBracket)) {
      pos_ = part;
      break;
    }
  }
  return pos_ > start;
}

// "/" body "/": a backslash before a slash skips both, any other backslash only itself.
bool Parser::regexp() {
  if (!literal("/", kSlash)) return false;
  // The position of the opening slash, restored when no closing one is found.
  const std::size_t start = pos_ - 1;
  std::size_t p = pos_;
  while (p < size_) {
    const char c = text_[p];
    if (c == '/') {
      pos_ = p + 1;
      return true;
    }
    p += (c == '\\' && p + 1 < size_ && text_[p + 1] == '/') ? 2 : 1;
  }
  fail(kRegexpEnd, size_);
  pos_ = start;
  return false;
}

}  // namespace

std::string_view section_word(LsclSectionKind kind) {
  switch (kind) {
    case LsclSectionKind::Input: return "input";
    case LsclSectionKind::Filter: return "filter";
    case LsclSectionKind::Output: return "output";
  }
  // Reached only with a value outside the enum.
  return "input";
}

// The base class is initialized first, so it reads the text before the member initializer moves
// it. The message carries the place; text_ is kept without it.
LsclParseError::LsclParseError(std::string text, std::uint64_t line, std::uint64_t column)
    : Error(text + " at line " + std::to_string(line) + ", column " + std::to_string(column)),
      text_(std::move(text)),
      line_(line),
      column_(column) {}

LsclParseError lscl_error_at(std::string_view source, std::uint64_t position, std::string text) {
  std::size_t p = static_cast<std::size_t>(std::min<std::uint64_t>(position, source.size()));
  // Steps back over UTF-8 continuation bytes, so a position inside a character is reported at that
  // character's start. At the end of the text there is no byte to look at.
  while (p > 0 && p < source.size() && (static_cast<unsigned char>(source[p]) & 0xC0) == 0x80) {
    --p;
  }
  const std::string_view before = source.substr(0, p);
  const std::uint64_t line = 1 + static_cast<std::uint64_t>(
                                     std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_lf = before.rfind('\n');
  const std::string_view in_line =
      last_lf == std::string_view::npos ? before : before.substr(last_lf + 1);
  return LsclParseError(std::move(text), line, 1 + core::char_count(in_line));
}

LsclConfig parse_lscl_config(std::string_view text, bool support_escapes) {
  Parser parser(text);
  LsclConfig config;
  try {
    config = parser.config();
  } catch (const TooDeep& deep) {
    throw lscl_error_at(text, deep.position,
                        "nesting deeper than " + std::to_string(kLsclMaxNesting));
  }
  // The conditions are handed over only now, once config() has filled the map, and the check runs
  // before the caller gets the result.
  check_lscl_config(config, text, parser.take_conditions(), support_escapes);
  return config;
}

std::string unescape_lscl_string(std::string_view text, bool support_escapes) {
  // With escapes off, even the backslash that let a quote stand inside the string stays in the
  // value.
  if (!support_escapes) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash at the very end has nothing to escape and is kept.
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    char replaced = 0;
    switch (text[i + 1]) {
      case '"': replaced = '"'; break;
      case '\'': replaced = '\''; break;
      case '\\': replaced = '\\'; break;
      case 'n': replaced = '\n'; break;
      case 'r': replaced = '\r'; break;
      case 't': replaced = '\t'; break;
      case '0': replaced = '\0'; break;
      default:
        // Kept with the character after it, which is copied by the next round (so a
        // non-ASCII character after a backslash stays whole).
        out.push_back(c);
        continue;
    }
    out.push_back(replaced);
    // Steps over the escaped character too, so it cannot start another escape: a doubled backslash
    // followed by n gives one backslash and an n, not a line feed.
    ++i;
  }
  return out;
}

}  // namespace hv::lscl
