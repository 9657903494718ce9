// How a server's URL is shown: every text that names the platform's server or an agent
// listener (request errors, login's line, the contexts, web links) shows it through here.
#pragma once

#include <string>
#include <string_view>

namespace hv::cmd {

// `url` without its userinfo: "https://alice:pw@gw.example:8443/x" is shown
// "https://gw.example:8443/x", so that a gateway's password written into a server URL never
// reaches a terminal or a log. Everything else stays as it is, byte for byte. The userinfo is
// everything of the authority (after the first "://", or from the start without one, up to the
// first "/", "?" or "#") through its last "@", so that no reading of a malformed URL finds a
// password in what is left.
std::string shown_url(std::string_view url);

}  // namespace hv::cmd
