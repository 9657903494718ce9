/*
 * Checks parameter values against their declared type and allowed values, both when they arrive as
 * JSON and when they are converted from the text of a label. Small helpers build a parameter and
 * flatten the outcome to one string, so that success and failure fit the same table column.
 * check_param_value and check_param_default return an optional message, while
 * param_value_from_label returns the value and throws Error on failure.
 */
#include "hv/spec/param_values.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hv::spec {
namespace {

using core::parse_json;

// An empty `values` means that no list of allowed values applies, which is what the type tables
// rely on.
Param param(ParamType type, std::vector<std::string> values = {}) {
  Param out;
  out.type = type;
  out.values = std::move(values);
  return out;
}

std::string check(const Param& p, std::string_view json) {
  return check_param_value(p, parse_json(json)).value_or("<ok>");
}

// The value is returned as compact JSON, so its type shows in the text: the string 10m keeps its
// quotes and a float keeps its fraction, as in 3.0 for "+3".
std::string from_label(const Param& p, std::string_view text) {
  try {
    return core::to_compact_json(param_value_from_label(p, text));
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

// An integer passes as a number, but 3.0 does not pass as an integer although it is whole. An
// object with a string `secretRef` counts as a secret, even with further keys, and is therefore
// refused as a table; with `secretRef` set to 1 it is no secret.
TEST(ParamValues, ChecksTypes) {
  const struct {
    ParamType type;
    const char* json;
    const char* result;
  } cases[] = {
      {ParamType::String, R"("x")", "<ok>"},
      {ParamType::String, "1", "expected a string"},
      {ParamType::Integer, "3", "<ok>"},
      {ParamType::Integer, "-3", "<ok>"},
      {ParamType::Integer, "3.0", "expected a integer"},
      {ParamType::Number, "3.5", "<ok>"},
      {ParamType::Number, "3", "<ok>"},
      {ParamType::Number, R"("3")", "expected a number"},
      {ParamType::Boolean, "false", "<ok>"},
      {ParamType::Boolean, R"("true")", "expected a boolean"},
      {ParamType::Duration, R"("10m")", "<ok>"},
      {ParamType::Duration, R"("ten minutes")", "expected a duration"},
      {ParamType::List, R"([{"a":1}])", "<ok>"},
      {ParamType::List, R"("a,b")", "expected a list"},
      {ParamType::Table, "{}", "<ok>"},
      {ParamType::Table, R"({"secretRef":"s"})", "expected a table"},
      {ParamType::Secret, R"({"secretRef":"s","x":1})", "<ok>"},
      {ParamType::Secret, R"({"secretRef":1})", "expected a secret"},
      {ParamType::Secret, "{}", "expected a secret"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(param(c.type), c.json), c.result) << enum_name(c.type) << " " << c.json;
  }
}

TEST(ParamValues, ChecksAllowedValues) {
  const Param color = param(ParamType::String, {"red", "green"});
  EXPECT_EQ(check(color, R"("red")"), "<ok>");
  EXPECT_EQ(check(color, R"("blue")"), "\"blue\" is not one of red, green");
  const Param period = param(ParamType::Duration, {"1m", "5m"});
  // Allowed values are compared as text: 60s lasts as long as 1m and is still refused.
  EXPECT_EQ(check(period, R"("60s")"), "\"60s\" is not one of 1m, 5m");
  const Param list = param(ParamType::List, {"a", "b"});
  EXPECT_EQ(check(list, R"(["b","a"])"), "<ok>");
  // Elements are checked in order and the first bad one decides the message: here the 1 is met
  // before "c", in the next check "c\n" before the 1.
  EXPECT_EQ(check(list, R"(["a",1,"c"])"), "expected a string element from a, b");
  EXPECT_EQ(check(list, R"(["a","c\n",1])"), "\"c\\n\" is not one of a, b");
  // Other types do not consult the values.
  EXPECT_EQ(check(param(ParamType::Integer, {"1"}), "2"), "<ok>");

  const Param any_list = param(ParamType::List);
  // Defaults are held to a stricter rule than values: check_param_value accepts a list holding an
  // object, check_param_default refuses nested objects and lists.
  EXPECT_EQ(check_param_default(any_list, parse_json(R"(["a",1,true,2.5])")), std::nullopt);
  EXPECT_EQ(check_param_default(any_list, parse_json(R"(["a",{"b":1}])")),
            "list elements must be strings, numbers or booleans");
  EXPECT_EQ(check_param_default(any_list, parse_json("[[1]]")),
            "list elements must be strings, numbers or booleans");
  EXPECT_EQ(check_param_default(any_list, parse_json("5")), "expected a list");
}

// Numbers, booleans and lists ignore outer whitespace, strings keep it, and errors quote the text
// untrimmed. Integers must fit 64 signed bits, so 9223372036854775808 is one too many. For
// numbers, 1e-400 underflows to 0.0 while 1e400 is an error. List text that starts with a bracket
// after trimming must be a complete JSON array; other text is split at commas, each piece trimmed
// and empty pieces dropped, so "a, b,,c" gives three elements.
TEST(ParamValues, ValuesFromLabels) {
  const struct {
    ParamType type;
    const char* text;
    const char* result;
  } cases[] = {
      {ParamType::Integer, " 42 ", "42"},
      {ParamType::Integer, "+7", "7"},
      {ParamType::Integer, "-9223372036854775808", "-9223372036854775808"},
      {ParamType::Integer, "9223372036854775808", "error: \"9223372036854775808\" is not an integer"},
      {ParamType::Integer, "-", "error: \"-\" is not an integer"},
      {ParamType::Integer, "", "error: \"\" is not an integer"},
      {ParamType::Integer, "1e3", "error: \"1e3\" is not an integer"},
      {ParamType::Integer, "+-1", "error: \"+-1\" is not an integer"},
      {ParamType::Integer, " 4 2\t", "error: \" 4 2\\t\" is not an integer"},
      {ParamType::Number, "2.5", "2.5"},
      {ParamType::Number, "\xE2\x80\x83-.5e1 ", "-5.0"},
      {ParamType::Number, "+3", "3.0"},
      {ParamType::Number, "1e-400", "0.0"},
      {ParamType::Number, "inf", "error: \"inf\" is not a number"},
      {ParamType::Number, "1e400", "error: \"1e400\" is not a number"},
      {ParamType::Number, "1.5.", "error: \"1.5.\" is not a number"},
      {ParamType::Number, "0x10", "error: \"0x10\" is not a number"},
      {ParamType::Boolean, " true ", "true"},
      {ParamType::Boolean, "True", "error: \"True\" is not true or false"},
      {ParamType::String, " a b ", "\" a b \""},
      {ParamType::Duration, "10m", "\"10m\""},
      {ParamType::Duration, "ten", "error: expected a duration"},
      {ParamType::List, "a, b,,c", R"(["a","b","c"])"},
      {ParamType::List, ",", "[]"},
      {ParamType::List, " [1, \"x\"] ", R"([1,"x"])"},
      {ParamType::List, "[1, 2", "error: \"[1, 2\" is not a valid JSON array"},
      {ParamType::List, "[1] x", "error: \"[1] x\" is not a valid JSON array"},
      {ParamType::List, "{a, b}", R"(["{a","b}"])"},
      {ParamType::Table, "{}", "error: a table parameter cannot come from a label"},
      {ParamType::Secret, "s", "error: a secret parameter cannot come from a label"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_label(param(c.type), c.text), c.result) << enum_name(c.type) << " " << c.text;
  }
  // The allowed values are applied to the converted list: "a,b" splits into two elements and the
  // second one fails.
  EXPECT_EQ(from_label(param(ParamType::List, {"a"}), "a,b"), "error: \"b\" is not one of a");
}

}  // namespace
}  // namespace hv::spec
