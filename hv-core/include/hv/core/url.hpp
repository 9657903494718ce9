// A small absolute-URL parser after the URL standard's rules (no base URLs): the parts the
// recording import, the context names and the agent listener URL need, and the URL's
// serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::core {

struct ParsedUrl {
  std::string scheme;               // lower case, without ":"
  std::optional<std::string> host;  // serialised host; absent when the URL has none (or an empty one)
  std::optional<std::uint16_t> port;  // absent when missing or the scheme's default
  std::string path;                 // serialised path ("/a/b", or the opaque path)
  bool special = false;             // http, https, ws, wss, ftp, file
  std::string username;             // percent-encoded; "" when none
  std::string password;             // percent-encoded; "" when none
  std::optional<std::string> query;     // percent-encoded, without the "?"
  std::optional<std::string> fragment;  // percent-encoded, without the "#"
};

// None when `text` is not an absolute URL.
std::optional<ParsedUrl> parse_url(std::string_view text);

// ASCII serialisation of the URL's origin: "scheme://host[:port]" for http(s), ws(s) and ftp,
// "null" for every other (opaque) origin.
std::string url_origin(const ParsedUrl& url);

// The URL's serialisation: "scheme:", "//" with the credentials, host and port when it has a
// host, the path, then "?query" and "#fragment".
std::string serialize_url(const ParsedUrl& url);

// The serialised host of an absolute URL; none when `text` is not one or has no host.
std::optional<std::string> url_host(std::string_view text);

}  // namespace hv::core
