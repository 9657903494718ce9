/*
 * Checks the loading of spec files: the path rule, the order in which failures are reported, the
 * limits on size, depth and key count, and the canonical text a load yields. The table-driven
 * cases pass a path and a text to load_spec_file and flatten its diagnostics into one string
 * through summary and one_problem, so an expectation is a plain literal. Fixture tests do the same
 * with files from the test data directory. The last part generates random Layers, has StyledWriter
 * spell each one in several styles and expects one canonical text for all of them. Generator and
 * writer draw from the same random engine, so the order of calls decides what is produced.
 */
#include "hv/spec/load.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hv/spec/toml_text.hpp"

namespace hv::spec {
namespace {

using core::Diagnostic;
using core::Json;
using core::SpecKind;

// "code|message|line" per diagnostic, line "-" when absent.
std::vector<std::string> summary(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const Diagnostic& d : diagnostics) {
    // The line is optional, so it is dereferenced only once it is known to be set; "-" keeps three
    // fields in the entry either way.
    out.push_back(d.code + "|" + d.message + "|" + (d.line ? std::to_string(*d.line) : "-"));
  }
  return out;
}

// Gives "loaded" on success, else the summaries of all diagnostics joined by line feeds. An extra
// diagnostic therefore breaks a comparison with a one-line expectation instead of passing
// unnoticed.
std::string one_problem(std::string_view path, std::string_view text) {
  const LoadSpecResult result = load_spec_file(path, text);
  if (result.ok()) return "loaded";
  const std::vector<std::string> lines = summary(result.diagnostics);
  std::string joined;
  // The separator goes in front of every entry but the first, so a single diagnostic comes back
  // without a trailing line feed.
  for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  return joined;
}

// A text that does not load is recorded as a non-fatal failure and gives an empty string, so the
// calling test runs on. A caller that would compare the result with something else that may be
// empty has to check for that, as the property test does.
std::string canonical_of(std::string_view path, std::string_view text) {
  const CanonicalizeResult result = canonicalize_spec_text(path, text);
  if (!result.ok()) {
    ADD_FAILURE() << "does not load: " << summary(result.diagnostics).front() << "\n" << text;
    return {};
  }
  return *result.canonical;
}

// The smallest Layer these tests load. It ends inside [spec] and with a line feed, so a test can
// append a further table header or a comment line directly.
const std::string kLayer = R"(apiVersion = "v1"
kind = "Layer"
[metadata]
name = "web"
owner = "web-team"
[spec]
precedence = 1
agentKind = "telegraf"
selector = {}
)";

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A dotted key of `parts` parts assigning 1.
std::string dotted(std::string_view name, std::size_t parts) {
  // The name is written once before the loop, so dotted("a", 3) gives "a.a.a = 1". With a
  // one-letter name the key takes 2 * parts - 1 characters; callers that need the bare key cut the
  // result at that length, for example at 59 for 30 parts.
  std::string key(name);
  for (std::size_t i = 1; i < parts; ++i) key += "." + std::string(name);
  return key + " = 1\n";
}

// ---- Path rule

// Each path with the first rule it breaks, or none.
TEST(SpecPath, Rule) {
  // The directory prefix takes 7 bytes and the ending 5, which leaves 1012 for the name at the
  // limit of 1024. The case with one more letter is 1025 bytes long.
  const std::string longest = "layers/" + std::string(1024 - 12, 'a') + ".toml";
  ASSERT_EQ(longest.size(), 1024u);
  struct Case {
    std::string path;
    std::string problem;  // empty for a valid path
  };
  const std::string control = "it holds a control character";
  // The path with a NUL is built with its length, 15, because a plain literal would end at the
  // NUL. The literals with \x7f and \x85 are split before the "b", which would otherwise be read
  // as another hex digit of the escape.
  const std::vector<Case> cases = {
      {"layers/web.toml", ""},
      {"web.toml", ""},
      {"a.toml", ""},
      {longest, ""},
      {"layers/" + std::string(1024 - 11, 'a') + ".toml", "1025 bytes, more than 1024"},
      {"/layers/web.toml", "it begins with \"/\""},
      {"layers//web.toml", "it has an empty segment"},
      {"layers/.web.toml", "the segment \".web.toml\" begins with \".\""},
      {"./layers/web.toml", "the segment \".\" begins with \".\""},
      {"layers/../web.toml", "the segment \"..\" begins with \".\""},
      {"layers/web.toml/", "it does not end in .toml"},
      {"layers\\web.toml", "it holds a backslash"},
      {"layers/web.TOML", "it does not end in .toml"},
      {"layers/web.tom", "it does not end in .toml"},
      {".toml", "the segment \".toml\" begins with \".\""},
      {"", "shorter than 5 bytes"},
      {std::string("layers/w\0b.toml", 15), control},
      {"layers/w\tb.toml", control},
      {"layers/w\x7f" "b.toml", control},
      {"layers/w\xc2\x85" "b.toml", control},  // U+0085, a C1 control
      {"layers/wéb.toml", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_spec_path(c.path), c.problem.empty()) << c.path;
    // An absent problem is turned into an empty string, so valid and invalid paths share one
    // comparison. Both functions are checked on each path and so have to agree.
    EXPECT_EQ(spec_path_problem(c.path).value_or(""), c.problem) << c.path;
  }
}

TEST(SpecLoad, InvalidPathIsTheOnlyDiagnostic) {
  // Path and text are both broken. A lone path diagnostic shows that the text's syntax error is
  // not reported beside it.
  const LoadSpecResult result = load_spec_file("layers//w\"b.toml", "not toml at all [");
  ASSERT_FALSE(result.ok());
  ASSERT_EQ(result.diagnostics.size(), 1u);
  const Diagnostic& d = result.diagnostics[0];
  EXPECT_EQ(d.code, "spec.invalid_path");
  // The message shows the path quoted with its inner quote escaped, while the file field holds the
  // path exactly as it was passed.
  EXPECT_EQ(d.message, "invalid spec path \"layers//w\\\"b.toml\"");
  EXPECT_EQ(d.level, core::Level::Syntax);
  EXPECT_EQ(d.severity, core::Severity::Error);
  EXPECT_EQ(d.file, "layers//w\"b.toml");
  // None of the optional fields may be set: the path field stands for a place inside the document,
  // and here no document was read.
  EXPECT_FALSE(d.path || d.line || d.host || d.agent_kind || d.agent_version || d.artifact_hash ||
               d.secret);
}

// ---- Stages and their messages

TEST(SpecLoad, StageFailures) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // Each text gives one diagnostic, so a value just inside a limit shows up as the complaint of a
  // later stage: 32 dotted parts pass the depth rule and end as unknown key "a", while 33 stop at
  // the depth rule. In the escape case 131073 escapes stand for two UTF-8 bytes each, 262146 bytes
  // in all, though the source spells each with six.
  const std::vector<Case> cases = {
      {"empty text", "", "spec.schema|missing apiVersion|-"},
      {"syntax error on line 3", "apiVersion = \"v1\"\nkind = \"Layer\"\nname = = 1\n",
       "spec.syntax|*|3"},
      {"apiVersion not a string", "apiVersion = 1\n", "spec.schema|missing apiVersion|-"},
      {"other apiVersion", "apiVersion = \"v\\\"2\"\n",
       "spec.schema|unsupported apiVersion \"v\\\"2\", expected \"v1\"|-"},
      {"unknown key before a missing apiVersion", "kind = \"Layer\"\nextra = 1\n",
       "spec.schema|unknown top-level key \"extra\"|-"},
      {"missing kind", "apiVersion = \"v1\"\n", "spec.schema|missing kind|-"},
      {"unknown kind", "apiVersion = \"v1\"\nkind = \"layer\"\n",
       "spec.schema|unknown SpecKind \"layer\"|-"},
      {"missing metadata", "apiVersion = \"v1\"\nkind = \"Layer\"\n",
       "spec.schema|missing [metadata]|-"},
      {"metadata key", "apiVersion = \"v1\"\nkind = \"Layer\"\nmetadata = { name = \"x\", owner = \"o\", x = 1 }\n",
       "spec.schema|metadata: *|-"},
      {"no spec table reads as an empty one",
       "apiVersion = \"v1\"\nkind = \"TestModule\"\nmetadata = { name = \"x\", owner = \"o\" }\n",
       "spec.schema|spec: missing field `script`|-"},
      {"date-time under an unknown key",
       "apiVersion = \"v1\"\nkind = \"Layer\"\nunknown = 1979-05-27T07:32:00Z\n",
       "spec.syntax|datetime 1979-05-27T07:32:00Z is not supported; quote it as a string|-"},
      {"local date", "a = 1979-05-27\n",
       "spec.syntax|datetime 1979-05-27 is not supported; quote it as a string|-"},
      {"local time", "a = [07:32:00]\n",
       "spec.syntax|datetime 07:32:00 is not supported; quote it as a string|-"},
      {"nan", "a = { b = nan }\n", "spec.syntax|nan and inf are not allowed|-"},
      {"inf", "a = -inf\n", "spec.syntax|nan and inf are not allowed|-"},
      {"32 parts", dotted("a", 32), "spec.schema|unknown top-level key \"a\"|-"},
      {"33 parts", dotted("a", 33), "spec.syntax|nesting deeper than 32|-"},
      {"32 deep by arrays", "a = " + repeat("[", 32) + repeat("]", 32) + "\n",
       "spec.schema|unknown top-level key \"a\"|-"},
      {"33 deep by arrays", "a = " + repeat("[", 33) + repeat("]", 33) + "\n",
       "spec.syntax|nesting deeper than 32|-"},
      {"longest string", "a = \"" + std::string(262144, 'x') + "\"\n",
       "spec.schema|unknown top-level key \"a\"|-"},
      {"string too long", "a = '" + std::string(262145, 'x') + "'\n",
       "spec.syntax|string of 262145 bytes, the limit is 262144|-"},
      {"escapes count as what they stand for", "a = \"" + repeat("\\u00e9", 131073) + "\"\n",
       "spec.syntax|string of 262146 bytes, the limit is 262144|-"},
      // Several problems: the first in key order wins, whatever the order of the text.
      {"depth before a later string",
       "z = '" + std::string(262145, 'x') + "'\n" + dotted("a", 33),
       "spec.syntax|nesting deeper than 32|-"},
      {"string before a later depth",
       "a = '" + std::string(262145, 'x') + "'\n" + dotted("z", 33),
       "spec.syntax|string of 262145 bytes, the limit is 262144|-"},
      {"date-time before nan", "b = nan\na = 07:32:00\n",
       "spec.syntax|datetime 07:32:00 is not supported; quote it as a string|-"},
      // A character beyond ASCII outside a string is refused before the reader sees it (bare
      // keys are ASCII); in strings and comments it is fine.
      {"letter as a key", "\xc3\xa9 = 2\n",
       "spec.syntax|Error while parsing: unexpected character '\xc3\xa9' (bare keys are ASCII)|1"},
      {"letter in an array", "a = 1\nb = [ \xc3\xa9 ]\n",
       "spec.syntax|Error while parsing: unexpected character '\xc3\xa9' (bare keys are ASCII)|2"},
      {"letter alone", "\xc3\x9c", "spec.syntax|Error while parsing: unexpected character '\xc3\x9c' (bare keys are ASCII)|1"},
      // A string glued to a value is refused by the reader.
      {"string glued to a number", "a = 1\nb = 1\"\xc3\xa9\"\n",
       "spec.syntax|Error while parsing decimal integer: expected digit, saw '\"'|2"},
      {"letters in strings and comments",
       "# \xc3\xa9\u00e9\na = '\xc3\xa9'\nb = \"\"\"\n\xd0\x96\"\"\"  # \xe2\xb1\xa0\n",
       "spec.schema|unknown top-level key \"a\"|-"},
      // Texts on which the reader's own checks once failed: plain syntax errors.
      {"open header at a line end", "[\n", "spec.syntax|*|1"},
      {"header of a percent sign", "[%", "spec.syntax|*|1"},
      {"brace in an array", "xrs= [ }b", "spec.syntax|*|1"},
      {"bad time", "a = 1979-05-27T25:61:00\n", "spec.syntax|*|1"},
  };
  for (const Case& c : cases) {
    std::string got = one_problem("layers/web.toml", c.text);
    // A "*" in the expectation stands for wording that is not compared. With "spec.syntax|*|3" the
    // code and the line number are still checked, as the text before and after the star.
    if (const std::size_t star = c.expected.find('*'); star != std::string::npos) {
      // The reader's own wording is not fixed: compare around it.
      const std::string head = c.expected.substr(0, star);
      const std::string tail = c.expected.substr(star + 1);
      // The size test demands at least one character in place of the star. "spec.syntax||3" has 14
      // characters, exactly head plus tail, so an empty message fails.
      EXPECT_TRUE(got.starts_with(head) && got.ends_with(tail) && got.size() > head.size() + tail.size())
          << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(SpecLoad, SyntaxMessageIsTheReadersShortDescription) {
  const LoadSpecResult result = load_spec_file("layers/web.toml", "a = 1\nb = \"unterminated\n");
  ASSERT_EQ(result.diagnostics.size(), 1u);
  EXPECT_EQ(result.diagnostics[0].line, 2u);
  // summary and one_problem use line feeds to separate diagnostics, so a message is expected to
  // stay on one line.
  EXPECT_EQ(result.diagnostics[0].message.find('\n'), std::string::npos);
  EXPECT_FALSE(result.diagnostics[0].message.empty());
}

TEST(SpecLoad, KeyLimitCountsEveryTable) {
  // Keys of the top table, of nested tables and of tables inside arrays all count.
  auto text = [](std::size_t inner) {
    std::string out = "[k]\n";  // one key
    // This loop writes inner - 1 keys. With [k], t and a the text holds inner + 2 keys, so 9998
    // gives exactly 10000 and 9999 gives 10001. Writing the bound as i + 1 < inner avoids the
    // unsigned wrap of inner - 1 at zero.
    for (std::size_t i = 0; i + 1 < inner; ++i) out += "k" + std::to_string(i) + " = 1\n";
    out += "t = [{ a = 1 }]\n";  // two keys: t and a
    return out;
  };
  // At exactly 10000 keys the count passes, and the load goes on to fail on the unknown top-level
  // key instead.
  EXPECT_EQ(one_problem("layers/web.toml", text(9998)), "spec.schema|unknown top-level key \"k\"|-");
  EXPECT_EQ(one_problem("layers/web.toml", text(9999)), "spec.syntax|more than 10000 keys|-");
}

TEST(SpecLoad, RawSizeLimit) {
  std::string at_limit = kLayer;
  // Blank lines bring the text to exactly the limit without changing its content, so the one byte
  // added below is the sole difference between loading and refusal.
  at_limit.resize(kSpecFileMaxBytes, '\n');
  EXPECT_EQ(one_problem("layers/web.toml", at_limit), "loaded");
  at_limit.push_back('\n');
  EXPECT_EQ(one_problem("layers/web.toml", at_limit),
            "spec.syntax|file is 1048577 bytes, the limit is 1048576|-");
}

TEST(SpecLoad, CanonicalSizeLimit) {
  // Tabs are one byte in a literal string and two ("\t") in the canonical text.
  std::string text = kLayer + "[spec.instances.\"inputs.cpu\".options]\n";
  // Each string stays under the limit of 262144 bytes for a single string, which is why four keys
  // are needed to pass the file limit.
  const std::string tabs(200000, '\t');
  for (const char* key : {"a", "b", "c", "d"}) text += std::string(key) + " = '" + tabs + "'\n";
  // The raw text holds 800000 tabs and little else, so it is below the raw limit of 1048576. The
  // refusal expected below can then come only from the canonical form.
  ASSERT_LE(text.size(), kSpecFileMaxBytes);
  const LoadSpecResult result = load_spec_file("layers/web.toml", text);
  ASSERT_EQ(summary(result.diagnostics).size(), 1u);
  // Doubling 800000 tabs gives 1600000 bytes, and the rest of the text adds little, so the size
  // begins with 16. The exact figure depends on the layout of the canonical text and is left open.
  EXPECT_TRUE(summary(result.diagnostics)[0].starts_with("spec.syntax|file is 16"));
  EXPECT_TRUE(summary(result.diagnostics)[0].ends_with(" bytes in canonical form, the limit is 1048576|-"));
}

// Texts far beyond the limits are refused before the TOML reader builds (and frees) them,
// quickly and without exhausting the stack.
TEST(SpecLoad, FloodsAreRefusedEarly) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  std::string many_keys;
  for (int i = 0; i < 90000; ++i) many_keys += "k" + std::to_string(i) + "=1\n";
  std::string inline_keys = "t = {";
  // The comma is put before each key but the first, since an inline table may not end in a comma
  // in TOML 1.0.
  for (int i = 0; i < 90000; ++i) inline_keys += (i ? ",k" : "k") + std::to_string(i) + "=1";
  inline_keys += "}\n";
  // The header cases cut " = 1" and the line feed off a dotted key to get a bare name: 400000
  // one-letter parts and their dots take 799999 characters. In the array of tables each of the
  // 100000 elements has its own key a, so repeating the same name does not keep the count down.
  const std::vector<Case> cases = {
      {"dotted key", dotted("a", 400000), "spec.syntax|nesting deeper than 32|-"},
      {"header", "[" + dotted("a", 400000).substr(0, 799999) + "]\n", "spec.syntax|nesting deeper than 32|-"},
      {"array headers", repeat("[[a]]\n", 1) + "[[" + dotted("a", 300000).substr(0, 599999) + "]]\n",
       "spec.syntax|nesting deeper than 32|-"},
      {"arrays", "a = " + repeat("[", 400000) + repeat("]", 400000) + "\n",
       "spec.syntax|nesting deeper than 32|-"},
      {"inline tables", "a = " + repeat("{b=", 200000) + "1" + repeat("}", 200000) + "\n",
       "spec.syntax|nesting deeper than 32|-"},
      {"unclosed arrays", "a = " + repeat("[", 900000), "spec.syntax|nesting deeper than 32|-"},
      {"key lines", many_keys, "spec.syntax|more than 10000 keys|-"},
      {"inline keys", inline_keys, "spec.syntax|more than 10000 keys|-"},
      {"array of tables", repeat("[[t]]\na=1\n", 100000), "spec.syntax|more than 10000 keys|-"},
  };
  for (const Case& c : cases) {
    // A text over the file limit would be refused for its size and would not reach the depth and
    // key checks this test is about.
    ASSERT_LE(c.text.size(), kSpecFileMaxBytes) << c.name;
    // The clock starts after the texts are built, so just the load is timed. A steady clock is not
    // moved by changes of the system time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(one_problem("layers/web.toml", c.text), c.expected) << c.name;
    // Far beyond what a slow, loaded machine needs (milliseconds): only work without bound
    // (the reader building such a tree) comes near it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << c.name;
  }
}

// Many keys that share long dotted prefixes are few keys: the early refusal counts exactly.
TEST(SpecLoad, SharedPrefixesAreCountedOnce) {
  // Counting the parts of each line would give 2000 times 31, or 62000, far over the limit.
  // Counted once each, they are 4 keys from the header, 30 from the prefix and 2000 at the ends,
  // 2034 in all.
  const std::string prefix = dotted("p", 30).substr(0, 59);  // p.p...p, 30 parts
  std::string text = "[spec.instances.\"inputs.cpu\".options]\n";
  for (int i = 0; i < 2000; ++i) text += prefix + ".k" + std::to_string(i) + " = 1\n";
  // Under [spec.instances."inputs.cpu".options] 30 more levels reach depth 34: refused by the
  // conversion, after the reader built it, not as a flood of keys.
  EXPECT_EQ(one_problem("layers/web.toml", text), "spec.syntax|nesting deeper than 32|-");
  std::string shallow = kLayer + "[spec.instances.\"inputs.cpu\".options]\n";
  // Seven parts on each of 4000 lines make 28000, but the six shared tables count once, so about
  // 4000 keys remain and the depth stays well under 32. This text starts from a full Layer because
  // it has to load.
  for (int i = 0; i < 4000; ++i) shallow += "p.q.r.s.t.u.k" + std::to_string(i) + " = 1\n";
  EXPECT_EQ(one_problem("layers/web.toml", shallow), "loaded");
}

// Unlike the earlier stages, which stop at one problem, the validator reports everything it finds.
// The three messages begin with "a", "i" and "o", which is the order expected here and not the
// order of the fields in the text.
TEST(SpecLoad, ValidatorFindingsComeSortedByMessage) {
  const std::string text = R"(apiVersion = "v1"
kind = "Secret"
[metadata]
name = "Bad Name"
owner = ""
[spec]
grant = {}
)";
  const LoadSpecResult result = load_spec_file("somewhere/x.toml", text);
  ASSERT_FALSE(result.ok());
  std::vector<std::string> messages;
  for (const Diagnostic& d : result.diagnostics) {
    messages.push_back(d.message);
    EXPECT_EQ(d.file, "somewhere/x.toml");
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"a Secret must live under secrets/",
                                                "invalid Secret name \"Bad Name\"",
                                                "owner \"\" is not a team slug"}));
  // Index 1 is the complaint about the name, by the order checked above.
  EXPECT_EQ(result.diagnostics[1].path, "metadata.name");
}

TEST(SpecLoad, WrongDirectoryIsTheValidators) {
  // The path is well formed, so the path rule lets it through; the directory can be judged only
  // once the kind has been read from the text.
  EXPECT_EQ(one_problem("web.toml", kLayer), "spec.wrong_directory|a Layer must live under layers/|-");
}

TEST(SpecLoad, LoadedSpecHoldsDocumentPathAndCanonicalText) {
  const LoadSpecResult result = load_spec_file("layers/a/web.toml", kLayer + "# last\n");
  ASSERT_TRUE(result.ok()) << summary(result.diagnostics).front();
  EXPECT_TRUE(result.diagnostics.empty());
  EXPECT_EQ(result.loaded->path, "layers/a/web.toml");
  EXPECT_EQ(result.loaded->document.kind, SpecKind::Layer);
  EXPECT_EQ(result.loaded->document.metadata.name, "web");
  // The blank lines between the tables and before the last comment are not in the source: the
  // canonical form puts them there, and the comment itself is kept.
  EXPECT_EQ(result.loaded->canonical, R"(apiVersion = "v1"
kind = "Layer"

[metadata]
name = "web"
owner = "web-team"

[spec]
precedence = 1
agentKind = "telegraf"
selector = {}

# last
)");
  const CanonicalizeResult canonical = canonicalize_spec_text("layers/a/web.toml", kLayer + "# last\n");
  // Both entry points must give the same text for the same input. A missing canonical text
  // compares unequal, so a failed call cannot pass here.
  EXPECT_EQ(canonical.canonical, result.loaded->canonical);
  const CanonicalizeResult failed = canonicalize_spec_text("layers/a/web.toml", "");
  EXPECT_FALSE(failed.ok());
  // On failure the two must also agree in their diagnostics, which is what lets canonical_of
  // report the same problems as one_problem.
  EXPECT_EQ(summary(failed.diagnostics), summary(load_spec_file("layers/a/web.toml", "").diagnostics));
}

// ---- Fixtures: one valid document per kind, through the whole load

TEST(SpecLoadFixtures, OneValidFilePerKind) {
  const std::filesystem::path root = std::filesystem::path(HV_TEST_DATA_DIR) / "load" / "valid";
  std::set<SpecKind> kinds;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // The path relative to the root is what the loader is given, so the fixture's directory takes
    // part in the check. The generic form uses forward slashes on every platform, as the path rule
    // refuses a backslash.
    const std::string path = std::filesystem::relative(entry.path(), root).generic_string();
    // Binary mode keeps line ends as they are in the file, so the loader sees the exact bytes on
    // platforms that would translate them.
    std::ifstream in(entry.path(), std::ios::binary);
    // The parentheses around the first iterator keep the line from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const LoadSpecResult result = load_spec_file(path, text);
    if (!result.ok()) {
      ADD_FAILURE() << path << ": " << summary(result.diagnostics).front();
      // There is no loaded document to look at after a failure; going on with the next file
      // reports all bad fixtures in one run.
      continue;
    }
    const SpecKind kind = result.loaded->document.kind;
    kinds.insert(kind);
    EXPECT_TRUE(path.starts_with(core::spec_kind_directory(kind))) << path;
    EXPECT_EQ(result.loaded->document.spec.kind(), kind) << path;
    // The canonical text is a fixed point.
    EXPECT_EQ(canonical_of(path, result.loaded->canonical), result.loaded->canonical) << path;
  }
  // The set drops repeats, so a kind may have several files, but a kind without one makes the
  // count fall short. A newly added kind therefore needs a fixture before this passes.
  EXPECT_EQ(kinds.size(), core::kSpecKinds.size());
}

TEST(SpecLoadFixtures, CommentsSurviveInPlace) {
  const std::filesystem::path file =
      std::filesystem::path(HV_TEST_DATA_DIR) / "load" / "valid" / "layers" / "web.toml";
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string canonical = canonical_of("layers/web.toml", text);
  // The comment has to stay on the line of its key, two spaces after the value, and not move to a
  // line of its own.
  EXPECT_NE(canonical.find("name = \"web\"  # one layer per role\n"), std::string::npos) << canonical;
  EXPECT_TRUE(canonical.ends_with("# end of layer\n")) << canonical;
}

TEST(SpecLoadFixtures, InvalidFiles) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"layers/no-selector.toml", "spec.schema|spec: *|-"},
      {"layers/datetime.toml", "spec.syntax|datetime 2024-01-01 is not supported; quote it as a string|-"},
      {"tests/in-layers.toml", "spec.wrong_directory|a Layer must live under layers/|-"},
      {"monitors/bad-syntax.toml", "spec.syntax|*|4"},
  };
  const std::filesystem::path root = std::filesystem::path(HV_TEST_DATA_DIR) / "load" / "invalid";
  for (const Case& c : cases) {
    std::ifstream in(root / c.path, std::ios::binary);
    // Without this, a missing fixture would be read as an empty text and show up as a misleading
    // "missing apiVersion".
    ASSERT_TRUE(in) << c.path;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string got = one_problem(c.path, text);
    const std::size_t star = c.expected.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(got, c.expected) << c.path;
    } else {
      EXPECT_TRUE(got.starts_with(c.expected.substr(0, star)) &&
                  got.ends_with(c.expected.substr(star + 1)))
          << c.path << ": " << got;
    }
  }
}

// ---- Canonical form over generated documents
//
// Each generated Layer is written in several source styles: key order shuffled, spacing,
// key quoting, string style, and inline, dotted or header tables. Comments sit on lines
// whose key is the same in every style. Every style must give the same canonical text, and
// that text must give itself.

class StyledWriter {
 public:
  // The engine is held by reference and must outlive the writer. Each draw moves it on, so adding
  // or removing one changes every document and style generated afterwards.
  explicit StyledWriter(std::mt19937& rng) : rng_(rng) {}

  // Each call starts from an empty buffer but goes on in the random sequence, so writing the same
  // document twice normally gives two spellings of it.
  std::string write(const Json& document) {
    out_.clear();
    // Top-level keys first, in either order; kind carries a leading comment.
    std::vector<std::string> top = {"apiVersion", "kind"};
    shuffle(top);
    for (const std::string& key : top) {
      if (key == "kind") out_ += "# kind comment\n";
      out_ += key_text(key) + eq() + value_text(document.at(key)) + "\n";
    }
    std::vector<std::string> tables = {"metadata", "spec"};
    shuffle(tables);
    for (const std::string& name : tables) {
      if (chance(2)) out_ += "\n";
      // The comment is written just before the header, so it travels with the spec table whichever
      // of the two tables comes first.
      if (name == "spec") out_ += "# spec comment\n";
      section({key_text(name)}, document.at(name), name);
    }
    out_ += "\n# tail comment\n";
    return out_;
  }

 private:
  // True once in n calls on average. It needs n of at least 1, and n = 1 is always true.
  bool chance(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_) == 0; }
  template <class T>
  void shuffle(std::vector<T>& items) {
    std::shuffle(items.begin(), items.end(), rng_);
  }
  std::string eq() {
    static const char* forms[] = {" = ", "=", "   =  ", "\t=\t"};
    return forms[std::uniform_int_distribution<int>(0, 3)(rng_)];
  }

  // Bare when it can be, else (or by chance) basic or literal quoted.
  std::string key_text(const std::string& key) {
    // The cast matters because isalnum is undefined for negative values, which bytes beyond ASCII
    // can be where char is signed. An empty key is not bare, nor is one with a dot: unquoted,
    // "inputs.cpu" would be read as two nested keys.
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
    if (bare && !chance(4)) return key;
    // A literal string has no escapes, so a key that holds a single quote cannot be written this
    // way and falls through to the basic form.
    if (key.find('\'') == std::string::npos && chance(2)) return "'" + key + "'";
    return quote_basic_string(key);
  }

  std::string string_text(const std::string& text) {
    // Control characters need an escape, which a literal string does not offer, so they rule that
    // style out here.
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    // A drawn style that the text does not allow falls back to the basic string. "tab\there" with
    // style 1 is one such case, and a text ending in a double quote with style 2 is another.
    const int style = std::uniform_int_distribution<int>(0, 2)(rng_);
    if (style == 1 && plain && text.find('\'') == std::string::npos) return "'" + text + "'";
    if (style == 2 && text.find("\"\"\"") == std::string::npos && !text.ends_with("\"")) {
      std::string body = quote_basic_string(text);
      // The outer quotes are cut off and the escaped inside is reused between triple quotes. An
      // empty text quotes to two characters, so the body is empty and the result still reads as an
      // empty string.
      body = body.substr(1, body.size() - 2);
      // A multi-line basic string; a line feed right after the opening quotes is dropped.
      return "\"\"\"\n" + body + "\"\"\"";
    }
    return quote_basic_string(text);
  }

  std::string value_text(const Json& value) {
    if (value.is_string()) return string_text(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    // Floats are tested before numbers in general, since is_number holds for them too. Whatever is
    // none of the listed types goes to inline_table, which needs an object; the generators below
    // produce no null.
    if (value.is_number_float()) return write_float_text(value.get<double>());
    if (value.is_number()) return value.dump();
    if (value.is_array()) {
      std::string out = "[";
      const bool multi_line = chance(3);
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += chance(2) ? "," : " ,  ";
        if (multi_line) out += "\n  ";
        out += value_text(value[i]);
      }
      // The comma after the last element is optional in TOML, but an array without elements may
      // not hold one, so the empty case never gets it.
      if (multi_line) out += value.empty() || chance(2) ? "\n" : ",\n";
      return out + "]";
    }
    return inline_table(value);
  }

  // The separators stay on one line, since TOML 1.0 allows no line break between the entries of an
  // inline table. An array or string inside it may still span lines.
  std::string inline_table(const Json& table) {
    std::vector<std::string> keys;
    for (const auto& [key, v] : table.items()) keys.push_back(key);
    shuffle(keys);
    std::string out = "{";
    bool first = true;
    for (const std::string& key : keys) {
      out += first ? " " : ", ";
      first = false;
      out += key_text(key) + eq() + value_text(table.at(key));
    }
    return out + (keys.empty() ? "}" : " }");
  }

  // Lines "a.b.c = v" for the entries of `table` under the dotted `prefix`.
  void dotted_lines(const std::string& prefix, const Json& table, std::vector<std::string>& lines) {
    for (const auto& [key, value] : table.items()) {
      const std::string name = prefix + (chance(2) ? "." : " . ") + key_text(key);
      // An empty table is not descended into: it would give no line at all and vanish from the
      // document, so it is written as "{}".
      if (value.is_object() && !value.empty() && chance(2)) {
        dotted_lines(name, value, lines);
      } else {
        lines.push_back(name + eq() + value_text(value));
      }
    }
  }

  // Writes one table: first its header, then all lines of its own, then its subtables. `fixed` is
  // the name of a top-level table whose keys carry the known comments, and is empty for subtables,
  // so a key of the same name deeper down gets none.
  void section(const std::vector<std::string>& path, const Json& table, const std::string& fixed) {
    std::string header = "[";
    for (std::size_t i = 0; i < path.size(); ++i) header += (i ? "." : "") + path[i];
    out_ += header + "]\n";
    std::vector<std::string> keys;
    for (const auto& [key, v] : table.items()) keys.push_back(key);
    shuffle(keys);
    // Pairs the header path, whose last part is key text and may be quoted, with the raw key that
    // is needed to look the value up.
    std::vector<std::pair<std::vector<std::string>, std::string>> subs;
    std::vector<std::string> lines;
    for (const std::string& key : keys) {
      const Json& value = table.at(key);
      // The comment is pushed right before its key's line. `lines` is not shuffled afterwards, so
      // the two stay together.
      if (fixed == "metadata" && key == "name") lines.push_back("# name comment");
      if (fixed == "spec" && key == "precedence") lines.push_back("# precedence comment\n# second line");
      std::string trailer;
      // The owner is a string, so it reaches the plain line at the end of the loop, where the
      // trailer is added.
      if (fixed == "metadata" && key == "owner") trailer = "   # owner comment";
      if (value.is_object() && !value.empty()) {
        const int style = std::uniform_int_distribution<int>(0, 2)(rng_);
        if (style == 0) {
          lines.push_back(key_text(key) + eq() + inline_table(value));
        } else if (style == 1) {
          std::vector<std::string> dotted;
          dotted_lines(key_text(key), value, dotted);
          // Only the lines of this one value are mixed, in a list of their own; shuffling `lines`
          // would tear the comments from their keys.
          shuffle(dotted);
          lines.insert(lines.end(), dotted.begin(), dotted.end());
        } else {
          // Subtables are put off until the table's own lines are out, because any line after a
          // nested header would belong to that nested table.
          std::vector<std::string> sub = path;
          sub.push_back(key_text(key));
          subs.emplace_back(sub, key);
        }
        continue;
      }
      lines.push_back(key_text(key) + eq() + value_text(value) + trailer);
    }
    for (const std::string& line : lines) out_ += line + "\n";
    for (const auto& [sub, key] : subs) {
      if (chance(2)) out_ += "\n";
      section(sub, table.at(key), "");
    }
  }

  std::mt19937& rng_;
  std::string out_;
};

Json random_scalar(std::mt19937& rng) {
  // Texts picked to exercise quoting: both kinds of quotes, backslashes, control characters, line
  // feeds, an empty string and texts that look like other TOML syntax. The literal with \x01 is
  // split so that the "c" is not taken as a hex digit.
  static const std::vector<std::string> strings = {
      "plain", "with \"quotes\"", "back\\slash", "tab\there", "line\nfeed", "über", "", "'single'",
      "two\nlines\n", "{not a table}", "# not a comment", "ctrl\x01" "char", "trailing quote\""};
  // Three of the six outcomes fall to the default, so about half of the values are strings.
  switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0:
      return std::uniform_int_distribution<std::int64_t>(-1000000, 1000000)(rng);
    case 1:
      return std::uniform_int_distribution<int>(0, 1)(rng) == 0;
    case 2: {
      // 3.0 and 1e20 are whole numbers held as doubles, so they check that a float is still
      // written as one.
      static const std::vector<double> floats = {0.5, -2.25, 1e20, 3.0, 1.5e-7, 0.0001};
      return floats[std::uniform_int_distribution<std::size_t>(0, floats.size() - 1)(rng)];
    }
    default:
      return strings[std::uniform_int_distribution<std::size_t>(0, strings.size() - 1)(rng)];
  }
}

Json random_options(std::mt19937& rng, int depth) {
  static const std::vector<std::string> keys = {"interval", "name_override", "a b", "x.y", "über",
                                                "fields", "percpu", "9lives", "tags", "with-dash"};
  Json table = Json::object();
  // The number of draws, not of entries: a key drawn twice is overwritten, so the table may come
  // out smaller.
  const int count = std::uniform_int_distribution<int>(0, 4)(rng);
  for (int i = 0; i < count; ++i) {
    const std::string& key = keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(rng)];
    const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
    // Tables nest at depths 0 and 1, which gives three levels at the most. At depth 2 this draw
    // falls through to a scalar, so the recursion ends and the document stays far from the depth
    // limit.
    if (kind == 0 && depth < 2) {
      table[key] = random_options(rng, depth + 1);
    } else if (kind == 1) {
      Json array = Json::array();
      const int n = std::uniform_int_distribution<int>(0, 3)(rng);
      for (int j = 0; j < n; ++j) array.push_back("item" + std::to_string(j));
      table[key] = array;
    } else {
      table[key] = random_scalar(rng);
    }
  }
  return table;
}

// The index, not chance, selects the optional parts: odd ones get a description, multiples of 3
// get labels and even ones get tags. Index 3 has a description and labels, index 0 has labels and
// tags, so any six in a row cover all the combinations.
Json random_layer(std::mt19937& rng, int index) {
  static const std::vector<std::string> instance_keys = {
      "inputs.cpu", "inputs.mem", "outputs.file", "processors.rename", "aggregators.minmax",
      "inputs.http.api"};
  Json doc = {{"apiVersion", "v1"}, {"kind", "Layer"}};
  Json metadata = {{"name", "layer-" + std::to_string(index)}, {"owner", "team-x"}};
  // Dumping the scalar makes the description a string whatever was drawn: 0.5 becomes "0.5", and a
  // string keeps its quotes as part of the text.
  if (index % 2) metadata["description"] = random_scalar(rng).dump();
  if (index % 3 == 0) metadata["labels"] = {{"tier", "web"}, {"app.kubernetes.io/name", "shop"}};
  doc["metadata"] = metadata;
  Json spec = {{"precedence", std::uniform_int_distribution<int>(-50, 50)(rng)},
               {"agentKind", "telegraf"},
               {"selector", {{"matchLabels", {{"role", "web"}}}}}};
  if (index % 2 == 0) spec["tags"] = {{"env", "prod"}, {"dc name", "ams"}};
  Json instances = Json::object();
  for (const std::string& key : instance_keys) {
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) continue;
    Json options = random_options(rng, 0);
    // Empty options are left out, so the instance itself becomes an empty table, which the writer
    // has to spell as "{}".
    instances[key] = options.empty() ? Json::object() : Json{{"options", options}};
  }
  if (!instances.empty()) spec["instances"] = instances;
  doc["spec"] = spec;
  return doc;
}

TEST(SpecCanonicalProperty, StylesShareOneFixedPointText) {
  // A fixed seed makes a failure repeatable. The engine's sequence is set by the C++ standard but
  // the distributions are not, so another standard library may generate other documents.
  std::mt19937 rng(20240611);
  StyledWriter writer(rng);
  int compared = 0;
  for (int i = 0; i < 150; ++i) {
    const Json document = random_layer(rng, i);
    const std::string path = "layers/gen-" + std::to_string(i) + ".toml";
    const std::string first = writer.write(document);
    const std::string canonical = canonical_of(path, first);
    // The failed load has already been recorded by canonical_of. Comparing its empty result would
    // only add noise.
    if (canonical.empty()) continue;
    EXPECT_EQ(canonical_of(path, canonical), canonical) << canonical;
    // These comments stand in every style, so a canonical text that merely dropped comments would
    // agree across the styles but fail here. The two precedence lines are searched as one piece
    // and so have to stay adjacent.
    for (const char* comment : {"# kind comment\n", "# spec comment\n", "# name comment\n",
                                "# precedence comment\n# second line\n", " # owner comment\n",
                                "# tail comment\n"}) {
      EXPECT_NE(canonical.find(comment), std::string::npos) << comment << canonical;
    }
    for (int variant = 0; variant < 4; ++variant) {
      const std::string other = writer.write(document);
      // Both sources are printed, as the canonical texts alone would not show which spelling led
      // to the difference.
      EXPECT_EQ(canonical_of(path, other), canonical) << "first:\n" << first << "\nother:\n" << other;
      ++compared;
    }
  }
  // 150 documents with 4 variants each. A document skipped above lowers the count, so the test
  // cannot pass without having compared them all.
  EXPECT_EQ(compared, 600);
}

}  // namespace
}  // namespace hv::spec
