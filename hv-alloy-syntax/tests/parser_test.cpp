/*
 * Checks parse_alloy, the positions from alloy_syntax_error, and AlloyStatementReader. Helpers
 * turn values into a compact text and failures into their message, so most tests are tables of
 * string pairs. The others check which block or document a comment goes to, where nesting beyond
 * the limit is reported, and that reading statement by statement gives the same tree or the same
 * error as parsing the whole text.
 */
#include "hv/alloy/parser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tree_text.hpp"

namespace hv::alloy {
namespace {

using test::parse_error_of;
using test::tree_text;
using test::value_of;

TEST(AlloyParser, Values) {
  struct Case {
    std::string value;
    // In this notation n: marks a number, s: a string and ref: a reference. raw: gives the source
    // text in backquotes and, after ">", the paths it refers to, separated by "|".
    std::string tree;
  };
  // Anything beyond a literal, a reference, or an array or object of these is kept raw, and one
  // raw item makes the whole array or object raw. A single minus before a number joins it even
  // across a space, so "- 5" is -5, but "--5" stays raw. The name of a called function is not a
  // reference, so x.y(z) refers to z alone, while the parenthesised f in (f)(z) does count. An
  // index ends the path: a.b[0].c refers to a.b.
  const std::vector<Case> cases = {
      {"null", "null"},
      {"NULL", "ref:NULL"},
      {"true", "true"},
      {"1.5e3", "n:1.5e3"},
      {"-5", "n:-5"},
      {"- 5", "n:-5"},
      {"--5", "raw:`--5`"},
      {"-x", "raw:`-x`>x"},
      {"!true", "raw:`!true`"},
      {"(5)", "raw:`(5)`"},
      {"1 + 2", "raw:`1 + 2`"},
      {"\"a\\tb\"", "s:\"a\\tb\""},
      {"a.b.c", "ref:a.b.c"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1, b]", "[n:1,ref:b]"},
      {"[1, b + 1]", "raw:`[1, b + 1]`>b"},
      {"[a, {k = b}]", "[ref:a,{k=ref:b}]"},
      {"{a = 1, \"b c\" = [2], a = 3,}", "{a=n:1,b c=[n:2],a=n:3}"},
      {"[1, 2, ]", "[n:1,n:2]"},
      {"f()", "raw:`f()`"},
      {"f(1, 2,)", "raw:`f(1, 2,)`"},
      {"sys.env(\"HOME\")", "raw:`sys.env(\"HOME\")`"},
      {"encoding.from_json(local.file.cfg.content)",
       "raw:`encoding.from_json(local.file.cfg.content)`>local.file.cfg.content"},
      {"x.y(z)", "raw:`x.y(z)`>z"},
      {"(f)(z)", "raw:`(f)(z)`>f|z"},
      {"x[0]", "raw:`x[0]`>x"},
      {"a.b[0].c", "raw:`a.b[0].c`>a.b"},
      {"-a.b", "raw:`-a.b`>a.b"},
      {"\"s\".x", "raw:`\"s\".x`"},
      {"{k = v, j = f(w)}", "raw:`{k = v, j = f(w)}`>v|w"},
      {"a - b - c", "raw:`a - b - c`>a|b|c"},
      {"1 + 2 * 3 ^ 2 ^ 2", "raw:`1 + 2 * 3 ^ 2 ^ 2`"},
      {"a || b && c == d", "raw:`a || b && c == d`>a|b|c|d"},
      {"[\n  a, // first\n  b + 1,\n]", "raw:`[\n  a, // first\n  b + 1,\n]`>a|b"},
      {"\n  1", "n:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_text(value_of(c.value)), c.tree) << c.value;
}

TEST(AlloyParser, Statements) {
  const AlloyDocument doc = parse_alloy(
      "// header\n"
      "\n"
      "logging { level = \"info\" }\n"
      "a = 1 // end of line\n"
      "// above\n"
      "prometheus.scrape `Default` {\n"
      "\ttargets = [{__address__ = \"x:1\"}]\n"
      "\t// inner\n"
      "\tclustering {\n"
      "\t\tenabled = true\n"
      "\t}\n"
      "}\n"
      "// trailing, belongs to nothing\n");
  // The last comment in the text has no block after it and appears nowhere in the tree.
  EXPECT_EQ(doc.comments, (std::vector<std::string>{"header"}));
  ASSERT_EQ(doc.body.size(), 3u);
  const AlloyBlock* logging = doc.body[0].block();
  ASSERT_NE(logging, nullptr);
  EXPECT_TRUE(logging->comments.empty());  // the header comments are the document's
  EXPECT_EQ(logging->name, (std::vector<std::string>{"logging"}));
  EXPECT_FALSE(logging->label);
  ASSERT_NE(doc.body[1].attribute(), nullptr);
  EXPECT_EQ(doc.body[1].attribute()->name, "a");
  const AlloyBlock* scrape = doc.body[2].block();
  ASSERT_NE(scrape, nullptr);
  // The comment at the end of the attribute's line goes to the next block.
  EXPECT_EQ(scrape->comments, (std::vector<std::string>{"end of line", "above"}));
  EXPECT_EQ(scrape->name, (std::vector<std::string>{"prometheus", "scrape"}));
  // A label in backquotes is read like one in double quotes.
  EXPECT_EQ(scrape->label, "Default");
  ASSERT_EQ(scrape->body.size(), 2u);
  EXPECT_EQ(tree_text(scrape->body[0].attribute()->value), "[{__address__=s:\"x:1\"}]");
  EXPECT_EQ(scrape->body[1].block()->comments, (std::vector<std::string>{"inner"}));
}

// The item y + 1 makes the array raw, so its text runs from bracket to bracket with the comment
// inside. That comment must not turn up a second time on block b, which gets only the one after
// the value.
TEST(AlloyParser, CommentsInsideRawValuesStayThere) {
  const AlloyDocument doc = parse_alloy(
      "a = [\n  x, // kept in the raw text\n  y + 1,\n] // after the value\nb { }\n");
  ASSERT_EQ(doc.body.size(), 2u);
  EXPECT_EQ(doc.body[0].attribute()->value.text, "[\n  x, // kept in the raw text\n  y + 1,\n]");
  EXPECT_EQ(doc.body[1].block()->comments, (std::vector<std::string>{"after the value"}));
}

TEST(AlloyParser, EmptyAndCommentOnlyTexts) {
  EXPECT_EQ(parse_alloy(""), AlloyDocument{});
  const AlloyDocument doc = parse_alloy("// a\n/* b */\n// c\n");
  EXPECT_EQ(doc.comments, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(doc.body.empty());
}

TEST(AlloyParser, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A line break is needed between two statements of one body, but not after an opening or before
  // a closing brace, nor between "=" and its value. After "got", punctuation is quoted while
  // strings, numbers and identifiers are named by kind only. In "a = x.1" the lexer yields x and
  // the number .1, so the number is reported as a bad start of a statement. The last case also
  // leaves a string open further on, yet the earlier error is the one reported.
  const std::vector<Case> cases = {
      {"a = 1 b = 2", "1:7: expected a newline between statements"},
      {"b { c = 1 }", "ok"},
      {"b {}\nc {} d {}", "2:6: expected a newline between statements"},
      {"a =\n1", "ok"},
      {"a.b = 1", "1:1: attribute names cannot contain dots"},
      {"x \"l\" = 1", "1:7: expected {, got \"=\""},
      {"x \"my-label\" { }", "1:3: expected block label to be a valid identifier, but got \"my-label\""},
      {"x \"a\\tb\" { }", "1:3: expected block label to be a valid identifier, but got \"a\\tb\""},
      {"x 5 { }", "1:3: expected {, got a number"},
      {"x foo { }", "1:3: expected {, got an identifier"},
      {"x. { }", "1:4: expected an identifier, got \"{\""},
      {"a {\n", "2:1: expected }, got end of file"},
      {"}", "1:1: expected an attribute or a block, got \"}\""},
      {"\"s\" = 1", "1:1: expected an attribute or a block, got a string"},
      {"a = [1 2]", "1:8: expected ,, got a number"},
      {"a = {a: 1}", "1:7: expected =, got \":\""},
      {"a = {1 = 2}", "1:6: expected an object key, got a number"},
      {"a = ", "1:5: expected an expression, got end of file"},
      {"a = (1", "1:7: expected ), got end of file"},
      {"a = x[1", "1:8: expected ], got end of file"},
      {"a = f(1 2)", "1:9: expected ,, got a number"},
      {"a = x.1", "1:6: expected an attribute or a block, got a number"},  // ".1"
      {"a = x.\"s\"", "1:7: expected an identifier, got a string"},
      {"a = *", "1:5: expected an expression, got \"*\""},
      {"é = é.}", "1:7: expected an identifier, got \"}\""},
      {"a {\n}\n}", "3:1: expected an attribute or a block, got \"}\""},
      // after a stray quote: the rest of the value named by its kind alone
      {"a = {\"k\" = \"pa\"ss\"}", "1:16: expected ,, got an identifier"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error_of(c.text), c.error) << c.text;
}

TEST(AlloyParser, ErrorPositions) {
  struct Case {
    std::string text;
    // A byte offset, while the expected column counts characters.
    std::size_t offset;
    std::size_t line;
    std::size_t column;
  };
  const std::vector<Case> cases = {
      {"abc", 0, 1, 1},
      {"a {\n", 4, 2, 1},
      {"é = x", 5, 1, 5},
      {"ab\ncd", 100, 2, 3},  // beyond the end: the end
      {"aé", 2, 1, 2},        // inside a character: that character
      {"a\r\nb", 3, 2, 1},    // a carriage return is an ordinary character
  };
  for (const Case& c : cases) {
    const AlloySyntaxError e = alloy_syntax_error(c.text, c.offset, "m");
    EXPECT_EQ(e.line(), c.line) << c.text;
    EXPECT_EQ(e.column(), c.column) << c.text;
    // detail() is the message without its position.
    EXPECT_EQ(e.detail(), "m");
  }
}

TEST(AlloyParser, NestingDeeperThanTheLimitIsALocatedError) {
  const std::size_t limit = kAlloyMaxDepth;
  struct Case {
    std::string open;
    std::string inner;
    std::string close;
    std::size_t opener;  // offset of the token that opens the level, in `open`
  };
  // Each opens one level per repetition; the first level too many is refused where it opens.
  const std::vector<Case> cases = {
      {"[", "1", "]", 0},
      {"{a = ", "1", "}", 0},
      {"(", "1", ")", 0},
      {"-", "x", "", 0},
      {"!", "x", "", 0},
      {"f(", "1", ")", 1},
      {"x[", "1", "]", 1},
      {"2 ^ ", "2", "", 2},
  };
  // Exactly the limit must parse, and far more must fail at the first level too many. The "2 ^ "
  // case belongs here because the operator groups to the right, so each one opens a level inside
  // the last.
  for (const Case& c : cases) {
    std::string ok = "a = ";
    for (std::size_t i = 0; i < limit; ++i) ok += c.open;
    ok += c.inner;
    for (std::size_t i = 0; i < limit; ++i) ok += c.close;
    EXPECT_EQ(parse_error_of(ok), "ok") << c.open;

    std::string deep = "a = ";
    for (std::size_t i = 0; i < 20000; ++i) deep += c.open;
    deep += c.inner;
    for (std::size_t i = 0; i < 20000; ++i) deep += c.close;
    const std::string error = parse_error_of(deep);
    // The 5 is the column after "a = ". With 128 levels the bracket refused in the "[" case is at
    // 5 + 128 = 133, and in the "f(" case at 5 + 256 + 1 = 262. The limit is spelled out in the
    // expected message, so a change of kAlloyMaxDepth must be made here too.
    EXPECT_EQ(error, "1:" + std::to_string(5 + limit * c.open.size() + c.opener) +
                         ": nesting deeper than 128 levels")
        << c.open;
  }

  std::string blocks;
  for (std::size_t i = 0; i < 20000; ++i) blocks += "b {\n";
  // Each block has its own line, so the line number is the level, and column 3 is the brace.
  EXPECT_EQ(parse_error_of(blocks), std::to_string(limit + 1) + ":3: nesting deeper than 128 levels");
}

// The tree an AlloyStatementReader reads, entering every block named e and putting its
// statements back into it; or the error text.
std::string read_one_by_one(const std::string& text, AlloyDocument& tree) {
  // Passed to the reader, and used below to know which blocks it has entered; both must agree or
  // statements would land in the wrong body.
  const auto enter = [](const AlloyBlock& block) { return block.name == std::vector<std::string>{"e"}; };
  try {
    AlloyStatementReader reader(text);
    tree.comments = reader.comments();
    // The bodies being filled, innermost last. The pointers stay valid because only the innermost
    // body grows: nothing is added to the vector holding a block while that block's own body is
    // open.
    std::vector<AlloyBody*> open{&tree.body};
    while (!open.empty()) {
      std::optional<AlloyStatement> statement = reader.next(enter);
      // No statement means the innermost entered body has ended or, once only tree.body is left,
      // the whole text.
      if (!statement) {
        open.pop_back();
        continue;
      }
      AlloyStatement& read = open.back()->emplace_back(std::move(*statement));
      if (read.block() != nullptr && enter(*read.block())) {
        // An entered block arrives without its statements, which the following calls to next
        // return one at a time.
        EXPECT_TRUE(read.block()->body.empty());
        open.push_back(&read.block()->body);
      }
    }
  } catch (const AlloySyntaxError& e) {
    return e.message();
  }
  return "ok";
}

TEST(AlloyStatementReader, ReadsWhatTheParserReads) {
  // Entering blocks does not lift the nesting limit: the reader must fail where the parser does,
  // although it hands out each level separately.
  std::string deep;
  for (std::size_t i = 0; i < 20000; ++i) deep += "e {\n";
  // The texts mix entered blocks with b and f blocks, which are read whole, and put errors at the
  // top level, inside an entered block and inside one read whole.
  const std::vector<std::string> texts = {
      "",
      "// head\n/* b */\n// c\n",
      "// head\n\n// a\ne \"l\" {\n  // inner\n  x = [1, y + 2] // raw\n  e { f { g = 1 } }\n  h = 2\n}\n"
      "// b\nb { }\n",
      "e { }\ne { e { } }\nx = 1\n",
      "e {\n  a = 1 b = 2\n}\n",
      "e { a = 1 }\n}",
      "e { } e { }",
      "e {\n  b {\n",
      "e {\n",
      "e \"my-label\" { }",
      deep,
  };
  for (const std::string& text : texts) {
    AlloyDocument tree;
    const std::string error = read_one_by_one(text, tree);
    EXPECT_EQ(error, parse_error_of(text)) << text.substr(0, 80);
    // After an error the tree holds only what was read before it, so trees are compared on success
    // alone.
    if (error == "ok") EXPECT_EQ(tree, parse_alloy(text)) << text;
  }
}

}  // namespace
}  // namespace hv::alloy
