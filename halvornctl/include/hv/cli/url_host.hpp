// The host of a URL, as the WHATWG URL Standard parses and serializes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::cli {

// The serialized host of `url`: domain names in lower case (international names in their
// ASCII form), IPv4 addresses in dotted decimal, IPv6 addresses in their compressed form
// between brackets; no scheme, user, port or path. Nothing when the text does not parse as
// an absolute URL or the URL has no host.
std::optional<std::string> url_host(std::string_view url);

}  // namespace hv::cli
