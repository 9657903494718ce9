// How a server's URL is shown: every text that names the platform's server, an agent listener,
// a proxy or where a redirect points (request errors, login's line and context name, the
// contexts, web links, the HTTP library's messages) shows it through here.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace hv::cmd {

// The part of `url` that shown_url leaves out, its last "@" included ("" when there is none):
// hv::core::url_userinfo. It runs to the text's LAST "@", whatever stands between: a password
// may hold "/", "?", "#", "\" or "@" unencoded. So "http://alice:PW/SECRET@gw:8443" hides
// "alice:PW/SECRET@"; a URL whose path, query or fragment holds an "@" has the text up to it
// hidden as well: more is hidden, never a password shown. (Such a URL is refused before any
// request: check_userinfo.)
std::string_view url_userinfo(std::string_view url);

// A URL the user wrote (a server, a context, a proxy, an agent listener) without its userinfo
// (url_userinfo): "https://alice:pw@gw.example:8443/x" is shown "https://gw.example:8443/x", so
// that a password written into it never reaches a terminal or a log, parsed or not.
// Everything else stays as it is, byte for byte.
std::string shown_url(std::string_view url);

// A URL a server named (a redirect's Location) as its structure reads: the host the URL
// names, never one its path or query mentions after an "@"
// (hv::core::parsed_url_without_userinfo): "https://login.example/a?hint=ada@corp.example"
// stays whole.
std::string shown_location(std::string_view url);

// Refuses, before anything is sent, a URL the user wrote whose userinfo the HTTP library cannot
// send as written (a "/", "?", "#", an "@" before the last, blanks or controls in it): UrlRefused
// "{source} holds a user name or password that the HTTP library cannot send as written: write
// "@" as %40 ..." (hv::core::userinfo_percent_forms); the URL itself is not quoted.
void check_userinfo(std::string_view url, std::string_view source);

// The host `url` names, as shown_url shows it, never taken from its userinfo: the URL's
// serialised host (domain names in lower case) when the shown text parses as a URL with a host;
// otherwise the text after "://" up to the first "/", "?", "#" or "\", without a port (a
// bracketed IPv6 address, a zone id in it, kept whole; letters in lower case); "" when that is
// empty. Login names a new context after it.
std::string shown_host(std::string_view url);

// `text` (an error of the HTTP library, say) with every URL in it shown as shown_url shows it:
// each of `known` (the proxy settings in effect, which may stand without a scheme or hold
// blanks) wherever it stands whole, then each blank-separated word holding "://".
std::string without_userinfo(std::string_view text, std::span<const std::string> known = {});

// A request as a message names it: "{method} {base, shown_url}{path}", the path (which may
// carry a platform's cursor or id) on one line and cut to the characters a message quotes of an
// answer's text (kQuotedChars, "…" after a cut one).
std::string shown_request(std::string_view method, std::string_view base, std::string_view path);

}  // namespace hv::cmd
