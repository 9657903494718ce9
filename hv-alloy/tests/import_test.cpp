/*
 * Checks what the importer makes of Alloy texts, from plain values and key names to errors and
 * files on disk. Most tests pass a text through import_alloy_config, parse the returned layer
 * again as spec TOML and compare its instances, as compact JSON, with the expected text. Warnings
 * are mostly compared as whole lists, so their order is fixed as well as their wording. A few
 * tests call the value and body converters directly with trees built by hand. The last group
 * writes files below a temporary directory and goes through import_alloy, where path naming, the
 * joining of files and system errors come in.
 */
#include "hv/alloy/import.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/alloy/parser.hpp"
#include "hv/spec/load.hpp"
#include "hv/test/temp_dir.hpp"

namespace hv::alloy {
namespace {

namespace fs = std::filesystem;
using core::Json;

struct Imported {
  std::string instances;  // compact JSON of spec.instances, as the written layer holds them
  std::vector<std::string> warnings;
};

// The instances are read back from the layer's text, so a value that the TOML writing spoils would
// show up here as a difference. An import that throws is not caught and fails the calling test;
// texts meant to fail go through import_error.
Imported import_text(const std::string& text) {
  const spec::ImportedFile file = import_alloy_config("main.alloy", text, spec::ImportOptions{});
  const Json tree = spec::parse_spec_toml(file.text);
  return {core::to_compact_json(tree.at("spec").at("instances")), file.warnings};
}

// Returns "ok" when nothing is thrown, so an input that is wrongly accepted shows up as a readable
// mismatch. An exception not derived from Error escapes and fails the test.
std::string import_error(const std::string& text) {
  try {
    import_alloy_config("main.alloy", text, spec::ImportOptions{});
  } catch (const Error& e) {
    return e.full();
  }
  return "ok";
}

TEST(AlloyImport, Options) {
  struct Case {
    std::string body;       // of the component c.t "x"
    std::string instance;   // compact JSON of its instance
  };
  // The body decides the form. An object as a value is wrapped in "literal", and so is a whole
  // list that mixes an object with a number, while a list holding only a list of objects stays
  // plain. A call such as env("X") or a null, even inside a list, sends its attribute to "raw" as
  // text. For a key given twice in an object the last value wins: {k = 1, k = 2} gives 2. 1e-400
  // is below the smallest double and becomes 0.0.
  const std::vector<Case> cases = {
      {"", R"({})"},
      {"a = \"s\"\nb = true\nc = [1, 2]\nd = {k = 1}\ne = [[{k = 1}]]\nf = [{k = 1}, 2]",
       R"({"options":{"a":"s","b":true,"c":[1,2],"d":{"literal":{"k":1}},"e":[[{"k":1}]],)"
       R"("f":{"literal":[{"k":1},2]}}})"},
      {"i = 42\nn = -7\nhuge = 18446744073709551616\nf = 1.5e3\nd = .5\np = 1.\nz = 1e-400",
       R"({"options":{"d":0.5,"f":1500.0,"huge":1.8446744073709552e19,"i":42,"n":-7,"p":1.0,"z":0.0}})"},
      {"x = null\ny = [1, null]\nz = env(\"X\")\nw = 1", R"({"options":{"w":1},"raw":"x = null\ny = [1, null]\nz = env(\"X\")\n"})"},
      {"o = {k = 1, k = 2}", R"({"options":{"o":{"literal":{"k":2}}}})"},
      // Repeated nested blocks of one name: an array in source order.
      {"rule { n = 2 }\nrule { n = 1 }", R"({"options":{"rule":[{"n":2},{"n":1}]}})"},
      // Out of byte order at the top: the order is kept in "blocks" (replacing an attribute).
      {"blocks = 1\nclustering { }\nbasic_auth { u = \"x\" }",
       R"({"options":{"blocks":[{"clustering":{}},{"basic_auth":{"u":"x"}}]}})"},
      {"stage.json { source = \"m\" }", R"({"options":{"blocks":[{"stage.json":{"source":"m"}}]}})"},
      {"endpoint \"primary\" { }\nendpoint \"second\" { }",
       R"({"options":{"endpoint \"primary\"":{},"endpoint \"second\"":{}}})"},
      // A block holding raw anywhere below goes to raw whole; its siblings stay options.
      {"// keep me\nclient {\n\ttls { x = a + b }\n\ty = 1\n}\nother { z = 2 }",
       R"({"options":{"other":{"z":2}},"raw":"// keep me\nclient {\n  tls {\n    x = a + b\n  }\n\n  y = 1\n}\n"})"},
      {"a = x.y.z\nb = a.b", R"({"options":{"a":{"ref":"x.y.z"},"b":{"ref":"a.b"}}})"},
  };
  // Each body is wrapped in the same component, so the expected texts need only hold what stands
  // under the key c.t.x.
  for (const Case& c : cases) {
    const Imported got = import_text("c.t \"x\" {\n" + c.body + "\n}\n");
    EXPECT_EQ(got.instances, R"({"c.t.x":)" + c.instance + "}") << c.body;
  }
}

TEST(AlloyImport, NumbersALayerCannotHoldAreDroppedByName) {
  // Alloy reads 2^63 to 2^64 - 1 as unsigned integers and refuses a float past the doubles'
  // range: neither goes into a layer, and the rest of the component is imported.
  const std::string tail = ", which a layer cannot hold; not imported";
  // The limits are those of a signed 64-bit integer: 9223372036854775807 stays, one more is
  // dropped. In the list [1, 1e400, 2] just the element goes, leaving [1,2], and the warning
  // counts its index in the source, from 0. Block b stays as {} after losing its one attribute,
  // and its warning comes before that of l although l is written first.
  const struct {
    const char* body;
    const char* instance;
    std::vector<std::string> warnings;
  } cases[] = {
      {"big = 9223372036854775808\nk = 1", R"({"options":{"k":1}})",
       {"main.alloy: c.t.x.big is 9223372036854775808" + tail}},
      {"max = 18446744073709551615\nk = 1", R"({"options":{"k":1}})",
       {"main.alloy: c.t.x.max is 18446744073709551615" + tail}},
      {"h = 1e400\nk = 1", R"({"options":{"k":1}})", {"main.alloy: c.t.x.h is 1e400" + tail}},
      {"l = [1, 1e400, 2]\nb { m = 1.5e999 }", R"({"options":{"b":{},"l":[1,2]}})",
       {"main.alloy: c.t.x.b.m is 1.5e999" + tail, "main.alloy: c.t.x.l[1] is 1e400" + tail}},
      {"max = 9223372036854775807\nmin = -9223372036854775808",
       R"({"options":{"max":9223372036854775807,"min":-9223372036854775808}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Imported got = import_text("c.t \"x\" {\n" + std::string(c.body) + "\n}\n");
    EXPECT_EQ(got.instances, std::string(R"({"c.t.x":)") + c.instance + "}");
    EXPECT_EQ(got.warnings, c.warnings);
  }
}

TEST(AlloyImport, NestedBlockOrderWarning) {
  const Imported got = import_text(
      "c.t \"x\" {\n"
      "  rule {\n    b { }\n    a { }\n  }\n"
      "  other {\n    stage.json { }\n  }\n"
      "}\n");
  // At the top, rule stands before other, which is not byte order, so "blocks" keeps the sequence.
  // Blocks further down are members of a sorted object: b and a inside rule come out as a and b,
  // and a warning is the one trace of the written order. A dotted name such as stage.json draws
  // the same warning even when it is the sole block inside.
  EXPECT_EQ(got.instances, R"({"c.t.x":{"options":{"blocks":[{"rule":{"a":{},"b":{}}},{"other":{"stage.json":{}}}]}}})");
  EXPECT_EQ(got.warnings,
            (std::vector<std::string>{
                "c.t.x: the blocks inside rule change order when sorted; check the imported order",
                "c.t.x: the blocks inside other change order when sorted; check the imported order"}));
}

// Keys are handed out in source order. "A" becomes a first, so the component written "a" has to
// take a_2, and the one written "a_2" then takes a_2_2. The name halvornEdge would begin with the
// reserved prefix once in lower case and gets c_ in front; the ü of Zürich turns into a single
// underscore.
TEST(AlloyImport, KeysAndReferences) {
  const Imported got = import_text(
      "prometheus.remote_write \"Main\" { }\n"
      "prometheus.scrape \"A\" {\n"
      "  forward_to = [prometheus.remote_write.Main.receiver]\n"
      "  x = prometheus.remote_write.Main.receiver + 1\n"
      "  y = prometheus.remote_write.Main.receiver + 2\n"
      "}\n"
      "prometheus.scrape \"a\" {\n"
      "  z = prometheus.scrape.a.targets + 1\n"
      "}\n"
      "prometheus.scrape \"a_2\" { }\n"
      "prometheus.scrape \"halvornEdge\" { }\n"
      "prometheus.scrape \"Zürich\" { }\n");
  // A reference held as {"ref": ...} follows the rename to main, while raw text keeps Main as
  // written. That difference is why the raw warnings below are needed.
  EXPECT_EQ(got.instances,
            R"({"prometheus.remote_write.main":{},)"
            R"("prometheus.scrape.a":{"options":{"forward_to":[{"ref":"prometheus.remote_write.main.receiver"}]},)"
            R"("raw":"x = prometheus.remote_write.Main.receiver + 1\ny = prometheus.remote_write.Main.receiver + 2\n"},)"
            R"("prometheus.scrape.a_2":{"raw":"z = prometheus.scrape.a.targets + 1\n"},)"
            R"("prometheus.scrape.a_2_2":{},)"
            R"("prometheus.scrape.c_halvornedge":{},)"
            R"("prometheus.scrape.z_rich":{}})");
  const std::string why = " (labels of instance keys are [a-z_][a-z0-9_]*, halvorn* is reserved)";
  // All renames come first, in source order and beginning with the written name; the raw warnings
  // follow and begin with the new key. The component written "A" has two raw lines with a renamed
  // reference but gets one warning.
  EXPECT_EQ(got.warnings,
            (std::vector<std::string>{
                "prometheus.remote_write.Main: renamed to prometheus.remote_write.main" + why,
                "prometheus.scrape.A: renamed to prometheus.scrape.a" + why,
                "prometheus.scrape.a: renamed to prometheus.scrape.a_2" + why,
                "prometheus.scrape.a_2: renamed to prometheus.scrape.a_2_2" + why,
                "prometheus.scrape.halvornEdge: renamed to prometheus.scrape.c_halvornedge" + why,
                "prometheus.scrape.Zürich: renamed to prometheus.scrape.z_rich" + why,
                "prometheus.scrape.a: raw refers to a renamed component; update the reference",
                // prometheus.scrape.a (written) now names the key prometheus.scrape.a_2.
                "prometheus.scrape.a_2: raw refers to a renamed component; update the reference"}));
}

TEST(AlloyImport, ReferencesFindComponentsFurtherDown) {
  // The key of a display name is the last component's that has it, wherever it stands.
  const Imported got = import_text(
      "prometheus.scrape \"a\" {\n"
      "  forward_to = [prometheus.remote_write.Later.receiver]\n"
      "  x = prometheus.remote_write.Later.receiver + 1\n"
      "}\n"
      "prometheus.remote_write \"Later\" { }\n"
      "prometheus.remote_write \"later\" { }\n");
  // forward_to stands above the component it names and still gets the key later, so keys have to
  // be settled before any reference is converted. "Later" comes first and takes later; the
  // component written "later" is left with later_2.
  EXPECT_EQ(got.instances,
            R"({"prometheus.remote_write.later":{},"prometheus.remote_write.later_2":{},)"
            R"("prometheus.scrape.a":{"options":{"forward_to":[{"ref":"prometheus.remote_write.later.receiver"}]},)"
            R"("raw":"x = prometheus.remote_write.Later.receiver + 1\n"}})");
  // Just the last warning is compared, because the renames are reported before it and are covered
  // by the test above.
  EXPECT_EQ(got.warnings.back(),
            "prometheus.scrape.a: raw refers to a renamed component; update the reference");
}

TEST(AlloyImport, ComponentsBeforeTheDeclareBlockLeaveNoTrace) {
  const Imported got = import_text(
      "c.t \"X\" { }\n"
      "c.t \"x\" { }\n"
      "declare \"halvorn\" {\n"
      "  c.t \"x\" { r = c.t.X.y }\n"
      "}\n");
  // If the two outer components had claimed keys, the inner one would have become c.t.x_2 or
  // similar, and its reference to c.t.X would have been rewritten. Here the key is c.t.x and the
  // reference is as written.
  EXPECT_EQ(got.instances, R"({"c.t.x":{"options":{"r":{"ref":"c.t.X.y"}}}})");
  // The block whose content is imported is itself listed as not imported. No rename is reported
  // for the outer "X".
  EXPECT_EQ(got.warnings,
            (std::vector<std::string>{"declare.halvorn: modules and local config are not imported"}));
}

// The expressions are built by hand to reach the converter with number texts of unusual form. "+5"
// is read as 5, whereas "--5" is no number and comes back as a string instead of failing. A null
// makes the object around it need raw; a plain reference does not.
TEST(AlloyImport, ValuesOutsideTheParsersReach) {
  EXPECT_EQ(alloy_value_to_json(AlloyExpr::number("+5"), {}), Json(5));
  EXPECT_EQ(alloy_value_to_json(AlloyExpr::number("--5"), {}), Json("--5"));
  EXPECT_EQ(alloy_value_to_json(AlloyExpr::number("1e-400"), {}), Json(0.0));
  EXPECT_TRUE(alloy_expr_needs_raw(AlloyExpr::object({{"k", AlloyExpr::null()}})));
  EXPECT_FALSE(alloy_expr_needs_raw(AlloyExpr::reference({"a"})));
}

TEST(AlloyImport, SelectionWarningsAndDeclareBlock) {
  const Imported got = import_text(
      "level = \"x\"\n"
      "logging { }\n"
      "import.file \"mod\" { }\n"
      "foo \"one_segment\" { }\n"
      "prometheus.scrape \"outside\" { }\n"
      "declare \"halvorn\" {\n"
      "  argument \"in\" { }\n"
      "  logging { }\n"
      "  prometheus.scrape \"inside\" { }\n"
      "}\n"
      "declare \"halvorn\" {\n"
      "  prometheus.scrape \"second_declare\" { }\n"
      "}\n");
  // Once a declare block named halvorn is there, its components alone are taken, and from the
  // first such block only: neither "outside" nor "second_declare" appears.
  EXPECT_EQ(got.instances, R"({"prometheus.scrape.inside":{}})");
  // The list follows the top-level statements in source order, one line for each of the two
  // declare blocks. The components foo and "outside", and the argument and logging blocks within
  // the declare, are left out without a word.
  EXPECT_EQ(got.warnings, (std::vector<std::string>{
                              "top-level attribute level: not imported",
                              "logging block: local config, not imported",
                              "import.file.mod: modules and local config are not imported",
                              "declare.halvorn: modules and local config are not imported",
                              "declare.halvorn: modules and local config are not imported"}));
}

TEST(AlloyImport, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An empty halvorn block does not fall back to the component outside it, so the fourth text has
  // nothing to import. Positions count from 1: in "a = 1 b = 2" on the third line, b stands in
  // column 7, hence 3:7.
  const std::vector<Case> cases = {
      {"", "main.alloy: no components to import"},
      {"a = 1\nb = 2\n", "main.alloy: no components to import"},
      {"foo \"x\" { }\nlogging { }\nremotecfg \"r\" { }\n", "main.alloy: no components to import"},
      {"c.t \"x\" { }\ndeclare \"halvorn\" { }\n", "main.alloy: no components to import"},
      {"c.t \"x\" { }\n\na = 1 b = 2\n", "main.alloy: 3:7: expected a newline between statements"},
      // After a stray quote the rest of a value is named by its kind, never by its text.
      {"c.t \"x\" {\n  headers = { \"X\" = \"Bearer \"s3cr3t\" }\n}\n",
       "main.alloy: 2:30: expected ,, got an identifier"},
      {"c.t \"x\" {\n  keys = [\"a\"4815162342\"]\n}\n", "main.alloy: 2:14: expected ,, got a number"},
  };
  for (const Case& c : cases) EXPECT_EQ(import_error(c.text), c.error) << c.text;

  // Written out here because import_error returns only the full text, while this checks the
  // exception's type and its line(). Two line feeds come first and the third line is nine
  // characters long, so the end of file is at 3:10.
  try {
    import_alloy_config("main.alloy", "\n\nc.t \"x\" {", spec::ImportOptions{});
    FAIL();
  } catch (const spec::ParseError& e) {
    EXPECT_EQ(e.message(), "main.alloy: 3:10: expected }, got end of file");
    EXPECT_EQ(e.line(), 3u);
  }
}

TEST(AlloyImport, CredentialsInClearAreNamed) {
  const Imported got = import_text(
      "c.t \"x\" {\n"
      "  password = \"hunter2\"\n"
      "  password_file = \"/etc/secret\"\n"
      "  token = sys.env(\"TOKEN\")\n"
      "  api_key = \"\"\n"
      "  headers = { \"Authorization\" = \"Bearer abc\", \"X-Org\" = \"1\" }\n"
      "  basic_auth {\n    username = \"u\"\n    password = \"p\"\n  }\n"
      "  oauth2 {\n    client_secret = \"s\"\n    scopes = [a + b]\n  }\n"
      // Strings built around values known as Alloy runs: their literal parts are as written.
      "  secret = \"Sup3r\" + sys.env(\"S\")\n"
      "  access_token = string.format(\"tk_%s\", sys.env(\"T\"))\n"
      "  bearer_token = \"Bearer \" + sys.env(\"T\")\n"
      "  auth_token = string.format(\"%s:%s\", \"telegraf\", local.file.pw.content)\n"
      // A list's elements are read as any expression, a list joined by array.concat as one.
      "  data_source_names = [\"postgresql://exporter:al1@\" + sys.env(\"PG_HOST\")]\n"
      "  urls = array.concat([\"https://h\"], [string.format(\"https://u:al2@%s\", sys.env(\"H\"))])\n"
      "  hosts = [\"https://\" + sys.env(\"H\")]\n"
      "}\n");
  // Builds the expected warning from the attribute's path alone; the credential's value must not
  // appear in it.
  const auto warned = [](const std::string& attribute) {
    return "main.alloy: c.t.x." + attribute + " holds a credential in clear; keep it in a secret instead";
  };
  // The attributes missing here matter as much as those listed. A file path, a bare sys.env call,
  // an empty string and the X-Org header pass without warning. So do "Bearer " before a variable
  // and "telegraf" in the "%s:%s" format, whereas "Sup3r" and the "tk_" of a format count as clear
  // text. In URLs it is the written password, al1 or al2, that makes the difference: hosts has
  // none.
  EXPECT_EQ(got.warnings, (std::vector<std::string>{warned("password"), warned("headers.Authorization"),
                                                    warned("basic_auth.password"),
                                                    // Carried over as text, but in clear all the same.
                                                    warned("oauth2.client_secret"), warned("secret"),
                                                    warned("access_token"), warned("data_source_names"),
                                                    warned("urls")}));
}

TEST(AlloyImport, RawTextsIndentWithSpacesAndKeepTheirValues) {
  // A tab between tokens or in a comment becomes two spaces; one inside a string literal is
  // part of the value and stays.
  const Imported got = import_text(
      "c.t \"x\" {\n"
      "\ta = \"col1\t\" +\tb\n"
      "\t// note\twith tab\n"
      "\tblk {\n"
      "\t\tm = f(`x\ty`, /* c\td */ 1)\n"
      "\t\ts = \"p\tq\"\n"
      "\t}\n"
      "}\n");
  // The tabs in the literals of a and m are still real tabs, since those expressions are kept as
  // text. The one in s, a plain string inside a raw block, is written as the escape \t, which is
  // the same value. Tabs elsewhere, including those in both comments, are two spaces each.
  EXPECT_EQ(got.instances,
            "{\"c.t.x\":{\"raw\":\"a = \\\"col1\\t\\\" +  b\\n\\n// note  with tab\\nblk {\\n"
            "  m = f(`x\\ty`, /* c  d */ 1)\\n  s = \\\"p\\\\tq\\\"\\n}\\n\"}}");
}

TEST(AlloyImport, DeepNestingEndsInAnErrorOrAWarningNotACrash) {
  std::string deep = "c.t \"x\" {\n";
  // With the component itself this makes exactly kAlloyMaxDepth nested blocks, as the loop starts
  // at 1.
  for (std::size_t i = 1; i < kAlloyMaxDepth; ++i) deep += "b {\n";
  for (std::size_t i = 1; i < kAlloyMaxDepth; ++i) deep += "}\n";
  deep += "}\n";
  // Both outcomes are accepted, an Error or a file with warnings; what must not happen is a stack
  // overflow or a silent success.
  try {
    const spec::ImportedFile file = import_alloy_config("main.alloy", deep, spec::ImportOptions{});
    EXPECT_FALSE(file.warnings.empty());  // the loader's depth limit
  } catch (const Error&) {
  }

  // A tree no parse makes is refused before the walk goes too deep.
  AlloyBody body;
  // Builds from the inside out: each turn wraps the body so far in a new block. Counting from 0 up
  // to and including kAlloyMaxDepth gives one level more than the limit.
  for (std::size_t i = 0; i <= kAlloyMaxDepth; ++i) {
    AlloyBlock block;
    block.name = {"b"};
    block.body = std::move(body);
    // The body was just moved from and its content is unspecified, so it is set to empty before
    // the new block goes in.
    body = AlloyBody{};
    body.emplace_back(std::move(block));
  }
  Json options = Json::object();
  std::vector<std::string> warnings;
  AlloyBody raw;
  // Calls the converter directly, since the depth check must hold there too and not only in the
  // parser.
  EXPECT_THROW(convert_alloy_body(options, warnings, {}, "c.t.x", body, true, raw), Error);
}

// ---- Reading files and directories

class AlloyImportInput : public ::testing::Test {
 protected:
  // The counterpart of import_error for paths: the same "ok" when nothing is thrown, but through
  // import_alloy, so that errors in reading are included.
  std::string import_error_of(const fs::path& path) {
    try {
      import_alloy(path, spec::ImportOptions{});
    } catch (const Error& e) {
      return e.full();
    }
    return "ok";
  }
  // The test framework builds the fixture object anew for each test, so files put here by one test
  // are not shared through this member with the next.
  hv::test::TempDir dir_;
};

// The order is by bytes: A.alloy, a.alloy, b.alloy. All three files declare c.t "a", so the
// suffixes of the keys show the order in which they were joined. The names A and a need a file
// system that tells case apart.
TEST_F(AlloyImportInput, DirectoryFilesAreJoinedInNameOrder) {
  const fs::path edge = dir_.path() / "edge";
  hv::test::put(edge / "b.alloy", "c.t \"a\" { f = \"b\" }");
  hv::test::put(edge / "A.alloy", "c.t \"a\" { f = \"A\" }");
  hv::test::put(edge / "a.alloy", "c.t \"a\" { f = \"a\" }");
  hv::test::put(edge / "notes.txt", "not read");
  // A trailing slash or "/." leaves the path without a usable last name, yet all three spellings
  // must give the source edge.alloy and the same layer path.
  for (const fs::path& path : {edge, fs::path(edge.string() + "/"), edge / "."}) {
    const spec::ImportedFile file = import_alloy(path, spec::ImportOptions{});
    EXPECT_EQ(file.source, "edge.alloy");
    EXPECT_EQ(file.path, "layers/imported/edge.toml");
    EXPECT_EQ(file.instances, (std::vector<std::string>{"c.t.a", "c.t.a_2", "c.t.a_3"}));
    const Json tree = spec::parse_spec_toml(file.text);
    EXPECT_EQ(tree.at("metadata").at("name"), "imported-edge");
    // a_3 is the third component met, and its value "b" shows that b.alloy was read last.
    EXPECT_EQ(tree.at("spec").at("instances").at("c.t.a_3").at("options").at("f"), "b");
  }
}

TEST_F(AlloyImportInput, SingleFile) {
  hv::test::put(dir_.path() / "conf" / "main.alloy", "c.t \"x\" { }\n");
  const fs::path path = dir_.path() / "conf" / "main.alloy";
  const spec::ImportedFile file = import_alloy(path, spec::ImportOptions{});
  // A file's source is the whole path as given, unlike a directory's, while the layer's path uses
  // only the name without its extension.
  EXPECT_EQ(file.source, path.string());
  EXPECT_EQ(file.path, "layers/imported/main.toml");
}

TEST_F(AlloyImportInput, TheSourceIsNamedAsGivenAndReadBelowTheBase) {
  hv::test::put(dir_.path() / "conf" / "main.alloy", "c.t \"x\" { }\n");
  hv::test::put(dir_.path() / "edge" / "a.alloy", "c.t \"x\" { }\n");
  // The target is relative to the link's own directory, so the link points to itself and opening
  // it fails with error 40.
  fs::create_symlink("z.alloy", dir_.path() / "edge" / "z.alloy");  // cannot be read
  // The third argument is where the relative path is looked up. It must not leak into the source
  // or into the layer's description, or the text would differ from one machine to the next.
  const spec::ImportedFile file = import_alloy("conf/main.alloy", spec::ImportOptions{}, dir_.path());
  EXPECT_EQ(file.source, "conf/main.alloy");
  EXPECT_NE(file.text.find("description = \"Imported from conf/main.alloy\""), std::string::npos) << file.text;

  // A directory is named by its own name, also when given as ".".
  const spec::ImportedFile dot = import_alloy(".", spec::ImportOptions{}, dir_.path() / "edge");
  EXPECT_EQ(dot.source, "edge.alloy");
  // The link is skipped and a.alloy is still imported. This warning carries the path that was
  // tried, base included, whereas the error for a missing source below names it as given.
  EXPECT_EQ(dot.warnings, std::vector<std::string>{(dir_.path() / "edge" / "." / "z.alloy").string() +
                                                   ": cannot be read (Too many levels of symbolic links (os "
                                                   "error 40)); skipped"});
  try {
    import_alloy("missing.alloy", spec::ImportOptions{}, dir_.path());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "missing.alloy: No such file or directory (os error 2)");
  }
}

TEST_F(AlloyImportInput, Errors) {
  const fs::path d = dir_.path();
  // The extension is matched by case: x.ALLOY does not count, so the directory has no files to
  // read.
  hv::test::put(d / "upper" / "x.ALLOY", "c.t \"x\" { }");
  hv::test::put(d / "sub" / "a.alloy", "c.t \"x\" { }");
  // A directory whose name ends in .alloy is listed like a file and fails when read. This ends the
  // whole import, although a.alloy beside it is fine.
  fs::create_directories(d / "sub" / "y.alloy");
  // The byte 0xff cannot occur in UTF-8, so the file is refused as a whole before it is parsed.
  hv::test::put(d / "bad.alloy", "c.t \"x\" { a = \"\xff\" }");
  hv::test::put(d / "agent" / "a.alloy", "logging { }");
  hv::test::put(d / "syntax" / "1.alloy", "c.t \"x\" { }");
  hv::test::put(d / "syntax" / "2.alloy", "a = 1 b = 2\n");

  EXPECT_EQ(import_error_of(d / "missing.alloy"),
            (d / "missing.alloy").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(import_error_of(d / "upper"), (d / "upper").string() + ": no .alloy files");
  EXPECT_EQ(import_error_of(d / "sub"),
            (d / "sub" / "y.alloy").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(import_error_of(d / "bad.alloy"),
            (d / "bad.alloy").string() + ": stream did not contain valid UTF-8");
  // Reading went well here, so the error bears the source name agent.alloy; failures in reading
  // bear the full path.
  EXPECT_EQ(import_error_of(d / "agent"), "agent.alloy: no components to import");
  // A path that cannot be read (a link to itself) is named with the system's error.
  fs::create_directories(d / "loop");
  // Given directly as the source, a link to itself is an error; within a directory such a link is
  // skipped with a warning.
  fs::create_symlink("z", d / "loop" / "z");
  EXPECT_EQ(import_error_of(d / "loop" / "z"),
            (d / "loop" / "z").string() + ": Too many levels of symbolic links (os error 40)");
  // The line counts in the joined text: the first file and the line feed added after it.
  EXPECT_EQ(import_error_of(d / "syntax"), "syntax.alloy: 2:7: expected a newline between statements");
}

}  // namespace
}  // namespace hv::alloy
