#include <gtest/gtest.h>

#include "hv/core/url.hpp"

namespace {

using hv::core::parse_url;
using hv::core::url_origin;

struct UrlCase {
  const char* input;
  std::optional<std::string> host;
  std::string path;
  std::string origin;
};

TEST(Url, HostPathAndOrigin) {
  const std::vector<UrlCase> cases = {
      {"https://Example.COM:443/a/../b/./c?q=1#f", "example.com", "/b/c", "https://example.com"},
      {"http://h:8080", "h", "/", "http://h:8080"},
      {"  https://a.com/x y\t ", "a.com", "/x%20y", "https://a.com"},
      {"http://user:pw@h.com\\p\\q", "h.com", "/p/q", "http://h.com"},
      {"https://bücher.de/ä", "xn--bcher-kva.de", "/%C3%A4", "https://xn--bcher-kva.de"},
      {"http://0x7f.1/", "127.0.0.1", "/", "http://127.0.0.1"},
      {"http://[2001:DB8:0:0:0:0:0:1]:81/", "[2001:db8::1]", "/", "http://[2001:db8::1]:81"},
      {"http://[::ffff:192.0.2.1]/", "[::ffff:c000:201]", "/", "http://[::ffff:c000:201]"},
      {"wss://h/a/..", "h", "/", "wss://h"},
      {"about:blank", std::nullopt, "blank", "null"},
      {"file:///tmp/x", std::nullopt, "/tmp/x", "null"},
      {"chrome-extension://abc/page.html", "abc", "/page.html", "null"},
      {"blob:https://a.com/uuid", std::nullopt, "https://a.com/uuid", "https://a.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url_origin(*url), c.origin);
  }
}

TEST(Url, SerialisationKeepsCredentialsQueryAndFragment) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"HTTPS://Halvorn.Example.COM:08443/a/./b/../c?q=1#f", "https://halvorn.example.com:8443/a/c?q=1#f"},
      {"https://user:pw@h:8443/x", "https://user:pw@h:8443/x"},
      {"https://user@h/", "https://user@h/"},
      {"https://:@h/", "https://h/"},
      {"http://a b:c@d@h/?x y#z w", "http://a%20b:c%40d@h/?x%20y#z%20w"},
      {"http://h", "http://h/"},
      {"https://h:443/", "https://h/"},
      {"https://[::1]:8443/", "https://[::1]:8443/"},
      {"https://h/?'", "https://h/?%27"},
      {"foo://h/?'#`", "foo://h/?'#%60"},
      {"https://h/#a?b", "https://h/#a?b"},
      {"about:blank", "about:blank"},
      {"file:///tmp/x?y", "file:///tmp/x?y"},
      {"file://localhost/x", "file:///x"},
  };
  for (const auto& [input, text] : cases) {
    auto url = parse_url(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(hv::core::serialize_url(*url), text) << input;
  }
}

TEST(Url, NotAbsoluteUrls) {
  for (const char* input : {"", "example.com/x", "/path", "1http://a", "https://", "http://a b/",
                            "http://h:99999/", "http://h:8o/", "http://1.2.3.256/",
                            "http://[1::2::3]/", "https://exa%mple.com/"}) {
    EXPECT_EQ(parse_url(input), std::nullopt) << input;
  }
}

}  // namespace
