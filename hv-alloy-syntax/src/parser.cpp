#include "hv/alloy/parser.hpp"

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "hv/alloy/queries.hpp"
#include "hv/core/text.hpp"

namespace hv::alloy {

namespace {

using Kind = AlloyToken::Kind;

// What every expression rule gives: a folded literal, or (when `literal` is empty) the
// references of a value that stays source text; and the bytes it spans.
struct ParsedExpr {
  std::vector<AlloyPath> references;
  std::optional<AlloyExpr> literal;
  std::size_t start = 0;
  std::size_t end = 0;
};

// The references of `e`, moved out of it.
std::vector<AlloyPath> take_references(ParsedExpr& e) {
  if (!e.literal) return std::move(e.references);
  std::vector<AlloyPath> out;
  alloy_expr_references(*e.literal, out);
  return out;
}

void append_references(std::vector<AlloyPath>& out, ParsedExpr& e) {
  if (out.empty()) {
    out = take_references(e);
    return;
  }
  std::vector<AlloyPath> more = take_references(e);
  for (AlloyPath& p : more) out.push_back(std::move(p));
}

// The precedence of an infix operator, or 0 when the token is none.
int infix_precedence(const AlloyToken& t) {
  if (t.kind != Kind::Punctuation) return 0;
  const std::string& p = t.text;
  if (p == "||") return 1;
  if (p == "&&") return 2;
  if (p == "==" || p == "!=" || p == "<" || p == "<=" || p == ">" || p == ">=") return 3;
  if (p == "+" || p == "-") return 4;
  if (p == "*" || p == "/" || p == "%") return 5;
  if (p == "^") return 6;
  return 0;
}

// A list without the spare room its growth left: a tree holds many small lists for long.
template <class T>
std::vector<T> fitted(std::vector<T> list) {
  list.shrink_to_fit();
  return list;
}

using Enter = AlloyStatementReader::Enter;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), lexer_(text), current_(lexer_.next()) {}

  // The comments before the first token; the statements are read from there on.
  std::vector<std::string> start() {
    const std::size_t first = current().start;
    std::vector<std::string> comments = comments_between(0, first);
    cursor_ = first;
    return comments;
  }

  AlloyDocument run() {
    AlloyDocument doc;
    doc.comments = start();
    doc.body = parse_body(false);
    return doc;
  }

  // One statement at a time (after start()): the next statement of the innermost body open,
  // or none at its end, whose closing brace is then taken.
  std::optional<AlloyStatement> next(const Enter& enter) {
    const bool nested = open_.back().nested;
    std::optional<AlloyStatement> statement = statement_of(open_.back(), &enter);
    if (!statement && nested) {
      expect_punct("}");
      open_.pop_back();
      --depth_;
    }
    return statement;
  }

 private:
  // A body being read: a block's (nested) or the top level; whether a statement was read.
  struct Body {
    bool nested = false;
    bool started = false;
  };

  // One level of nesting more, refused beyond the limit at the token that opens it.
  void deeper(std::size_t offset) {
    if (++depth_ > kAlloyMaxDepth) {
      throw alloy_syntax_error(text_, offset,
                               "nesting deeper than " + std::to_string(kAlloyMaxDepth) + " levels");
    }
  }

  // One level of nesting for the time of a scope.
  class Nest {
   public:
    Nest(Parser& p, std::size_t offset) : p_(p) { p_.deeper(offset); }
    ~Nest() { --p_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser& p_;
  };

  // The token ahead. A reference to it is good until the next take().
  const AlloyToken& current() const { return current_; }

  // The token ahead, the one after it now ahead (EndOfFile stays).
  AlloyToken take() {
    if (current_.kind == Kind::EndOfFile) return current_;
    AlloyToken t = std::move(current_);
    current_ = lexer_.next();
    return t;
  }

  [[noreturn]] void fail(std::size_t offset, std::string message) const {
    throw alloy_syntax_error(text_, offset, std::move(message));
  }

  AlloyToken expect_punct(std::string_view c) {
    const AlloyToken& t = current();
    if (!t.is_punct(c)) {
      fail(t.start, "expected " + std::string(c) + ", got " + describe_alloy_token(t));
    }
    return take();
  }

  AlloyToken expect_identifier() {
    const AlloyToken& t = current();
    if (t.kind != Kind::Identifier) fail(t.start, "expected an identifier, got " + describe_alloy_token(t));
    return take();
  }

  // The texts of the comments whose offset is in [from, to), `to` not beyond the token
  // ahead. The callers ask for ranges that never go back, so the comments before `from` are
  // dropped once and for all.
  std::vector<std::string> comments_between(std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    std::deque<AlloyComment>& all = lexer_.comments();
    while (!all.empty() && all.front().offset < from) all.pop_front();
    while (!all.empty() && all.front().offset < to) {
      out.push_back(std::move(all.front().text));
      all.pop_front();
    }
    return out;
  }

  AlloyBody parse_body(bool nested) {
    Body open{nested};
    AlloyBody body;
    while (std::optional<AlloyStatement> statement = statement_of(open, nullptr)) {
      body.push_back(std::move(*statement));
    }
    return fitted(std::move(body));
  }

  // The next statement of `body`, or none at its end (a closing brace, left for the caller).
  // A block that `enter` accepts comes without its body, which is opened for the statements
  // that follow.
  std::optional<AlloyStatement> statement_of(Body& body, const Enter* enter) {
    const AlloyToken& t = current();
    if (body.nested && t.is_punct("}")) return std::nullopt;
    if (t.kind == Kind::EndOfFile) {
      if (body.nested) fail(t.start, "expected }, got end of file");
      return std::nullopt;
    }
    if (t.kind != Kind::Identifier) {
      fail(t.start, "expected an attribute or a block, got " + describe_alloy_token(t));
    }
    if (body.started && !t.newline_before) fail(t.start, "expected a newline between statements");
    body.started = true;
    std::vector<std::string> comments = comments_between(cursor_, t.start);
    cursor_ = t.start;
    return parse_statement(std::move(comments), enter);
  }

  AlloyStatement parse_statement(std::vector<std::string> comments, const Enter* enter) {
    const AlloyToken& first = take();
    std::vector<std::string> name{first.text};
    for (;;) {
      const AlloyToken& t = current();
      if (t.is_punct(".")) {
        take();
        name.push_back(expect_identifier().text);
        continue;
      }
      if (t.is_punct("=")) {
        if (name.size() > 1) fail(first.start, "attribute names cannot contain dots");
        take();
        return parse_attribute_value(std::move(name.front()));
      }
      break;
    }

    AlloyBlock block;
    block.comments = std::move(comments);
    block.name = std::move(name);
    if (current().kind == Kind::StringLiteral) {
      const AlloyToken& label = current();
      if (!is_alloy_identifier(label.text)) {
        fail(label.start,
             "expected block label to be a valid identifier, but got " + core::quoted(label.text));
      }
      block.label = take().text;
    }
    const AlloyToken& open = expect_punct("{");
    if (enter != nullptr && *enter && (*enter)(block)) {
      deeper(open.start);
      open_.push_back(Body{true});
      return AlloyStatement(std::move(block));
    }
    {
      Nest nest(*this, open.start);
      block.body = parse_body(true);
    }
    expect_punct("}");
    return AlloyStatement(std::move(block));
  }

  AlloyStatement parse_attribute_value(std::string name) {
    ParsedExpr e = parse_binary(0);
    AlloyAttribute attribute;
    attribute.name = std::move(name);
    if (e.literal) {
      attribute.value = std::move(*e.literal);
    } else {
      attribute.value = AlloyExpr::raw(std::string(text_.substr(e.start, e.end - e.start)),
                                       std::move(e.references));
      // Comments inside the value are part of its text: not the next block's as well.
      cursor_ = e.end;
    }
    return AlloyStatement(std::move(attribute));
  }

  ParsedExpr parse_binary(int min_precedence) {
    ParsedExpr left = parse_unary();
    for (;;) {
      const int p = infix_precedence(current());
      if (p == 0 || p < min_precedence) return left;
      const AlloyToken op = take();
      ParsedExpr right;
      {
        Nest nest(*this, op.start);
        right = parse_binary(op.text == "^" ? p : p + 1);
      }
      ParsedExpr joined;
      joined.references = take_references(left);
      append_references(joined.references, right);
      joined.start = left.start;
      joined.end = right.end;
      left = std::move(joined);
    }
  }

  ParsedExpr parse_unary() {
    const AlloyToken& t = current();
    if (t.is_punct("!") || t.is_punct("-")) {
      const AlloyToken& op = take();
      ParsedExpr operand;
      {
        Nest nest(*this, op.start);
        operand = parse_unary();
      }
      ParsedExpr out;
      out.start = op.start;
      out.end = operand.end;
      // A minus on a number literal folds; a second minus (--5) leaves the value as text.
      if (op.text == "-" && operand.literal && operand.literal->kind == AlloyExpr::Kind::Number &&
          !operand.literal->text.starts_with('-')) {
        out.literal = AlloyExpr::number("-" + operand.literal->text);
      } else {
        out.references = take_references(operand);
      }
      return out;
    }

    ParsedExpr e = parse_primary();
    for (;;) {
      const AlloyToken& t = current();
      if (t.is_punct(".")) {
        take();
        const AlloyToken& field = expect_identifier();
        if (e.literal && e.literal->kind == AlloyExpr::Kind::Reference) {
          e.literal->path.push_back(field.text);
        } else {
          e.references = take_references(e);
          e.literal.reset();
        }
        e.end = field.end;
      } else if (t.is_punct("[")) {
        const AlloyToken& open = take();
        Nest nest(*this, open.start);
        ParsedExpr index = parse_binary(0);
        const AlloyToken& close = expect_punct("]");
        e.references = take_references(e);
        e.literal.reset();
        append_references(e.references, index);
        e.end = close.end;
      } else if (t.is_punct("(")) {
        const AlloyToken& open = take();
        Nest nest(*this, open.start);
        std::vector<AlloyPath> references;
        // The called function's name is no reference.
        if (!(e.literal && e.literal->kind == AlloyExpr::Kind::Reference)) {
          references = take_references(e);
        }
        while (!current().is_punct(")")) {
          ParsedExpr argument = parse_binary(0);
          append_references(references, argument);
          if (!current().is_punct(")")) expect_punct(",");
        }
        e.end = take().end;
        e.literal.reset();
        e.references = std::move(references);
      } else {
        return e;
      }
    }
  }

  ParsedExpr parse_primary() {
    const AlloyToken& t = take();
    ParsedExpr e;
    e.start = t.start;
    e.end = t.end;
    switch (t.kind) {
      case Kind::Identifier:
        if (t.text == "null") {
          e.literal = AlloyExpr::null();
        } else if (t.text == "true" || t.text == "false") {
          e.literal = AlloyExpr::boolean_value(t.text == "true");
        } else {
          e.literal = AlloyExpr::reference({t.text});
        }
        return e;
      case Kind::StringLiteral:
        e.literal = AlloyExpr::string(t.text);
        return e;
      case Kind::NumberLiteral:
        e.literal = AlloyExpr::number(t.text);
        return e;
      default:
        break;
    }
    if (t.is_punct("{")) {
      Nest nest(*this, t.start);
      return parse_collection(t.start, true);
    }
    if (t.is_punct("[")) {
      Nest nest(*this, t.start);
      return parse_collection(t.start, false);
    }
    if (t.is_punct("(")) {
      Nest nest(*this, t.start);
      ParsedExpr inner = parse_binary(0);
      e.end = expect_punct(")").end;
      e.references = take_references(inner);
      return e;
    }
    fail(t.start, "expected an expression, got " + describe_alloy_token(t));
  }

  // An object ({key = value, ...}) or an array ([value, ...]): a literal when every value is
  // one, else the references of all values in order.
  ParsedExpr parse_collection(std::size_t start, bool object) {
    const std::string_view close = object ? "}" : "]";
    ParsedExpr out;
    out.start = start;
    std::vector<std::string> keys;
    std::vector<AlloyExpr> values;
    bool literal = true;
    while (!current().is_punct(close)) {
      if (object) {
        const AlloyToken& key = take();
        if (key.kind != Kind::Identifier && key.kind != Kind::StringLiteral) {
          fail(key.start, "expected an object key, got " + describe_alloy_token(key));
        }
        expect_punct("=");
        if (literal) keys.push_back(key.text);
      }
      ParsedExpr value = parse_binary(0);
      if (literal && value.literal) {
        values.push_back(std::move(*value.literal));
      } else {
        if (literal) {
          // The values so far were literals: their references count from here on.
          for (const AlloyExpr& v : values) alloy_expr_references(v, out.references);
          values.clear();
          literal = false;
        }
        append_references(out.references, value);
      }
      if (!current().is_punct(close)) expect_punct(",");
    }
    out.end = take().end;
    if (!literal) return out;
    if (!object) {
      out.literal = AlloyExpr::array(fitted(std::move(values)));
      return out;
    }
    std::vector<AlloyObjectEntry> entries;
    entries.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) entries.push_back({std::move(keys[i]), std::move(values[i])});
    out.literal = AlloyExpr::object(std::move(entries));
    return out;
  }

  std::string_view text_;
  AlloyLexer lexer_;
  AlloyToken current_;
  std::size_t cursor_ = 0;
  std::size_t depth_ = 0;
  std::vector<Body> open_{Body{}};  // for next(): the top level, then the blocks entered
};

}  // namespace

struct AlloyStatementReader::Impl {
  explicit Impl(std::string_view text) : parser(text), comments(parser.start()) {}
  Parser parser;
  std::vector<std::string> comments;
};

AlloyStatementReader::AlloyStatementReader(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}

AlloyStatementReader::~AlloyStatementReader() = default;

const std::vector<std::string>& AlloyStatementReader::comments() const { return impl_->comments; }

std::optional<AlloyStatement> AlloyStatementReader::next(const Enter& enter) {
  return impl_->parser.next(enter);
}

std::string describe_alloy_token(const AlloyToken& token) {
  switch (token.kind) {
    case Kind::Punctuation:
      return core::quoted(token.text);
    case Kind::Identifier:
      return "an identifier";
    case Kind::StringLiteral:
      return "a string";
    case Kind::NumberLiteral:
      return "a number";
    case Kind::EndOfFile:
      break;
  }
  return "end of file";
}

AlloyDocument parse_alloy(std::string_view text) { return Parser(text).run(); }

}  // namespace hv::alloy
