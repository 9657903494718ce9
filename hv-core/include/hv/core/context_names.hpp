// Names of the stored contexts that an earlier release took from a whole server URL, a user name
// and password in it included ("http://alice:S3cret\PW@gw:8443"): shown cut wherever a name is
// shown, and renamed to the cut form when the configuration is next written.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hv::core {

// Whether `name` holds a URL's user name or password: it holds "://" and an "@" after it
// (url.hpp's url_userinfo). A name a user chose ("ops@prod") holds none.
bool context_name_holds_userinfo(std::string_view name);

// `name` as it is shown: without its user name and password when it holds them
// ("http://127.0.0.1:8443"), else unchanged.
std::string shown_context_name(std::string_view name);

// The new name of each of `names` that holds a user name or password (names not in the map
// keep theirs): its shown form, or, when that is taken by a name that stays or by one given
// out before it (the names are taken in byte order), "{shown}-2", "{shown}-3", ... the first
// one free. No two contexts end up under one name, so renaming loses none.
std::map<std::string, std::string> context_renames(const std::vector<std::string>& names);

}  // namespace hv::core
