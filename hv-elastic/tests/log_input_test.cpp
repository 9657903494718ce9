/*
 * Feeds rows of YAML log input options through parse_beats_yaml and convert_log_input, then
 * compares the resulting table with an expected JSON text. The warnings go into a vector passed by
 * the caller, and each row also states the exact list it expects there. Adding a case means adding
 * a row, since the loop at the end holds all the assertions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hv/core/json.hpp"
#include "hv/elastic/import.hpp"
#include "support.hpp"

namespace {

using hv::core::to_compact_json;
using namespace hv::elastic;
using Strings = std::vector<std::string>;

// The filestream text is compared character by character, so it must be compact JSON with its keys
// in alphabetical order, whatever order the YAML uses.
struct Case {
  const char* yaml;
  const char* filestream;
  Strings warnings;  // after the label "L: "
};

// Small differences in the input matter here. The boolean true in json.keys_under_root gives an
// empty target, while the text 'true' or no such key gives the target "json". At the top level
// max_bytes becomes message_max_bytes, but inside multiline it only brings a warning. Likewise
// tail_files: false is dropped silently and tail_files: true is reported.
TEST(ConvertLogInput, OptionsMoveToFilestream) {
  const Case cases[] = {
      {"paths: [/a]", R"({"paths":["/a"]})", {}},
      {"json.keys_under_root: true\njson.add_error_key: true",
       R"({"parsers":[{"ndjson":{"add_error_key":true,"target":""}}]})", {}},
      {"json: {}", R"({"parsers":[{"ndjson":{"target":"json"}}]})", {}},
      {"json.keys_under_root: 'true'", R"({"parsers":[{"ndjson":{"target":"json"}}]})", {}},
      // Parsers come as ndjson, multiline whatever the order in the file.
      {"multiline.pattern: '^a'\njson.message_key: msg",
       R"({"parsers":[{"ndjson":{"message_key":"msg","target":"json"}},)"
       R"({"multiline":{"pattern":"^a","type":"pattern"}}]})",
       {}},
      {"multiline: {type: count, count_lines: 3, max_bytes: 10, negate: false}",
       R"({"parsers":[{"multiline":{"count_lines":3,"negate":false,"type":"count"}}]})",
       {"multiline.max_bytes has no multiline parser equivalent; not imported"}},
      {"json: {keys_under_root: true, overwrite_keys: true, x: 1, a: 2}",
       R"({"parsers":[{"ndjson":{"overwrite_keys":true,"target":""}}]})",
       {"json.a has no ndjson parser equivalent; not imported",
        "json.x has no ndjson parser equivalent; not imported"}},
      {"json: 5\nmultiline: [a]", "{}", {}},
      {"close_inactive: 5m\nclose_eof: true\nclose_timeout: 1h\nbackoff: 1s\nmax_backoff: 10s",
       R"({"backoff":{"init":"1s","max":"10s"},"close":{"on_state_change":{"inactive":"5m"},)"
       R"("reader":{"after_interval":"1h","on_eof":true}}})",
       {}},
      {"recursive_glob: {enabled: true}\nsymlinks: true\nscan_frequency: 10s\nexclude_files: ['\\.gz$']",
       R"({"prospector":{"scanner":{"check_interval":"10s","exclude_files":["\\.gz$"],)"
       R"("recursive_glob":true,"symlinks":true}}})",
       {}},
      {"harvester_buffer_size: 16384\nmax_bytes: 1000\nharvester_limit: 2\npipeline: p\n"
       "processors: [{drop_event: {}}]",
       R"({"buffer_size":16384,"harvester_limit":2,"message_max_bytes":1000,"pipeline":"p",)"
       R"("processors":[{"drop_event":{}}]})",
       {}},
      {"tail_files: false\nbackoff_factor: 2", "{}",
       {"backoff_factor has no filestream equivalent; not imported"}},
      {"tail_files: true",
       "{}",
       {"tail_files has no filestream equivalent (ignore_inactive comes closest); not imported"}},
      {"foo: 1\nid: x", R"({"foo":1,"id":"x"})",
       {"foo is not a known log option; kept as is, check it"}},
      // Options already written the filestream way replace what the conversion built.
      {"close: {reader: {on_eof: false}}\nclose_inactive: 1m\nparsers: []\njson: {}",
       R"({"close":{"reader":{"on_eof":false}},"parsers":[]})",
       {"close is not a known log option; kept as is, check it",
        "parsers is not a known log option; kept as is, check it"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    // The warnings start with the label "L", not with the file name f.yml given to the parser.
    const auto out = convert_log_input(parse_beats_yaml("f.yml", c.yaml), "L", warnings);
    EXPECT_EQ(to_compact_json(out), c.filestream) << c.yaml;
    Strings expected;
    for (const std::string& w : c.warnings) expected.push_back("L: " + w);
    // Comparing whole vectors makes an extra, missing or reordered warning fail, so a row with an
    // empty list also proves that the conversion stayed silent.
    EXPECT_EQ(warnings, expected) << c.yaml;
  }
}

}  // namespace
