/*
 * Drives the API client against scripted answers and checks what it sends, how long it pauses and
 * what the caller gets back. A test usually scripts answers per method and path, sends through a
 * client whose sleeper only records its pauses, then reads the request log. The first tests settle
 * when a request may be repeated; the later ones settle how a finished answer becomes JSON, a
 * secret, an id, an exit code or an error text. Exact texts are compared throughout, so rewording
 * an error in the client means changing it here too.
 */
#include "hv/cmd/api/client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/core/runtime.hpp"
#include "hv/test/api_fixture.hpp"
#include "hv/test/error_text.hpp"

namespace hv::cmd {
namespace {

using hv::core::Json;
using testing::Answer;
using testing::ApiFixture;

// The third group must start with 4 (the UUID version) and the fourth with 8, 9, a or b (the
// variant). Hex digits must be lower case, so a key written in capitals fails.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// One row of the retry table. The platform gives the answers in order and then repeats the last
// one, so a row listing a single 503 can serve three sends.
struct RetryCase {
  std::string name;
  HttpMethod method;
  std::string path;
  std::vector<Answer> answers;
  bool agent = false;
  // Counts every request that reached the platform, the first one included. It must be at least 1,
  // since the test reads the first log entry.
  std::size_t sends;
  // Milliseconds, in order. There is one entry fewer than there are sends, except that a
  // Retry-After of 0 leaves no entry at all.
  std::vector<long long> pauses;
  bool key;                     // a generated idempotency key, the same on every send
  std::optional<int> status;    // the answer returned; absent: the transport error is thrown
};

// Whether a request is repeated depends on its method, its path and the failure. After a 503 or a
// transport error a GET is sent up to three times, and so is a POST to hosts, because its key
// marks the sends as one request. A PUT, a DELETE, an agent POST or a POST to the token paths goes
// once. A 429 is repeated even for those PUT and token requests, with up to five sends.
TEST(SendWithRetries, Matrix) {
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  // After a 429 or 503 the pause comes from Retry-After, or is 1000 ms without a usable one. After
  // a transport error it depends on which send failed: 500 ms after the first, 1000 ms after the
  // second. That is why the keyed POST, dropped on its second send, pauses 1000 and not 500. In
  // the last row the two 429s count towards the three sends allowed for transport errors, so the
  // drop on the third send is thrown.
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
    // A fresh fixture for each row keeps the request log and the recorded pauses of one row out of
    // the next.
    ApiFixture fx;
    const std::string method(http_method_name(c.method));
    fx.platform.on(method, c.path, c.answers);
    auto client = fx.client();
    ApiRequest request(c.method, c.path);
    if (c.agent) request.agent = AgentTarget{};
    // Stays empty when the send throws, which is how a row without a status recognises the
    // transport error.
    std::optional<int> status;
    try {
      status = send_with_retries(*client, request).status;
    } catch (const hv::Error&) {
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fx.pauses(), c.pauses);
    const auto log = fx.platform.requests(method, c.path);
    // Must stop the test rather than just record a failure, because the next line indexes the log.
    ASSERT_EQ(log.size(), c.sends);
    const auto first_key = log[0].header_values("idempotency-key");
    EXPECT_EQ(first_key.size(), c.key ? 1u : 0u);
    if (c.key) {
      EXPECT_TRUE(std::regex_match(first_key[0], kUuidV4)) << first_key[0];
    }
    // Compares the whole list of values, so in rows without a key it also proves that no later
    // send gained one.
    for (const auto& r : log) EXPECT_EQ(r.header_values("idempotency-key"), first_key);
  }
}

// A sleeper whose pauses a given-up request must be able to end: `on_pause` runs as a pause
// starts (to give the request up), and a pause nothing can end is kept in `blind`.
class WatchedSleeper : public hv::core::Sleeper {
 public:
  std::function<void()> on_pause;
  std::vector<std::chrono::nanoseconds> blind;

  // Returns at once instead of waiting. The hook has to run before the interrupt is looked at: a
  // cancel set by the hook is then seen by the same pause, which reports Interrupted.
  hv::core::SleepResult sleep(std::chrono::nanoseconds d, hv::core::Interrupt* interrupt) override {
    if (on_pause) on_pause();
    if (interrupt == nullptr) {
      // A pause without an interrupt could not be cut short by Ctrl-C, so it is kept for the test
      // to find.
      blind.push_back(d);
      return hv::core::SleepResult::Elapsed;
    }
    return interrupt->triggered() ? hv::core::SleepResult::Interrupted : hv::core::SleepResult::Elapsed;
  }
};

TEST(SendWithRetries, ARequestGivenUpDuringAPauseIsNotSentAgain) {
  const std::vector<std::pair<std::string, Answer>> cases = {
      {"429 with Retry-After", Answer::empty(429).retry_after("10")},
      {"503 with Retry-After", Answer::empty(503).retry_after("10")},
      {"transport error", Answer::dropped()},
  };
  for (const auto& [name, first] : cases) {
    SCOPED_TRACE(name);
    hv::test::PlatformDouble platform;
    // The second answer is a success on purpose: a client that ignored the cancel would send
    // again, return normally and reach the "no error" failure.
    platform.on("GET", "/api/v1/suite-runs/r1", {first, Answer::json({{"id", "r1"}})});
    auto sleeper = std::make_shared<WatchedSleeper>();
    // Built by hand rather than through the fixture, so that the watched sleeper can be passed in.
    const ApiClient client(std::make_shared<HttpTransport>(platform.http_url(), "hvt_test", std::nullopt), sleeper);
    ApiRequest request(HttpMethod::Get, "/api/v1/suite-runs/r1");
    // Has to be set before the hook below copies the pointer; the request and the hook then share
    // one event.
    request.cancel = std::make_shared<hv::core::Event>();
    // Ctrl-C comes while the client waits to send again.
    sleeper->on_pause = [cancel = request.cancel] { cancel->set(); };
    try {
      send_with_retries(client, request);
      ADD_FAILURE() << "no error";
    } catch (const hv::Error& e) {
      EXPECT_NE(e.find<RequestCancelled>(), nullptr);
      // The text is the same for all three first answers: the cancel replaces the 429, the 503 or
      // the transport error that led to the pause.
      EXPECT_EQ(e.full(), "GET /api/v1/suite-runs/r1: given up");
    }
    EXPECT_TRUE(sleeper->blind.empty());
    EXPECT_EQ(platform.requests().size(), 1u);
  }
}

TEST(SendWithRetries, AnAnswerTooLargeIsNotSentAgain) {
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/hosts", Answer::text(std::string(100'000, 'x')));
  ApiRequest request(HttpMethod::Get, "/api/v1/hosts");
  // The limit belongs to this one request. The scripted body is a hundred times larger, and asking
  // again would bring the same body, so one send and no pause are expected.
  request.max_body_bytes = 1'000;
  try {
    send_with_retries(*fx.client(), request);
    ADD_FAILURE() << "no error";
  } catch (const hv::Error& e) {
    // Stops the test when the error is of another kind, since the next line dereferences the
    // result.
    ASSERT_NE(e.find<AnswerTooLarge>(), nullptr) << e.full();
    EXPECT_EQ(e.find<AnswerTooLarge>()->message(), "the answer is larger than 1000 bytes");
  }
  EXPECT_EQ(fx.platform.requests().size(), 1u);
  EXPECT_TRUE(fx.pauses().empty());
}

TEST(SendWithRetries, AnAnswerOutOfTimeIsSentAgainUnlessTheRequestSaysNot) {
  // A transport whose every answer runs out of time.
  struct OutOfTime : ApiTransport {
    std::optional<std::string> server() const override { return "http://t.test"; }
    ApiResponse send(const ApiRequest&) override {
      ++sends;
      // Of the two texts, the first is the one the test expects to read back; the second, naming
      // the request, does not appear in it.
      throw AnswerTimedOut("Timeout was reached", "GET http://t.test/api/v1/hosts");
    }
    std::size_t sends = 0;
  };
  // With repeats allowed, a timeout is treated as the transport errors of a GET are: three sends
  // with two pauses between them. With repeats off, the first timeout is thrown without a pause.
  for (const bool repeat : {true, false}) {
    auto transport = std::make_shared<OutOfTime>();
    auto sleeper = std::make_shared<hv::core::FakeSleeper>();
    ApiRequest request(HttpMethod::Get, "/api/v1/hosts");
    request.repeat_when_timed_out = repeat;
    EXPECT_EQ(testing::error_text([&] { send_with_retries(ApiClient(transport, sleeper), request); }),
              "Timeout was reached");
    EXPECT_EQ(transport->sends, repeat ? 3u : 1u);
    EXPECT_EQ(sleeper->sleeps().size(), repeat ? 2u : 0u);
  }
}

TEST(SendWithRetries, AHeaderBlockTooLargeIsNotSentAgain) {
  // Past this client's limit, and past the HTTP library's own for one line.
  for (const std::size_t size : {std::size_t{70'000}, std::size_t{200'000}}) {
    SCOPED_TRACE(size);
    ApiFixture fx;
    fx.platform.on("GET", "/api/v1/hosts", Answer::json(Json::object()).header("x-big", std::string(size, 'a')));
    try {
      send_with_retries(*fx.client(), ApiRequest(HttpMethod::Get, "/api/v1/hosts"));
      ADD_FAILURE() << "no error";
    } catch (const hv::Error& e) {
      ASSERT_NE(e.find<HeaderTooLarge>(), nullptr) << e.full();
      // Both sizes must give this same text with the client's own limit of 65536, even though the
      // larger one also breaks the HTTP library's limit.
      EXPECT_EQ(e.full(), "GET " + fx.platform.http_url() + "/api/v1/hosts: the answer's headers are larger than 65536 bytes");
    }
    EXPECT_EQ(fx.platform.requests().size(), 1u);
    EXPECT_TRUE(fx.pauses().empty());
  }
  // A long header block within the limit is read.
  ApiFixture fx;
  // 60,000 bytes leave 5,536 below the limit for the header's name and the other headers of the
  // answer.
  fx.platform.on("GET", "/api/v1/hosts", Answer::json(Json::object()).header("x-big", std::string(60'000, 'a')));
  EXPECT_EQ(send_with_retries(*fx.client(), ApiRequest(HttpMethod::Get, "/api/v1/hosts")).status, 200);
}

TEST(SendWithRetries, CallersOwnKeyIsKeptInAnyCase) {
  for (const std::string name : {"Idempotency-Key", "IDEMPOTENCY-KEY", "idempotency-key"}) {
    ApiFixture fx;
    // The 503 forces a second send, so the caller's key is checked on a repeat as well as on the
    // first request.
    fx.platform.on("POST", "/api/v1/hosts", {Answer::empty(503), Answer::json({})});
    send_with_retries(*fx.client(), ApiRequest(HttpMethod::Post, "/api/v1/hosts").header(name, "mine"));
    const auto log = fx.platform.requests();
    ASSERT_EQ(log.size(), 2u);
    // Expecting exactly one value also shows that no generated key was added beside the caller's,
    // whatever case the name was written in.
    for (const auto& r : log) EXPECT_EQ(r.header_values("idempotency-key"), std::vector<std::string>{"mine"});
  }
}

// Two calls with the same path and body are two separate creates. If they shared a key, a platform
// that honours keys could take the second for a repeat of the first.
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
  // A plus sign is accepted, but spaces, fractions, minus signs and dates are not, and those fall
  // back to 1000 ms. The two long numbers are the largest 64-bit value and the one after it: the
  // first still parses and is capped at 10 seconds, while the second overflows and counts as
  // unreadable.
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
  // One well-formed diagnostic. In the last row it is followed by the number 1, and that single
  // bad element makes the whole list come out empty.
  const std::string diag = R"({"level":"schema","severity":"error","code":"C","message":"M"})";
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<std::string> content_type;
    std::string message, code, title;
    std::optional<std::string> detail;
    std::size_t diagnostics;
    // Null means the row does not check the parsed body. An empty string is a real expectation, as
    // in the 503 row with an empty body.
    Json body_value;
  };
  // A page of any length: one line of its first 200 characters, its type and its size.
  const std::string page = "<html>\n<body>" + std::string(300, 'x') + "</body></html>";
  // The cut counts characters before escaping: 13 up to the end of the body tag, with the newline
  // as one, plus 187 x make 200. The size shown is that of the full page: 13 + 300 + 14 = 327
  // bytes.
  const std::string cut = "<html>\\n<body>" + std::string(187, 'x') + "\u2026";
  // The message is the status, then the detail, or the title if there is no detail, then the code
  // in brackets. A code that is not a string is dropped, so the code 5 leaves "400 Bad", and a
  // missing title becomes "HTTP" and the status. Escaping and cutting touch the message alone:
  // code, title and detail keep their newlines and full length. Byte counts are those of the body
  // as received, so the invalid byte shown as U+FFFD still counts as 1.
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
      // A code is escaped as the detail is; long texts are cut as any other body.
      {409, R"({"detail":"taken","code":"c\nerror: forged"})", std::nullopt, "409 taken (c\\nerror: forged)",
       "c\nerror: forged", "HTTP 409", "taken", 0, nullptr},
      {400, R"({"detail":")" + std::string(100'000, 'd') + R"(","title":"T"})", std::nullopt,
       "400 " + std::string(200, 'd') + "\u2026", "", "T", std::string(100'000, 'd'), 0, nullptr},
      {400, R"({"title":")" + std::string(300, 't') + R"(","code":")" + std::string(300, 'c') + R"("})",
       std::nullopt, "400 " + std::string(200, 't') + "\u2026 (" + std::string(200, 'c') + "\u2026)",
       std::string(300, 'c'), std::string(300, 't'), std::nullopt, 0, nullptr},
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
  fx.platform.on("GET", "/api/v1/forbidden", Answer::problem(403, "Forbidden", "not yours"));
  fx.platform.on("GET", "/api/v1/gone", Answer::problem(404, "Not Found"));
  fx.platform.on("GET", "/api/v1/busy", Answer::empty(503));
  auto client = fx.client();
  EXPECT_EQ(api_get(*client, "/api/v1/empty"), Json(nullptr));
  EXPECT_EQ(api_get(*client, "/api/v1/json"), Json({{"a", 1}}));
  // A 404 is the absence this call reports as no value; the 403 below must still be thrown, or a
  // refusal would look like a missing item.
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
  // The members are given as z, a but expected on the wire as a, z, because the JSON object keeps
  // its keys sorted.
  api_put_json(*client, "/api/v1/json", Json{{"z", 1}, {"a", 2}});
  api_patch_json(*client, "/api/v1/json", Json::array());
  api_delete(*client, "/api/v1/json");
  std::vector<std::string> seen;
  for (const auto& r : fx.platform.requests()) {
    // The GETs made above are in the same log and are left out here. A DELETE has neither body nor
    // content type, hence the two spaces before the dash in its expected line.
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
  // The same empty answer that read as null just above is an error here, and the hint follows the
  // message after a semicolon.
  EXPECT_EQ(testing::error_text([&] { required_answer_json(typeless, "look"); }),
            "the platform answered 200 with no content type (0 bytes), not JSON; look");
  // A request that created something the answer was to describe says what to do.
  EXPECT_EQ(testing::error_text([&] {
              api_post_creating_secret(*client, "/api/v1/tokens", Json::object(), "token", "find it and revoke it");
            }),
            "the platform answered 201 with text/html (33 bytes), not JSON; find it and revoke it");
}

TEST(JsonOperations, JsonRefusedByARuleOrLimitSaysWhich) {
  const std::string said = "the platform answered 200 with JSON this client does not read: ";
  // Columns count bytes from 1. In the second row the number fills columns 7 to 11 and its last
  // byte is named. In the last row the bad bytes are at 8 and 9, and the closing quote at 10 is
  // named. The NUL row needs its explicit length of 10, because a string built from the bare
  // literal would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(129, '[') + std::string(129, ']'), "nesting deeper than 128 levels at line 1 column 129"},
      {"{\"n\": 1e999}", "a number out of range at line 1 column 11"},
      {"\xEF\xBB\xBF{}", "a byte-order mark at line 1 column 1"},
      {std::string("{\"a\": \"\0\"}", 10), "a NUL byte in a string at line 1 column 8"},
      {"{\"a\": \"\xC0\xAF\"}", "invalid UTF-8 in a string at line 1 column 10"},
  };
  for (const auto& [body, refused] : cases) {
    SCOPED_TRACE(refused);
    ApiFixture fx;
    fx.platform.on("GET", "/api/v1/tenant", Answer::text(body, 200, "application/json"));
    EXPECT_EQ(testing::error_text([&] { api_get_object(*fx.client(), "/api/v1/tenant"); }), said + refused);
  }
  // A single answer holds a million values at most, wherever they stand; and a million is read.
  ApiFixture fx;
  // Exactly a million values: 999,996 repeated objects and the one in the tail make 999,997, and
  // the outer object and the two arrays add three.
  fx.platform.on("GET", "/api/v1/placements", Answer::repeated_json("{\"items\":[],\"x\":[", "{},", 999'996, "{}]}"));
  EXPECT_EQ(api_get(*fx.client(), "/api/v1/placements")["x"].size(), 999'997u);
  // One more object makes 1,000,001 values. The head takes 17 columns and the 999,997 repeated
  // pieces take 3 each, 3,000,008 in all, so the object that passes the limit starts at column
  // 3000009.
  fx.platform.on("GET", "/api/v1/placements", Answer::repeated_json("{\"items\":[],\"x\":[", "{},", 999'997, "{}]}"));
  EXPECT_EQ(testing::error_text([&] { api_get(*fx.client(), "/api/v1/placements"); }),
            said + "more than 1,000,000 JSON values at line 1 column 3000009");
}

TEST(JsonOperations, ACreateNeverSucceedsWithoutItsSecret) {
  const std::string hint = "; find it and revoke it";
  // A 2xx status alone is not enough: a missing, empty or non-string token is an error, because
  // the token may exist on the platform while the caller never learns it. The hint therefore tells
  // the user how to undo it. The last row's "(no error)" is what error_text returns when nothing
  // is thrown.
  const std::vector<std::pair<Answer, std::string>> cases = {
      {Answer::empty(201), "the platform answered 201 with an empty body, no \"token\" string" + hint},
      {Answer::empty(204), "the platform answered 204 with an empty body, no \"token\" string" + hint},
      {Answer::json({{"id", "t1"}}, 201), "the platform answered 201 with no \"token\" string" + hint},
      {Answer::json({{"token", 7}}, 201), "the platform answered 201 with no \"token\" string" + hint},
      {Answer::json({{"token", ""}}, 201), "the platform answered 201 with no \"token\" string" + hint},
      {Answer::json(Json::array({"hvt_x"}), 201), "the platform answered 201 with no \"token\" string" + hint},
      {Answer::json({{"token", "hvt_x"}}, 201), "(no error)"},
  };
  for (const auto& [answer, error] : cases) {
    SCOPED_TRACE(answer.body);
    ApiFixture fx;
    fx.platform.on("POST", "/api/v1/tokens", answer);
    EXPECT_EQ(testing::error_text([&] {
                api_post_creating_secret(*fx.client(), "/api/v1/tokens", Json::object(), "token", "find it and revoke it");
              }),
              error);
  }
  // Of several members, the first that holds a string serves.
  ApiResponse response;
  response.status = 201;
  // Not left empty, since an empty body would put "with an empty body" into the error expected
  // below.
  response.body = "{}";
  // An empty string does not count as a secret, so "env" is passed over and "token" is returned.
  EXPECT_EQ(answer_secret(response, Json{{"env", ""}, {"token", "t"}}, {"env", "token"}, ""), "t");
  EXPECT_EQ(testing::error_text([&] { answer_secret(response, Json::object(), {"env", "token"}, ""); }),
            "the platform answered 201 with no \"env\" or \"token\" string");
}

TEST(JsonOperations, ADetailViewNeedsAnObject) {
  // Unlike api_get, which turns an empty answer into null, this call refuses it, and a literal
  // null too. HTML fails earlier, while being read as JSON, so its text ends in "not JSON". Sizes
  // include the quotes of a JSON string: "web-1" is 7 bytes.
  const std::vector<std::pair<Answer, std::string>> cases = {
      {Answer::empty(204), "the platform answered 204 with no content type (0 bytes), not a JSON object"},
      {Answer::empty(200), "the platform answered 200 with no content type (0 bytes), not a JSON object"},
      {Answer::json(Json::array()), "the platform answered 200 with application/json (2 bytes), not a JSON object"},
      {Answer::json("web-1"), "the platform answered 200 with application/json (7 bytes), not a JSON object"},
      {Answer::json(nullptr), "the platform answered 200 with application/json (4 bytes), not a JSON object"},
      {Answer::html("<p>web-1</p>", 200), "the platform answered 200 with text/html (12 bytes), not JSON"},
      {Answer::json(Json::object()), "(no error)"},
  };
  for (const auto& [answer, error] : cases) {
    SCOPED_TRACE(answer.body);
    ApiFixture fx;
    fx.platform.on("GET", "/api/v1/hosts/web-1", answer);
    EXPECT_EQ(testing::error_text([&] { api_get_object(*fx.client(), "/api/v1/hosts/web-1"); }), error);
  }
}

TEST(StartedId, TheAnswersIdOrAnErrorNamingTheAnswer) {
  EXPECT_EQ(started_id(Json{{"id", "r 1"}, {"state", "queued"}}, "suite run"), "r 1");
  // A missing, empty or numeric id and an answer that is not an object are treated alike, so a
  // caller never goes on with an unusable id.
  for (const Json& answer : {Json{{"state", "queued"}}, Json{{"id", ""}}, Json{{"id", 7}}, Json("text")}) {
    EXPECT_EQ(testing::error_text([&] { started_id(answer, "suite run"); }),
              "no suite run id in " + hv::core::to_compact_json(answer));
  }
  // The answer is named in one line of at most 200 characters.
  const std::string shown = testing::error_text([] { started_id(Json{{"log", std::string(300, 'x') + "\n"}}, "run"); });
  // The opening up to the value's first quote is 8 characters, and 192 x bring it to 200, so the
  // newline at the end is cut off before it could show.
  EXPECT_EQ(shown, "no run id in {\"log\":\"" + std::string(192, 'x') + "\u2026");
}

TEST(RunResultExitCode, PassedOnly) {
  EXPECT_EQ(run_result_exit_code(Json{{"result", "passed"}}), 0);
  // Anything but an object whose result is the string "passed" gives 3, including an absent result
  // and the bare string "passed", so an answer of the wrong shape cannot pass for a success.
  for (const Json& r : {Json::object(), Json{{"result", "failed"}}, Json{{"result", 1}}, Json("passed")}) {
    EXPECT_EQ(run_result_exit_code(r), 3) << r.dump();
  }
}

}  // namespace
}  // namespace hv::cmd
