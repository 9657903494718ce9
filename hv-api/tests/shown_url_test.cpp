// A server URL is shown without its userinfo: a gateway's password written into it never
// reaches an error, a message or a listing, and the requests still go where it says.
#include "hv/cmd/api/shown_url.hpp"

#include <gtest/gtest.h>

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
      {"https://alice:S3cretPW@gw.example/base/", "https://gw.example/base/"},
      {"https://alice@gw.example", "https://gw.example"},
      {"https://:pw@gw.example", "https://gw.example"},
      {"https://@gw.example", "https://gw.example"},
      // Every "@" of the authority belongs to the userinfo, whichever a reader takes.
      {"https://a:p@ss@w0rd@gw.example:1/x", "https://gw.example:1/x"},
      {"https://a:pw\\@gw.example", "https://gw.example"},
      // An "@" after the authority is not a password.
      {"https://gw.example/a@b?c=d@e#f@g", "https://gw.example/a@b?c=d@e#f@g"},
      {"https://gw.example?x=a:b@c", "https://gw.example?x=a:b@c"},
      {"https://gw.example#a:b@c", "https://gw.example#a:b@c"},
      // Letters' case, ports, IPv6 hosts and encodings are left as they are.
      {"HTTPS://Alice:PW@GW.Example:08443/%41", "HTTPS://GW.Example:08443/%41"},
      {"http://u:p@[::1]:8080/", "http://[::1]:8080/"},
      {"http://u:p%40w@host", "http://host"},
      // Without a scheme (refused before anything is sent), what a reader could take for one.
      {"alice:S3cretPW@gw.example:8443/x", "gw.example:8443/x"},
      {"1http://a:b@c", "1http://c"},
      {"", ""},
      {"https://gw.example", "https://gw.example"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_url(c.url), c.shown) << c.url;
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

  // A listener URL of the agent API is shown the same way.
  ApiRequest agent(HttpMethod::Post, "/agent/v1/telegraf/enroll");
  agent.agent = AgentTarget{"https://bob:Agent5ecret@127.0.0.1:" + std::to_string(refusing.port()), std::nullopt};
  const std::string agent_failed = error_text([&] { refused.send(agent); });
  EXPECT_TRUE(agent_failed.starts_with("POST https://127.0.0.1:" + std::to_string(refusing.port()) + "/agent/v1/telegraf/enroll: "))
      << agent_failed;
  EXPECT_EQ(agent_failed.find("Agent5ecret"), std::string::npos) << agent_failed;
}

}  // namespace
}  // namespace hv::cmd
