// Values of an imported configuration that a spec document cannot hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::spec {

// Removes every number inside `options` (members and list elements, at any depth) that a
// spec document cannot hold, as configurations may hold them: a float that is not finite
// (inf, -inf, nan), an unsigned integer past 2^63 - 1, and a number no JSON value holds
// (core::out_of_range_number: an integer past 64 bits, a float past the doubles' range).
// Each one adds the warning "{file}: {place} is inf or nan, which a layer cannot hold; not
// imported", or for the others "{file}: {place} is {number as written}, which a layer cannot
// hold; not imported" ("is a number out of range" in a member named as a credential,
// is_document_credential_key: an SNMP community too, whose digits a warning never shows), the
// place being `place`, then the
// member names joined with "." and
// list positions as "[n]" (an empty `place` names the members alone). A number at the top of
// `options` is not looked at: only what a member or element holds can be dropped.
void drop_unholdable_numbers(core::Json& options, std::string_view file, std::string_view place,
                             std::vector<std::string>& warnings);

}  // namespace hv::spec
