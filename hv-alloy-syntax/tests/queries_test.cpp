/*
 * Checks the queries over Alloy configuration: listing files, picking blocks, attributes and
 * references out of a parsed tree, cleaning labels, and finding the bearer token of a remotecfg
 * block. alloy_literal_shape and alloy_literal_parts are tested on the text of a single expression
 * instead of a tree, and report an unreadable text through their result, not by throwing. Most
 * tests are tables, and the file listing runs in a temporary directory.
 */
#include "hv/alloy/queries.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hv/alloy/remotecfg.hpp"
#include "hv/test/temp_dir.hpp"
#include "tree_text.hpp"

namespace hv::alloy {
namespace {

using test::dotted;

// Keeps order and repeats, which the reference tests rely on.
std::vector<std::string> dotted_all(const std::vector<AlloyPath>& paths) {
  std::vector<std::string> out;
  for (const AlloyPath& p : paths) out.push_back(dotted(p));
  return out;
}

TEST(AlloyQueries, ListAlloyFiles) {
  hv::test::TempDir dir;
  // The suffix is matched by case and needs a name in front of it, so x.ALLOY and .alloy are both
  // left out.
  for (const char* name : {"b.alloy", "A.alloy", "a.alloy", "b.c.alloy", "notes.txt", "x.ALLOY",
                           "a.alloy.bak", ".alloy"}) {
    hv::test::put(dir.path() / name, "");
  }
  std::filesystem::create_directory(dir.path() / "sub");
  // A directory whose name has the suffix is listed like a file, while inner.alloy shows that
  // subdirectories are not searched.
  std::filesystem::create_directory(dir.path() / "y.alloy");
  hv::test::put(dir.path() / "sub" / "inner.alloy", "");
  // The link points to itself, so following it fails with a loop error. That entry gives a warning
  // and the listing goes on.
  std::filesystem::create_symlink("z.alloy", dir.path() / "z.alloy");  // cannot be read

  std::vector<std::string> names;
  std::vector<std::string> warnings;
  for (const auto& p : list_alloy_files(dir.path(), warnings)) {
    EXPECT_EQ(p.parent_path(), dir.path());
    names.push_back(p.filename().string());
  }
  // Sorted by byte value, so "A.alloy" comes before "a.alloy".
  EXPECT_EQ(names, (std::vector<std::string>{"A.alloy", "a.alloy", "b.alloy", "b.c.alloy", "y.alloy"}));
  EXPECT_EQ(warnings, std::vector<std::string>{(dir.path() / "z.alloy").string() +
                                               ": cannot be read (Too many levels of symbolic links (os "
                                               "error 40)); skipped"});

  hv::test::TempDir empty;
  EXPECT_TRUE(list_alloy_files(empty.path(), warnings).empty());
  try {
    // A directory that cannot be read is an error, not a warning. The expected texts here and
    // above hold the system's own wording and error numbers, as on Linux.
    list_alloy_files(empty.path() / "missing", warnings);
    ADD_FAILURE() << "no error";
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), "reading " + (empty.path() / "missing").string() + ": No such file or directory (os error 2)");
  }
}

TEST(AlloyQueries, BlocksNamesAndAttributes) {
  const AlloyDocument doc = parse_alloy(
      "x = 1\n"
      "prometheus.scrape \"default\" {\n"
      "  job = \"first\"\n"
      "  inner { job = \"nested\" }\n"
      "  job = \"second\"\n"
      "}\n"
      "prometheus.scrape { }\n"
      "logging { }\n");
  // Only the blocks directly in the body are returned: neither the attribute x nor the nested
  // inner block is among them.
  const std::vector<const AlloyBlock*> blocks = alloy_body_blocks(doc.body);
  ASSERT_EQ(blocks.size(), 3u);
  const std::vector<const AlloyBlock*> labelled = alloy_labelled_blocks(doc.body);
  ASSERT_EQ(labelled.size(), 1u);
  // Comparing addresses shows that the queries return pointers into doc, which must therefore
  // outlive them.
  EXPECT_EQ(labelled[0], blocks[0]);
  EXPECT_EQ(alloy_block_name(*blocks[0]), "prometheus.scrape");
  EXPECT_EQ(alloy_block_display_name(*blocks[0]), "prometheus.scrape.default");
  EXPECT_EQ(alloy_block_display_name(*blocks[1]), "prometheus.scrape");

  const AlloyExpr* job = find_alloy_attribute(*blocks[0], "job");
  ASSERT_NE(job, nullptr);
  // The first of several attributes with the same name wins.
  EXPECT_EQ(job->text, "first");
  // Names are matched by case.
  EXPECT_EQ(find_alloy_attribute(*blocks[0], "Job"), nullptr);
  EXPECT_EQ(find_alloy_attribute(*blocks[1], "job"), nullptr);
}

TEST(AlloyQueries, References) {
  std::vector<AlloyPath> refs;
  // The quoted "c.d" is a string and k is a key, so the only c.d found is the value of k.
  alloy_expr_references(test::value_of("[a.b, \"c.d\", {k = c.d}, 1]"), refs);
  EXPECT_EQ(dotted_all(refs), (std::vector<std::string>{"a.b", "c.d"}));

  refs.clear();
  // The function name f is not a reference.
  alloy_expr_references(test::value_of("x.y + f(z) + x.y"), refs);
  EXPECT_EQ(dotted_all(refs), (std::vector<std::string>{"x.y", "z", "x.y"}));  // repeats kept

  // References are gathered through nested blocks at any depth, in the order of the text. The call
  // of env adds nothing.
  const AlloyDocument doc = parse_alloy(
      "c \"l\" {\n"
      "  a = p.q\n"
      "  inner {\n"
      "    deeper { b = [r, s.t] }\n"
      "  }\n"
      "  c = env(\"X\")\n"
      "}\n");
  EXPECT_EQ(dotted_all(alloy_block_references(*doc.body[0].block())),
            (std::vector<std::string>{"p.q", "r", "s.t"}));
  refs.clear();
  alloy_statements_references(doc.body, refs);
  EXPECT_EQ(dotted_all(refs), (std::vector<std::string>{"p.q", "r", "s.t"}));
}

TEST(AlloyQueries, SanitizedLabel) {
  struct Case {
    std::string label;
    std::string expected;
  };
  // ASCII letters are lower-cased, and each character that is not an ASCII letter or digit becomes
  // one underscore. It goes by character, not byte: the two bytes of ü give one underscore, and
  // three Japanese characters of three bytes each give three.
  const std::vector<Case> cases = {
      {"My-Label.1", "my_label_1"},
      {"Zürich", "z_rich"},
      {"default", "default"},
      {"日本語", "___"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The text already in the string must survive, since the function appends.
    std::string out = "pre:";
    append_sanitized_label(c.label, out);
    EXPECT_EQ(out, "pre:" + c.expected);
  }
}

// What an expression's text alone gives as a literal: literals, arrays and objects of them, and
// coalesce's literal arguments to any depth; a reference, sys.env and any other call or
// operation are null, or their text within an array or object.
TEST(AlloyQueries, LiteralShape) {
  const AlloyExpr null = AlloyExpr::null();
  const AlloyExpr x = AlloyExpr::string("x");
  struct Case {
    std::string expression;
    AlloyExpr shape;
  };
  // coalesce with one literal argument gives that literal; with more it gives an array, nested
  // calls flattened into it, so "a" and an inner "b", 7 become three elements. Comments and a
  // trailing comma do not matter. An argument that is a call or stands in parentheses is not a
  // literal, and when none is left the result is null, as it is for text that does not parse.
  const std::vector<Case> cases = {
      {R"("x")", x},
      {"-42", AlloyExpr::number("-42")},
      {"true", AlloyExpr::boolean_value(true)},
      {R"(coalesce(sys.env("PUSH_PASSWORD"), "x"))", x},
      {R"(coalesce("a", sys.env("A"), coalesce(sys.env("B"), "b", 7), ))",
       AlloyExpr::array({AlloyExpr::string("a"), AlloyExpr::string("b"), AlloyExpr::number("7")})},
      {R"(coalesce(sys.env("A") , /* a */ "x" // b
))", x},
      {R"({ "X-Team" = coalesce(sys.env("T"), "x"), y = sys.env("Y"), z = [1, local.file.f.content], })",
       AlloyExpr::object({{"X-Team", x},
                          {"y", AlloyExpr::raw(R"(sys.env("Y"))", {})},
                          {"z", AlloyExpr::array({AlloyExpr::number("1"), AlloyExpr::raw("local.file.f.content", {})})}})},
      // An element of another form is kept as its text, to be read as any expression; a list
      // joined by array.concat is one list.
      {R"(["postgresql://u:p@" + sys.env("H"), null])",
       AlloyExpr::array({AlloyExpr::raw(R"("postgresql://u:p@" + sys.env("H"))", {}), null})},
      {R"(array.concat(["a"], [string.format("%s", "b")], "c"))",
       AlloyExpr::array({AlloyExpr::string("a"), AlloyExpr::raw(R"(string.format("%s", "b"))", {}),
                         AlloyExpr::string("c")})},
      {R"(coalesce(sys.env("A"), string.format("%s", "x"), ((("x")))))", null},
      {R"(sys.env("PUSH_PASSWORD"))", null},
      {R"("Bearer " + sys.env("T"))", null},
      {R"(coalesce(sys.env("A"), "x") + "y")", null},
      {"local.file.pw.content", null},
      {R"(coalesce(sys.env("A"), "x")", null},  // no closing parenthesis
      {"coalesce", null},
      {"\"unterminated", null},
      {"", null},
  };
  for (const Case& c : cases) EXPECT_EQ(alloy_literal_shape(c.expression), c.shape) << c.expression;
  std::string deep = R"("x")";
  for (int i = 0; i < 200; ++i) deep = "coalesce(" + deep + ")";
  EXPECT_EQ(alloy_literal_shape(deep), null);  // deeper than the limit
}

// The literal texts of a string built around values known only as Alloy runs: a chain of "+"
// and string.format, each other operand or verb a place between parts.
TEST(AlloyQueries, LiteralParts) {
  using Parts = std::optional<std::vector<std::string>>;
  // Each value unknown until run time separates two parts, so n of them give n + 1 parts, with one
  // before the first and one after the last even where no text stands there. Neighbouring literals
  // merge: "x" + "y" is the single part "xy". In string.format, "%s:%s" takes in its literal first
  // argument and begins with "u:", whereas %05d stays a gap even for the literal 7, and %% becomes
  // "%". There is no result without both a literal and a join, with another operator, or with a
  // format that is not a literal.
  const std::vector<std::pair<std::string, Parts>> cases = {
      {R"("Sup3r" + sys.env("X"))", std::vector<std::string>{"Sup3r", ""}},
      {R"(sys.env("A") + "-" + sys.env("B") + "x" + "y")", std::vector<std::string>{"", "-", "xy"}},
      {R"(("a" + (local.file.f.content)))", std::vector<std::string>{"a", ""}},
      {R"("a" + "b")", std::vector<std::string>{"ab"}},
      {R"(coalesce(sys.env("A"), "x") + "y")", std::vector<std::string>{"", "y"}},
      {R"(string.format("tk_%s-%05d%%", sys.env("T"), 7))", std::vector<std::string>{"tk_", "-", "%"}},
      {R"(string.format("%s:%s", "u", sys.env("P")))", std::vector<std::string>{"u:", ""}},
      {R"(string.format(sys.env("F"), "x"))", std::nullopt},
      {R"(sys.env("A"))", std::nullopt},
      {R"("a")", std::nullopt},
      {R"("a" == sys.env("A"))", std::nullopt},
      {R"("a" + sys.env("A") - 1)", std::nullopt},
      {R"(+ "a")", std::nullopt},
      {"\"unterminated", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [expression, parts] : cases) EXPECT_EQ(alloy_literal_parts(expression), parts) << expression;
}

TEST(AlloyRemotecfg, BearerToken) {
  struct Case {
    std::string text;
    std::optional<std::string> token;
    std::optional<std::string> url;
  };
  // Blocks named exactly remotecfg at the top level are tried in order, with or without a label,
  // and the first whose bearer_token is a string literal wins. The url comes from that same block
  // and is absent unless it is a string literal too. A token inside a nested block does not count,
  // and a syntax error anywhere in the text, even after a good block, means no result.
  const std::vector<Case> cases = {
      {"remotecfg {\n  url = \"https://fleet.example.com\"\n  bearer_token = \"abc\"\n"
       "  bearer_token = \"second\"\n}\n",
       "abc", "https://fleet.example.com"},
      {"remotecfg { bearer_token = sys.env(\"TOKEN\") }\n"
       "remotecfg \"other\" {\n  bearer_token = \"from-second\"\n  url = local.file.u.content\n}\n",
       "from-second", std::nullopt},
      {"remotecfg \"x\" { bearer_token = \"q\\\"\\tq\" }\n", "q\"\tq", std::nullopt},
      {"remotecfg { bearer_token = \"\" }\n", "", std::nullopt},
      {"remotecfg {\n  basic_auth { bearer_token = \"nested\" }\n}\n", std::nullopt, std::nullopt},
      {"outer {\n  remotecfg { bearer_token = \"nested\" }\n}\n", std::nullopt, std::nullopt},
      {"remotecfg.x { bearer_token = \"y\" }\n", std::nullopt, std::nullopt},
      {"remotecfg { bearer_token = 5 }\n", std::nullopt, std::nullopt},
      {"remotecfg { bearer_token = \"t\" }\nbroken = \n", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<RemotecfgToken> found = remotecfg_bearer_token(c.text);
    // Stopping here on a mismatch makes the dereference of c.token below valid.
    ASSERT_EQ(found.has_value(), c.token.has_value()) << c.text;
    if (!found) continue;
    EXPECT_EQ(found->token, *c.token) << c.text;
    EXPECT_EQ(found->url, c.url) << c.text;
  }
}

}  // namespace
}  // namespace hv::alloy
