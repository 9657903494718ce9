/*
 * Checks the parts of the two tools that work without running a module: names and digests, the
 * fetch with its second try, the choice of a default version, the reading of events, and the
 * summary and text forms. The fetch test uses a fixture platform with scripted answers and a
 * temporary cache folder; the others call plain functions on values built in place. Expected texts
 * are compared whole, so a change in wording, order or line breaks shows up here.
 */
#include <gtest/gtest.h>

#include "hv/cmd/api_error.hpp"
#include "hv/test/api_fixture.hpp"
#include "hv/test/capture.hpp"
#include "hv/test/error_text.hpp"
#include "hv/test/temp_tree.hpp"
#include "tool_modules/modules.hpp"
#include "tool_modules/tools.hpp"

namespace {

using namespace hv::cmd::tool_modules;
using hv::core::Json;

TEST(ToolModules, NamesAndDigests) {
  // The same kind of version text is treated in two ways: slashes become '_' in a file name, but
  // are percent-encoded in a URL path, where the version has to survive unchanged.
  EXPECT_EQ(digest_file_name("telegraf", "1.30/x\\y", "parsers"), "telegraf-1.30_x_y-parsers.sha256");
  EXPECT_EQ(module_path("vector", "0.40/a b", "vrl"), "/api/v1/catalog/vector/0.40%2Fa%20b/wasm/vrl");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(is_digest_text(sha256_hex("")));
  // Covers an empty text, a path, upper-case hex digits, and a digest one character too short (63)
  // and one too long (65).
  for (const char* bad : {"", "../x", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
                          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a",
                          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015adx"}) {
    EXPECT_FALSE(is_digest_text(bad)) << bad;
  }
}

TEST(ToolModules, AnErrorAnswerIsTriedOnceMoreAndItsErrorReported) {
  hv::cmd::testing::ApiFixture fx;
  hv::cmd::testing::Capture cap;
  hv::cmd::testing::TempDir cache;
  cap.ctx.client = fx.client();
  cap.ctx.cache_dir = cache.path();
  // The two answers differ on purpose: getting 403 below shows that the second one is reported,
  // and the request count of 2 shows that no third try follows.
  fx.platform.on("GET", "/api/v1/catalog/telegraf/1.2/wasm/parse",
                 {hv::cmd::testing::Answer::problem(500, "Internal Server Error", "try later"),
                  hv::cmd::testing::Answer::problem(403, "Forbidden", "no catalogue access")});
  try {
    fetch_wasm_module(cap.ctx, "telegraf", "1.2", "parse");
    FAIL() << "no error";
  } catch (const hv::cmd::ApiError& e) {
    EXPECT_EQ(e.status(), 403);
    EXPECT_EQ(e.full(), "403 no catalogue access");
  }
  EXPECT_EQ(fx.platform.requests().size(), 2u);
}

TEST(ToolModules, MostCommonVersion) {
  struct Case {
    const char* summary;
    std::optional<std::string> version;
  };
  // With equal counts the greater text wins, not the higher version: "1.9.0" beats "1.10.0"
  // because '9' sorts after '1'. An entry with an empty or non-text version is passed over even
  // with count 9, and a count of 18446744073709551615 loses to 0.
  const std::vector<Case> cases = {
      {R"({"groups":[{"version":"1.9.0","count":2},{"version":"1.10.0","count":2}]})", "1.9.0"},
      {R"({"groups":[{"version":"1.29.1","count":3},{"version":"1.30.0","count":3},{"version":"1.0.0","count":1}]})",
       "1.30.0"},
      {R"({"groups":[{"version":"a","count":1},{"version":"b"},{"version":"","count":9},{"version":7,"count":9}]})", "a"},
      {R"({"groups":[{"version":"a","count":18446744073709551615},{"version":"b","count":0}]})", "b"},
      {R"({"groups":[]})", std::nullopt},
      {R"({"groups":{}})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(most_common_version(Json::parse(c.summary)), c.version) << c.summary;
}

TEST(TelegrafParse, SummaryAndText) {
  TelegrafParseOutput out;
  out.telegraf_version = "1.30.0";
  // Without results the lists are empty, and the text shows each as "-".
  EXPECT_EQ(telegraf_parse_text(out, telegraf_parse_summary(out.results)),
            "# telegraf 1.30.0: 0 metric(s); tags: -; fields: -\n");

  SampleResult a;
  a.sample = "a";
  a.line_protocol = "m v=1\n";
  a.metrics.push_back({"m", {{"t", "1"}}, {{"v", Json(1)}, {"s", Json("x")}}, "1"});
  // Makes `v` integer then float and `s` string then null, which counts as "other". `b` occurs
  // once and so must stay out of the conflicts.
  a.metrics.push_back({"m", {}, {{"v", Json(1.5)}, {"s", Json(nullptr)}, {"b", Json(true)}}, "2"});
  SampleResult b;
  b.sample = "b";
  b.error = "boom";
  out.results = {a, b};
  const Json summary = telegraf_parse_summary(out.results);
  EXPECT_EQ(summary, Json::parse(R"({"metrics":2,"tag_keys":["t"],"field_keys":["b","s","v"],
      "type_conflicts":{"s":["other","string"],"v":["float","integer"]},"errors":1})"));
  EXPECT_EQ(telegraf_parse_text(out, summary),
            "# a\nm v=1\n# b\n# error: boom\n"
            "# telegraf 1.30.0: 2 metric(s); tags: t; fields: b,s,v\n"
            "# type conflict: s is other,string\n# type conflict: v is float,integer\n");
}

TEST(VectorVrl, EventsFromOneValueAnArrayOrJsonLines) {
  struct Case {
    std::string text;
    std::vector<Json> events;
  };
  // The third case mixes CRLF, an empty line and a line of spaces, and keeps `[1,2]` as one event.
  // Empty text yields no event, whereas `null` yields one.
  const std::vector<Case> cases = {
      {"[{\"a\":1},{\"a\":2},{\"a\":3}]", {Json{{"a", 1}}, Json{{"a", 2}}, Json{{"a", 3}}}},
      {"{\n  \"a\": 1\n}\n", {Json{{"a", 1}}}},
      {"{\"a\":1}\r\n\r\n  \n{\"a\":2}\n[1,2]\n", {Json{{"a", 1}}, Json{{"a", 2}}, Json::array({1, 2})}},
      {"", {}},
      {"null", {Json(nullptr)}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_events("e.json", c.text), c.events) << c.text;

  const std::string err = hv::cmd::testing::error_text([] { read_events("dir/e.json", "{\"a\":1}\n\n{broken\n"); });
  EXPECT_TRUE(err.starts_with("dir/e.json:3: ")) << err;
}

TEST(VectorVrl, Text) {
  VrlResponse r;
  r.vector_version = "0.40.0";
  r.vrl_version = "0.19.0";
  r.compiled = true;
  r.diagnostics_text = "warning: x\n";
  // One result each for an output, a drop and an error. The output's keys come out sorted, and the
  // drop is not counted as an error.
  r.results.push_back({Json::object(), Json{{"b", 1}, {"a", "x"}}, false, std::nullopt});
  r.results.push_back({Json::object(), std::nullopt, true, std::nullopt});
  r.results.push_back({Json::object(), std::nullopt, false, "oops"});
  EXPECT_EQ(vrl_text(r),
            "warning: x\n{\"a\":\"x\",\"b\":1}\n# dropped (abort)\n# error: oops\n"
            "# vector 0.40.0 (vrl 0.19.0): 3 event(s), 1 error(s)\n");
}

}  // namespace
