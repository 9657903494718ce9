/*
 * Pins the text the TOML writer produces for keys, strings, scalars, arrays and inline tables. The
 * tests climb from single tokens to nested values, then cover the length check and the per-key
 * entry list. Expected strings are compared byte for byte, so a change in spacing, key order or
 * quoting style shows up here.
 */
#include "hv/spec/toml_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace hv::spec {
namespace {

using hv::core::Json;

TEST(TomlText, Keys) {
  // Letters, digits, "_" and "-" stay bare. An empty key, a dot, a space or a non-ASCII letter
  // forces quotes; an unquoted a.b would mean key b inside table a.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc_D-9", "abc_D-9"},
      {"", "\"\""},
      {"a.b", "\"a.b\""},
      {"a b", "\"a b\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"q\"\\", "\"q\\\"\\\\\""},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(write_toml_key(key), text) << key;
}

TEST(TomlText, BasicStringEscapes) {
  // The control character U+0085 is escaped while the printable U+00A0 and U+20AC pass through as
  // UTF-8. The stray byte FF is not valid UTF-8 and comes out as U+FFFD, bytes EF BF BD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x1B", "\"\\u001B\""},
      {"\x7F", "\"\\u007F\""},
      {"\xC2\x85", "\"\\u0085\""},
      {"\xC2\xA0\xE2\x82\xAC", "\"\xC2\xA0\xE2\x82\xAC\""},
      {"a\xFF", "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_basic_string(text), quoted);
}

TEST(TomlText, StringValues) {
  // A line break selects the ''' form, whose first newline TOML drops, so the value still starts
  // at "a". That form has no escapes: a closing quote, a run of three quotes, a carriage return or
  // another control character falls back to the basic string. A tab may stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},
      {"a\nb", "'''\na\nb'''"},
      {"a\n\tb", "'''\na\n\tb'''"},
      {"a\nb'", "\"a\\nb'\""},
      {"a\n'''b", "\"a\\n'''b\""},
      {"a\r\nb", "\"a\\r\\nb\""},
      {"a\n\x01", "\"a\\n\\u0001\""},
      {"", "\"\""},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(write_string_value(text), written);
}

TEST(TomlText, Scalars) {
  // Null has no TOML form and is written as an empty string. Floats keep a decimal point or an
  // exponent so they do not read back as integers; 1e15 is still written out while 1e16 switches
  // to an exponent, as does 1e-5 after 0.0001.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(), "\"\""},
      {Json(true), "true"},
      {Json(false), "false"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(1.0), "1.0"},
      {Json(0.5), "0.5"},
      {Json(-0.0), "-0.0"},
      {Json(1e16), "1e16"},
      {Json(1e-5), "1e-5"},
      {Json(0.0001), "0.0001"},
      {Json(1e15), "1000000000000000.0"},
      {Json(1.2345678901234567e20), "1.2345678901234567e20"},
      {Json(-2.5e20), "-2.5e20"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(write_inline_toml_value(value), text) << text;
  EXPECT_EQ(write_float_text(std::nan("")), "NaN");
  EXPECT_EQ(write_float_text(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(TomlText, ArraysAndTables) {
  // Keys are sorted except for recognised leading ones: param or each goes before format, and
  // string targets and where go before z. With a numeric targets and no where, plain sorting
  // applies.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([])", "[]"},
      {R"([1, 2])", "[1, 2]"},
      {R"([[1], []])", "[[1], []]"},
      {R"([{"a": 1}, {}])", "[{ a = 1 }, {}]"},
      {R"({"b": 1, "a": 2})", "{ a = 2, b = 1 }"},
      {R"({"format": "csv", "param": "p"})", "{ param = \"p\", format = \"csv\" }"},
      {R"({"format": "csv", "each": "e", "a": 1})", "{ each = \"e\", format = \"csv\", a = 1 }"},
      {R"({"z": 1, "where": "w", "targets": "t"})", "{ targets = \"t\", where = \"w\", z = 1 }"},
      {R"({"z": 1, "targets": 3, "a": 0})", "{ a = 0, targets = 3, z = 1 }"},
      {R"({"a b": {"c": null}})", "{ \"a b\" = { c = \"\" } }"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(write_inline_toml_value(Json::parse(json)), text) << json;
  const std::string_view param_first[] = {"param"};
  // Called directly, the ordered writer leaves both padding spaces for an empty table, unlike the
  // {} expected above.
  EXPECT_EQ(write_ordered_inline_table(Json::object(), param_first), "{  }");
}

TEST(TomlText, DeepValuesDoNotExhaustTheStack) {
  Json value = 1;
  for (int i = 0; i < 200000; ++i) value = Json::array({std::move(value)});
  const std::string text = write_inline_toml_value(value);
  // One opening and one closing bracket per level plus the digit 1: 400001 bytes.
  EXPECT_EQ(text.size(), 200000u * 2 + 1);
  EXPECT_EQ(text.substr(0, 3), "[[[");
}

TEST(TomlText, InlineLengthLimit) {
  const Json table = Json::parse(R"({"a": "xxxxxx"})");  // { a = "xxxxxx" }: 16 bytes
  // The limit is inclusive: a 16-byte text fits in 16 and not in 15.
  EXPECT_TRUE(inline_toml_value_fits(table, 16));
  EXPECT_FALSE(inline_toml_value_fits(table, 15));
  Json big = Json::array();
  for (int i = 0; i < 100000; ++i) big.push_back(i);
  EXPECT_FALSE(inline_toml_value_fits(big, 80));
}

TEST(TomlText, InlineTableEntries) {
  const Json table = Json::parse(R"({"format": "csv", "param": "p", "a key": [1.0]})");
  // Entries follow the order of the requested keys, not that of the table, and unrequested keys
  // are left out. A missing key is written like a null, as an empty string.
  EXPECT_EQ(inline_table_entries(table, {"param", "format"}),
            (std::vector<std::string>{"param = \"p\"", "format = \"csv\""}));
  EXPECT_EQ(inline_table_entries(table, {"a key"}), (std::vector<std::string>{"\"a key\" = [1.0]"}));
  EXPECT_EQ(inline_table_entries(table, {"missing"}), (std::vector<std::string>{"missing = \"\""}));
  EXPECT_TRUE(inline_table_entries(table, {}).empty());
}

}  // namespace
}  // namespace hv::spec
