/*
 * Checks label selectors from reading to matching. A selector comes in as short text or as a
 * table, the table given as JSON or as a TOML node, and both readers are held to the JSON form
 * that selector_to_json writes. Refusals are compared by their exact message, so the tests also
 * fix which check comes first when an input is wrong in several ways. The last groups apply parsed
 * selectors to label maps and compare decimal integers kept as text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "hv/core/selector.hpp"
#include "hv/core/selector_toml.hpp"

namespace {

using namespace hv::core;

// Runs `call` and returns the message of the SelectorError it throws. A call that returns normally
// gives "<no error>", which no case expects, so an input accepted by mistake shows up as a plain
// mismatch. An exception of another type is not caught here and fails the test itself.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const SelectorError& e) {
    return e.message();
  }
  return "<no error>";
}

// Used for both forms: `input` is selector text in ShortFormParses, but a JSON document holding
// the table in TableFormParses.
struct ParseCase {
  const char* input;
  const char* json;  // the JSON form of the result
};

// The first equality on a key goes into matchLabels, which holds one value per key; a later one on
// the same key becomes an In expression with a single value. So env=prod,env=dev keeps prod as the
// label and dev as an expression, and neither replaces the other. An empty value takes the
// expression form even when it stands alone. After the operator the rest of the term is the value
// as it stands: a=b=c gives a the value "b=c", and quotes and backslashes have no special meaning.
TEST(Selector, ShortFormParses) {
  // The bytes C2 A0 (no-break space) and E3 80 80 (ideographic space) are trimmed like ASCII
  // blanks. One literal is split after \xA0 because the e of env is a hex digit and would be read
  // as part of the escape. The R"j( delimiter is for texts containing )" themselves, which would
  // end a plain raw string early.
  const ParseCase cases[] = {
      {"", "{}"},
      {"   ", "{}"},
      {"\xC2\xA0\t", "{}"},
      {"env=prod", R"({"matchLabels":{"env":"prod"}})"},
      {"env==prod", R"({"matchLabels":{"env":"prod"}})"},
      {"env = prod", R"({"matchLabels":{"env":"prod"}})"},
      {"\xC2\xA0" "env=prod\xE3\x80\x80", R"({"matchLabels":{"env":"prod"}})"},
      {"env in (prod)", R"({"matchExpressions":[{"key":"env","operator":"In","values":["prod"]}]})"},
      {"env=prod,env=dev",
       R"({"matchExpressions":[{"key":"env","operator":"In","values":["dev"]}],"matchLabels":{"env":"prod"}})"},
      {"env=dev,env=", R"({"matchExpressions":[{"key":"env","operator":"In","values":[""]}],"matchLabels":{"env":"dev"}})"},
      {"env=", R"({"matchExpressions":[{"key":"env","operator":"In","values":[""]}]})"},
      {"env ==", R"({"matchExpressions":[{"key":"env","operator":"In","values":[""]}]})"},
      {"os in (linux, windows)",
       R"({"matchExpressions":[{"key":"os","operator":"In","values":["linux","windows"]}]})"},
      {"os notin ( a ,a)", R"({"matchExpressions":[{"key":"os","operator":"NotIn","values":["a","a"]}]})"},
      {"a=b in (c)", R"j({"matchLabels":{"a":"b in (c)"}})j"},
      {"a=b=c", R"({"matchLabels":{"a":"b=c"}})"},
      {"env=(a,b)", R"j({"matchLabels":{"env":"(a,b)"}})j"},
      {"q=\"x\\y'", R"({"matchLabels":{"q":"\"x\\y'"}})"},
      {"web", R"({"matchExpressions":[{"key":"web","operator":"Exists"}]})"},
      {"! web", R"({"matchExpressions":[{"key":"web","operator":"DoesNotExist"}]})"},
      {"env!=prod", R"({"matchExpressions":[{"key":"env","operator":"NotIn","values":["prod"]}]})"},
      {"cpu>-05", R"({"matchExpressions":[{"key":"cpu","operator":"Gt","values":["-05"]}]})"},
      {"cpu < 10", R"({"matchExpressions":[{"key":"cpu","operator":"Lt","values":["10"]}]})"},
      {"name~=web-*", R"({"matchExpressions":[{"key":"name","operator":"Glob","values":["web-*"]}]})"},
      {"name!~=[a-c]?", R"({"matchExpressions":[{"key":"name","operator":"NotGlob","values":["[a-c]?"]}]})"},
      {"env=prod,os in (linux,windows),!quarantined",
       R"({"matchExpressions":[{"key":"os","operator":"In","values":["linux","windows"]},)"
       R"({"key":"quarantined","operator":"DoesNotExist"}],"matchLabels":{"env":"prod"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Both sides are parsed values here, so the spacing of the expected text plays no part; the
    // exact text written is checked in the next test.
    EXPECT_EQ(selector_to_json(parse_selector_text(c.input)), Json::parse(c.json));
  }
}

// matchExpressions comes before matchLabels because E sorts before L. Only member names are
// ordered this way: the expressions stay in the order they were written, tier before gone.
TEST(Selector, JsonFormWritesMembersInByteOrder) {
  const Selector s = parse_selector_text("env=prod,tier>3,!gone");
  EXPECT_EQ(selector_to_json(s).dump(),
            R"({"matchExpressions":[{"key":"tier","operator":"Gt","values":["3"]},)"
            R"({"key":"gone","operator":"DoesNotExist"}],"matchLabels":{"env":"prod"}})");
  // Blank text is a valid selector without conditions, not an error, and is written the same way
  // as a default-made one.
  EXPECT_TRUE(parse_selector_text("").empty());
  EXPECT_EQ(selector_to_json(Selector{}).dump(), "{}");
}

// The whole text is split at the commas outside parentheses before any term is looked at, so an
// unclosed parenthesis is reported ahead of a bad key to its left. Blank text is allowed, but a
// blank term beside a comma is not. There is no >= operator: a>=5 is cut at the equals sign, which
// leaves "a>" as the key. Messages quote the input with backslashes escaped, so a glob ending in
// one backslash is shown with two.
TEST(Selector, ShortFormErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"a,,b", "empty term"},
      {"a,", "empty term"},
      {",a", "empty term"},
      {",", "empty term"},
      {"a, ,b", "empty term"},
      {"a)", "unbalanced )"},
      {"os in (linux", "unbalanced ("},
      {"Bad Key,os in (linux", "unbalanced ("},  // splitting comes first
      {"os in ()", "empty value in set"},
      {"os in (linux,)", "empty value in set"},
      {"os in (,linux)", "empty value in set"},
      {"os in linux", "expected (values) in \"linux\""},
      {"os notin (a)x", "expected (values) in \"(a)x\""},
      {"a>=5", "invalid label key \"a>\""},
      {"!a=b", "invalid label key \"a=b\""},
      {"!", "invalid label key \"\""},
      {"=prod", "invalid label key \"\""},
      {"Env=prod", "invalid label key \"Env\""},
      {"web server", "invalid label key \"web server\""},
      {"Env in (a)", "invalid label key \"Env\""},
      {"Env>x", "operator Gt needs exactly one integer value"},  // the value is tested before the key
      {"cpu>x", "operator Gt needs exactly one integer value"},
      {"cpu<+1", "operator Lt needs exactly one integer value"},
      {"cpu>1.5", "operator Gt needs exactly one integer value"},
      {"cpu>-", "operator Gt needs exactly one integer value"},
      {"env!=", "term \"env!=\" needs a value"},
      {"cpu >", "term \"cpu >\" needs a value"},
      {"name~=web[", "glob \"web[\": unterminated ["},
      {"name~=[z-a]", "glob \"[z-a]\": reversed range z-a"},
      {"name~=x\\", "glob \"x\\\\\": trailing backslash"},
      {"ok,Bad", "invalid label key \"Bad\""},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    // The init-capture gives the lambda an ordinary reference, since C++17 does not let a lambda
    // capture a structured binding by its name.
    EXPECT_EQ(error_of([&input = input] { parse_selector_text(input); }), message);
  }
}

// The operator is checked first, then the values, then the key. The key "A" is invalid in three of
// the cases, yet it is reported only in the last, where the operator is known and the values are
// right. Operator names are matched with their case, so "exists" is unknown. With several globs
// the first bad one is named: "[" here, not the lone backslash after it.
TEST(Selector, BuildRequirementChecksInOrder) {
  using V = std::vector<std::string>;
  const std::tuple<const char*, const char*, V, const char*> cases[] = {
      {"a", "exists", {}, "unknown operator \"exists\""},
      {"A", "Bogus", {"x"}, "unknown operator \"Bogus\""},
      {"A", "In", {}, "operator In needs at least one value"},
      {"a", "NotIn", {}, "operator NotIn needs at least one value"},
      {"a", "Glob", {}, "operator Glob needs at least one value"},
      {"a", "NotGlob", {"ok*", "[", "\\"}, "glob \"[\": unterminated ["},
      {"a", "Gt", {"1", "2"}, "operator Gt needs exactly one integer value"},
      {"a", "Lt", {}, "operator Lt needs exactly one integer value"},
      {"a", "Exists", {"x"}, "operator Exists takes no values"},
      {"a", "DoesNotExist", {""}, "operator DoesNotExist takes no values"},
      {"A", "Exists", {}, "invalid label key \"A\""},
  };
  for (const auto& [key, op, values, message] : cases) {
    SCOPED_TRACE(std::string(key) + " " + op);
    EXPECT_EQ(error_of([&key = key, &op = op, &values = values] { build_requirement(key, op, values); }), message);
  }
  // The values come back in the order given and as they were written: "007" keeps its zeros
  // although Lt compares it as a number. An operator without values gives an empty list.
  const Requirement r = build_requirement("n", "Glob", {"a*", "b?"});
  EXPECT_EQ(r.op, SelectorOperator::Glob);
  EXPECT_EQ(requirement_values(r), (std::vector<std::string>{"a*", "b?"}));
  EXPECT_EQ(requirement_values(build_requirement("n", "Lt", {"007"})), std::vector<std::string>{"007"});
  EXPECT_TRUE(requirement_values(build_requirement("n", "Exists", {})).empty());
}

// Integers among the values become decimal text. 18446744073709551615 is 2^64 - 1, too large for a
// signed 64-bit integer, so the reader has to keep unsigned numbers apart from signed ones. An
// empty values array is accepted for Exists and left out when the selector is written.
TEST(Selector, TableFormParses) {
  const ParseCase cases[] = {
      {"{}", "{}"},
      {R"({"matchExpressions":[{"key":"tier","operator":"Gt","values":[3]}]})",
       R"({"matchExpressions":[{"key":"tier","operator":"Gt","values":["3"]}]})"},
      {R"({"matchExpressions":[{"key":"t","operator":"In","values":[-7, 18446744073709551615]}]})",
       R"({"matchExpressions":[{"key":"t","operator":"In","values":["-7","18446744073709551615"]}]})"},
      {R"({"matchExpressions":[{"key":"a","operator":"Exists","values":[]}]})",
       R"({"matchExpressions":[{"key":"a","operator":"Exists"}]})"},
      // no trimming, and a single In expression stays an expression
      {R"({"matchExpressions":[{"key":"a","operator":"In","values":[" x "]}],"matchLabels":{"env":" prod "}})",
       R"({"matchExpressions":[{"key":"a","operator":"In","values":[" x "]}],"matchLabels":{"env":" prod "}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(selector_to_json(parse_selector_toml(Json::parse(c.input))), Json::parse(c.json));
  }
}

// Several inputs are wrong twice to fix the order of the checks. An unknown field is reported
// before the type of a known one, matchExpressions before matchLabels, a label's key before its
// value, and in an expression an unknown field before a missing key. A null operator counts as
// missing. Only integers are turned into text: 3.0 is refused like 3.5, although it is a whole
// number.
TEST(Selector, TableFormErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "selector must be a table"},
      {"null", "selector must be a table"},
      {R"({"labels":{},"matchLabels":5})", "unknown selector field \"labels\""},
      {R"({"matchExpressions":5,"matchLabels":5})", "matchExpressions must be an array"},
      {R"({"matchLabels":[]})", "matchLabels must be a table"},
      {R"({"matchLabels":{"Env":1}})", "invalid label key \"Env\""},
      {R"({"matchLabels":{"env":1}})", "matchLabels.env must be a string"},
      {R"({"matchExpressions":{}})", "matchExpressions must be an array"},
      {R"({"matchExpressions":[1]})", "expression must be a table"},
      {R"({"matchExpressions":[{"key":"a","operator":"In","value":["x"]}]})",
       "unknown expression field \"value\""},
      {R"({"matchExpressions":[{"operator":"Exists","zzz":1}]})", "unknown expression field \"zzz\""},
      {R"({"matchExpressions":[{"operator":"Exists"}]})", "expression needs key"},
      {R"({"matchExpressions":[{"key":1,"operator":"Exists"}]})", "expression needs key"},
      {R"({"matchExpressions":[{"key":"a"}]})", "expression needs operator"},
      {R"({"matchExpressions":[{"key":"a","operator":null}]})", "expression needs operator"},
      {R"({"matchExpressions":[{"key":"a","operator":"In","values":"x"}]})", "values must be an array"},
      {R"({"matchExpressions":[{"key":"tier","operator":"Gt","values":[3.5]}]})", "values must be strings"},
      {R"({"matchExpressions":[{"key":"a","operator":"In","values":[3.0]}]})", "values must be strings"},
      {R"({"matchExpressions":[{"key":"a","operator":"In","values":[true]}]})", "values must be strings"},
      {R"({"matchExpressions":[{"key":"a","operator":"In","values":[["x"]]}]})", "values must be strings"},
      {R"({"matchExpressions":[{"key":"a","operator":"exists"}]})", "unknown operator \"exists\""},
      {R"({"matchExpressions":[{"key":"a","operator":"In","values":[]}]})", "operator In needs at least one value"},
      {R"({"matchExpressions":[{"key":"A B","operator":"Exists"}]})", "invalid label key \"A B\""},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(error_of([&input = input] { parse_selector_toml(Json::parse(input)); }), message);
  }
}

// The JSON form must lose nothing, so what selector_to_json writes is read again by the table
// reader and compared with the first selector. The texts are picked for what could get lost: three
// equalities on one key, an empty value, and numbers with leading zeros such as -05 and 0010.
TEST(Selector, JsonFormReadsBackEqual) {
  for (const char* text : {"", "env=prod,env=dev,env=", "os in (linux,windows),!q,web,cpu>-05,n<0010",
                           "name~=web-*,name!~=[!a]?,x notin (a,b)"}) {
    SCOPED_TRACE(text);
    const Selector s = parse_selector_text(text);
    EXPECT_EQ(parse_selector_toml(selector_to_json(s)), s);
  }
}

// A label missing from `labels` is not the same as one with an empty value: env= and web both
// match {"env": ""} or {"web": ""} respectively, and neither matches an empty map.
struct SelectorCase {
  const char* selector;
  LabelMap labels;
  bool expected;
};

// On a missing label the negative operators hold (env!=prod, !web, name!~=web-*), while equality,
// Exists, Glob and Gt do not. A label that is no decimal integer, such as abc, +11 or the empty
// string, fails a numeric comparison without raising an error. Two different equalities on one key
// can both be parsed but never hold together, so env=prod,env=dev matches neither value.
TEST(Selector, Matching) {
  // Forty nines is more than a 128-bit integer can hold, so the comparison cannot go through a
  // built-in number.
  const std::string nines(40, '9');
  // In the host.name rows C3 A9 and C3 89 are é and É in UTF-8: they stay different because only
  // ASCII letters are folded. The folding covers globs and the negative operators as well as
  // equality.
  const SelectorCase cases[] = {
      {"", {}, true},
      {"", {{"a", "1"}}, true},
      {"env=prod", {{"env", "prod"}}, true},
      {"env=prod", {{"env", "dev"}}, false},
      {"env=prod", {}, false},
      {"env=prod", {{"env", "Prod"}}, false},
      {"env=prod,env=dev", {{"env", "prod"}}, false},
      {"env=prod,env=dev", {{"env", "dev"}}, false},
      {"env=", {{"env", ""}}, true},
      {"env=", {}, false},
      {"env=", {{"env", "x"}}, false},
      {"env!=prod", {}, true},
      {"env!=prod", {{"env", "dev"}}, true},
      {"env!=prod", {{"env", "prod"}}, false},
      {"os in (linux,windows)", {{"os", "windows"}}, true},
      {"os in (linux,windows)", {{"os", "mac"}}, false},
      {"os notin (linux,windows)", {{"os", "mac"}}, true},
      {"os notin (linux,windows)", {{"os", "linux"}}, false},
      {"web", {{"web", ""}}, true},
      {"web", {}, false},
      {"!web", {}, true},
      {"!web", {{"web", "1"}}, false},
      {"name~=web-*", {{"name", "web-01"}}, true},
      {"name~=web-*", {{"name", "WEB-01"}}, false},
      {"name~=web-*", {}, false},
      {"name!~=web-*", {}, true},
      {"name!~=web-*", {{"name", "db-01"}}, true},
      {"name!~=web-*", {{"name", "web-01"}}, false},
      {"cpu>10", {{"cpu", "11"}}, true},
      {"cpu>10", {{"cpu", "0011"}}, true},
      {"cpu>10", {{"cpu", "10"}}, false},
      {"cpu>10", {{"cpu", "9"}}, false},
      {"cpu>10", {{"cpu", "abc"}}, false},
      {"cpu>10", {{"cpu", "+11"}}, false},
      {"cpu>10", {{"cpu", ""}}, false},
      {"cpu>10", {}, false},
      {"cpu<0", {{"cpu", "-0"}}, false},
      {"cpu<0", {{"cpu", "-1"}}, true},
      {"cpu<-1", {{"cpu", "-2"}}, true},
      {"cpu>-2", {{"cpu", "-1"}}, true},
      // host.name compares without ASCII letter case; nothing else does
      {"host.name=Web-01", {{"host.name", "WEB-01"}}, true},
      {"host.name=Web-01", {{"host.name", "WEB-01 "}}, false},
      {"host.name in (a,Web-01)", {{"host.name", "web-01"}}, true},
      {"host.name!=web-01", {{"host.name", "WEB-01"}}, false},
      {"host.name~=web-*", {{"host.name", "WEB-01"}}, true},
      {"host.name!~=web-*", {{"host.name", "WEB-01"}}, false},
      {"host.name=\xC3\xA9", {{"host.name", "\xC3\x89"}}, false},
      {"hostname=Web", {{"hostname", "WEB"}}, false},
      // every part must hold
      {"env=prod,!q,tier>2", {{"env", "prod"}, {"tier", "3"}}, true},
      {"env=prod,!q,tier>2", {{"env", "prod"}, {"tier", "3"}, {"q", ""}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(selector_matches(parse_selector_text(c.selector), c.labels), c.expected);
  }
  // A one followed by forty zeros is exactly one more than forty nines, and must win although its
  // first digit is smaller. The same number on both sides is not greater.
  const std::string big = "n>" + nines;
  EXPECT_TRUE(selector_matches(parse_selector_text(big), {{"n", "1" + std::string(40, '0')}}));
  EXPECT_FALSE(selector_matches(parse_selector_text(big), {{"n", nines}}));
}

// Leading zeros and the sign of zero make no difference, so -00 equals 000. A longer number is
// larger in size once its zeros are dropped, which turns round below zero: -10 is less than -9,
// and the negative number of 40 digits is less than the one of 39.
TEST(Selector, CompareDecimalStrings) {
  const std::tuple<const char*, const char*, std::strong_ordering> cases[] = {
      {"0", "000", std::strong_ordering::equal},
      {"-0", "0", std::strong_ordering::equal},
      {"-00", "000", std::strong_ordering::equal},
      {"11", "10", std::strong_ordering::greater},
      {"0011", "10", std::strong_ordering::greater},
      {"9", "10", std::strong_ordering::less},
      {"-2", "-1", std::strong_ordering::less},
      {"-10", "-9", std::strong_ordering::less},
      {"-1", "0", std::strong_ordering::less},
      {"1", "-5", std::strong_ordering::greater},
      {"-05", "-5", std::strong_ordering::equal},
      {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567891",
       std::strong_ordering::less},
      {"-1234567890123456789012345678901234567890", "-999999999999999999999999999999999999999",
       std::strong_ordering::less},
  };
  for (const auto& [a, b, expected] : cases) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    EXPECT_EQ(compare_decimal_strings(a, b), expected);
    // Comparing 0 with an ordering reverses it: less becomes greater, and equal stays equal. Each
    // row thus checks the swapped operands too.
    EXPECT_EQ(compare_decimal_strings(b, a), 0 <=> expected);
  }
}

// The TOML entry must agree with the JSON one, and also meets values JSON has no type for: an
// unquoted 1979-05-27 is a date in TOML, and is refused like any other value that is not a string.
// Deeply nested arrays get that same message.
TEST(Selector, TomlNodeEntry) {
  // The line breaks inside the first table fall within the brackets of its array, where TOML 1.0
  // allows them; an inline table may not otherwise span lines.
  const toml::table doc = toml::parse(R"(
selector = { matchLabels = { env = "prod" }, matchExpressions = [
  { key = "tier", operator = "Gt", values = [3] },
  { key = "name", operator = "Glob", values = ["web-*"] },
] }
date_label = { matchLabels = { env = 1979-05-27 } }
date_value = { matchExpressions = [ { key = "a", operator = "In", values = [1979-05-27] } ] }
nested = { matchExpressions = [ { key = "a", operator = "In", values = [[[[["deep"]]]]] } ] }
)");
  // get() returns a pointer into `doc`, null for a key that is not there, so the names used here
  // must match those in the text above.
  EXPECT_EQ(selector_to_json(parse_selector_toml(*doc.get("selector"))),
            Json::parse(R"({"matchExpressions":[{"key":"tier","operator":"Gt","values":["3"]},)"
                        R"({"key":"name","operator":"Glob","values":["web-*"]}],"matchLabels":{"env":"prod"}})"));
  EXPECT_EQ(error_of([&] { parse_selector_toml(*doc.get("date_label")); }), "matchLabels.env must be a string");
  EXPECT_EQ(error_of([&] { parse_selector_toml(*doc.get("date_value")); }), "values must be strings");
  EXPECT_EQ(error_of([&] { parse_selector_toml(*doc.get("nested")); }), "values must be strings");
  // A node that is no table at all is refused by the outermost check, with the message that JSON
  // arrays and null get.
  EXPECT_EQ(error_of([&] { parse_selector_toml(toml::value<std::string>("x")); }), "selector must be a table");
}

}  // namespace
