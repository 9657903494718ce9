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

// A URL the user wrote: the user name and password a cautious reader may take run to the last
// "@", whatever stands before it, so that no reading of a malformed URL shows a password.
TEST(UrlUserinfo, AUrlTheUserWroteLosesEverythingUpToItsLastAt) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://alice:S3cret@gw:8443/x", "http://gw:8443/x"},
      {"http://alice:S3cret\\PW@127.0.0.1:9", "http://127.0.0.1:9"},
      {"http://alice:PW/S3cret@gw", "http://gw"},
      {"http://alice@corp.example:PW@gw", "http://gw"},
      {"https://u:p@[fe80::1%25eth0]:8443", "https://[fe80::1%25eth0]:8443"},
      {"u:S3 cret@[bad", "[bad"},
      {"//u:p/w@host/x", "//host/x"},
      {"/users/ada@example.org", "/users/ada@example.org"},
      {"https://gw.example", "https://gw.example"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hv::core::url_without_userinfo(c.url), c.shown) << c.url;
}

// A server's own text names the host its structure names: an "@" in its path or query is no
// user name's end.
TEST(UrlUserinfo, AServersUrlIsShownByItsStructure) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://login.example.com/authorize?login_hint=alice@corp.com&next=/x",
       "https://login.example.com/authorize?login_hint=alice@corp.com&next=/x"},
      {"https://evil.example/x@platform.example/api", "https://evil.example/x@platform.example/api"},
      {"https://evil.example#@platform.example", "https://evil.example#@platform.example"},
      {"https://evil.example\\@platform.example/", "https://evil.example\\@platform.example/"},
      {"https://bob:pw@gw.example:8443/a@b", "https://gw.example:8443/a@b"},
      {"https://a@b@gw.example/", "https://gw.example/"},
      {"HTTPS:\\\\u:p@GW.example", "HTTPS:\\\\GW.example"},
      {"foo://u:p@h/x@y", "foo://h/x@y"},
      // Not a URL (a port that is no number): as a URL the user wrote is shown.
      {"https://bob:x/S3cret@elsewhere.example/", "https://elsewhere.example/"},
      {"/relative@path", "/relative@path"},
  };
  for (const auto& c : cases) EXPECT_EQ(hv::core::parsed_url_without_userinfo(c.url), c.shown) << c.url;
}

// What the HTTP library cannot send as written is named with the percent form that it sends.
TEST(UrlUserinfo, WhatCannotBeSentAsWrittenIsNamedWithItsPercentForm) {
  const std::string path_note = " (an \"@\" of a path, query or fragment is written %40)";
  const struct {
    std::string url;
    std::optional<std::string> forms;
  } cases[] = {
      {"http://alice:S3cret@gw", std::nullopt},
      {"http://al%40ice:S3%2Fcret%20x@gw", std::nullopt},
      {"http://alice:S3cret\\PW@gw", std::nullopt},
      {"http://alice:p%C3%A4@gw", std::nullopt},
      {"https://gw.example/x", std::nullopt},
      {"http://@gw", std::nullopt},
      {"http://alice@corp.example:PW@gw", "\"@\" as %40"},
      {"http://alice:PW/S3cret@gw", "\"/\" as %2F" + path_note},
      {"http://alice:P W@gw", "\" \" as %20"},
      {"http://alice:P\tW@gw", "\"\\t\" as %09"},
      {"http://alice:P\nW\r@gw", "\"\\n\" as %0A and \"\\r\" as %0D"},
      {std::string("http://alice:P") + '\x01' + "W@gw", "\"\\u{1}\" as %01"},
      {"http://alice:P\x7FW@gw", "\"\\u{7f}\" as %7F"},
      {"http://alice:PW?x@gw", "\"?\" as %3F" + path_note},
      {"http://alice:PW#x@gw", "\"#\" as %23" + path_note},
      {"http://a@b:c d/e@@gw", "\"@\" as %40, \" \" as %20 and \"/\" as %2F" + path_note},
      // An "@" in a path is one reading of such a text, a password holding "/" the other.
      {"https://gw.example/a@b", "\"/\" as %2F" + path_note},
      {"u:S3 cret@[bad", "\" \" as %20"},
  };
  for (const auto& c : cases) EXPECT_EQ(hv::core::userinfo_percent_forms(c.url), c.forms) << c.url;
}

}  // namespace
