// The Telegraf parser and VRL tools: requests, answer reading, answer checks and JSON forms.
#include "tool_modules/wasm_tools.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace hv::cmd::tool_modules {
namespace {

using hv::wasm::WasmError;
using hv::wasm::WasmHost;

// The span borrows the string's storage. A literal passed here makes a temporary string that lives
// to the end of the full expression, so the parse must happen in that same statement.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The text of the reader's failure for `answer` read by `read`, or "ok".
template <class F>
std::string reading(F&& read, const std::string& answer) {
  // Only JsonError becomes text; another exception type leaves the helper and fails the test. The
  // message ends with the position, which is why the tables of cases compare its start alone.
  try {
    read(bytes(answer));
  } catch (const hv::core::JsonError& e) {
    return e.message();
  }
  return "ok";
}

std::string nested_arrays(int levels) { return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']'); }

// ---------------------------------------------------------------------------------------
// Telegraf: requests and answers

TEST(TelegrafToolTest, RequestIsCompactInDeclarationOrder) {
  TelegrafParseRequest r;
  r.parser = "js\"on\t";
  r.config_toml = "[[inputs.file]]\n";
  EXPECT_EQ(telegraf_parse_request_to_json(r),
            "{\"abi\":1,\"parser\":\"js\\\"on\\t\",\"config_toml\":\"[[inputs.file]]\\n\",\"samples\":[]}");
  r.metric_name = "m";
  r.default_time = "2024-05-01T08:09:10Z";
  r.samples = {{"a.json", "e30="}, {"b\x01", ""}};
  EXPECT_EQ(telegraf_parse_request_to_json(r),
            "{\"abi\":1,\"parser\":\"js\\\"on\\t\",\"config_toml\":\"[[inputs.file]]\\n\",\"metric_name\":\"m\","
            "\"default_time\":\"2024-05-01T08:09:10Z\",\"samples\":[{\"name\":\"a.json\",\"data_b64\":\"e30=\"},"
            "{\"name\":\"b\\u0001\",\"data_b64\":\"\"}]}");
}

TEST(TelegrafToolTest, AnswerReadingRules) {
  struct Case {
    std::string answer;
    std::string outcome;  // "ok" or the start of the reader's message
  };
  // Opens root, results, sample, metrics, metric and fields, and stops where the value of `x`
  // goes. A case adds that value and must then close all six with `}}]}]}`, or it would fail for
  // its brackets rather than its depth.
  const std::string deep_fields = "{\"abi\":1,\"results\":[{\"sample\":\"s\",\"metrics\":[{\"name\":\"m\",\"time\":\"t\",\"fields\":{\"x\":";
  // The 300 levels under `skipped` pass because the depth limit does not apply to skipped members.
  // `[1]` passes because only abi is required and the later members may be missing from the end,
  // but a Metric given as `["m"]` fails as time is required. An absent telegraf_version is fine
  // while a null one is refused. 4294967296 is 2^32, one more than a u32 holds.
  const Case cases[] = {
      {"{\"abi\":1,\"results\":[]}\n", "ok"},
      {"{\"abi\":1,\"unknown\":{\"a\":[1,{\"b\":null}]}}", "ok"},
      {"{\"abi\":1,\"skipped\":" + nested_arrays(300) + "}", "ok"},
      {"[1]", "ok"},
      {"[1,\"v\",[],[\"json\"],null]", "ok"},
      {"[]", "invalid length 0, expected struct RawResponse with 5 elements"},
      {"[1,\"v\",[],[],null,6]", "invalid length 6, expected struct RawResponse with 5 elements"},
      {"\"x\"", "invalid type: string \"x\", expected struct RawResponse"},
      {"", "EOF while parsing a value"},
      {"{\"abi\":1,\"abi\":1}", "duplicate field `abi`"},
      {"{\"telegraf_version\":\"1\"}", "missing field `abi`"},
      {"{\"abi\":null}", "invalid type: null, expected u32"},
      {"{\"abi\":-1}", "invalid value: integer `-1`, expected u32"},
      {"{\"abi\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"{\"abi\":1.5}", "invalid type: floating point `1.5`, expected u32"},
      {"{\"abi\":1,\"telegraf_version\":null}", "invalid type: null, expected a string"},
      {"{\"abi\":1,\"results\":null,\"parsers\":null,\"error\":null}", "ok"},
      {"{\"abi\":1,\"results\":5}", "invalid type: integer `5`, expected a sequence"},
      {"{\"abi\":1} {}", "trailing characters"},
      {"{\"abi\":1,\"results\":[[]]}", "invalid length 0, expected struct SampleResult with 5 elements"},
      {"{\"abi\":1,\"results\":[[\"s\"]]}", "ok"},
      {"{\"abi\":1,\"results\":[{\"sample\":\"s\",\"metrics\":null}]}", "invalid type: null, expected a sequence"},
      {"{\"abi\":1,\"results\":[{\"sample\":\"s\",\"metrics\":[{\"name\":\"m\"}]}]}", "missing field `time`"},
      {"{\"abi\":1,\"results\":[{\"sample\":\"s\",\"metrics\":[{\"name\":\"m\",\"time\":\"t\",\"tags\":null}]}]}",
       "invalid type: null, expected a map"},
      {"{\"abi\":1,\"results\":[{\"sample\":\"s\",\"metrics\":[[\"m\"]]}]}",
       "invalid length 1, expected struct Metric with 4 elements"},
      {"{\"abi\":1,\"results\":[{\"sample\":\"s\",\"metrics\":[7]}]}", "invalid type: integer `7`, expected struct Metric"},
      // 6 levels to the fields object; 121 more are read, 122 are one too many.
      {deep_fields + nested_arrays(121) + "}}]}]}", "ok"},
      {deep_fields + nested_arrays(122) + "}}]}]}", "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    std::string got = reading(parse_raw_response, c.answer);
    // The expected text is matched as a prefix, so the trailing position stays unchecked. The
    // answer printed on failure is cut to 120 characters because the nested ones are hundreds
    // long.
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.answer.substr(0, 120);
  }
}

TEST(TelegrafToolTest, AnswerValuesAndDefaults) {
  // The first sample gives nothing but its name, which shows the defaults of the rest. In the
  // second, the tag `a` comes twice: tags are a map with free keys, so the repeat replaces "2" by
  // "3" instead of being refused as a repeated record member is.
  RawResponse raw = parse_raw_response(bytes(
      "{\"abi\":1,\"telegraf_version\":\"1.30.0\",\"parsers\":[\"json\"],\"results\":["
      "{\"sample\":\"only\"},"
      "{\"sample\":\"s\",\"error\":\"bad\",\"warnings\":[\"w\"],\"line_protocol\":\"m a=1\","
      "\"metrics\":[{\"name\":\"m\",\"time\":\"2024\",\"tags\":{\"z\":\"1\",\"a\":\"2\",\"a\":\"3\"},"
      "\"fields\":{\"b\":1.0,\"a\":{\"x\":[true]}}}]}]}"));
  EXPECT_EQ(raw.abi, 1u);
  EXPECT_EQ(raw.telegraf_version, "1.30.0");
  ASSERT_TRUE(raw.results && raw.results->size() == 2);
  const SampleResult& only = (*raw.results)[0];
  EXPECT_TRUE(only.metrics.empty() && only.line_protocol.empty() && only.warnings.empty() && !only.error);
  const Metric& m = (*raw.results)[1].metrics.at(0);
  EXPECT_EQ(m.tags, (std::map<std::string, std::string>{{"a", "3"}, {"z", "1"}}));  // the later value wins
  EXPECT_TRUE(m.fields.at("b").is_number_float());

  TelegrafParseOutput out{raw.telegraf_version, *raw.results, raw.abi};
  // Unlike a request, a result is written with its member names sorted, and an absent error
  // appears as null rather than being left out.
  EXPECT_EQ(hv::core::to_compact_json(telegraf_parse_output_to_json(out)),
            "{\"abi\":1,\"results\":[{\"error\":null,\"line_protocol\":\"\",\"metrics\":[],\"sample\":\"only\","
            "\"warnings\":[]},{\"error\":\"bad\",\"line_protocol\":\"m a=1\",\"metrics\":[{\"fields\":{\"a\":"
            "{\"x\":[true]},\"b\":1.0},\"name\":\"m\",\"tags\":{\"a\":\"3\",\"z\":\"1\"},\"time\":\"2024\"}],"
            "\"sample\":\"s\",\"warnings\":[\"w\"]}],\"telegraf_version\":\"1.30.0\"}");
}

// ---------------------------------------------------------------------------------------
// VRL: requests and answers

TEST(VrlToolTest, RequestIsCompactInDeclarationOrder) {
  VrlRequest r;
  r.program = ".a = 1";
  r.default_time = "2024-05-01T08:09:10Z";
  EXPECT_EQ(vrl_request_to_json(r),
            "{\"abi\":1,\"program\":\".a = 1\",\"events\":[],\"default_time\":\"2024-05-01T08:09:10Z\"}");
  r.events = {Json::parse("{\"b\":1,\"a\":[null]}"), Json("text")};
  r.timezone = "Europe/Oslo";
  // A table without rows still counts as a table and is written as `[]`. It is added before `aa`
  // to show that the order comes from the map's keys, not from insertion.
  r.enrichment_tables["zz"] = {};
  r.enrichment_tables["aa"] = {VrlRow{{"y", 1}, {"x", "v"}}};
  EXPECT_EQ(vrl_request_to_json(r),
            "{\"abi\":1,\"program\":\".a = 1\",\"events\":[{\"a\":[null],\"b\":1},\"text\"],"
            "\"default_time\":\"2024-05-01T08:09:10Z\",\"timezone\":\"Europe/Oslo\","
            "\"enrichment_tables\":{\"aa\":[{\"x\":\"v\",\"y\":1}],\"zz\":[]}}");
}

TEST(VrlToolTest, ErrorReadingRules) {
  EXPECT_EQ(parse_vrl_error(bytes("{\"error\":\"boom\",\"abi\":\"anything\"}")), "boom");
  EXPECT_EQ(parse_vrl_error(bytes("[\"boom\"]")), "boom");
  EXPECT_EQ(parse_vrl_error(bytes("{\"error\":null}")), std::nullopt);
  EXPECT_EQ(parse_vrl_error(bytes("{\"abi\":1}")), std::nullopt);
  // An object may lack the optional error, as above, but in array form its place must be filled,
  // so `[]` is refused. Column 2 counts both brackets as read.
  EXPECT_EQ(reading(parse_vrl_error, "[]"), "invalid length 0, expected struct Raw with 1 element at line 1 column 2");
  EXPECT_EQ(reading(parse_vrl_error, "{\"error\":5}").rfind("invalid type: integer `5`, expected a string", 0), 0u);
  EXPECT_EQ(reading(parse_vrl_error, "").rfind("EOF while parsing a value", 0), 0u);
}

TEST(VrlToolTest, ResponseReadingRules) {
  const std::string head = "\"abi\":1,\"vector_version\":\"0.40\",\"vrl_version\":\"0.19\",\"compiled\":true";
  struct Case {
    std::string answer;
    std::string outcome;
  };
  // The two bad codes fail differently: -1 is an integer outside the range, but
  // 18446744073709551616 is 2^64, too large for a 64-bit integer, and is therefore read as
  // floating point. A diagnostic array may stop after message since its lists may be missing from
  // the end; a result array must reach its fourth place, so three elements are refused although
  // error is optional. A null event counts as given.
  const Case cases[] = {
      {"{" + head + "}", "ok"},
      {"{" + head + ",\"extra\":[1],\"results\":[{\"event\":null,\"dropped\":false,\"more\":{}}]}", "ok"},
      {"{\"abi\":1,\"vector_version\":\"v\",\"vrl_version\":\"v\"}", "missing field `compiled`"},
      {"{" + head + ",\"abi\":1}", "duplicate field `abi`"},
      {"{" + head + ",\"diagnostics\":[{\"severity\":\"error\",\"code\":-1,\"message\":\"m\"}]}",
       "invalid value: integer `-1`, expected u64"},
      {"{" + head + ",\"diagnostics\":null}", "invalid type: null, expected a sequence"},
      {"{" + head + "}x", "trailing characters"},
      {"{" + head + ",\"diagnostics\":[[\"error\",1,\"m\"]]}", "ok"},
      {"{" + head + ",\"diagnostics\":[{\"severity\":\"e\",\"code\":1,\"message\":\"m\",\"labels\":[{\"message\":\"l\",\"start\":0,\"end\":1}]}]}",
       "missing field `primary`"},
      {"{" + head + ",\"results\":[[{},null,false]]}", "invalid length 3, expected struct VrlResult with 4 elements"},
      {"{" + head + ",\"results\":[{\"output\":1,\"dropped\":false}]}", "missing field `event`"},
      {"{" + head + ",\"diagnostics\":[{\"severity\":\"e\",\"code\":18446744073709551616,\"message\":\"m\"}]}",
       "invalid type: floating point"},
      {"[1,\"v\",\"v\",true]", "invalid type: integer `1`, expected a string"},  // read as the error first
  };
  for (const Case& c : cases) {
    // Takes the two readings in order, the whole answer only when the first finds no error text.
    // That is why the last case, an array that starts with the abi, fails at its first element: 1
    // stands where the error string is expected.
    std::string got = reading(
        [](std::span<const std::uint8_t> b) {
          if (!parse_vrl_error(b)) parse_vrl_response(b);
        },
        c.answer);
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.answer;
  }
}

TEST(VrlToolTest, ResponseValuesAndJsonForm) {
  VrlResponse r = parse_vrl_response(bytes(
      "{\"abi\":1,\"vector_version\":\"0.40\",\"vrl_version\":\"0.19\",\"compiled\":false,"
      "\"diagnostics\":[{\"severity\":\"error\",\"code\":100,\"message\":\"m\"}],"
      "\"results\":[{\"event\":{\"b\":1,\"a\":2},\"output\":null,\"dropped\":true},"
      "{\"event\":null,\"dropped\":false,\"error\":\"e\",\"output\":[1]}]}"));
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_TRUE(r.diagnostics[0].labels.empty() && r.diagnostics[0].notes.empty());
  EXPECT_EQ(r.diagnostics_text, "");
  ASSERT_EQ(r.results.size(), 2u);
  // A null output is read as no output, whereas a null event is kept as a JSON null because event
  // is required.
  EXPECT_FALSE(r.results[0].output.has_value());
  EXPECT_TRUE(r.results[1].event.is_null());
  EXPECT_EQ(hv::core::to_compact_json(vrl_response_to_json(r)),
            "{\"abi\":1,\"compiled\":false,\"diagnostics\":[{\"code\":100,\"labels\":[],\"message\":\"m\","
            "\"notes\":[],\"severity\":\"error\"}],\"diagnostics_text\":\"\",\"results\":[{\"dropped\":true,"
            "\"error\":null,\"event\":{\"a\":2,\"b\":1},\"output\":null},{\"dropped\":false,\"error\":\"e\","
            "\"event\":null,\"output\":[1]}],\"vector_version\":\"0.40\",\"vrl_version\":\"0.19\"}");
  EXPECT_EQ(hv::core::to_compact_json(vrl_label_to_json({"l", true, 3, 9})),
            "{\"end\":9,\"message\":\"l\",\"primary\":true,\"start\":3}");
}

// ---------------------------------------------------------------------------------------
// Runs through the host, with a module that answers what the request asks it to

class ToolRunTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. Module bytes, directory and host are then shared by
  // the tests, which must leave them usable for one another.
  static void SetUpTestSuite() {
    std::ifstream in(std::string(HV_WASM_TEST_MODULES) + "/tool_echo.wasm", std::ios::binary);
    module_ = new std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    // mkdtemp writes the generated name over the six X characters, so the template has to be a
    // writable array and not a string literal.
    char templ[] = "/tmp/hv-tools-test-XXXXXX";
    dir_ = new std::filesystem::path(::mkdtemp(templ));
    host_ = new WasmHost(unhurried(*dir_));
  }
  static void TearDownTestSuite() {
    // The host goes first because its compiled modules are kept in that directory; the path object
    // is deleted after remove_all has used it.
    delete host_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete module_;
  }

  // The tools' limits but for time: far above what any run here needs, so that no test that
  // is not about time depends on the machine's speed.
  static hv::wasm::WasmHostConfig unhurried(const std::filesystem::path& dir) {
    hv::wasm::WasmHostConfig c = tool_host_config(dir);
    c.time_limit = hv::wasm::Duration::from_seconds(600);
    return c;
  }
  // The answer travels in config_toml, from where the test module hands it back as its output. The
  // fixed default_time keeps the clock out of the request.
  static TelegrafParseRequest telegraf(const std::string& answer) {
    TelegrafParseRequest r;
    r.parser = "json";
    r.config_toml = answer;
    r.default_time = "2024-05-01T08:09:10Z";
    return r;
  }
  static VrlRequest vrl(const std::string& answer) {
    VrlRequest r;
    r.program = answer;
    r.default_time = "2024-05-01T08:09:10Z";
    return r;
  }
  template <class F>
  static WasmError error_of(F&& f) {
    try {
      f();
    } catch (const WasmError& e) {
      return e;
    }
    // ADD_FAILURE marks the test as failed without returning, which a fatal assertion could not do
    // in a function that returns a value. The error returned after it lets the caller go on with
    // its comparisons.
    ADD_FAILURE() << "expected a WasmError";
    return WasmError::rejected("<none>");
  }

  static hv::wasm::ModuleRef module() { return hv::wasm::ModuleRef::from_bytes(*module_); }
  static std::vector<std::uint8_t>* module_;
  static std::filesystem::path* dir_;
  static WasmHost* host_;
};

std::vector<std::uint8_t>* ToolRunTest::module_ = nullptr;
std::filesystem::path* ToolRunTest::dir_ = nullptr;
WasmHost* ToolRunTest::host_ = nullptr;

TEST_F(ToolRunTest, TelegrafAnswerChecks) {
  struct Case {
    std::string answer;
    WasmError::Kind kind;
    std::string text;
  };
  // The first two cases show the order of the checks: a module's own error is reported, without a
  // prefix, even though the abi is wrong too; only an answer without an error is judged by its
  // abi. Null and absent results are the same failure. `not json` begins like `null`, so reading
  // fails on the `o` in column 2.
  const Case cases[] = {
      {"{\"abi\":2,\"error\":\"no parser json\"}", WasmError::Kind::Rejected, "no parser json"},
      {"{\"abi\":2,\"results\":[]}", WasmError::Kind::Response, "invalid module response: module answered with abi 2"},
      {"{\"abi\":1}", WasmError::Kind::Response, "invalid module response: no results"},
      {"{\"abi\":1,\"results\":null}", WasmError::Kind::Response, "invalid module response: no results"},
      {"[1]", WasmError::Kind::Response, "invalid module response: no results"},
      {"not json", WasmError::Kind::Response, "invalid module response: expected ident at line 1 column 2"},
  };
  for (const Case& c : cases) {
    WasmError e = error_of([&] { run_telegraf_parse_tool(*host_, module(), telegraf(c.answer)); });
    EXPECT_EQ(e.kind(), c.kind) << c.answer;
    EXPECT_EQ(e.full(), c.text) << c.answer;
  }
  // A parsers list is accepted beside results, and so is a result for sample `a` although the
  // request names no samples.
  TelegrafParseOutput out = run_telegraf_parse_tool(
      *host_, module(), telegraf("{\"abi\":1,\"parsers\":[\"json\"],\"results\":[{\"sample\":\"a\"}]}"));
  EXPECT_EQ(out.abi, 1u);
  EXPECT_EQ(out.telegraf_version, "");
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].sample, "a");
  EXPECT_TRUE(run_telegraf_parse_tool(*host_, module(), telegraf("{\"abi\":1,\"results\":[]}")).results.empty());
}

TEST_F(ToolRunTest, RequestRefusalsComeBeforeAnyModuleWork) {
  // A host and directory of its own, so that a module loaded by another test cannot make the
  // is_loaded check below fail.
  WasmHost host(unhurried(*dir_ / "fresh"));
  TelegrafParseRequest t = telegraf("{}");
  // Both members are wrong at once, to prove that the abi is checked before default_time.
  t.abi = 2;
  t.default_time = "not a time";
  WasmError e = error_of([&] { run_telegraf_parse_tool(host, module(), t); });
  EXPECT_EQ(e.full(), "invalid request: abi 2 is not supported, this host speaks 1");
  VrlRequest v = vrl("{}");
  v.abi = 2;
  v.default_time = "not a time";
  e = error_of([&] { run_vrl_tool(host, module(), v); });
  EXPECT_EQ(e.full(), "invalid request: abi 2 is not supported, this host speaks 1");
  EXPECT_FALSE(host.is_loaded(hv::wasm::module_id_of(*module_)));

  // With the abi put right, the bad time is now what is refused. Only the start is compared, so
  // the reason after it may vary.
  t.abi = 1;
  e = error_of([&] { run_telegraf_parse_tool(host, module(), t); });
  EXPECT_EQ(e.kind(), WasmError::Kind::InvalidRequest);
  EXPECT_EQ(e.full().rfind("invalid request: default_time not a time: ", 0), 0u) << e.full();
}

TEST_F(ToolRunTest, DefaultTimeIsFilledInForTheModuleOnly) {
  // For this text the module rejects the run with the request it received as the error text, which
  // lets the test see what was really sent.
  TelegrafParseRequest t = telegraf("ECHO-REQUEST");
  t.default_time.reset();
  WasmError e = error_of([&] { run_telegraf_parse_tool(*host_, module(), t); });
  ASSERT_EQ(e.kind(), WasmError::Kind::Rejected);
  auto at = e.text().find("\"default_time\":\"");
  ASSERT_NE(at, std::string::npos) << e.text();
  // The searched text is 16 characters long, so the value starts at `at + 16` and runs up to the
  // next quote.
  std::string sent = e.text().substr(at + 16, e.text().find('"', at + 16) - at - 16);
  EXPECT_EQ(sent.back(), 'Z');
  EXPECT_NO_THROW(hv::wasm::parse_default_time(sent));
  EXPECT_FALSE(t.default_time.has_value());  // the caller's request is unchanged

  // A given time is sent exactly as written.
  VrlRequest v = vrl("ECHO-REQUEST");
  // The offset and the fraction would reveal a rewriting: a time parsed and written again in UTC
  // would not match this text.
  v.default_time = "2024-05-01T10:09:10.500+02:00";
  e = error_of([&] { run_vrl_tool(*host_, module(), v); });
  EXPECT_NE(e.text().find("\"default_time\":\"2024-05-01T10:09:10.500+02:00\""), std::string::npos) << e.text();
}

TEST_F(ToolRunTest, VrlAnswerChecks) {
  struct Case {
    std::string answer;
    WasmError::Kind kind;
    std::string text;
  };
  // The error is looked for first, in object or one-element array form, and its text is passed on
  // bare. A missing member can be known only at the closing brace, so column 61 is the length of
  // that whole answer. The abi is judged on an answer that has been read in full.
  const Case cases[] = {
      {"{\"error\":\"program failed\"}", WasmError::Kind::Rejected, "program failed"},
      {"[\"program failed\"]", WasmError::Kind::Rejected, "program failed"},
      {"", WasmError::Kind::Response, "invalid module response: EOF while parsing a value at line 1 column 0"},
      {"{\"error\":null,\"abi\":1,\"vector_version\":\"v\",\"vrl_version\":\"v\"}", WasmError::Kind::Response,
       "invalid module response: missing field `compiled` at line 1 column 61"},
      {"{\"abi\":2,\"vector_version\":\"v\",\"vrl_version\":\"v\",\"compiled\":true}", WasmError::Kind::Response,
       "invalid module response: module answered with abi 2"},
  };
  for (const Case& c : cases) {
    WasmError e = error_of([&] { run_vrl_tool(*host_, module(), vrl(c.answer)); });
    EXPECT_EQ(e.kind(), c.kind) << c.answer;
    EXPECT_EQ(e.full(), c.text) << c.answer;
  }
  VrlResponse r = run_vrl_tool(
      *host_, module(), vrl("{\"error\":null,\"abi\":1,\"vector_version\":\"v\",\"vrl_version\":\"w\",\"compiled\":true}"));
  EXPECT_TRUE(r.compiled);
  EXPECT_TRUE(r.diagnostics.empty() && r.results.empty() && r.diagnostics_text.empty());
}

// The request limit is inclusive, on the request as the tool writes it: one of exactly the
// limit runs, one byte more is refused. Shown with the limit set to a small request's size;
// the tools' own limit is 32 MiB.
TEST_F(ToolRunTest, RequestOfExactlyTheLimitRuns) {
  VrlRequest v = vrl("{\"abi\":1,\"vector_version\":\"v\",\"vrl_version\":\"v\",\"compiled\":true}");
  hv::wasm::WasmHostConfig config = unhurried(*dir_);
  config.max_request_bytes = vrl_request_to_json(v).size();
  WasmHost host(config);
  EXPECT_EQ(run_vrl_tool(host, module(), v).vrl_version, "v");
  // A space needs no JSON escape, so the request grows by exactly one byte. As white space after
  // the answer it would not disturb the reading either.
  v.program += ' ';
  WasmError e = error_of([&] { run_vrl_tool(host, module(), v); });
  EXPECT_EQ(e.full(), "invalid request: request larger than " + std::to_string(config.max_request_bytes) + " bytes");

  EXPECT_EQ(tool_host_config(*dir_).max_request_bytes, 33'554'432u);
}

TEST_F(ToolRunTest, TaskReportsAnUnusableCacheDirectory) {
  std::filesystem::path file = *dir_ / "plain-file";
  std::ofstream(file) << "x";
  // The answer `{}` has no abi and would give a Response error if the module ran; the Cache kind
  // shows that the run failed before that. The task takes its arguments by value, so the shared
  // module bytes are copied and stay intact.
  WasmError e = error_of([&] { telegraf_parse_tool_task(file, *module_, telegraf("{}")); });
  EXPECT_EQ(e.kind(), WasmError::Kind::Cache);
}

}  // namespace
}  // namespace hv::cmd::tool_modules
