/*
 * Turns one plugin's attributes, written as configuration text, into options JSON and compares the
 * compact result as text. A case travels through options_of: the text is wrapped in a filter
 * section, parsed, converted, passed through shown, and printed. Comparing text rather than JSON
 * values keeps 1 apart from 1.0 and fixes the order of keys. The first test covers single values
 * and the two switches, the second what happens when an attribute name is repeated.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/core/out_of_range_number.hpp"
#include "hv/lscl/config.hpp"
#include "hv/lscl/options.hpp"

namespace {

using namespace hv::lscl;
using hv::core::Json;
using hv::core::to_compact_json;

// The value with each number out of range shown as the string "out of range: TEXT".
Json shown(Json value) {
  // This test comes before the descent, so a marked value is replaced whole, whatever JSON type
  // carries it.
  if (const auto text = hv::core::out_of_range_number_text(value)) return "out of range: " + *text;
  if (value.is_structured()) {
    // Only the values of an object are rewritten; its keys stay, so a key that looks like a marker
    // still shows up in the result.
    for (auto& member : value) member = shown(std::move(member));
  }
  return value;
}

// The options of the one plugin of "filter { p { ATTRIBUTES } }".
std::string options_of(const std::string& attributes, bool escapes = false,
                       bool booleans = true) {
  // The configuration needs a name of its own: p refers into it, and a temporary would be gone
  // before the conversion reads the attributes.
  const LsclConfig c = parse_lscl_config("filter { p { " + attributes + " } }", escapes);
  const LsclPlugin& p = std::get<LsclPlugin>(c.sections.at(0).items.at(0).node);
  return to_compact_json(shown(lscl_attributes_to_options(p.attributes, escapes, booleans)));
}

TEST(LsclOptions, Values) {
  struct Case {
    std::string attributes;
    std::string options;
  };
  // Keys are expected in text order, not source order: b, aa, 10 comes out as 10, aa, b. A key
  // repeated inside one hash keeps its last value, unlike a repeated attribute, which merges.
  const std::vector<Case> cases = {
      {"a => true b => True c => \"true\" d => false", R"j({"a":true,"b":"True","c":"true","d":false})j"},
      {"codec => json", R"j({"codec":"json"})j"},
      {"codec => json { charset => \"UTF-8\" id => xx }",
       R"j({"codec":{"json":{"charset":"UTF-8","id":"xx"}}})j"},
      {"h => { \"b\" => 1 aa => 2 10 => 3 }", R"j({"h":{"10":3,"aa":2,"b":1}})j"},
      {"h => { aa => 1 \"aa\" => 2 }", R"j({"h":{"aa":2}})j"},
      // Logstash reads integers of any size and floats past the doubles' range as infinite:
      // no layer holds either, and the import drops them by name.
      {"n => 12345678901234567890", R"j({"n":"out of range: 12345678901234567890"})j"},
      {"n => -9223372036854775809", R"j({"n":"out of range: -9223372036854775809"})j"},
      {"n => 1" + std::string(309, '0') + ".5", "{\"n\":\"out of range: 1" + std::string(309, '0') + ".5\"}"},
      // A hash of the user's is a hash whatever its keys: the fact travels beside the values.
      {"h => { \"$__out_of_range_number\" => \"1\" }", R"j({"h":{"$__out_of_range_number":"1"}})j"},
      {"n => 0." + std::string(400, '0') + "1", R"j({"n":0.0})j"},
      {"n => -42", R"j({"n":-42})j"},
      {"n => -0", R"j({"n":0})j"},
      {"n => -9223372036854775808", R"j({"n":-9223372036854775808})j"},
      {"n => 2.0", R"j({"n":2.0})j"},
      {"n => " + std::string(400, '9'), "{\"n\":\"out of range: " + std::string(400, '9') + "\"}"},
      {"s => 'a\\nb' t => \"x\\qy\"", R"j({"s":"a\\nb","t":"x\\qy"})j"},
      {"a => [1, \"x\", [y1]]", R"j({"a":[1,"x",["y1"]]})j"},
  };
  for (const Case& c : cases) EXPECT_EQ(options_of(c.attributes), c.options) << c.attributes;
  // With escapes on, the \n of a value and the \t of a hash key are decoded, while the unknown \q
  // keeps its backslash.
  EXPECT_EQ(options_of("s => 'a\\nb' t => \"x\\qy\" h => { \"k\\tl\" => 1 }", true),
            R"j({"h":{"k\tl":1},"s":"a\nb","t":"x\\qy"})j");
  EXPECT_EQ(options_of("a => true", false, false), R"j({"a":"true"})j");
}

TEST(LsclOptions, RepeatedAttributesMerge) {
  struct Case {
    std::string attributes;
    std::string options;
  };
  // A list takes in what follows: [1] then [2, 3] gives [1,2,3]. A single value followed by a list
  // becomes the first element and the list stays nested. Hashes merge by key, under the same rule
  // for a key they share. An equal repeat is dropped, but 1 and 1.0 are both kept, so numeric
  // equality alone is not enough.
  const std::vector<Case> cases = {
      {"a => [\"a\"] a => \"b\"", R"j({"a":["a","b"]})j"},
      {"a => \"a\" a => [\"b\"]", R"j({"a":["a",["b"]]})j"},
      {"a => [1] a => [2, 3]", R"j({"a":[1,2,3]})j"},
      {"h => { xx => 1 } h => { yy => 2 }", R"j({"h":{"xx":1,"yy":2}})j"},
      {"h => { xx => \"a\" } h => { xx => \"b\" }", R"j({"h":{"xx":["a","b"]}})j"},
      {"n => 1 n => 1", R"j({"n":1})j"},
      {"n => 1 n => 2 n => 3", R"j({"n":[1,2,3]})j"},
      {"n => 1 n => 1.0", R"j({"n":[1,1.0]})j"},
      {"s => x1 s => \"x1\"", R"j({"s":"x1"})j"},
      {"b => true b => false", R"j({"b":[true,false]})j"},
  };
  for (const Case& c : cases) EXPECT_EQ(options_of(c.attributes), c.options) << c.attributes;
}

}  // namespace
