/*
 * Checks two text helpers against tables of input and expected result: one takes the host out of a
 * URL, the other matches a text against a pattern with stars.
 */
#include "hv/spec/validation_helpers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using hv::spec::extract_url_host;
using hv::spec::wildcard_match;

// The host keeps its case and loses user info up to the last "@", the port and any brackets. Text
// without "://" comes back whole, path included, so bare hosts and patterns pass through
// unchanged.
TEST(ExtractUrlHost, HostPartOfUrls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://Example.COM/path", "Example.COM"},
      {"https://user:pw@host.example:8443/a?b#c", "host.example"},
      {"https://a@b@c.example/", "c.example"},
      {"http://[2001:db8::1]:8080/", "2001:db8::1"},
      {"http://[2001:db8::1", "2001:db8::1"},
      {"https://host?x=1", "host"},
      {"https://host#top", "host"},
      {"https://", ""},
      {"https://:443/", ""},
      {"example.com/path", "example.com/path"},
      {"*.example.com", "*.example.com"},
      {"a://b://c", "b"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(extract_url_host(url), host) << url;
}

// The pattern must cover the whole text, and case counts. In "a*b*b" against "ab", the outer parts
// use up both characters and leave none for the middle "b"; "abb" has one to spare.
TEST(WildcardMatch, StarsStandForAnyRun) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"*", "", true},
      {"*", "anything", true},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abc", "ABC", false},
      {"", "", true},
      {"a*", "abc", true},
      {"a*", "ba", false},
      {"ab*ba", "aba", false},  // the first and last parts may not overlap
      {"ab*ba", "abba", true},
      {"*.js", "a.js", true},
      {"*.js", ".js", true},
      {"*.js", "a.ts", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "acb", false},
      {"a*b*b", "ab", false},
      {"a*b*b", "abb", true},
      {"**", "x", true},
      {"a**b", "ab", true},
  };
  for (const auto& [pattern, text, match] : cases) {
    EXPECT_EQ(wildcard_match(pattern, text), match) << pattern << " " << text;
  }
}

}  // namespace
