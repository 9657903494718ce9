#include "hv/cmd/api/client.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "hv/test/api_fixture.hpp"
#include "hv/test/error_text.hpp"

namespace hv::cmd {
namespace {

using hv::core::Json;
using testing::Answer;
using testing::ApiFixture;

const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

struct RetryCase {
  std::string name;
  HttpMethod method;
  std::string path;
  std::vector<Answer> answers;
  bool agent = false;
  std::size_t sends;
  std::vector<long long> pauses;
  bool key;                     // a generated idempotency key, the same on every send
  std::optional<int> status;    // the answer returned; absent: the transport error is thrown
};

TEST(SendWithRetries, Matrix) {
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  const std::vector<RetryCase> cases = {
      {"get 503 three times", HttpMethod::Get, "/api/v1/hosts", {Answer::empty(503)}, false, 3, {1000, 1000}, false, 503},
      {"get transport errors", HttpMethod::Get, "/api/v1/hosts", {Answer::dropped()}, false, 3, {500, 1000}, false, std::nullopt},
      {"get 503 then ok", HttpMethod::Get, "/api/v1/hosts", {Answer::empty(503).retry_after("3"), Answer::json({})}, false, 2, {3000}, false, 200},
      {"post to tokens once", HttpMethod::Post, "/api/v1/tokens", {Answer::empty(503)}, false, 1, {}, false, 503},
      {"post below enrollment tokens once", HttpMethod::Post, "/api/v1/enrollment-tokens/t1/revoke", {Answer::empty(503)}, false, 1, {}, false, 503},
      {"post repeated with one key", HttpMethod::Post, "/api/v1/hosts", {Answer::empty(503), Answer::dropped(), Answer::json({}, 201)}, false, 3, {1000, 1000}, true, 201},
      {"post to the agent API once", HttpMethod::Post, "/agent/v1/enroll", {Answer::empty(503)}, true, 1, {}, false, 503},
      {"put 429 five times", HttpMethod::Put, "/api/v1/a", {Answer::empty(429).retry_after("2")}, false, 5, {2000, 2000, 2000, 2000}, false, 429},
      {"put 503 once", HttpMethod::Put, "/api/v1/a", {Answer::empty(503)}, false, 1, {}, false, 503},
      {"delete transport error once", HttpMethod::Delete, "/api/v1/a", {Answer::dropped()}, false, 1, {}, false, std::nullopt},
      {"post to tokens 429 repeated", HttpMethod::Post, "/api/v1/tokens", {Answer::empty(429), Answer::json({}, 201)}, false, 2, {1000}, false, 201},
      {"retry-after 120 waits 10 s", HttpMethod::Get, "/api/v1/a", {Answer::empty(429).retry_after("120"), Answer::json({})}, false, 2, {10000}, false, 200},
      {"retry-after 0 resends at once", HttpMethod::Get, "/api/v1/a", {Answer::empty(503).retry_after("0"), Answer::json({})}, false, 2, {}, false, 200},
      {"retry-after date waits 1 s", HttpMethod::Get, "/api/v1/a", {Answer::empty(429).retry_after(date), Answer::json({})}, false, 2, {1000}, false, 200},
      {"429 twice then a transport error", HttpMethod::Get, "/api/v1/a", {Answer::empty(429), Answer::empty(429), Answer::dropped()}, false, 3, {1000, 1000}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiFixture fx;
    const std::string method(http_method_name(c.method));
    fx.platform.on(method, c.path, c.answers);
    auto client = fx.client();
    ApiRequest request(c.method, c.path);
    if (c.agent) request.agent = AgentTarget{};
    std::optional<int> status;
    try {
      status = send_with_retries(*client, request).status;
    } catch (const hv::Error&) {
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fx.pauses(), c.pauses);
    const auto log = fx.platform.requests(method, c.path);
    ASSERT_EQ(log.size(), c.sends);
    const auto first_key = log[0].header_values("idempotency-key");
    EXPECT_EQ(first_key.size(), c.key ? 1u : 0u);
    if (c.key) {
      EXPECT_TRUE(std::regex_match(first_key[0], kUuidV4)) << first_key[0];
    }
    for (const auto& r : log) EXPECT_EQ(r.header_values("idempotency-key"), first_key);
  }
}

TEST(SendWithRetries, CallersOwnKeyIsKeptInAnyCase) {
  for (const std::string name : {"Idempotency-Key", "IDEMPOTENCY-KEY", "idempotency-key"}) {
    ApiFixture fx;
    fx.platform.on("POST", "/api/v1/hosts", {Answer::empty(503), Answer::json({})});
    send_with_retries(*fx.client(), ApiRequest(HttpMethod::Post, "/api/v1/hosts").header(name, "mine"));
    const auto log = fx.platform.requests();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) EXPECT_EQ(r.header_values("idempotency-key"), std::vector<std::string>{"mine"});
  }
}

TEST(SendWithRetries, KeysDifferBetweenCalls) {
  ApiFixture fx;
  fx.platform.on("POST", "/api/v1/hosts", Answer::json({}, 201));
  auto client = fx.client();
  api_post_json(*client, "/api/v1/hosts", Json::object());
  api_post_json(*client, "/api/v1/hosts", Json::object());
  const auto log = fx.platform.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].header("idempotency-key"), log[1].header("idempotency-key"));
}

TEST(RetryAfterWait, ReadsWholeSecondsUpToTen) {
  const std::vector<std::pair<std::optional<std::string>, long long>> cases = {
      {std::nullopt, 1000}, {"", 1000}, {"0", 0}, {"2", 2000}, {"+3", 3000}, {"10", 10000},
      {"11", 10000}, {"18446744073709551615", 10000}, {"18446744073709551616", 1000},
      {"1.5", 1000}, {"-1", 1000}, {"+", 1000}, {" 2", 1000}, {"2 ", 1000},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1000},
  };
  for (const auto& [value, ms] : cases) {
    ApiResponse r;
    r.status = 429;
    if (value) r.headers.emplace_back("retry-after", *value);
    EXPECT_EQ(retry_after_wait(r).count(), ms) << value.value_or("(absent)");
  }
}

TEST(ParseApiError, ReadsProblemDetails) {
  const std::string diag = R"({"level":"schema","severity":"error","code":"C","message":"M"})";
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<std::string> content_type;
    std::string message, code, title;
    std::optional<std::string> detail;
    std::size_t diagnostics;
    Json body_value;
  };
  // A page of any length: one line of its first 200 characters, its type and its size.
  const std::string page = "<html>\n<body>" + std::string(300, 'x') + "</body></html>";
  const std::string cut = "<html>\\n<body>" + std::string(187, 'x') + "\u2026";
  const std::vector<Case> cases = {
      {409, R"({"detail":"name taken","code":"conflict"})", "application/problem+json", "409 name taken (conflict)",
       "conflict", "HTTP 409", "name taken", 0, Json{{"code", "conflict"}, {"detail", "name taken"}}},
      {503, "", std::nullopt, "503 HTTP 503", "", "HTTP 503", std::nullopt, 0, ""},
      {502, "upstream down", "text/plain; charset=utf-8", "502 upstream down (text/plain, 13 bytes)", "", "HTTP 502",
       "upstream down (text/plain, 13 bytes)", 0, "upstream down"},
      {502, page, "text/html", "502 " + cut + " (text/html, 327 bytes)", "", "HTTP 502",
       cut + " (text/html, 327 bytes)", 0, page},
      {400, R"({"code":5,"title":"Bad"})", std::nullopt, "400 Bad", "", "Bad", std::nullopt, 0,
       Json{{"code", 5}, {"title", "Bad"}}},
      {400, R"("quoted")", std::nullopt, "400 quoted (no content type, 8 bytes)", "", "HTTP 400",
       "quoted (no content type, 8 bytes)", 0, "quoted"},
      {500, "\xff", std::nullopt, "500 \xEF\xBF\xBD (no content type, 1 byte)", "", "HTTP 500",
       "\xEF\xBF\xBD (no content type, 1 byte)", 0, "\xEF\xBF\xBD"},
      // Problem details keep their texts, shown on one line.
      {409, R"({"title":"Taken","detail":"a\nb"})", std::nullopt, "409 a\\nb", "", "Taken", "a\nb", 0, nullptr},
      {422, R"({"title":"Invalid","diagnostics":[)" + diag + "]}", std::nullopt, "422 Invalid", "", "Invalid",
       std::nullopt, 1, nullptr},
      {422, R"({"title":"Invalid","diagnostics":[)" + diag + ",1]}", std::nullopt, "422 Invalid", "", "Invalid",
       std::nullopt, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ApiResponse r;
    r.status = c.status;
    r.body = c.body;
    if (c.content_type) r.headers.emplace_back("content-type", *c.content_type);
    const ApiError e = parse_api_error(r);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.title(), c.title);
    EXPECT_EQ(e.detail(), c.detail);
    EXPECT_EQ(e.diagnostics().size(), c.diagnostics);
    if (!c.body_value.is_null()) EXPECT_EQ(e.body(), c.body_value);
  }
}

TEST(JsonOperations, ReadBodiesAndErrors) {
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/empty", Answer::empty(200));
  fx.platform.on("GET", "/api/v1/text", Answer::text("ok"));
  fx.platform.on("GET", "/api/v1/json", Answer::json({{"a", 1}}));
  fx.platform.on("GET", "/api/v1/bytes", Answer::text(std::string("\x1f\x8b\xff", 3), 200, "application/gzip"));
  fx.platform.on("GET", "/api/v1/forbidden", Answer::problem(403, "Forbidden", "not yours"));
  fx.platform.on("GET", "/api/v1/gone", Answer::problem(404, "Not Found"));
  fx.platform.on("GET", "/api/v1/busy", Answer::empty(503));
  auto client = fx.client();
  EXPECT_EQ(api_get(*client, "/api/v1/empty"), Json(nullptr));
  EXPECT_EQ(api_get(*client, "/api/v1/json"), Json({{"a", 1}}));
  EXPECT_EQ(api_get_bytes(*client, "/api/v1/bytes"), std::string("\x1f\x8b\xff", 3));
  EXPECT_EQ(api_get_optional(*client, "/api/v1/gone"), std::nullopt);
  EXPECT_EQ(api_get_optional(*client, "/api/v1/json"), Json({{"a", 1}}));
  try {
    api_get_optional(*client, "/api/v1/forbidden");
    ADD_FAILURE() << "no error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.message(), "403 not yours");
  }
  try {
    api_get(*client, "/api/v1/busy");
    ADD_FAILURE() << "no error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.message(), "503 HTTP 503");
  }
  for (const char* m : {"PUT", "PATCH", "DELETE"}) fx.platform.on(m, "/api/v1/json", Answer::empty(204));
  api_put_json(*client, "/api/v1/json", Json{{"z", 1}, {"a", 2}});
  api_patch_json(*client, "/api/v1/json", Json::array());
  api_delete(*client, "/api/v1/json");
  std::vector<std::string> seen;
  for (const auto& r : fx.platform.requests()) {
    if (r.method != "GET") seen.push_back(r.method + " " + r.body + " " + r.header("content-type").value_or("-"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{R"(PUT {"a":2,"z":1} application/json)", "PATCH [] application/json",
                                            "DELETE  -"}));
}

TEST(JsonOperations, ASuccessThatIsNotJsonIsAnError) {
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/text", Answer::text("ok"));
  fx.platform.on("POST", "/api/v1/tokens", Answer::html("<html><body>Created</body></html>", 201));
  auto client = fx.client();
  EXPECT_EQ(testing::error_text([&] { api_get(*client, "/api/v1/text"); }),
            "the platform answered 200 with text/plain (2 bytes), not JSON");
  ApiResponse typeless;
  typeless.status = 200;
  typeless.body = "{";
  EXPECT_EQ(testing::error_text([&] { answer_json(typeless); }),
            "the platform answered 200 with no content type (1 byte), not JSON");
  // An empty answer is none, unless the answer must describe something.
  typeless.body.clear();
  EXPECT_EQ(answer_json(typeless), Json(nullptr));
  EXPECT_EQ(testing::error_text([&] { required_answer_json(typeless, "look"); }),
            "the platform answered 200 with no content type (0 bytes), not JSON; look");
  // A request that created something the answer was to describe says what to do.
  EXPECT_EQ(testing::error_text([&] {
              api_post_creating_secret(*client, "/api/v1/tokens", Json::object(), "find it and revoke it");
            }),
            "the platform answered 201 with text/html (33 bytes), not JSON; find it and revoke it");
}

TEST(StartedId, TheAnswersIdOrAnErrorNamingTheAnswer) {
  EXPECT_EQ(started_id(Json{{"id", "r 1"}, {"state", "queued"}}, "suite run"), "r 1");
  for (const Json& answer : {Json{{"state", "queued"}}, Json{{"id", ""}}, Json{{"id", 7}}, Json("text")}) {
    EXPECT_EQ(testing::error_text([&] { started_id(answer, "suite run"); }),
              "no suite run id in " + hv::core::to_compact_json(answer));
  }
  // The answer is named in one line of at most 200 characters.
  const std::string shown = testing::error_text([] { started_id(Json{{"log", std::string(300, 'x') + "\n"}}, "run"); });
  EXPECT_EQ(shown, "no run id in {\"log\":\"" + std::string(192, 'x') + "\u2026");
}

TEST(RunResultExitCode, PassedOnly) {
  EXPECT_EQ(run_result_exit_code(Json{{"result", "passed"}}), 0);
  for (const Json& r : {Json::object(), Json{{"result", "failed"}}, Json{{"result", 1}}, Json("passed")}) {
    EXPECT_EQ(run_result_exit_code(r), 3) << r.dump();
  }
}

}  // namespace
}  // namespace hv::cmd
