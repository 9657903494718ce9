// Small text rules that the spec validator and the test-option resolution share.
#pragma once

#include <string>
#include <string_view>

namespace hv::spec {

// The host a URL names: after the first "://", up to the first "/", "?" or "#"; without the
// user information up to the last "@"; an address in square brackets without its brackets
// (everything after "[" when no "]" follows), otherwise without the ":" and port. Letters
// are kept as written and nothing is decoded; the result may be empty. A text without
// "://" is returned whole.
std::string extract_url_host(std::string_view url);

// Byte-wise, case-sensitive matching where each "*" of the pattern stands for any run of
// bytes, the empty run included. A pattern without "*" matches only the equal text. The
// parts before the first and after the last "*" must begin and end the text without
// overlapping; the parts between are found in order, each at its leftmost place.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace hv::spec
