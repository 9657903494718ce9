// How a server's URL is shown: every text that names the platform's server, an agent listener,
// a proxy or where a redirect points (request errors, login's line and context name, the
// contexts, web links, the HTTP library's messages) shows it through here.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace hv::cmd {

// The part of `url` that shown_url leaves out, its last "@" included ("" when there is none).
// It begins after the first "://", or at the start of a text without one (unless the text begins
// with "/", a path, which has none), and runs to the text's LAST "@", whatever stands between:
// a password may hold "/", "?", "#", "\" or "@" unencoded, and where a malformed URL's host
// begins is a guess that differs from reader to reader. So "http://alice:PW/SECRET@gw:8443"
// hides "alice:PW/SECRET@"; a URL whose path, query or fragment holds an "@" has the text up to
// it hidden as well: more is hidden, never a password shown.
std::string_view url_userinfo(std::string_view url);

// `url` without its userinfo (url_userinfo): "https://alice:pw@gw.example:8443/x" is shown
// "https://gw.example:8443/x", so that a password written into a server URL never reaches a
// terminal or a log, parsed or not. Everything else stays as it is, byte for byte.
std::string shown_url(std::string_view url);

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

// For a server URL refused for a "?" or "#": " (a "?" or "#" in a password is written %3F or
// %23)" when one stands in its userinfo, where the refusal's URL as shown does not show it;
// otherwise "".
std::string query_mark_hint(std::string_view url);

}  // namespace hv::cmd
