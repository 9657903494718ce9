// A small absolute-URL parser after the URL standard's rules, for the parts the recording
// import and the context names need: host, origin and path. No base URLs, no query or fragment handling beyond
// cutting them off.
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
};

// None when `text` is not an absolute URL.
std::optional<ParsedUrl> parse_url(std::string_view text);

// ASCII serialisation of the URL's origin: "scheme://host[:port]" for http(s), ws(s) and ftp,
// "null" for every other (opaque) origin.
std::string url_origin(const ParsedUrl& url);

// The serialised host of an absolute URL; none when `text` is not one or has no host.
std::optional<std::string> url_host(std::string_view text);

}  // namespace hv::core
