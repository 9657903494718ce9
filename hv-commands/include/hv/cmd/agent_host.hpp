// What the enrollment commands and the fleet's views share about an agent's host: the escaping
// of text for a launchd property list, and the agent listener URL derived from the server URL.
#pragma once

#include <string>
#include <string_view>

namespace hv::cmd {

// Text escaped for an XML property list: & < > " ' as entities, the rest unchanged. Text that
// XML cannot carry at all (a C0 control character other than tab, line feed and carriage
// return, U+FFFE, U+FFFF, or bytes that are not UTF-8) is refused with hv::Error.
std::string xml_escape(std::string_view text);

// The agent listener URL: a server URL whose port is given as 8443 becomes the same URL at
// port 8444; any other text is the server text itself. Trailing "/" are removed either way.
std::string default_agent_url(std::string_view server);

}  // namespace hv::cmd
