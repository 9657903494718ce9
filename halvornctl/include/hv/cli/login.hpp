// The `login` command: checks an API token against a server and stores it as the current
// context.
#pragma once

#include <string>
#include <string_view>

#include "hv/cli/config.hpp"
#include "hv/cmd/cli_context.hpp"

namespace hv::cli {

struct ProcessStreams;

// Every API token of the platform begins with this text.
inline constexpr std::string_view kApiTokenPrefix = "hvt_";

// The name login gives a new context: the host of the server URL, as shown without its
// userinfo (shown_url), as URL parsing serializes it; a text that does not parse is named as it
// is when it holds no userinfo, and otherwise after what stands where its host does
// (shown_host), so that no password becomes a context's name.
std::string default_context_name(std::string_view server);

// The login flow: reads the token from standard input, checks it with GET /api/v1/me,
// stores the context in the configuration file and prints one line. Throws hv::Error;
// nothing is written to the configuration unless the server accepted the token.
void login(const hv::cmd::LoginArgs& args, ProcessStreams& streams, const EnvDefaults& env);

}  // namespace hv::cli
