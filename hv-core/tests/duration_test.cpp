/*
 * Checks two text formats: durations parsed into whole seconds plus nanoseconds, and dotted key
 * paths split into segments and joined again. Rows of input and expected result go through the
 * function under test, and SCOPED_TRACE puts the failing input into the report. Error cases
 * compare the whole message, so a change of wording in the parser or splitter must be made here
 * too. The last test joins segments and splits the result, which ties the quoting rules of both
 * directions together.
 */
#include "hv/core/duration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::core {
namespace {

// The expected result is split the way Duration is: 1.5s is 1 in seconds and 500'000'000 in nanos,
// never the total in both.
struct Ok {
  std::string text;
  std::uint64_t seconds;
  std::uint32_t nanos;
};

// Terms add up and a unit may come twice: 1h30m is 3600 + 1800 = 5400, and 1m1m is 120. The
// longest duration taken is 36500d, 36500 * 86400 = 3'153'600'000 seconds. Of the ties, 1/1024 s
// is 976562.5 ns and goes down to the even 976'562, while 3/1024 s is 2929687.5 ns and goes up to
// the even 2'929'688.
TEST(ParseDuration, AcceptsTermsAndRoundsToNanoseconds) {
  const std::string nines(400, '9');
  const std::vector<Ok> cases = {
      {"0", 0, 0},
      {"  0\t", 0, 0},
      {"0s", 0, 0},
      {"0.0s", 0, 0},
      {"\xC2\xA0" "5s\xE3\x80\x80", 5, 0},  // NO-BREAK SPACE and IDEOGRAPHIC SPACE trimmed
      {"1h30m", 5400, 0},
      {"90m", 5400, 0},
      {"1.5h", 5400, 0},
      {"1m1m", 120, 0},
      {"1d12h", 129600, 0},
      {"500ms", 0, 500'000'000},
      {"100ms", 0, 100'000'000},
      {"1.5s", 1, 500'000'000},
      {".5s", 0, 500'000'000},
      {"5.s", 5, 0},
      {"1us", 0, 1000},
      {"1\xC2\xB5s", 0, 1000},  // MICRO SIGN
      {"1ns", 0, 1},
      {"0.1ns", 0, 0},
      {"0.6ns", 0, 1},
      {"1s500ms250us", 1, 500'250'000},
      {"36500d", 3'153'600'000, 0},
      {"36500d1ns", 3'153'600'000, 0},  // the nanosecond is lost in the double sum
      {"0." + std::string(400, '0') + "1s", 0, 0},  // underflows to zero
      // 1/1024 s and 3/1024 s are exact ties half-way between two nanoseconds: to even.
      {"0.0009765625s", 0, 976'562},
      {"0.0029296875s", 0, 2'929'688},
      // A fraction that rounds up to a whole second carries into the seconds.
      {"0.9999999996s", 1, 0},
  };
  for (const Ok& c : cases) {
    SCOPED_TRACE(c.text);
    const Duration d = parse_duration(c.text);
    EXPECT_EQ(d.seconds, c.seconds);
    // Checked apart from the seconds, so 0.9999999996s must give 1 and 0, not 0 and 1'000'000'000.
    EXPECT_EQ(d.nanos, c.nanos);
  }
}

// Shared by the duration and the key segment error tests; the message is compared in full.
struct Bad {
  std::string text;
  std::string message;
};

TEST(ParseDuration, ReportsTheFirstProblem) {
  // Four hundred digits are beyond the range of a double (about 1.8e308), and the answer must
  // still be the 100 years limit, not an invalid number.
  const std::string nines(400, '9');
  const std::vector<Bad> cases = {
      {"", "empty duration"},
      {" \t\n", "empty duration"},
      {"00", R"(missing unit in "00")"},
      {"5", R"(missing unit in "5")"},
      {"1h30", R"(missing unit in "1h30")"},
      {".", R"(missing unit in ".")"},
      {"1.2.3", R"(missing unit in "1.2.3")"},
      {"-5s", R"(invalid duration "-5s")"},
      {"s", R"(invalid duration "s")"},
      {"+1m", R"(invalid duration "+1m")"},
      {"1..5s", R"(invalid number in "1..5s")"},
      {".s", R"(invalid number in ".s")"},
      {"1e3s", R"(unknown unit "e" in "1e3s")"},
      {"5S", R"(unknown unit "S" in "5S")"},
      {"5sec", R"(unknown unit "sec" in "5sec")"},
      {"5 s", R"(unknown unit " s" in "5 s")"},
      {"1h 30m", R"(unknown unit "h " in "1h 30m")"},
      {"1\xCE\xBCs", "unknown unit \"\xCE\xBCs\" in \"1\xCE\xBCs\""},  // Greek mu is no unit
      {" 5s\tx ", "unknown unit \"s\\tx\" in \"5s\\tx\""},
      {"36501d", R"(duration "36501d" exceeds 100 years)"},
      {"3153600000.000001s", R"(duration "3153600000.000001s" exceeds 100 years)"},
      {nines + "s", "duration \"" + nines + "s\" exceeds 100 years"},
      {nines + "." + nines + "ns", "duration \"" + nines + "." + nines + "ns\" exceeds 100 years"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_duration(c.text);
      // Without this a text that parses without an error would pass the test unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const DurationError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// A quote is special only at the start of a segment, so a"b is plain text, and a backslash only
// inside quotes. There it stands for the next character itself: \n gives the letter n, not a line
// feed. An empty segment has to be written as "".
TEST(KeySegments, Split) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a", {"a"}},
      {"a.b", {"a", "b"}},
      {R"("a.b".c)", {"a.b", "c"}},
      {R"("")", {""}},
      {R"("".x."")", {"", "x", ""}},
      {R"(a"b)", {R"(a"b)"}},
      {R"(a\b)", {R"(a\b)"}},
      {R"("a\"b\\c\n")", {R"(a"b\cn)"}},
      {"\"\xC3\xA9.x\"", {"\xC3\xA9.x"}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(split_key_segments(text), want);
  }
}

// An escaped quote does not close the segment, so "ab\" is unterminated, while a text that ends
// right after the backslash is a dangling escape. The character after a closing quote is reported
// whole, both bytes of é included.
TEST(KeySegments, SplitErrors) {
  const std::vector<Bad> cases = {
      {"", R"(empty segment in "")"},
      {"a..b", R"(empty segment in "a..b")"},
      {".a", R"(empty segment in ".a")"},
      {"a.", R"(empty segment in "a.")"},
      {R"("a"b)", R"(unexpected 'b' after quoted segment in "\"a\"b")"},
      {R"("a"")", R"(unexpected '"' after quoted segment in "\"a\"\"")"},
      {"\"a\"\xC3\xA9", "unexpected '\xC3\xA9' after quoted segment in \"\\\"a\\\"\xC3\xA9\""},
      {R"("abc)", R"(unterminated quote in "\"abc")"},
      {R"("ab\)", "dangling escape"},
      {R"("ab\")", R"(unterminated quote in "\"ab\\\"")"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      split_key_segments(c.text);
      ADD_FAILURE() << "no error";
    } catch (const KeySegmentError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// Quotes are added where the splitter would misread the bare segment: when it is empty or holds a
// dot. An underscore or hyphen needs none. No segments at all give an empty text, which the
// splitter refuses, so that case is missing from the round trip below.
TEST(KeySegments, Join) {
  EXPECT_EQ(join_key_segments({"a", "b.c", ""}), R"(a."b.c"."")");
  EXPECT_EQ(join_key_segments({"my_key", "x-1"}), "my_key.x-1");
  EXPECT_EQ(join_key_segments({R"(say "hi")", R"(a\b)"}), R"("say \"hi\""."a\\b")");
  EXPECT_EQ(join_key_segments({}), "");
}

TEST(KeySegments, JoinReadsBackTheSameSegments) {
  // Control characters, combining marks and format characters must survive the round
  // trip; the splitter knows no escapes besides a backslash before any character.
  const std::vector<std::vector<std::string>> cases = {
      {"a", "b.c", ""},
      {"tab\there", "line\nfeed", std::string("nul\0x", 5)},
      {"e\xCC\x81", "zero\xE2\x80\x8Bwidth", "\xEE\x80\x80"},
      {R"(q"uote)", R"(back\slash)", R"("\)"},
  };
  for (const auto& segments : cases) {
    EXPECT_EQ(split_key_segments(join_key_segments(segments)), segments);
  }
}

}  // namespace
}  // namespace hv::core
