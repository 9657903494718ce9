// How the rule of credentials.hpp compares option names, paths and texts (shared by the rule,
// the agents' declared options and the readers of values).
#pragma once

#include <string>
#include <string_view>

namespace hv::spec {

// A name lower-cased, without "_", "-", "." and spaces.
std::string folded_name(std::string_view name);

// Whether `pattern` is the end of the dotted `path`, starting at a "." or at the start.
bool path_ends_with(std::string_view path, std::string_view pattern);

// Whether `text` begins with `head` (written in small letters), ASCII letters compared without
// their case.
bool starts_with_folded(std::string_view text, std::string_view head);

// A password's name, whose value never names a file: after folding (folded_name) it ends in
// password, passwd, pwd, passphrase or pass, or their plural ("ssl_keystore_password",
// "priv_pass", "--pass", "passwords").
bool is_password_name(std::string_view name);

// A text without the white space at its ends.
std::string_view trimmed(std::string_view text);

}  // namespace hv::spec
