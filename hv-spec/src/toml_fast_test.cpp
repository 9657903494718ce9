// The plain TOML reader against the TOML library: whatever it reads, it reads as the library and
// the conversion do; everything it does not take on it leaves to them.
#include "toml_fast.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/spec/load.hpp"
#include "hv/spec/load_toml.hpp"

namespace hv::spec {
namespace {

using core::Json;

// The library's tree, or the message of its error.
std::string by_library(std::string_view text) {
  try {
    return core::to_compact_json(parse_spec_toml_by_library(text));
  } catch (const SpecSyntaxError& e) {
    return "error: " + e.message();
  }
}

// A reader's tree, or its error's message and line.
std::string reader_outcome(Json (*read)(std::string_view), std::string_view text) {
  try {
    return core::to_compact_json(read(text));
  } catch (const SpecSyntaxError& e) {
    return "error: " + e.message() + " at " + std::to_string(e.line().value_or(0));
  }
}

// Whether the reader took the text, and if so, whether it read it as the library does.
::testing::AssertionResult read_alike(std::string_view text) {
  const std::optional<Json> plain = detail::read_plain_toml(text);
  if (!plain) return ::testing::AssertionFailure() << "given up";
  const std::string library = by_library(text);
  if (core::to_compact_json(*plain) != library)
    return ::testing::AssertionFailure() << core::to_compact_json(*plain) << " where the library gives " << library;
  return ::testing::AssertionSuccess();
}

const char* const kSpecDocument = R"(apiVersion = "v1"
kind = "Layer"

[metadata]
name = "web"
owner = 'ops'  # same-line comment
labels = { tier = "front", "a.b" = 'x' }

# applied first
[spec]
precedence = -10
agentKind = "telegraf"
selector = { matchLabels = { role = "web" } }
tags.env = "prod"
tags."dc" = "ams"

[spec.instances."inputs.cpu".options]
interval = "10s"
percpu = true
totalcpu = false
fielddrop = ["usage_guest", 'usage_steal', ]
ratio = 0.5
big = 1_000_000
tiny = 1e-3
exp = 6.02E+23
neg = -0.0
hex = 0xdead_BEEF
oct = 0o17
bin = 0b1010
nested = [[1, 2], [], [{ a = 1 }]]
multi = [
  1,  # one
  2,
]

[[spec.stages]]
name = "canary"
[[spec.stages]]
name = "rest"
selector = {}

[spec.stages.extra]
note = """
first line
  "quoted" and \"escaped\"\tand \u00e9 \U0001F600
second \
    joined"""
raw = '''
C:\path\to 'it'
'''
)";

TEST(PlainTomlReader, ReadsWhatTheLibraryReads) {
  const std::vector<std::string> texts = {
      "",
      "\n\n# only a comment\n",
      "a = 1",
      "a = 1\r\nb = 2\r\n",
      kSpecDocument,
      "a.b.c = 1\na.b.d = 2\na.e = 3\n",
      "[a.b.c]\n[a.b]\nx = 1\n",           // an implied table defined later
      "[[a.b]]\n[a]\nx = 1\n",
      "a.b = 1\n[a.c]\n",                   // a header below a dotted table
      "[a]\nb.c = 1\n[a.b.d]\n",
      "[[t]]\nx.y = 1\n[[t]]\nx.y = 2\n[t.x.z]\n",
      "\"\" = 1\n'x y' = 2\n\"a.b\" = 3\na.\"\".c = 4\n",
      "[ a . \"b c\" ]\nk = 1\n[[ d ]]\n",
      "a = \"\"\"x\"\"\"\"\"\nb = '''y'''''\n",
      "a = \"\"\"\\\n\n   \"\"\"\nb = \"\"\"\n\"\"\"\n",
      "a = { b.c = 1, b.d = 2 }\n",
      "a = -9223372036854775808\nb = 9223372036854775807\nc = 0x7FFFFFFFFFFFFFFF\n",
      "a = 0.1e-2_0\nb = 1e0_1\nc = 0e0\nd = 3.141_592\n",
      "a = 'é'\n\"ü\" = \"\\u0000\"\n# é\n",
      "k = \"\\b\\t\\n\\f\\r\\\"\\\\\"\n",
      "a = [\n# c\n\n]\n",
      "a = \"\\e\\x41\"\n", "a = \"\"\"\r\nx\r\ny\"\"\"\r\n", "\xEF\xBB\xBF" "a = 1\n", "a = \"\xC2\x85\"\n",
      // What follows a line-ending backslash's blanks and line ends is text, whatever it is.
      "a = \"\"\"x\\\n  \xC3\xA9\"\"\"\n", "a = \"\"\"x\\\t\n\t\xC3\xA9\"\"\"\n", "a = \"\"\"x\\\n  \xC2\x85\"\"\"\n",
      "a = \"\"\"x\\\n  \xEF\xBB\xBFy\"\"\"\n", "a = \"\"\"x\\\n\xC2\xA0\n \"\"\"\n",
  };
  for (const std::string& text : texts) EXPECT_TRUE(read_alike(text)) << text;
}

TEST(PlainTomlReader, ReadsTheLoadersTestFilesAsTheLibraryDoes) {
  std::size_t taken = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(HV_TEST_DATA_DIR))) {
    if (!entry.is_regular_file() || entry.path().extension() != ".toml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!detail::read_plain_toml(text)) continue;
    ++taken;
    EXPECT_TRUE(read_alike(text)) << entry.path();
  }
  EXPECT_GE(taken, 18u);  // every valid one
}

TEST(PlainTomlReader, LeavesTheRestToTheLibrary) {
  const std::vector<std::string> texts = {
      // Errors of every kind.
      "a = 1\na = 2\n", "[a]\n[a]\n", "[[a]]\n[a]\n", "a = {b = 1}\n[a.c]\n", "a.b = {c = 1}\na.b.d = 2\n",
      "[a]\nb.c = 1\n[a.b]\n", "a = [1,,2]\n", "a = [,]\n", "a = { b = 1, }\n", "a = 01\n", "a = 0_1\n",
      "a = 1__0\n", "a = 1_\n", "a = 1.\n", "a = 1.e5\n", "a = .5\n", "a = 1e\n", "a = 0xFFFFFFFFFFFFFFFF\n",
      "a = 9223372036854775808\n", "a = +0x1\n", "a = 0X1\n", "a = true1\n", "a = \"\\uD800\"\n", "a = \"\\q\"\n",
      "a = \"open\n", "a = 'open\n", "a = \"\"\"x\"\"\"\"\"\"\n", "a = 'x' b = 1\n", "a = 1\rb = 2\n", "a\n",
      "= 1\n", "[a\n", "[[a]\n", "a = \"\x01\"\n", "a = \"\x7F\"\n", "a = \"\xFF\"\n", "# \x01\n",
      // Valid, but not taken on.
      "a = 1979-05-27\n", "a = 07:32:00\n", "a = 1979-05-27T07:32:00Z\n", "a = inf\n", "a = -nan\n", "a = 1e400\n",
      "a = 1e-400\n", "a = {\n b = 1 }\n", "\xC3\xA9 = 1\n", "[a.b.c]\n[a]\nb.d = 1\n",
  };
  for (const std::string& text : texts) EXPECT_FALSE(detail::read_plain_toml(text)) << text;
}

TEST(PlainTomlReader, LeavesTheLimitsToTheLibrary) {
  std::string deep = "a";
  for (std::size_t i = 1; i < kSpecMaxDepth; ++i) deep += ".a";
  EXPECT_TRUE(read_alike(deep + " = 1\n"));         // 32 parts: the value at depth 32
  EXPECT_FALSE(detail::read_plain_toml(deep + ".a = 1\n"));
  EXPECT_FALSE(detail::read_plain_toml("a = " + std::string(34, '[') + std::string(34, ']') + "\n"));
  const std::string long_text(kSpecMaxStringBytes, 'x');
  EXPECT_TRUE(read_alike("a = '" + long_text + "'\n"));
  EXPECT_FALSE(detail::read_plain_toml("a = '" + long_text + "x'\n"));
  std::string keys;
  for (std::size_t i = 0; i < kSpecMaxKeys; ++i) keys += "k" + std::to_string(i) + " = 1\n";
  EXPECT_TRUE(read_alike(keys));
  EXPECT_FALSE(detail::read_plain_toml(keys + "last = 1\n"));
}

// The library tells a number's kind from its first 126 characters and reads at most 128 of them;
// the reader leaves longer numbers to it, so that a long number is read, or refused with the
// library's message, whatever else the text holds (forms the reader leaves to the library
// itself, or not).
TEST(PlainTomlReader, LongNumbersReadAsTheLibraryReadsThem) {
  const std::string long_float = "0." + std::string(127, '1');  // 129 characters
  const std::string too_long =
      "error: Error while parsing floating-point: exceeds length limit of 128 digits (consider using exponent "
      "notation) at 1";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a = " + long_float + "\n", too_long},
      {"\xEF\xBB\xBF" "a = " + long_float + "\n", too_long},
      {"a = " + long_float + "\nb = \"\"\"x\r\ny\"\"\"\n", too_long},
      {"a = " + long_float + "\nb = \"\\e\"\n", too_long},
      {"a = -" + long_float + "\n", too_long},
      {"a = " + long_float.substr(0, 128) + "\n", "{\"a\":0.1111111111111111}"},
      {"a = 0x" + std::string(128, '0') + "1\n",
       "error: Error while parsing hexadecimal integer: exceeds length limit of 128 digits at 1"},
      {"a = 0x" + std::string(127, '0') + "1\n", "{\"a\":1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader_outcome(&parse_spec_toml, c.text), c.expected) << c.text;
    EXPECT_EQ(reader_outcome(&parse_spec_toml_by_library, c.text), c.expected) << c.text;
  }
  std::string underscored = "1";
  for (int i = 0; i < 70; ++i) underscored += "_1";
  EXPECT_EQ(reader_outcome(&parse_spec_toml, "a = " + underscored + ".5\n"),
            reader_outcome(&parse_spec_toml_by_library, "a = " + underscored + ".5\n"));
}

// Texts a byte away from valid ones: whatever the reader takes, the library reads alike.
TEST(PlainTomlReader, NearMissesAreReadAlikeOrLeftAlone) {
  const std::vector<std::string> seeds = {
      kSpecDocument,
      "a = { b = [1, 2.5, 'x', \"y\"], c = { d = true } }\n[[e]]\nf = -0x0\n[e.g]\nh = 1e1\n",
      "x = \"\"\"a\\\n  b\"\"\"\ny = '''c\nd'''\n[p.q]\nr.s = 0o7\n",
  };
  const std::string alphabet = " \t\n\r#=.,[]{}\"'\\_+-0123456789abefinotux\xC3\xA9";
  std::mt19937 rng(46);
  std::size_t taken = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[static_cast<std::size_t>(round) % seeds.size()];
    const int edits = 1 + round % 3;
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng);
      const char c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
      switch (rng() % 3) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, 1, c); break;
        default: text[at] = c; break;
      }
    }
    if (!detail::read_plain_toml(text)) continue;
    ++taken;
    EXPECT_TRUE(read_alike(text)) << text;
  }
  EXPECT_GT(taken, 100u);  // the mutations still reach the reader
}

}  // namespace
}  // namespace hv::spec
