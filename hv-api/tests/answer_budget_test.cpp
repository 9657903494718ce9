// The budgets every answer is read within, whatever the family that sends it: the single
// answer's bytes by default, an error answer's own small budget, a list's page; and
// what an answer or a URL that cannot be read says.
#include <gtest/gtest.h>

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/paging.hpp"
#include "hv/test/api_fixture.hpp"
#include "hv/test/error_text.hpp"

namespace hv::cmd {
namespace {

using hv::cmd::testing::error_text;
using hv::core::Json;
using testing::Answer;
using testing::ApiFixture;

ApiRequest get(std::string path) { return ApiRequest(HttpMethod::Get, std::move(path)); }

// A body of `size` bytes (a little more past a MiB), made while it is sent: `head`, then "x" up
// to the size, then `tail`.
Answer generated(std::string head, std::size_t size, std::string tail, int status = 200) {
  const std::size_t unit = size < (std::size_t{1} << 20) ? 1 : 4096;
  const std::size_t count = (size - head.size() - tail.size() + unit - 1) / unit;
  Answer answer = Answer::repeated_json(head, std::string(unit, 'x'), count, std::move(tail));
  answer.status = status;
  return answer;
}

TEST(AnswerBudget, AnyAnswerIsReadWithinTheSingleAnswersBudgetOrTheRequestsOwn) {
  ApiFixture fx;
  // An answer that does not end, as far as the client can tell (a terabyte announced).
  fx.platform.on("POST", "/api/v1/suite-runs", generated(R"({"id":"r1","x":")", std::size_t{1} << 40, "\"}", 201));
  const auto client = fx.client();
  EXPECT_EQ(error_text([&] { send_checked(*client, ApiRequest(HttpMethod::Post, "/api/v1/suite-runs")); }),
            "POST " + fx.platform.http_url() + "/api/v1/suite-runs: the answer is larger than 67108864 bytes");
  EXPECT_EQ(fx.platform.requests().size(), 1u);
  // A download of bytes names its own budget.
  fx.platform.on("GET", "/api/v1/bytes", Answer::text(std::string(100, 'b'), 200, "application/gzip"));
  ApiRequest bytes = get("/api/v1/bytes");
  bytes.max_body_bytes = 10;
  EXPECT_EQ(error_text([&] { send_checked(*client, std::move(bytes)); }),
            "GET " + fx.platform.http_url() + "/api/v1/bytes: the answer is larger than 10 bytes");
}

TEST(AnswerBudget, AnErrorAnswerIsReadWithinItsOwnBudget) {
  ApiFixture fx;
  const auto client = fx.client();
  const std::string head = R"({"title":"Internal","detail":")";
  Answer huge = generated(head, 3 * kMaxErrorAnswerBytes, "\"}", 500);
  huge.header("content-type", "application/problem+json");
  fx.platform.on("GET", "/api/v1/placements", huge);
  try {
    send_checked(*client, get("/api/v1/placements"));
    ADD_FAILURE() << "accepted";
  } catch (const ApiError& e) {
    // The beginning of the text stands for the whole, and what was read is all that is kept.
    EXPECT_EQ(e.message(), "500 " + head + std::string(200 - head.size(), 'x') +
                               "\u2026 (application/problem+json, more than 1048576 bytes)");
    EXPECT_EQ(e.status(), 500);
    ASSERT_TRUE(e.body().is_string());
    EXPECT_EQ(e.body().get_ref<const std::string&>(), head + std::string(kMaxErrorAnswerBytes - head.size(), 'x'));
  }
  // Problem details within the bytes but past the error answer's values are its text as well.
  std::string many = R"({"title":"t","diagnostics":[)";
  for (std::size_t i = 0; i < kMaxErrorAnswerValues; ++i) many += "0,";
  many += "0]}";
  const ApiResponse answer{422, {{"content-type", "application/problem+json"}}, many};
  const ApiError error = parse_api_error(answer);
  EXPECT_TRUE(error.body().is_string());
  EXPECT_EQ(error.message(), "422 " + many.substr(0, 200) + "\u2026 (application/problem+json, " +
                                 std::to_string(many.size()) + " bytes)");
  // Within both, problem details as ever.
  EXPECT_EQ(parse_api_error({409, {}, R"({"title":"Conflict","code":"c"})"}).message(), "409 Conflict (c)");
}

TEST(AnswerBudget, ARedirectNamesWhereItPointsWhateverItsBytes) {
  ApiFixture fx;
  const struct {
    Answer answer;
    std::string said;
  } cases[] = {
      {Answer::html("<p>moved</p>", 302).header("Location", "https://new.example/api/v1/me"),
       "302 redirected to https://new.example/api/v1/me, which this client does not follow"},
      // Shown as any text of the platform is: on one line, at most 200 characters.
      {Answer::empty(307).header("Location", "/" + std::string(300, 'a')),
       "307 redirected to /" + std::string(199, 'a') + "\u2026, which this client does not follow"},
      // Control, non-ASCII and invalid bytes are shown escaped, not dropped.
      {Answer::empty(301).header("Location", "https://caf\xc3\xa9.example/\x1b[2J\xff"),
       "301 redirected to https://caf\xc3\xa9.example/\\u{1b}[2J\xef\xbf\xbd, which this client does not follow"},
      // A password in it is not shown, whatever it holds.
      {Answer::empty(302).header("Location", "https://bob:Pw/x@new.example/login"),
       "302 redirected to https://new.example/login, which this client does not follow"},
      {Answer::empty(308).header("Location", "//carol:p#w@other.example/x"),
       "308 redirected to //other.example/x, which this client does not follow"},
      {Answer::empty(302), "302 redirected without a Location, which this client does not follow"},
      {Answer::empty(303).header("Location", ""), "303 redirected without a Location, which this client does not follow"},
      // A copy still good is no redirect.
      {Answer::empty(304).header("Location", "/elsewhere"), "304 HTTP 304"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    fx.platform.on("GET", "/api/v1/me", c.answer);
    EXPECT_EQ(error_text([&] { send_checked(*fx.client(), get("/api/v1/me")); }), c.said);
  }
  EXPECT_EQ(fx.platform.requests().size(), std::size(cases));
}

// Every message that quotes an answer quotes at most 200 characters of it, however large it is.
TEST(AnswerBudget, AMessageQuotesAnAnswerOfAnySizeIn200Characters) {
  const std::string huge(std::size_t{60} << 20, 'x');
  const Json answer = {{"id", nullptr}, {"name", huge}};
  const std::string head = R"({"id":null,"name":")";
  EXPECT_EQ(error_text([&] { started_id(answer, "run"); }),
            "no run id in " + head + std::string(200 - head.size(), 'x') + "\u2026");
  EXPECT_EQ(answer_excerpt(Json{{"a", "b\nc"}}), R"({"a":"b\nc"})");
  EXPECT_EQ(answer_text_excerpt(huge), std::string(200, 'x') + "\u2026");
  EXPECT_EQ(answer_text_excerpt("two\nlines"), "two\\nlines");
  EXPECT_EQ(answer_quoted(huge), "\"" + std::string(200, 'x') + "\"\u2026");
  EXPECT_EQ(answer_quoted("a\"b"), R"("a\"b")");
}

TEST(AnswerBudget, AUrlRefusedByItsFormIsNeverSentNorSentAgain) {
  ApiFixture fx;
  const std::string port = fx.platform.http_url().substr(fx.platform.http_url().rfind(':') + 1);
  struct Case {
    std::string server;
    std::string error;  // what the message ends with
    bool agent = false;  // an agent URL (a platform server of another scheme is refused before)
  };
  const std::vector<Case> cases = {
      {"ftp://127.0.0.1:" + port, "\"ftp\" not supported or disabled in libcurl", true},
      {"file:///etc", "\"file\" not supported or disabled in libcurl", true},
      {"http://[::1", "URL using bad/illegal format or missing URL"},
      {fx.platform.http_url() + "/?a=1",
       fx.platform.http_url() + "/?a=1 holds a query or fragment (\"?\" or \"#\"), so it cannot begin a request's URL"},
      {fx.platform.http_url() + "#top",
       fx.platform.http_url() + "#top holds a query or fragment (\"?\" or \"#\"), so it cannot begin a request's URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    const auto client = fx.client_for(c.server);
    ApiRequest request = get("/api/v1/me");
    if (c.agent) request.agent = AgentTarget{c.server, std::nullopt};
    try {
      send_with_retries(*client, request);
      ADD_FAILURE() << "sent";
    } catch (const hv::Error& e) {
      EXPECT_NE(e.find<UrlRefused>(), nullptr) << e.full();
      EXPECT_TRUE(e.full().starts_with("GET " + c.server + "/api/v1/me: ")) << e.full();
      EXPECT_TRUE(e.full().ends_with(c.error)) << e.full();
    }
  }
  EXPECT_TRUE(fx.pauses().empty());
  EXPECT_TRUE(fx.platform.requests().empty());
}

TEST(AnswerBudget, ACreateWhoseAnswerIsRefusedForItsSizeMayHaveCreated) {
  ApiFixture fx;
  const std::string hint = "the token may have been created";
  fx.platform.on("POST", "/api/v1/tokens",
                 Answer::json({{"token", "hvt_new"}}, 201).header("x-big", std::string(kMaxHeaderBytes, 'a')));
  fx.platform.on("POST", "/api/v1/enrollment-tokens",
                 generated(R"({"token":")", kMaxJsonAnswerBytes + 1, "\"}", 201));
  const auto client = fx.client();
  EXPECT_EQ(error_text([&] { api_post_creating_secret(*client, "/api/v1/tokens", Json::object(), "token", hint); }),
            "POST " + fx.platform.http_url() +
                "/api/v1/tokens: the answer's headers are larger than 65536 bytes; " + hint);
  EXPECT_EQ(
      error_text([&] { api_post_creating_secret(*client, "/api/v1/enrollment-tokens", Json::object(), "token", hint); }),
      "POST " + fx.platform.http_url() + "/api/v1/enrollment-tokens: the answer is larger than 67108864 bytes; " + hint);
  // A failure before any answer says nothing of the kind.
  const auto nowhere = fx.client_for("http://127.0.0.1:1");
  EXPECT_EQ(error_text([&] { api_post_creating_secret(*nowhere, "/api/v1/tokens", Json::object(), "token", hint); })
                .find(hint),
            std::string::npos);
  // Each sent once: a token request is never repeated.
  EXPECT_EQ(fx.platform.requests().size(), 2u);
}

TEST(AnswerBudget, ACreateWhoseAnswerIsCutOnceSentMayHaveCreated) {
  ApiFixture fx;
  const std::string hint = "the token may have been created";
  fx.platform.on("POST", "/api/v1/tokens", Answer::dropped(R"({"token":"hvt_n)", 201));
  // The request and its URL are named, as before an answer.
  EXPECT_EQ(error_text([&] { api_post_creating_secret(*fx.client(), "/api/v1/tokens", Json::object(), "token", hint); }),
            "POST " + fx.platform.http_url() + "/api/v1/tokens: transfer closed with 16 bytes remaining to read; " +
                hint);
  EXPECT_EQ(fx.platform.requests().size(), 1u);
}

TEST(AnswerBudget, ACreateAnsweredWholeBeforeItsTrailersWereRefusedKeepsItsAnswer) {
  ApiFixture fx;
  Answer whole = Answer::json({{"token", "hvt_new"}}, 201);
  for (int i = 0; i < 700; ++i) whole.trailers.emplace_back("x-t" + std::to_string(i), std::string(100, 't'));
  Answer refused = Answer::problem(409, "Conflict", "name taken");
  refused.trailers = whole.trailers;
  fx.platform.on("POST", "/api/v1/tokens", whole);
  fx.platform.on("POST", "/api/v1/teams", refused);
  const CreatedSecret created = api_post_creating_secret(*fx.client(), "/api/v1/tokens", Json::object(), "token", "hint");
  EXPECT_EQ(created.answer, Json({{"token", "hvt_new"}}));
  ASSERT_TRUE(created.refused.has_value());
  EXPECT_EQ(created.refused->full(), "POST " + fx.platform.http_url() +
                                         "/api/v1/tokens: the answer's trailers are larger than 65536 bytes");
  // An error answer so refused created nothing: it is the error it is.
  EXPECT_EQ(error_text([&] { send_creating(*fx.client(), ApiRequest(HttpMethod::Post, "/api/v1/teams"), "hint"); }),
            "409 name taken");
}

TEST(AnswerBudget, AListsPageIsReadWithinTheSingleAnswersBudget) {
  // One page past a page's bytes is refused as any answer is, the listing's bytes left aside;
  // it is asked again with fewer items, and one item alone past them is refused.
  ApiFixture fx;
  PageLimits limits;
  limits.page_bytes = 1'000;
  fx.platform.on("GET", "/api/v1/users", generated(R"({"items":[")", 2'000, "\"]}"));
  EXPECT_EQ(error_text([&] { gathered(all_pages(*fx.client(), "/api/v1/users", limits)); }),
            "the page of item 1 of /api/v1/users, asked alone (limit=1), is past what one page may hold: GET " +
                fx.platform.http_url() + "/api/v1/users?limit=1: the answer is larger than 1000 bytes");
  EXPECT_EQ(fx.platform.requests().size(), 2u);
}

}  // namespace
}  // namespace hv::cmd
