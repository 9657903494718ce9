/*
 * Pins the exact text the Alloy writer produces, mostly by parsing a source text and writing the
 * resulting tree back. Statements go through whole documents, single values through the helpers of
 * tree_text.hpp, and quoted strings are also read back. The depth test builds its trees by hand,
 * without the parser.
 */
#include "hv/alloy/writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/alloy/parser.hpp"
#include "tree_text.hpp"

namespace hv::alloy {
namespace {

std::string rewrite(const std::string& text) { return format_alloy_document(parse_alloy(text)); }

TEST(AlloyWriter, Statements) {
  EXPECT_EQ(format_alloy_body({}, 0), "");
  // Neighbouring attributes stay together, while a block gets an empty line on either side. An
  // empty block keeps a space between its braces, unlike an empty object, which is written {}.
  EXPECT_EQ(rewrite("a=1\nb   =   \"x\"\nc {\n}\nd = true"),
            "a = 1\n"
            "b = \"x\"\n"
            "\n"
            "c { }\n"
            "\n"
            "d = true\n");
  // A comment belongs to the statement after it: the empty line goes above "// between", not
  // between it and rule. A non-empty block is always opened over several lines, even when the
  // source had it on one.
  EXPECT_EQ(rewrite("// head\n\n"
                    "prometheus.scrape \"default\" {\n"
                    "  // first in the body: no empty line before it\n"
                    "  //\n"
                    "  clustering { enabled = true }\n"
                    "  job_name = \"x\"\n"
                    "  // between\n"
                    "  rule { }\n"
                    "}\n"),
            "// head\n"
            "\n"
            "prometheus.scrape \"default\" {\n"
            "\t// first in the body: no empty line before it\n"
            "\t//\n"
            "\tclustering {\n"
            "\t\tenabled = true\n"
            "\t}\n"
            "\n"
            "\tjob_name = \"x\"\n"
            "\n"
            "\t// between\n"
            "\trule { }\n"
            "}\n");
}

TEST(AlloyWriter, Values) {
  struct Case {
    std::string value;
    std::string written;
  };
  // Four bytes with its quotes. The sizes noted in the table add two bytes of separator for every
  // item, the last included: 20 numbers give 20 * (3 + 2) = 100 and stay on one line, 21 give 105
  // and are split.
  const std::string s2 = "\"ab\"";
  std::string strings16, strings25, numbers20, numbers21;
  for (int i = 0; i < 25; ++i) {
    if (i < 16) strings16 += (i ? ", " : "") + s2;
    strings25 += (i ? ", " : "") + s2;
  }
  for (int i = 0; i < 21; ++i) {
    if (i < 20) numbers20 += (i ? ", " : "") + std::string("100");
    numbers21 += (i ? ", " : "") + std::string("100");
  }
  // In the split form the last item has a comma too, and the closing bracket has no line feed
  // after it.
  std::string strings25_lines = "[\n";
  for (int i = 0; i < 25; ++i) strings25_lines += "\t" + s2 + ",\n";
  strings25_lines += "]";
  std::string numbers21_lines = "[\n";
  for (int i = 0; i < 21; ++i) numbers21_lines += "\t100,\n";
  numbers21_lines += "]";

  const std::vector<Case> cases = {
      {"[1, 2, 3]", "[1, 2, 3]"},
      {"{a=1,b=2}", "{ a = 1, b = 2 }"},
      {"[]", "[]"},
      {"{ }", "{}"},
      {"[" + strings16 + "]", "[" + strings16 + "]"},  // 96 bytes of items: one line
      {"[" + strings25 + "]", strings25_lines},       // 150: one per line
      {"[" + numbers20 + "]", "[" + numbers20 + "]"},  // exactly 100
      {"[" + numbers21 + "]", numbers21_lines},       // 105
      {"[{k=1}]", "[\n\t{ k = 1 },\n]"},              // an object is never simple
      {"{a = [1], b = {c = \"d\"}}", "{\n\ta = [1],\n\tb = { c = \"d\" },\n}"},
      {"[[1, [2]]]", "[\n\t[\n\t\t1,\n\t\t[2],\n\t],\n]"},
      {"- 5", "-5"},
      {"1.5e3", "1.5e3"},
      {"1.", "1."},
      {"a . b", "a.b"},
      {"f(\n\t1,   // one\n\t2)", "f(\n\t1,   // one\n\t2)"},  // raw, byte for byte
      {"{\"a-b\" = 1, \"a.b\" = 2, \"1a\" = 3, \"\" = 4, \"null\" = 5, \"true\" = 6, \"false\" = 7, "
       "Zürich = 8}",
       "{ \"a-b\" = 1, \"a.b\" = 2, \"1a\" = 3, \"\" = 4, \"null\" = 5, \"true\" = 6, "
       "\"false\" = 7, Zürich = 8 }"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_alloy_expr(out, test::value_of(c.value), 0);
    EXPECT_EQ(out, c.written) << c.value;
  }
}

TEST(AlloyWriter, Strings) {
  struct Case {
    std::string value;
    std::string quoted;
  };
  // The NUL case passes its length, since a string built from the bare literal would stop at the
  // NUL and be empty.
  const std::vector<Case> cases = {
      {"plain é 😀", "\"plain é 😀\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\x1b\x7f", "\"\\x1b\\x7f\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"\u0085\u2028\u2029\ufeff", "\"\\u0085\\u2028\\u2029\\ufeff\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_alloy_string(c.value), c.quoted);
    // And the lexer reads the quoted form back to the same value.
    EXPECT_EQ(test::value_of(c.quoted).text, c.value);
  }
}

TEST(AlloyWriter, IndentationIsTheCallersChoiceAndRawBytesStay) {
  const AlloyDocument doc = parse_alloy(
      "c {\n\tx = \"a\\tb\"\n\ty = f(\"\t\")\n\tz = `raw\ttab`\n\tw = [[1]]\n}\n");
  EXPECT_EQ(format_alloy_body(doc.body, 0, "  "),
            "c {\n"
            "  x = \"a\\tb\"\n"       // a tab in a string value is written escaped
            "  y = f(\"\t\")\n"       // the raw text keeps its tab
            "  z = \"raw\\ttab\"\n"   // a backtick string is a string value like any other
            "  w = [\n    [1],\n  ]\n"
            "}\n");
}

TEST(AlloyWriter, TreesDeeperThanTheLimitAreRefused) {
  AlloyExpr deep = AlloyExpr::number("1");
  // The <= wraps the number in kAlloyMaxDepth + 1 arrays, one more than the limit.
  for (std::size_t i = 0; i <= kAlloyMaxDepth; ++i) deep = AlloyExpr::array({std::move(deep)});
  std::string out;
  EXPECT_THROW(write_alloy_expr(out, deep, 0), Error);

  AlloyBody body;
  // Built from the inside out: each pass puts the body so far into a new block, which becomes the
  // only statement of the next body.
  for (std::size_t i = 0; i < kAlloyMaxDepth + 2; ++i) {
    AlloyBlock block;
    block.name = {"b"};
    block.body = std::move(body);
    // A moved-from body has no guaranteed content, so it is reset before the new block is added.
    body = AlloyBody{};
    body.emplace_back(std::move(block));
  }
  EXPECT_THROW(format_alloy_body(body, 0), Error);
}

}  // namespace
}  // namespace hv::alloy
