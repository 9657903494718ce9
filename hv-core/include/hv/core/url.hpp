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

// ---- User names and passwords in URLs the user wrote (a server, a context, a proxy) ----

// The part of `url` that may be a user name and password, its last "@" included ("" when there
// is none): from after the first "://" (from the start of a text without one, unless it begins
// with "/", a path) to the text's LAST "@", whatever stands between. A password may hold "/",
// "?", "#", "\" or "@" unencoded, and where a malformed URL's host begins is a guess that
// differs from reader to reader, so more is taken, never less: "http://alice:PW/SECRET@gw"
// gives "alice:PW/SECRET@", and a URL whose path holds an "@" has the text up to it taken too.
std::string_view url_userinfo(std::string_view url);

// `url` without url_userinfo, everything else byte for byte: "https://alice:pw@gw:8443/x" is
// "https://gw:8443/x". How a URL the user wrote is shown: no password it holds is ever shown.
std::string url_without_userinfo(std::string_view url);

// How a server's own text naming a URL (a redirect's Location) is shown: by its structure, when
// it parses as a URL with a host, only the user name and password the parser finds cut (the
// authority up to its last "@"), the rest byte for byte, so that the host shown is the one the
// URL names ("https://evil.example/x@platform.example/" stays whole); a text that does not parse
// is shown as url_without_userinfo shows it.
std::string parsed_url_without_userinfo(std::string_view url);

// The percent forms to write when url_userinfo holds what an HTTP library cannot send as
// written (its "@" read as the host's start, a "/", "?" or "#" as the path's, query's or
// fragment's, blanks and controls refused): each such character in order of first appearance,
// as `"/" as %2F`, joined with ", " and a last " and " (`"@" as %40 and " " as %20`); a "/",
// "?" or "#" there may also be a path's, so the advice then adds that an "@" of a path, query or
// fragment is written %40. None when the userinfo can be sent as it stands.
std::optional<std::string> userinfo_percent_forms(std::string_view url);

}  // namespace hv::core
