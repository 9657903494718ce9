// The bearer token of an existing Alloy configuration's remote-configuration block, which the
// agent enrollment reuses as the credential of that agent's configuration request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::alloy {

// What a remotecfg block holds: its bearer token, and the url it sends that token to (none
// when the block's url is not a plain string). The token was given for that url only: the
// caller sends it nowhere else.
struct RemotecfgToken {
  std::string token;
  std::optional<std::string> url;
};

// The first top-level block named exactly remotecfg (label ignored) whose own body has a
// first bearer_token attribute holding a string; its decoded value (an empty string is a
// token) and the block's url. Nothing when the text does not parse or no block qualifies;
// never fails.
std::optional<RemotecfgToken> remotecfg_bearer_token(std::string_view text);

}  // namespace hv::alloy
