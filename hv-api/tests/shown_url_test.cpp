// A server URL is shown without its userinfo: a gateway's password written into it never
// reaches an error, a message or a listing, and the requests still go where it says.
#include "hv/cmd/api/shown_url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "hv/cmd/api/client.hpp"
#include "hv/cmd/api/transport.hpp"
#include "hv/test/api_fixture.hpp"
#include "hv/test/error_text.hpp"
#include "hv/test/refusing_port.hpp"

namespace hv::cmd {
namespace {

using testing::Answer;
using testing::ApiFixture;
using hv::cmd::testing::error_text;

TEST(ShownUrl, TheUserinfoGoesAndNothingElseChanges) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://alice:S3cretPW@gw.example:8443", "http://gw.example:8443"},
      {"https://alice@gw.example", "https://gw.example"},
      {"https://:pw@gw.example", "https://gw.example"},
      {"https://@gw.example", "https://gw.example"},
      // The userinfo runs to the last "@", whatever a password holds unencoded before it: "/",
      // "?", "#", "\" or "@", where readers of a malformed URL differ on where its host begins.
      {"http://alice:PW/SECRET@gw:8443", "http://gw:8443"},
      {"https://u:a/b/c@gw.example/base/", "https://gw.example/base/"},
      {"http://alice:PW?SECRET@gw:8443/x", "http://gw:8443/x"},
      {"http://alice:PW#SECRET@gw", "http://gw"},
      {"http://alice:PW\\SECRET@gw", "http://gw"},
      {"https://a:p@ss@w0rd@gw.example:1/x", "https://gw.example:1/x"},
      {"http://u:p/?#\\@[fe80::1%25eth0]:8443/", "http://[fe80::1%25eth0]:8443/"},
      // An "@" after the host hides what stands before it too: more is hidden, never a password
      // shown.
      {"https://gw.example/a@b", "https://b"},
      {"https://gw.example?x=a:b@c#d", "https://c#d"},
      // Without a scheme (refused before anything is sent), from the start; a path has none.
      {"alice:S3cret/PW@gw.example:8443/x", "gw.example:8443/x"},
      {"1http://a:b@c", "1http://c"},
      {"//u:p/w@host/x", "//host/x"},
      {"/users/ada@example.org", "/users/ada@example.org"},
      // Letters' case, ports, IPv6 hosts and encodings are left as they are.
      {"HTTPS://Alice:PW@GW.Example:08443/%41", "HTTPS://GW.Example:08443/%41"},
      {"http://u:p%40w@[::1]:8080/", "http://[::1]:8080/"},
      {"", ""},
      {"https://gw.example", "https://gw.example"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_url(c.url), c.shown) << c.url;
}

TEST(ShownUrl, TheHostOfAUrlIsNeverTakenFromItsUserinfo) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://Alice:PW@Acme.Example:8443/x", "acme.example"},
      // Not URLs by the standard's rules: what stands where the host does.
      {"http://alice:PW/SECRET@GW.example:8443", "gw.example"},
      {"http://alice:PW\\SECRET@gw", "gw"},
      {"http://u:p@[fe80::1%25eth0]:8443/x", "[fe80::1%25eth0]"},
      {"https://u:p@host:99999/x", "host"},
      {"alice:pw@gw.example:8443", "gw.example"},
      {"https://", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_host(c.url), c.host) << c.url;
}

TEST(ShownUrl, EveryUrlOfAMessageIsShownWithoutItsUserinfo) {
  const std::vector<std::string> proxies = {"u:S3 cret@[bad", "http://plain.proxy:3128"};
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      // The HTTP library's message quotes a proxy setting it cannot read whole.
      {"Unsupported proxy syntax in 'http://u:S3cret/x@[bad': Bad URL", "Unsupported proxy syntax in 'http://[bad': Bad URL"},
      {"Unsupported proxy syntax in 'u:S3 cret@[bad'", "Unsupported proxy syntax in '[bad'"},
      {"from http://a:b@x.example to\thttps://c:d#e@y.example/z.", "from http://x.example to\thttps://y.example/z."},
      {"Could not resolve proxy: plain.proxy", "Could not resolve proxy: plain.proxy"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_userinfo(c.text, proxies), c.shown) << c.text;
}

TEST(ShownUrl, ARequestIsNamedWithItsPathCutAsAnAnswersText) {
  // A cursor or id of the platform in the path, of any length or bytes: at most 200
  // characters, on one line.
  const std::string cursor = "?limit=1000&cursor=" + std::string(100'000, 'c');
  EXPECT_EQ(shown_request("GET", "https://u:p/w@gw", "/api/v1/hosts" + cursor),
            "GET https://gw/api/v1/hosts" + cursor.substr(0, 200 - 13) + "\u2026");
  EXPECT_EQ(shown_request("POST", "http://gw", "/api/v1/suite-runs/" + std::string(300, 'r') + "\n/cancel"),
            "POST http://gw/api/v1/suite-runs/" + std::string(181, 'r') + "\u2026");
  EXPECT_EQ(shown_request("GET", "http://gw", "/api/v1/me"), "GET http://gw/api/v1/me");
}

TEST(ShownUrl, ARedirectNamesTheHostItsLocationNames) {
  const struct {
    const char* location;
    const char* shown;
  } cases[] = {
      {"https://login.example.com/authorize?login_hint=alice@corp.com&next=/x",
       "https://login.example.com/authorize?login_hint=alice@corp.com&next=/x"},
      {"https://evil.example/x@platform.example/api", "https://evil.example/x@platform.example/api"},
      {"https://bob:S3cret@elsewhere.example/a@b", "https://elsewhere.example/a@b"},
      {"https://bob:x/S3cret@elsewhere.example/", "https://elsewhere.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_location(c.location), c.shown) << c.location;
}

TEST(ShownUrl, AUserinfoTheHttpLibraryCannotSendIsRefusedWithItsPercentForm) {
  EXPECT_NO_THROW(check_userinfo("http://alice%40corp.example:S3%2Fcret@gw", "--server"));
  EXPECT_NO_THROW(check_userinfo("https://gw.example/a%40b", "--server"));
  const struct {
    const char* url;
    const char* source;
    const char* error;
  } cases[] = {
      {"http://alice@corp.example:S3cret@gw", "--server",
       "--server holds a user name or password that the HTTP library cannot send as written: write \"@\" as %40"},
      {"u:S3 cret@proxy:3128", "https_proxy",
       "https_proxy holds a user name or password that the HTTP library cannot send as written: write \" \" as %20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      check_userinfo(c.url, c.source);
      ADD_FAILURE() << "not refused";
    } catch (const UrlRefused& e) {
      EXPECT_EQ(e.full(), c.error);
    }
  }
}

TEST(ShownUrl, TheTransportNamesItsRequestsWithoutThePasswordAndStillSendsThere) {
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/me", Answer::json({{"name", "ada"}}));
  const std::string plain = fx.platform.http_url();
  const std::string with_password = "http://alice:S3cretPW@" + plain.substr(7);
  HttpTransport transport(with_password + "/", "hvt_x", std::nullopt);
  // The server kept for requests is the one given; what is shown of it has no password.
  EXPECT_EQ(transport.server(), with_password);
  EXPECT_EQ(ApiClient(std::make_shared<HttpTransport>(with_password, "hvt_x", std::nullopt)).shown_server(), plain);
  EXPECT_EQ(transport.send(ApiRequest(HttpMethod::Get, "/api/v1/me")).status, 200);
  ASSERT_EQ(fx.platform.requests().size(), 1u);
  // The bearer token alone authorises the request: the password is not sent.
  EXPECT_EQ(fx.platform.requests()[0].header_values("authorization"), std::vector<std::string>{"Bearer hvt_x"});

  const hv::test::RefusingPort refusing;
  HttpTransport refused("http://alice:S3cretPW@127.0.0.1:" + std::to_string(refusing.port()), "hvt_x", std::nullopt);
  const std::string failed = error_text([&] { refused.send(ApiRequest(HttpMethod::Get, "/api/v1/users?limit=1000")); });
  EXPECT_TRUE(failed.starts_with("GET http://127.0.0.1:" + std::to_string(refusing.port()) + "/api/v1/users?limit=1000: ")) << failed;
  EXPECT_EQ(failed.find("S3cretPW"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("alice"), std::string::npos) << failed;

  HttpTransport with_query(with_password + "/?tenant=a", "hvt_x", std::nullopt);
  EXPECT_EQ(error_text([&] { with_query.send(ApiRequest(HttpMethod::Get, "/api/v1/me")); }),
            "GET " + plain + "/?tenant=a/api/v1/me: " + plain +
                "/?tenant=a holds a query or fragment (\"?\" or \"#\"), so it cannot begin a request's URL");

  // Nor on a request that carries no token (an agent listener's, say): no Basic credentials.
  fx.platform.clear_log();
  ApiRequest tokenless(HttpMethod::Get, "/api/v1/me");
  tokenless.agent = AgentTarget{with_password, std::nullopt};
  EXPECT_EQ(transport.send(tokenless).status, 200);
  ASSERT_EQ(fx.platform.requests().size(), 1u);
  EXPECT_TRUE(fx.platform.requests()[0].header_values("authorization").empty());

  // A listener URL of the agent API is shown the same way.
  ApiRequest agent(HttpMethod::Post, "/agent/v1/telegraf/enroll");
  agent.agent = AgentTarget{"https://bob:Agent5ecret@127.0.0.1:" + std::to_string(refusing.port()), std::nullopt};
  const std::string agent_failed = error_text([&] { refused.send(agent); });
  EXPECT_TRUE(agent_failed.starts_with("POST https://127.0.0.1:" + std::to_string(refusing.port()) + "/agent/v1/telegraf/enroll: "))
      << agent_failed;
  EXPECT_EQ(agent_failed.find("Agent5ecret"), std::string::npos) << agent_failed;
}

TEST(ShownUrl, NoErrorOfARequestShowsAPasswordWhateverItHolds) {
  ApiFixture fx;
  const hv::test::RefusingPort refusing;
  const std::string address = "127.0.0.1:" + std::to_string(refusing.port());
  const std::string refused = " holds a user name or password that the HTTP library cannot send as written: write ";
  const std::string path_note = " (an \"@\" of a path, query or fragment is written %40)";
  const struct {
    std::string server;
    std::string refusal;  // "" when the HTTP library is asked
  } cases[] = {
      {"http://alice:PW\\S3cretPW@" + address, ""},
      {"http://alice:S3cretPW@[fe80::1%25nosuch0]:" + std::to_string(refusing.port()), ""},
      {"http://alice:PW/S3cretPW@" + address, "the server URL" + refused + "\"/\" as %2F" + path_note},
      {"http://alice:PW?S3cretPW@" + address, "the server URL" + refused + "\"?\" as %3F" + path_note},
      {"http://alice:PW#S3cretPW@" + address + "/base", "the server URL" + refused + "\"#\" as %23" + path_note},
      {"http://alice@corp.example:S3cretPW@" + fx.platform.http_url().substr(7),
       "the server URL" + refused + "\"@\" as %40"},
      {"http://alice:S3cret PW@" + fx.platform.http_url().substr(7), "the server URL" + refused + "\" \" as %20"},
      {"http://alice:S3cret\tPW@" + fx.platform.http_url().substr(7), "the server URL" + refused + "\"\\t\" as %09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    HttpTransport transport(c.server, "hvt_x", std::nullopt);
    const std::string failed = error_text([&] { transport.send(ApiRequest(HttpMethod::Get, "/api/v1/me")); });
    EXPECT_TRUE(failed.starts_with("GET " + shown_url(c.server) + "/api/v1/me: ")) << failed;
    EXPECT_EQ(failed.find("S3cretPW"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("alice"), std::string::npos) << failed;
    if (!c.refusal.empty()) EXPECT_EQ(failed, "GET " + shown_url(c.server) + "/api/v1/me: " + c.refusal);
  }
  // Refused before anything went out.
  EXPECT_TRUE(fx.platform.requests().empty());
}

// Sets an environment variable for the scope, as the HTTP library reads it at each request.
class EnvSet {
 public:
  EnvSet(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvSet() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ShownUrl, AProxySettingTheHttpLibraryQuotesIsShownWithoutItsPassword) {
  const hv::test::RefusingPort refusing;
  const EnvSet no_proxy("no_proxy", "");
  for (const std::string& proxy : {std::string("http://u:S3cretPW@[bad"), std::string("u:S3cretPW@[bad")}) {
    SCOPED_TRACE(proxy);
    const EnvSet setting("http_proxy", proxy);
    HttpTransport transport("http://127.0.0.1:" + std::to_string(refusing.port()), "hvt_x", std::nullopt);
    const std::string failed = error_text([&] { transport.send(ApiRequest(HttpMethod::Get, "/api/v1/me")); });
    EXPECT_EQ(failed.find("S3cret"), std::string::npos) << failed;
    EXPECT_NE(failed.find(shown_url(proxy)), std::string::npos) << failed;
  }
}

TEST(ShownUrl, AProxyPasswordTheHttpLibraryCannotSendIsRefusedBeforeTheRequest) {
  ApiFixture fx;
  fx.platform.on("GET", "/api/v1/me", Answer::json({{"name", "ada"}}));
  const std::string refused = " holds a user name or password that the HTTP library cannot send as written: write ";
  const EnvSet no_proxy("no_proxy", "");
  const EnvSet upper_no_proxy("NO_PROXY", "");
  {
    // The variable the HTTP library takes for the request's scheme is the one checked.
    const EnvSet http_proxy("http_proxy", "http://u@corp.example:S3cret@127.0.0.1:9");
    HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt);
    EXPECT_EQ(error_text([&] { transport.send(ApiRequest(HttpMethod::Get, "/api/v1/me")); }),
              "GET " + fx.platform.http_url() + "/api/v1/me: http_proxy" + refused + "\"@\" as %40");
  }
  {
    const EnvSet all_proxy("all_proxy", "http://u:S3 cret@127.0.0.1:9");
    HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt);
    EXPECT_EQ(error_text([&] { transport.send(ApiRequest(HttpMethod::Get, "/api/v1/me")); }),
              "GET " + fx.platform.http_url() + "/api/v1/me: all_proxy" + refused + "\" \" as %20");
  }
  EXPECT_TRUE(fx.platform.requests().empty());
  {
    // Another scheme's proxy is not the request's: it goes out.
    const EnvSet https_proxy("https_proxy", "http://u:S3 cret@127.0.0.1:9");
    HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt);
    EXPECT_EQ(transport.send(ApiRequest(HttpMethod::Get, "/api/v1/me")).status, 200);
  }
  {
    // Nor is any for a host no_proxy names.
    const EnvSet https_proxy("https_proxy", "http://u:S3 cret@127.0.0.1:9");
    const EnvSet all_proxy("all_proxy", "http://u:S3 cret@127.0.0.1:9");
    const EnvSet bypass("no_proxy", "localhost, 127.0.0.1");
    HttpTransport transport(fx.platform.http_url(), "hvt_x", std::nullopt);
    EXPECT_EQ(transport.send(ApiRequest(HttpMethod::Get, "/api/v1/me")).status, 200);
  }
}

}  // namespace
}  // namespace hv::cmd
