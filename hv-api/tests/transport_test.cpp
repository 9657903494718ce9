/*
 * Exercises HttpTransport over real sockets against the fixture's platform double, and partly
 * through the retrying client built on top of it. A test usually registers an answer for a method
 * and path, sends an ApiRequest, then compares the response or the error text with what the double
 * logged. Two records carry the proof: platform.requests() shows what reached the server, and
 * fx.pauses() shows whether the client waited in order to send again. Calling send directly tests
 * a single attempt, while api_get and send_with_retries add the retry policy. Set-up errors, lost
 * answers and TLS failures are told apart by error type, found with find<T>() among an error's
 * causes.
 */
#include "hv/cmd/api/transport.hpp"

#include "hv/cmd/api/answer_limits.hpp"
#include "hv/cmd/api/client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "hv/core/runtime.hpp"

#include "hv/test/api_fixture.hpp"
#include "hv/test/error_text.hpp"

namespace hv::cmd {
namespace {

using hv::cmd::testing::error_text;

using testing::Answer;
using testing::ApiFixture;
using testing::PlatformDouble;

ApiRequest get(std::string path) { return ApiRequest(HttpMethod::Get, std::move(path)); }

TEST(HttpTransport, SendsToServerWithBearerTokenAndHeadersInOrder) {
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/me", Answer::json({{"name", "ada"}}));
  // The trailing slashes are dropped when the server is stored. Otherwise joining it with
  // "/api/v1/me" would give a target that starts with several slashes, and the logged target below
  // would not match.
  HttpTransport transport(fx.platform.http_url() + "///", "hvt_abc", std::nullopt);
  EXPECT_EQ(transport.server(), fx.platform.http_url());
  // The caller's own authorization header does not replace the bearer token: both go out, the
  // token first. The names x-a and X-A count as one header, and its values keep the order in which
  // they were added.
  const ApiResponse r = transport.send(
      get("/api/v1/me").header("authorization", "mine").header("x-a", "1").header("X-A", "2"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"name":"ada"})");
  EXPECT_EQ(find_header(r, "Content-Type"), "application/json");
  const auto log = fx.platform.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/api/v1/me");
  EXPECT_EQ(log[0].header_values("authorization"), (std::vector<std::string>{"Bearer hvt_abc", "mine"}));
  EXPECT_EQ(log[0].header_values("x-a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(log[0].header("user-agent"), "halvornctl/1.0.0-rc.10");
}

TEST(HttpTransport, MissingServerOrTokenFailsBeforeSending) {
  ApiFixture fx;
  struct Case {
    std::optional<std::string> server, token;
    std::string message;
  };
  const std::string port = fx.platform.http_url().substr(fx.platform.http_url().rfind(':') + 1);
  const std::string not_http = "the server URL must be an http(s) URL";
  // The first row lacks both values and expects the server message, so the server is checked
  // before the token. The last row shows that "///" counts as a server that was given but is not
  // http(s), not as a missing one.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::string(kNoServerMessage)},
      {std::nullopt, "hvt_x", std::string(kNoServerMessage)},
      {fx.platform.http_url(), std::nullopt, std::string(kNoTokenMessage)},
      // As login takes a server: the HTTP library would take the first for http.
      {"127.0.0.1:" + port, "hvt_x", not_http},
      {"HTTP://127.0.0.1:" + port, "hvt_x", not_http},
      {"ftp://127.0.0.1:" + port, "hvt_x", not_http},
      {"///", "hvt_x", not_http},
  };
  for (const auto& c : cases) {
    // A set-up error: sending again could not help, so a repeatable request fails at once.
    const auto client = fx.client_for(c.server, c.token);
    // The client is made outside the try block, so making it with a bad server or no token must
    // not throw. The failure has to come from the first request.
    try {
      api_get(*client, "/api/v1/me");
      ADD_FAILURE() << c.message;
    } catch (const ClientSetupError& e) {
      EXPECT_EQ(e.reason().full(), c.message);
    }
  }
  // The message names where the server came from.
  HttpTransport::Options from_environment;
  // The source name takes the place of "the server URL" in the message, so the user learns which
  // setting to correct. Sent directly, the error also shows the prefix "the HTTP client cannot be
  // made", which reason() leaves out in the loop above.
  from_environment.server_source = "HALVORNCTL_SERVER";
  HttpTransport transport("127.0.0.1:" + port, "hvt_x", std::nullopt, from_environment);
  EXPECT_EQ(error_text<ClientSetupError>([&] { transport.send(get("/api/v1/me")); }),
            "the HTTP client cannot be made: HALVORNCTL_SERVER must be an http(s) URL");
  EXPECT_TRUE(fx.platform.requests().empty());
  EXPECT_TRUE(fx.pauses().empty());
}

TEST(ClientSetupError, KeepsItsCauseWhole) {
  // The type and number of an I/O error stay findable, as its causes do.
  const ClientSetupError e(hv::with_context("reading ca.pem", hv::IoError(ENOENT)));
  ASSERT_NE(e.find<hv::IoError>(), nullptr);
  EXPECT_EQ(e.find<hv::IoError>()->errnum(), ENOENT);
  EXPECT_EQ(e.reason().full(), "reading ca.pem: No such file or directory (os error 2)");
  // Without a context around it, the reason itself is the I/O error and reports that type's name,
  // not the name of the ClientSetupError that holds it.
  const ClientSetupError direct((hv::IoError(EACCES)));
  EXPECT_STREQ(direct.reason().type_name(), "IoError");
}

TEST(HttpTransport, ACancelledRequestIsGivenUpWhileItWaitsAndNotSentAgain) {
  ApiFixture fx;
  // Two signals fix the order of events between threads. The handler sets arrived once the request
  // is at the server, and only then does the stop thread set cancel. This makes the test cancel a
  // request that is truly waiting for its answer, not one that is still connecting.
  const auto arrived = std::make_shared<hv::core::Event>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fx.platform.on("GET", "/api/v1/slow", [&](const hv::test::LoggedRequest&) {
    arrived->set();
    released.wait();
    return Answer::json({});
  });
  // Were the request not given up, it would end at this limit with another error.
  HttpTransport::Options options;
  options.timeout = std::chrono::seconds(60);
  HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt, options);
  ApiRequest request = get("/api/v1/slow");
  const auto cancel = std::make_shared<hv::core::Event>();
  request.cancel = cancel;
  std::thread stop([&] {
    arrived->wait();
    cancel->set();
  });
  // The answer is held back until the request has been given up.
  const std::string text = error_text([&] { transport.send(request); });
  stop.join();
  // The handler stays in its wait until this call. Releasing it earlier could let a normal answer
  // reach the client before the cancellation, and the send would then succeed.
  release.set_value();
  EXPECT_EQ(text, "GET " + fx.platform.http_url() + "/api/v1/slow: given up");

  // Through the client, a request given up before it goes out is neither sent nor repeated.
  request = get("/api/v1/me");
  // Assigning a new request above replaced the cancel field too, so the event has to be attached
  // again. It is already set from the first half, which makes this request cancelled before it
  // starts.
  request.cancel = cancel;
  try {
    send_with_retries(*fx.client_for(fx.platform.http_url(), "hvt_x"), request);
    ADD_FAILURE() << "sent";
  } catch (const hv::Error& e) {
    EXPECT_NE(e.find<RequestCancelled>(), nullptr) << e.full();
  }
  // The log is filtered by method and path because the slow request did reach the platform and is
  // in the log as well.
  EXPECT_TRUE(fx.platform.requests("GET", "/api/v1/me").empty());
  EXPECT_TRUE(fx.pauses().empty());
}

TEST(HttpTransport, AgentRequestsCarryNoTokenAndUseTheirOwnUrl) {
  ApiFixture fx;
  fx.platform.on("POST", "/agent/v1/enroll", Answer::json({{"ok", true}}));
  // Both transports hold a token, so its absence from the logged requests shows that agent
  // requests leave it out, not that there was none to send.
  HttpTransport with_server(fx.platform.http_url(), "hvt_secret", std::nullopt);
  HttpTransport without_server(std::nullopt, "hvt_secret", std::nullopt);

  ApiRequest to_server(HttpMethod::Post, "/agent/v1/enroll");
  // An AgentTarget without a URL falls back to the transport's own server. With a URL, that one is
  // used, its trailing slashes removed, even when the transport has no server. With neither, the
  // send fails with "no agent URL".
  to_server.agent = AgentTarget{};
  EXPECT_EQ(with_server.send(to_server).status, 200);
  ApiRequest to_url = to_server;
  to_url.agent->url = fx.platform.http_url() + "//";
  EXPECT_EQ(without_server.send(to_url).status, 200);
  EXPECT_EQ(error_text([&] { without_server.send(to_server); }), "no agent URL");

  const auto log = fx.platform.requests();
  // Three sends were made but two are logged: the one without any URL failed before reaching the
  // network.
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) {
    EXPECT_EQ(r.target, "/agent/v1/enroll");
    EXPECT_FALSE(r.header("authorization").has_value());
  }
}

TEST(HttpTransport, HeadersThatHttpCannotCarryFailTheSend) {
  ApiFixture fx;
  const std::string base = fx.platform.http_url();
  HttpTransport transport(base, "hvt_x", std::nullopt);
  struct Case {
    std::string name, value, cause;
  };
  // The NUL row gives its length of 3 explicitly, since a string made from the bare literal would
  // end after "a" and the forbidden byte would not be tested. Values are refused for CR, LF or
  // NUL, which could end the header line early and start another one; names are refused for a
  // space, a colon or being empty.
  const std::vector<Case> cases = {
      {"x-a", "a\r\nx-injected: 1", "the value of header x-a holds a carriage return, line feed or NUL"},
      {"x-a", "a\nb", "the value of header x-a holds a carriage return, line feed or NUL"},
      {"x-a", std::string("a\0b", 3), "the value of header x-a holds a carriage return, line feed or NUL"},
      {"x a", "1", "invalid header name \"x a\""},
      {"x:a", "1", "invalid header name \"x:a\""},
      {"", "1", "empty header name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] { transport.send(get("/api/v1/me").header(c.name, c.value)); }),
              "GET " + base + "/api/v1/me: " + c.cause);
  }
  // The token becomes a header value and passes the same check. The message names the
  // authorization header but does not repeat the value, so the token stays out of the error text.
  HttpTransport bad_token(base, "hvt_x\r\nx-injected: 1", std::nullopt);
  EXPECT_EQ(error_text([&] { bad_token.send(get("/api/v1/me")); }),
            "GET " + base + "/api/v1/me: the value of header authorization holds a carriage return, line feed or NUL");
  EXPECT_TRUE(fx.platform.requests().empty());
}

TEST(HttpTransport, PathsAreSentAsGivenAndRedirectsAreNotFollowed) {
  ApiFixture fx;
  fx.platform.on("DELETE", "/api/v1/connections/%2E%2E",
                 Answer::empty(302).header("Location", "/api/v1/tenant"));
  HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt);
  // Collapsing the dot segments would turn "/api/v1/connections/../tenant" into "/api/v1/tenant",
  // and the DELETE would act on a different resource. The encoded form has to stay encoded for the
  // same reason.
  for (const std::string path : {"/api/v1/connections/../tenant", "/api/v1/./me", "/api/v1/connections/%2E%2E"}) {
    transport.send(ApiRequest(HttpMethod::Delete, path));
  }
  std::vector<std::string> targets;
  for (const auto& r : fx.platform.requests()) targets.push_back(r.target);
  // The third path is answered with a redirect to /api/v1/tenant. Had it been followed, a fourth
  // target would stand in this list.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/connections/../tenant", "/api/v1/./me",
                                               "/api/v1/connections/%2E%2E"}));
  EXPECT_EQ(transport.send(ApiRequest(HttpMethod::Delete, "/api/v1/connections/%2E%2E")).status, 302);
  // Three requests from the loop and one from the line above make 4, so the redirect caused no
  // further request this time either.
  EXPECT_EQ(fx.platform.requests().size(), 4u);
}

TEST(HttpTransport, ResponsesOfAnyStatusKeepHeadersInOrder) {
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/x",
                 Answer::text(std::string("\xff\xfe", 2), 503)
                     .header("X-Dup", "first")
                     .header("X-Dup", "second")
                     .header("X-Bin", "caf\xc3\xa9"));
  HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt);
  const ApiResponse r = transport.send(get("/api/v1/x"));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, std::string("\xff\xfe", 2));
  std::vector<std::pair<std::string, std::string>> dup;
  for (const auto& h : r.headers) {
    // The comparison is limited to names that begin with a lowercase "x-", which works because the
    // transport hands names over in lower case. Other headers in the answer therefore do not
    // affect the test.
    if (h.first.starts_with("x-")) dup.push_back(h);
  }
  // The value of x-bin holds bytes outside ASCII and is delivered as an empty string, with the
  // header itself kept. The two x-dup entries stay separate and in their order, and find_header
  // returns the first of them.
  EXPECT_EQ(dup, (HeaderList{{"x-bin", ""}, {"x-dup", "first"}, {"x-dup", "second"}}));
  EXPECT_EQ(find_header(r, "X-DUP"), "first");
}

TEST(HttpTransport, MethodsAndBodies) {
  ApiFixture fx;
  HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt);
  // The keys are given as b, a and arrive as a, b: the JSON body is written with sorted keys, so
  // equal objects give equal bytes.
  transport.send(with_json_body(ApiRequest(HttpMethod::Put, "/api/v1/a"), {{"b", 1}, {"a", "x"}}));
  transport.send(ApiRequest(HttpMethod::Post, "/api/v1/b"));
  ApiRequest raw(HttpMethod::Patch, "/api/v1/c");
  raw.body = "k = 1\n";
  // with_json_body sets the content type itself, but a body assigned directly does not get one, so
  // the caller adds the header. The check below expects exactly one value, with no default beside
  // it.
  transport.send(raw.header("content-type", "application/toml"));
  const auto log = fx.platform.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].body, R"({"a":"x","b":1})");
  EXPECT_EQ(log[0].header_values("content-type"), (std::vector<std::string>{"application/json"}));
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].body, "");
  EXPECT_FALSE(log[1].header("content-type").has_value());
  // A POST without a body still states a length of 0, so the server knows that nothing follows; it
  // carries no content type.
  EXPECT_EQ(log[1].header("content-length"), "0");
  EXPECT_EQ(log[2].method, "PATCH");
  EXPECT_EQ(log[2].body, "k = 1\n");
  EXPECT_EQ(log[2].header_values("content-type"), (std::vector<std::string>{"application/toml"}));
}

TEST(HttpTransport, FailuresBeforeTheAnswerNameTheRequestAndThoseAfterItWentOutAreAnswersLost) {
  ApiFixture fx;
  fx.platform.on("POST", "/api/v1/cut", Answer::dropped("{\"tok", 201));
  // The test counts on nothing listening on port 1 of the loopback address, so the connection is
  // refused at once.
  HttpTransport refused("http://127.0.0.1:1", "hvt_x", std::nullopt);
  try {
    refused.send(get("/api/v1/me"));
    ADD_FAILURE() << "sent";
  } catch (const hv::Error& e) {
    EXPECT_TRUE(e.full().starts_with("GET http://127.0.0.1:1/api/v1/me: Failed to connect")) << e.full();
    // Nothing went out: nothing can have been done.
    EXPECT_EQ(e.find<AnswerLost>(), nullptr);
  }
  // Once the answer has begun, the failure belongs to reading its body; the request went out,
  // so the platform may have acted on it.
  HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt);
  try {
    transport.send(ApiRequest(HttpMethod::Post, "/api/v1/cut"));
    ADD_FAILURE() << "read whole";
  } catch (const hv::Error& e) {
    // This text has no "POST <url>: " in front, unlike failures before the answer. The request is
    // named by the AnswerLost cause instead, which tells a caller that repeating the POST could do
    // the work twice.
    EXPECT_EQ(e.full(), "transfer closed with 16 bytes remaining to read");
    ASSERT_NE(e.find<AnswerLost>(), nullptr) << e.full();
    EXPECT_EQ(e.find<AnswerLost>()->request(), "POST " + fx.platform.http_url() + "/api/v1/cut");
  }
}

// An error answer is read to its first MiB and no further, whatever the request allows: the
// transport itself stops reading there (the client could not tell, as it cuts the text again).
TEST(HttpTransport, AnErrorAnswerIsReadToItsFirstMebibyteAndNoFurther) {
  ApiFixture fx;
  // The count is raised on the server's side while the test reads it, hence the atomic, and it is
  // shared so that the answer and the test both keep it alive.
  const auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  // 64 * 1024 repeats of 4096 bytes make 268,435,456 bytes, or 256 MiB, produced piece by piece.
  Answer huge = Answer::repeated_json("{\"detail\":\"", std::string(4096, 'd'), 64 * 1024, "\"}");
  huge.status = 500;
  huge.repeated->sent = sent;
  fx.platform.on("GET", "/api/v1/x", huge);
  HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt);
  ApiRequest request = get("/api/v1/x");
  // The request allows 1 GiB, more than the whole answer, so the cut seen below can come only from
  // the limit on error answers.
  request.max_body_bytes = std::size_t{1} << 30;
  const ApiResponse r = transport.send(request);
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.cut);
  // The opening {"detail":" takes 11 bytes of the limit, and the rest is filled with "d". The
  // closing quote and brace are missing, so a cut body is not valid JSON.
  EXPECT_EQ(r.body, "{\"detail\":\"" + std::string(kMaxErrorAnswerBytes - 11, 'd'));
  // Of the 256 MiB, what the connection's buffers take besides the first MiB went out, no more.
  EXPECT_LT(sent->load(), std::size_t{64} << 20);
}

// Trailer lines after a body are bounded as headers are. Past the bound the reading stops, and
// the answer that had arrived whole is kept with the error.
TEST(HttpTransport, TrailersPastTheirBoundStopTheReadingAndKeepTheWholeAnswer) {
  ApiFixture fx;
  Answer few = Answer::json({{"token", "hvt_new"}}, 201);
  few.trailers = {{"x-checksum", "abc"}};
  Answer many = few;
  // The values alone come to 700 * 100 = 70,000 bytes. If kMaxHeaderBytes is raised beyond what
  // these lines add up to, the count here must grow with it.
  for (int i = 0; i < 700; ++i) many.trailers.emplace_back("x-t" + std::to_string(i), std::string(100, 't'));
  fx.platform.on("POST", "/api/v1/few", few);
  fx.platform.on("POST", "/api/v1/many", many);
  HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt);
  const ApiResponse within = transport.send(ApiRequest(HttpMethod::Post, "/api/v1/few"));
  EXPECT_EQ(within.status, 201);
  EXPECT_EQ(within.body, R"({"token":"hvt_new"})");
  try {
    transport.send(ApiRequest(HttpMethod::Post, "/api/v1/many"));
    ADD_FAILURE() << "read whole";
  } catch (const hv::Error& e) {
    EXPECT_EQ(e.full(), "POST " + fx.platform.http_url() + "/api/v1/many: the answer's trailers are larger than " +
                            std::to_string(kMaxHeaderBytes) + " bytes");
    // The answer carries a newly issued token that a second POST might not return again. Keeping
    // the status and body inside the error lets a caller still use it.
    const auto* trailers = e.find<TrailersTooLarge>();
    ASSERT_NE(trailers, nullptr);
    EXPECT_EQ(trailers->answer().status, 201);
    EXPECT_EQ(trailers->answer().body, R"({"token":"hvt_new"})");
  }
}

// What the transport refuses to take: a base URL that would swallow the path, and an answer
// beyond the size it holds in memory (a flood of headers too). The failure names the request.
TEST(HttpTransport, BaseUrlsAndAnswersItCannotTake) {
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/big", Answer::text(std::string(5000, 'x')));
  // Exactly 4096 bytes pass under a limit of 4096, so the bound is inclusive.
  fx.platform.on("GET", "/api/v1/fits", Answer::text(std::string(4096, 'x')));
  Answer many_headers = Answer::text("");
  // 2000 headers of 600 bytes come to 1,200,000 bytes of values with an empty body, so the body
  // limit cannot be what stops this answer.
  for (int i = 0; i < 2000; ++i) many_headers.header("x-h" + std::to_string(i), std::string(600, 'v'));
  fx.platform.on("GET", "/api/v1/headers", many_headers);
  HttpTransport::Options small;
  small.max_body_bytes = 4096;
  HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt, small);
  EXPECT_EQ(transport.send(get("/api/v1/fits")).body.size(), 4096u);
  EXPECT_EQ(error_text([&] { transport.send(get("/api/v1/big")); }),
            "GET " + fx.platform.http_url() + "/api/v1/big: the answer is larger than 4096 bytes");
  EXPECT_TRUE(error_text([&] { transport.send(get("/api/v1/headers")); })
                  .starts_with("GET " + fx.platform.http_url() + "/api/v1/headers: "));

  const std::size_t sent = fx.platform.requests().size();
  // Joined with the path, the first would read "/?tenant=a/api/v1/me": the path would become part
  // of the query and the server would see a request for "/". After "#" the path would not be sent
  // at all.
  for (const std::string& server : {fx.platform.http_url() + "/?tenant=a", fx.platform.http_url() + "/x#top"}) {
    HttpTransport bad(server, "hvt_x", std::nullopt);
    EXPECT_EQ(error_text([&] { bad.send(get("/api/v1/me")); }),
              "GET " + server + "/api/v1/me: " + server +
                  " holds a query or fragment (\"?\" or \"#\"), so it cannot begin a request's URL");
  }
  EXPECT_EQ(fx.platform.requests().size(), sent);
}

TEST(HttpTransport, TrustsExtraCaCertificatesBesideTheSystemRoots) {
  ApiFixture fx;
  const auto& pki = fx.platform.pki();
  fx.platform.on("GET", "/api/v1/me", Answer::json({{"name", "ada"}}));
  HttpTransport with_ca(fx.platform.https_url(), "hvt_x", pki.ca_cert);
  EXPECT_EQ(with_ca.send(get("/api/v1/me")).status, 200);

  const std::string unknown = "GET " + fx.platform.untrusted_url() +
                              "/api/v1/me: SSL certificate problem: unable to get local issuer "
                              "certificate: invalid peer certificate: UnknownIssuer";
  HttpTransport to_untrusted(fx.platform.untrusted_url(), "hvt_x", pki.ca_cert);
  EXPECT_EQ(error_text([&] { to_untrusted.send(get("/api/v1/me")); }), unknown);
  HttpTransport without_ca(fx.platform.https_url(), "hvt_x", std::nullopt);
  EXPECT_NE(error_text([&] { without_ca.send(get("/api/v1/me")); }).find("UnknownIssuer"), std::string::npos);

  // With the test CA standing in for the system's roots, an extra CA adds to them.
  HttpTransport::Options system_is_test_ca;
  system_is_test_ca.system_roots = pki.ca_cert;
  // The https listener is trusted here through the replaced system roots, and the untrusted
  // listener below through the extra CA. If the extra CA took the place of the roots, this first
  // send would fail; if it were ignored, the second would.
  HttpTransport both(fx.platform.https_url(), "hvt_x", pki.unknown_ca_cert, system_is_test_ca);
  EXPECT_EQ(both.send(get("/api/v1/me")).status, 200);
  HttpTransport both_untrusted(fx.platform.untrusted_url(), "hvt_x", pki.unknown_ca_cert, system_is_test_ca);
  EXPECT_EQ(both_untrusted.send(get("/api/v1/me")).status, 200);
}

// A server certificate that is not accepted is a TlsVerificationError, which the retrying
// sender gives up on at once: no waiting makes it trusted. A refused connection is another
// failure, sent again after its pauses.
TEST(HttpTransport, CertificateNotAcceptedIsATlsVerificationErrorNotSentAgain) {
  struct Case {
    std::string what;
    // The URL is worked out by a function because each case gets a fresh fixture, and its
    // addresses are not known when the table is built.
    std::function<std::string(const PlatformDouble&)> server;
    bool with_ca;
    bool tls;
    std::vector<long long> pauses;
  };
  const std::vector<Case> cases = {
      {"untrusted issuer", [](const PlatformDouble& p) { return p.untrusted_url(); }, true, true, {}},
      {"no CA given", [](const PlatformDouble& p) { return p.https_url(); }, false, true, {}},
      {"connection refused", [](const PlatformDouble&) { return std::string("http://127.0.0.1:1"); }, false, false,
       {500, 1000}},
  };
  for (const Case& c : cases) {
    ApiFixture fx;
    fx.platform.on("GET", "/api/v1/me", Answer::json({}));
    const auto client = fx.client_for(c.server(fx.platform), "hvt_x",
                                      c.with_ca ? std::optional(fx.platform.pki().ca_cert) : std::nullopt);
    try {
      send_with_retries(*client, get("/api/v1/me"));
      ADD_FAILURE() << c.what;
    } catch (const hv::Error& e) {
      // Comparing with c.tls checks both directions: the error must be present for the certificate
      // cases and absent for the refused connection. The two pauses expected there stand between
      // three attempts.
      EXPECT_EQ(e.find<TlsVerificationError>() != nullptr, c.tls) << c.what << ": " << e.full();
      EXPECT_EQ(e.find<ClientSetupError>(), nullptr) << c.what;
    }
    EXPECT_EQ(fx.pauses(), c.pauses) << c.what;
    EXPECT_TRUE(fx.platform.requests().empty()) << c.what;
  }
}

// A certificate that does not name the host asked for (the IPv4 loopback address reached as
// an IPv6 address) fails verification the same way.
TEST(HttpTransport, CertificateForAnotherHostIsATlsVerificationError) {
  ApiFixture fx;
  const std::string https = fx.platform.https_url();
  const int port = std::stoi(https.substr(https.rfind(':') + 1));
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
  // This plain connection checks that the machine can reach the listener through an IPv4-mapped
  // IPv6 address. Where it cannot, the send would fail to connect, which says nothing about
  // certificates, so the test is skipped.
  const bool reachable = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  if (!reachable) GTEST_SKIP() << "no IPv6 path to the IPv4 loopback address here";
  // The right CA is given, so the issuer is accepted and the host name is what is left to fail.
  // The brackets keep the colons of the address apart from the one before the port.
  HttpTransport transport("https://[::ffff:127.0.0.1]:" + std::to_string(port), "hvt_x", fx.platform.pki().ca_cert);
  try {
    transport.send(get("/api/v1/me"));
    ADD_FAILURE() << "sent";
  } catch (const hv::Error& e) {
    EXPECT_NE(e.find<TlsVerificationError>(), nullptr) << e.full();
    EXPECT_NE(e.full().find("certificate"), std::string::npos) << e.full();
  }
}

TEST(HttpTransport, BadCaBundlesFailTheFirstRequestBeforeSending) {
  ApiFixture fx;
  // The process id in the name keeps test processes running at the same time from overwriting or
  // removing each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("hv-api-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto& pki = hv::test::TestPki::get();
  auto write = [&](const char* name, const std::string& text) {
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the path is handed to a reader.
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  // A private key is well-formed PEM but no certificate, whereas broken.pem has certificate
  // markers around text that cannot be decoded. The first gives the bare message, the second adds
  // the parser's reason after a colon.
  const auto key_only = write("key.pem", [&] {
    std::ifstream in(pki.client_key);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  const auto broken = write("broken.pem", "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n");
  const auto missing = dir / "missing.pem";
  // Making the transport reads nothing; the first request reads the bundle, and its failure is
  // the client's own: not sent again, and nothing reaches the server.
  auto build = [&](const std::filesystem::path& ca) {
    const auto client = fx.client_for(fx.platform.http_url(), "hvt_x", ca);
    std::string text;
    try {
      api_get(*client, "/api/v1/me");
    } catch (const ClientSetupError& e) {
      text = e.reason().full();
    } catch (const hv::Error& e) {
      text = "not a setup error: " + e.full();
    }
    return text;
  };
  EXPECT_EQ(build(missing), "reading " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(build(key_only), key_only.string() + " holds no PEM certificate");
  EXPECT_TRUE(build(broken).starts_with(broken.string() + " holds no PEM certificate: ")) << build(broken);
  EXPECT_TRUE(fx.platform.requests().empty());
  EXPECT_TRUE(fx.pauses().empty());
  EXPECT_EQ(error_text([&] { http_client_builder(std::nullopt, pki.client_cert, std::nullopt); }),
            "a client certificate needs both the certificate and the key");
  // The stranger's key is readable but does not belong to this certificate, so the pair is refused
  // while the client is being built and not later in a handshake.
  EXPECT_TRUE(error_text([&] { http_client_builder(std::nullopt, pki.client_cert, pki.stranger_key); })
                  .starts_with("the client certificate and key: "));
  std::filesystem::remove_all(dir);
}

TEST(HttpTransport, AgentRequestsPresentTheirClientCertificate) {
  ApiFixture fx;
  const auto& pki = fx.platform.pki();
  fx.platform.on("GET", "/agent/v1/bootstrap", Answer::json({{"ok", true}}));
  HttpTransport transport(fx.platform.https_url(), "hvt_x", pki.ca_cert);
  auto request = [&](std::optional<std::pair<std::string, std::string>> identity) {
    ApiRequest r(HttpMethod::Get, "/agent/v1/bootstrap");
    // The agent URL points to the mutual TLS listener while the transport's own server is the
    // plain https one, so the listener name in the log shows which of the two was used.
    r.agent = AgentTarget{fx.platform.mtls_url(), std::move(identity)};
    return r;
  };
  EXPECT_EQ(transport.send(request(std::pair(pki.client_cert.string(), pki.client_key.string()))).status, 200);
  // The wording of a refused handshake can vary, so the test asks only that some error came;
  // error_text gives "(no error)" when nothing was thrown.
  EXPECT_NE(error_text([&] { transport.send(request(std::nullopt)); }), "(no error)");
  EXPECT_NE(error_text([&] { transport.send(request(std::pair(pki.stranger_cert.string(), pki.stranger_key.string()))); }),
            "(no error)");
  const auto log = fx.platform.requests();
  // One entry for three sends: without an accepted client certificate, no request got as far as
  // the log.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].listener, "mtls");
  EXPECT_EQ(log[0].client_cert_cn, "test-agent");
  EXPECT_FALSE(log[0].header("authorization").has_value());
}

}  // namespace
}  // namespace hv::cmd
