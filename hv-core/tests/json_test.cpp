/*
 * Pins the exact text that the JSON writer produces and the exact values and messages that the
 * reader returns, so any change of wording or layout shows up here. The writer tests build values
 * in memory and compare pretty, compact and piecewise output with literal strings. The reader
 * tests go from text to value, then cover faults, limits on depth, value count and memory, and a
 * filter that drops members while reading. A round trip joins the two halves, and the last test
 * covers the strict comparison that tells 1 from 1.0. The tests share no state, only the small
 * text helpers between them.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/core/json_limits.hpp"
#include "hv/core/json_pieces.hpp"
#include "hv/core/text.hpp"

namespace {

using hv::core::Json;
using hv::core::JsonError;
using hv::core::json_equal_exact;
using hv::core::number_text;
using hv::core::parse_json;
using hv::core::to_compact_json;
using hv::core::to_pretty_json;

// Members go in as b, a, c and come out as a, b, c, at the inner level too. Empty containers stay
// on one line as {} and [], and 7.0 keeps its fraction, so it reads back as a float and not as an
// integer.
TEST(JsonWriter, PrettyFormOfANestedValue) {
  Json v = Json::object();
  v["b"] = Json::array({1, "a", Json::object(), Json::array()});
  v["a"] = Json::object({{"z", nullptr}, {"y", true}, {"x", 7.0}});
  v["c"] = -3;
  EXPECT_EQ(to_pretty_json(v),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": 7.0,\n"
            "    \"y\": true,\n"
            "    \"z\": null\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    \"a\",\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"c\": -3\n"
            "}");
  EXPECT_EQ(to_compact_json(v), R"({"a":{"x":7.0,"y":true,"z":null},"b":[1,"a",{},[]],"c":-3})");
  EXPECT_EQ(to_pretty_json(Json::object({{"ok", true}})), "{\n  \"ok\": true\n}");
  EXPECT_EQ(to_pretty_json(nullptr), "null");
}

// The order is that of unsigned bytes: B is 0x42, a is 0x61, b is 0x62 and the first byte of é is
// 0xC3. Compared as signed chars, 0xC3 would be negative and é would come first.
TEST(JsonWriter, MembersInByteOrder) {
  Json v = Json::object();
  v["\xC3\xA9"] = 1;  // non-ASCII sorts after ASCII
  v["b"] = 2;
  v["B"] = 3;
  v["a"] = 4;
  EXPECT_EQ(to_compact_json(v), "{\"B\":3,\"a\":4,\"b\":2,\"\xC3\xA9\":1}");
}

// Each double gets the shortest digits that read back as the same value. Sizes from 0.0001 up to
// just below 1e16 are written out, with .0 added to whole numbers, and those outside take an
// exponent: 1e15 is 1000000000000000.0 but 1e16 stays 1e16. The literal 9007199254740993 lies
// between two doubles and is already rounded to the even neighbour, ...992, before the call.
TEST(JsonWriter, NumberText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {7.0, "7.0"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-123.456, "-123.456"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-5, "1e-5"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {-2.5e20, "-2.5e20"},
      {12345678901234567890.0, "1.2345678901234567e19"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_text(c.value), c.text) << c.text;
  }
  // The number text of an infinity is a word that JSON doesn't have, so the writer has to catch
  // values that are not finite and put null in their place.
  EXPECT_EQ(number_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(to_compact_json(Json::array({std::nan(""), -std::numeric_limits<double>::infinity()})),
            "[null,null]");
  // The extremes of both 64-bit integer types must not pass through a double, which has 53 bits of
  // precision: 18446744073709551615 would turn into 1.8446744073709552e19.
  EXPECT_EQ(to_compact_json(Json::array({std::numeric_limits<std::uint64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min()})),
            "[18446744073709551615,-9223372036854775808]");
}

// Input that isn't valid UTF-8 never fails, but becomes U+FFFD. A truncated sequence that began
// well gives one replacement for its two bytes, while the encoded surrogate ED A0 80 gives three,
// since A0 can't follow ED and so no byte belongs to a valid beginning. The slash is left
// unescaped.
TEST(JsonWriter, StringEscapes) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"\xC2\x80\xC2\x9B\xC2\xA0", "\"\\u0080\\u009b\xC2\xA0\""},  // C1 escaped too, so printed JSON is safe
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      // invalid sequences: a lone continuation byte, a truncated sequence, a surrogate
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact_json(Json(c.in)), c.out);
  }
  // Keys follow the same rules.
  EXPECT_EQ(to_compact_json(Json::object({{"\t\xFF", 1}})), "{\"\\t\xEF\xBF\xBD\":1}");
  // The same at every place of a run of plain text, which is passed over eight bytes at a time,
  // with the plain bytes next to those that are not.
  const std::pair<std::string, std::string> marks[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"},  {"\x1f", "\\u001f"},     {"\x7f", "\\u007f"},
      {" ", " "},      {"!", "!"},      {"~", "~"},     {"\xC3\xA9", "\xC3\xA9"}, {"\x80", "\xEF\xBF\xBD"},
  };
  // These 19 bytes make two steps of eight and a rest of three. Putting the mark at each of the 20
  // places tries it at every offset in a step and in the rest; at place 7 the two bytes of é lie
  // on both sides of the first boundary.
  const std::string plain = "abcdefghijklmnopqrs";
  for (const auto& [mark, escaped] : marks) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string in = plain.substr(0, at) + mark + plain.substr(at);
      EXPECT_EQ(to_compact_json(Json(in)), "\"" + plain.substr(0, at) + escaped + plain.substr(at) + "\"") << at;
    }
  }
}

// What write_pretty_json writes at `level`, piece by piece.
std::vector<std::string> pretty_pieces(const Json& value, std::size_t level) {
  // Each piece is copied into a string of its own, so the list doesn't depend on the views staying
  // valid once the callback has returned.
  std::vector<std::string> pieces;
  hv::core::write_pretty_json(value, level, [&](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += piece;
  return out;
}

// `text` with every line after the first indented by `spaces` more (in one pass: the texts
// here have hundreds of thousands of lines).
std::string indented(const std::string& text, std::size_t spaces) {
  // `from` is the start of the text not yet copied. For "{\n}" and 2 spaces, the newline is found
  // at 1, "{\n" and two spaces are appended, `from` becomes 2, and the closing brace follows after
  // the loop.
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t from = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    out.append(text, from, at + 1 - from);
    out.append(spaces, ' ');
    from = at + 1;
  }
  // The last line has no newline to find, so it is copied here. A text of one line, such as null
  // or {}, comes through unchanged.
  out.append(text, from);
  return out;
}

TEST(JsonWriter, PrettyFormWrittenPieceByPieceIsTheWholeText) {
  // Long strings of every kind of byte (plain, escaped, C1, multi-byte, invalid), cut into
  // slices wherever they fall; many small values; a deep nest.
  std::mt19937 random(7);
  // The incomplete entries can complete each other when they meet: E2 82 followed by 80 is a valid
  // character, and F0 9F followed by 80 twice is one too. What a byte becomes therefore depends on
  // its neighbours, which a writer working in slices must still see across a cut.
  const std::string bytes[] = {"a", "\"", "\n", "\x1f", "\x7f", "\xC2\x85", "\xC3\xA9", "\xE2\x82\xAC",
                               "\xF0\x9F\x98\x80", "\x80", "\xE2\x82", "\xF0\x9F", "\xED\xA0\x80"};
  std::vector<Json> values;
  for (int n = 0; n < 6; ++n) {
    std::string text;
    while (text.size() < 300'000) text += bytes[random() % std::size(bytes)];
    values.emplace_back(Json{{"name", text}, {"n", n}});
  }
  Json many = Json::array();
  // Each object takes about 52 bytes in the pretty form, so this array comes to roughly two
  // million bytes made of small values alone. It passes the one-megabyte mark below without a
  // single long string.
  for (int i = 0; i < 40'000; ++i) many.push_back(Json{{"i", i}, {"x", 0.5}, {"s", "v"}});
  values.push_back(many);
  Json deep = "end";
  // Each round adds an array and an object, so the value ends up 240 levels deep. That is more
  // than the reader's limit of 128, which doesn't apply here because the value is built directly.
  for (int i = 0; i < 120; ++i) deep = Json::array({Json::object({{"k", deep}}), i});
  values.push_back(deep);
  values.emplace_back(Json::object());
  values.emplace_back(nullptr);
  for (const Json& value : values) {
    // A level stands for two spaces of indentation. At level 2 every line but the first must have
    // four more spaces than the whole text has, as when the value is placed inside an outer
    // document.
    for (const std::size_t level : {0u, 2u}) {
      // Indenting after every raw newline is correct because newlines within strings are escaped,
      // which leaves only those of the layout.
      const std::string expected = indented(to_pretty_json(value), 2 * level);
      const std::vector<std::string> pieces = pretty_pieces(value, level);
      // A mismatch ends the test here, as the checks on piece sizes mean little for a wrong text.
      ASSERT_EQ(joined(pieces), expected) << level;
      // No piece holds much more than its share: a long string comes in slices.
      for (const std::string& piece : pieces) EXPECT_LE(piece.size(), std::size_t{512} << 10);
      // At most 512 KiB a piece means that more than 1 MiB can't fit in two, so at least three are
      // due.
      if (expected.size() > std::size_t{1} << 20) EXPECT_GT(pieces.size(), 2u);
    }
  }
}

TEST(JsonReader, ValuesAndNumberKinds) {
  // The number kind follows from the text. 18446744073709551615 is the largest unsigned value, and
  // one more no longer fits, so it becomes a double. A fraction or an exponent gives a double as
  // well, and so does -0, because an integer couldn't hold its sign. 1e-400 is too small for a
  // double and reads as zero instead of being refused.
  const Json v = parse_json(
      " {\"u\": 18446744073709551615, \"i\": -9223372036854775808, \"big\": 18446744073709551616,"
      " \"f\": 1.5e2, \"z\": -0, \"s\": \"a\\u00e9\\ud83d\\ude00\\/\\n\", \"l\": [true, false, null],"
      " \"tiny\": 1e-400, \"dup\": 1, \"dup\": 2}\r\n");
  EXPECT_TRUE(v.at("u").is_number_unsigned());
  EXPECT_EQ(v.at("u").get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  // Both checks are needed, because is_number_integer is also true of unsigned numbers.
  EXPECT_TRUE(v.at("i").is_number_integer() && !v.at("i").is_number_unsigned());
  EXPECT_EQ(v.at("i").get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v.at("big").is_number_float());
  // The comparison can be exact because 2^64 is a power of two, which a double holds without
  // rounding.
  EXPECT_EQ(v.at("big").get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(v.at("f").is_number_float());
  EXPECT_EQ(v.at("f").get<double>(), 150.0);
  EXPECT_TRUE(v.at("z").is_number_float());
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(v.at("z").get<double>()));
  EXPECT_EQ(v.at("s"), "a\xC3\xA9\xF0\x9F\x98\x80/\n");
  EXPECT_EQ(v.at("l"), Json::array({true, false, nullptr}));
  EXPECT_EQ(v.at("tiny").get<double>(), 0.0);
  // Of members with the same key the last one wins.
  EXPECT_EQ(v.at("dup"), 2);
  EXPECT_EQ(to_pretty_json(parse_json("[0.1, 1e16, 1E-5, -1.0]")),
            "[\n  0.1,\n  1e16,\n  1e-5,\n  -1.0\n]");
}

// Lines count from 1, and a column is the number of bytes taken from the current line up to and
// including the one at fault. At the end of input it is the last byte read, hence column 0 for an
// empty text. A newline starts the count again: in the second line of "[\n -1e400]" the last digit
// is byte 7. Bad UTF-8 is told at the closing quote, so the FF in byte 3 is reported at column 4.
TEST(JsonReader, ErrorMessagesCarryLineAndColumn) {
  const struct {
    std::string in;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{ ", "EOF while parsing an object at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,\n  2", "EOF while parsing a list at line 2 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[\n -1e400]", "number out of range at line 2 column 7"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
  };
  for (const auto& c : cases) {
    try {
      parse_json(c.in);
      // Reaching this line means that nothing was thrown. Without it, a faulty text that is
      // accepted would pass unnoticed.
      ADD_FAILURE() << "accepted: " << c.in;
    } catch (const JsonError& e) {
      EXPECT_EQ(e.message(), c.message) << "input: " << c.in;
    }
  }
  try {
    parse_json("[\n\n  ]]");
    ADD_FAILURE();
  } catch (const JsonError& e) {
    // The third line holds two spaces and two brackets. The first bracket, at column 3, closes the
    // array, and the second is the trailing character at column 4.
    EXPECT_EQ(e.line(), 3u);
    EXPECT_EQ(e.column(), 4u);
  }
}

TEST(JsonReader, DepthLimit) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_NO_THROW(parse_json(nested(128)));
  try {
    // The refusal comes at the opening of level 129, hence column 129, before any closing bracket
    // has been read.
    parse_json(nested(129));
    ADD_FAILURE();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.message(), "recursion limit exceeded at line 1 column 129");
  }
  // Objects count the same way, and a deep document fails cleanly.
  std::string objects;
  // The objects are never closed. The limit is met at the 129th opening brace, before the reader
  // comes to the end of the text.
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  EXPECT_THROW(parse_json(objects), JsonError);
  EXPECT_THROW(parse_json(std::string(100000, '[')), JsonError);
}

// A refusal is a JsonError of a more special type, which carries a fault and a phrase for the
// reader's rule or limit. Bad syntax is a plain JsonError. The same first half of a surrogate pair
// can end either way: followed by a valid escape that isn't its other half it is refused, followed
// by a broken escape it is a syntax fault.
TEST(JsonReader, TextsRefusedByARuleOrLimitSayWhich) {
  using hv::core::JsonFault;
  const auto repeated = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  // In the long list the array is value 1 and the k-th zero is value k + 1, at column 2k. With a
  // limit of 1,000,000 the zero number 1,000,000 is one too many, which gives column 2,000,000.
  // SIZE_MAX leaves the count without a practical limit.
  const struct {
    std::string in;
    std::size_t max_values;
    std::optional<JsonFault> fault;  // none: not JSON
    const char* refused;
    const char* message;
  } cases[] = {
      {std::string(129, '[') + std::string(129, ']'), SIZE_MAX, JsonFault::Depth, "nesting deeper than 128 levels",
       "recursion limit exceeded at line 1 column 129"},
      {"[1e400]", SIZE_MAX, JsonFault::NumberRange, "a number out of range", "number out of range at line 1 column 6"},
      {"\xEF\xBB\xBF{}", SIZE_MAX, JsonFault::ByteOrderMark, "a byte-order mark", "byte-order mark at line 1 column 1"},
      {std::string("[\"a\0b\"]", 7), SIZE_MAX, JsonFault::ControlCharacter, "a NUL byte in a string",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"{\"a\":\"\x1f\"}", SIZE_MAX, JsonFault::ControlCharacter, "a control character in a string",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"k\xC3\": 1}", SIZE_MAX, JsonFault::InvalidUtf8, "invalid UTF-8 in a string",
       "invalid unicode code point at line 1 column 5"},
      // Every value counts, wherever it stands: the document, elements, member values.
      {"[{},{},{}]", 3, JsonFault::Values, "more than 3 JSON values", "more than 3 JSON values at line 1 column 8"},
      {"{\"a\":[],\n \"b\":{\"c\":1}}", 3, JsonFault::Values, "more than 3 JSON values",
       "more than 3 JSON values at line 2 column 11"},
      {"[" + repeated("0,", 1'000'000) + "0]", 1'000'000, JsonFault::Values, "more than 1,000,000 JSON values",
       "more than 1,000,000 JSON values at line 1 column 2000000"},
      // An escaped surrogate without its other half, however it stands alone.
      {"[\"\\ud800\"]", SIZE_MAX, JsonFault::LoneSurrogate, "a lone surrogate in a string",
       "unexpected end of hex escape at line 1 column 9"},
      {"{\"\\udc00\":1}", SIZE_MAX, JsonFault::LoneSurrogate, "a lone surrogate in a string",
       "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", SIZE_MAX, JsonFault::LoneSurrogate, "a lone surrogate in a string",
       "lone leading surrogate in hex escape at line 1 column 13"},
      // Not JSON at all: a syntax fault, nothing refused.
      {"[1,]", SIZE_MAX, std::nullopt, "", "trailing comma at line 1 column 4"},
      {"\"\\ud800\\u12G4\"", SIZE_MAX, std::nullopt, "", "invalid escape at line 1 column 13"},
      {" \xEF\xBB\xBF{}", SIZE_MAX, std::nullopt, "", "expected value at line 1 column 2"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 40 bytes because one of the inputs is about two million bytes long.
    SCOPED_TRACE(c.in.substr(0, 40));
    try {
      parse_json(c.in, c.max_values);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& e) {
      // The cast gives null for a plain syntax error, which the next checks turn into no fault and
      // an empty phrase.
      const auto* refused = dynamic_cast<const hv::core::JsonRefused*>(&e);
      EXPECT_EQ(refused != nullptr ? std::optional(refused->fault()) : std::nullopt, c.fault);
      EXPECT_EQ(refused != nullptr ? refused->refused() : "", c.refused);
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // At the limit itself the text is read, and the count is told.
  std::size_t values = 0;
  // The four values are the object, the array and its two numbers; keys are not counted. The limit
  // is inclusive.
  EXPECT_EQ(parse_json("{\"a\":[1,2]}", 4, &values), Json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(values, 4u);
}

// The reader's estimate of the memory its values take is a little over what the allocator
// hands out for them, whatever they are made of; past the budget the reading stops.
TEST(JsonReader, ReadsWithinABudgetOfMemory) {
  // The five shapes differ in what they allocate: empty and filled containers, keys and strings
  // both short and too long to be stored inline, and plain numbers that need nothing beyond their
  // own slot. Each shape comes up 4,000 times.
  std::string text = "[";
  for (int i = 0; i < 20'000; ++i) {
    if (i != 0) text += ',';
    switch (i % 5) {
      case 0: text += "{}"; break;
      case 1: text += R"({"name":"web-1","a key longer than inline":"a value longer than inline text",)"
                      R"("n":1,"list":[1,2,3]})"; break;
      case 2: text += "[[],[0],null,true]"; break;
      case 3: text += R"("short")"; break;
      default: text += std::to_string(i) + ".5"; break;
    }
  }
  text += "]";
  hv::core::JsonTaken taken;
  // The text is complete before the first count, so its memory is in both counts and cancels out.
  // An allocation added between the two calls would be taken for part of the value.
  const struct mallinfo2 before = mallinfo2();
  Json value = hv::core::parse_json(text, hv::core::JsonBudget{}, &taken);
  const struct mallinfo2 after = mallinfo2();
  // The allocator's own count (none under a sanitizer's allocator, which keeps its own).
  const std::size_t used_before = before.uordblks + before.hblkhd;
  // Large blocks, such as the one for 20,000 array elements, may be mapped on their own and are
  // then counted in hblkhd and not in uordblks, so both are added.
  const std::size_t used_after = after.uordblks + after.hblkhd;
  if (used_after > used_before) {
    const std::size_t real = used_after - used_before;
    // The estimate has to err on the high side, or a budget would let through more memory than it
    // names, but by no more than a factor of two.
    EXPECT_GE(taken.bytes, real);
    EXPECT_LE(taken.bytes, real * 2) << real;
  }
  // The document is 1 and its elements are 20,000. The object with the long key adds 7 within it,
  // four members and three list items, and the mixed array adds 5, its four elements and the 0.
  // That makes 68,001.
  EXPECT_EQ(taken.values, 1 + 20'000u + 4'000u * (7 + 5));
  // Past the budget: refused at the value that passes it.
  try {
    // One byte less than the whole reading took is enough for a refusal, so the estimate is the
    // same from one reading to the next.
    hv::core::parse_json(text, hv::core::JsonBudget{SIZE_MAX, taken.bytes - 1});
    ADD_FAILURE() << "accepted";
  } catch (const hv::core::JsonRefused& e) {
    EXPECT_EQ(e.fault(), hv::core::JsonFault::Memory);
    EXPECT_EQ(e.refused(), "more than " + hv::core::grouped_digits(taken.bytes - 1) + " bytes of JSON values in memory");
  }
  EXPECT_EQ(hv::core::parse_json("[{},{}]", hv::core::JsonBudget{SIZE_MAX, std::size_t{1} << 20}), Json::parse("[{},{}]"));
  EXPECT_THROW(hv::core::parse_json("[{},{}]", hv::core::JsonBudget{SIZE_MAX, 100}), hv::core::JsonRefused);
  EXPECT_EQ(hv::core::byte_size_text(std::size_t{192} << 20), "192 MiB");
}

// A filter builds of the objects it names only the members it keeps; what it drops is read,
// counted and refused exactly as a reading without it would.
TEST(JsonReader, AFilterBuildsOnlyTheKeptMembersAndRefusesAsAWholeReading) {
  using hv::core::FilterAt;
  using hv::core::JsonFilter;
  // Names are kept sorted and without duplicates, so "kind" given twice appears once.
  const hv::core::MemberFilter keep({"name", "kind", "id", "kind"});
  EXPECT_EQ(keep.names(), (std::vector<std::string>{"id", "kind", "name"}));

  // A page: each element of the document's "items" that is an object; nothing else.
  const std::string page =
      R"({"items":[{"id":"a","kind":"k","facts":{"kind":1,"p":[1,2,{"id":3}]},"labels":{"x":"y"}},)"
      R"({"name":"b","extra":"\u00e9\ud83d\ude00"},5,[{"kind":1,"x":2}],{}],"kind":"page","next_cursor":"c"})";
  std::size_t whole_values = 0;
  std::size_t kept_values = 0;
  parse_json(page, SIZE_MAX, &whole_values);
  // Only objects standing directly in "items" lose members. The object inside the nested array
  // keeps its "x", the number 5 stays, and the document keeps "next_cursor" although the filter
  // doesn't name it.
  EXPECT_EQ(parse_json(page, SIZE_MAX, JsonFilter{&keep, FilterAt::ListItems}, &kept_values),
            Json::parse(R"({"items":[{"id":"a","kind":"k"},{"name":"b"},5,[{"kind":1,"x":2}],{}],)"
                        R"("kind":"page","next_cursor":"c"})"));
  // The dropped "facts" and "labels" still count, so a limit on values means the same with a
  // filter and without one.
  EXPECT_EQ(kept_values, whole_values);
  // An item read alone: the document's own members; the kept ones whole.
  EXPECT_EQ(parse_json(R"({"kind":{"a":1,"b":[2]},"other":[{"kind":3}]})", SIZE_MAX, JsonFilter{&keep}),
            Json::parse(R"({"kind":{"a":1,"b":[2]}})"));
  // No filter: everything.
  EXPECT_EQ(parse_json(page, SIZE_MAX, JsonFilter{}), parse_json(page));

  // Faults in dropped members, and texts read whole: the same outcome either way.
  const struct {
    std::string in;
    std::size_t max_values;
  } texts[] = {
      {R"({"items":[{"x":"a)" "\xC3" R"("}]})", SIZE_MAX},
      {R"({"items":[{"x":[1e400]}]})", SIZE_MAX},
      {R"({"items":[{"x":"\ud800"}]})", SIZE_MAX},
      {R"({"items":[{"x":"\u12G4"}]})", SIZE_MAX},
      {std::string(R"({"items":[{"x":"a)") + '\x01' + R"("}]})", SIZE_MAX},
      {R"({"items":[{"x":{"k)" "\xC3" R"(":1}}]})", SIZE_MAX},
      {R"({"items":[{"x":[nul]}]})", SIZE_MAX},
      {R"({"items":[{"x":[1,]}]})", SIZE_MAX},
      {R"({"items":[{"x":tru}]})", SIZE_MAX},
      {R"({"items":[{"x":-}]})", SIZE_MAX},
      {R"({"items":[{"x":{"a" 1}}]})", SIZE_MAX},
      {R"({"items":[{"x":[[[[1]]]]}]})", SIZE_MAX},
      {R"({"items":[{"x":[1,2,3],"id":"a"}]})", 5},
      {R"({"items":[{"x":[1,2,3],"id":"a"}]})", 7},
      {R"({"items":[{"x":{"a":null,"b":true,"c":false}}]})", 6},
      {R"({"items":[{"x":{"a":null,"b":true,"c":false}}]})", 7},
      {"{\"items\":[{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}]}", SIZE_MAX},
      {"{\"items\":[{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}]}", SIZE_MAX},
  };
  // Turns a reading into one string, the count on success or the message with its position and any
  // refusal. Comparing two of them shows a fault that is found at another place or of another
  // kind.
  const auto outcome = [](const std::string& text, std::size_t max_values, const JsonFilter& filter) {
    try {
      std::size_t values = 0;
      parse_json(text, max_values, filter, &values);
      return "read, " + std::to_string(values) + " values";
    } catch (const JsonError& e) {
      const auto* refused = dynamic_cast<const hv::core::JsonRefused*>(&e);
      return e.message() + (refused != nullptr ? " / " + refused->refused() : std::string());
    }
  };
  // A filter without names drops every member of an item, so here "id" is skipped as well.
  const hv::core::MemberFilter nothing;
  for (const auto& t : texts) {
    SCOPED_TRACE(t.in.substr(0, 60));
    const std::string whole = outcome(t.in, t.max_values, JsonFilter{});
    EXPECT_EQ(outcome(t.in, t.max_values, JsonFilter{&keep, FilterAt::ListItems}), whole);
    EXPECT_EQ(outcome(t.in, t.max_values, JsonFilter{&nothing, FilterAt::ListItems}), whole);
  }
}

TEST(JsonReader, RoundTripThroughTheWriter) {
  const std::string text =
      "{\n  \"a\": [\n    1,\n    -2,\n    0.30000000000000004,\n    \"\\u0007\\\"\"\n  ],\n"
      "  \"b\": {}\n}";
  EXPECT_EQ(to_pretty_json(parse_json(text)), text);
}

TEST(JsonEqualExact, TellsIntegersFromFloats) {
  EXPECT_FALSE(json_equal_exact(Json(1), Json(1.0)));
  EXPECT_TRUE(json_equal_exact(Json(1), Json(1u)));
  // Cast to unsigned, -1 becomes exactly this maximum, so a comparison that ignores the sign would
  // find them equal.
  EXPECT_FALSE(json_equal_exact(Json(-1), Json(std::numeric_limits<std::uint64_t>::max())));
  EXPECT_TRUE(json_equal_exact(Json(0.5), Json(0.5)));
  EXPECT_TRUE(json_equal_exact(parse_json(R"({"a":[1,{"b":2.0}]})"),
                               parse_json(R"({"a":[1,{"b":2.0}]})")));
  // The difference in number kind lies inside an object in an array, so the strict rule has to
  // hold at every level.
  EXPECT_FALSE(json_equal_exact(parse_json(R"({"a":[1,{"b":2}]})"),
                                parse_json(R"({"a":[1,{"b":2.0}]})")));
  EXPECT_FALSE(json_equal_exact(parse_json(R"({"a":1})"), parse_json(R"({"b":1})")));
  EXPECT_FALSE(json_equal_exact(Json("1"), Json(1)));
  EXPECT_FALSE(json_equal_exact(Json::array({1}), Json::array({1, 1})));
}

}  // namespace
