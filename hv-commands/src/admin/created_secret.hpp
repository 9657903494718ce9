// The secret a create's answer hands out (an API token, an enrollment token) reaches the user
// or is kept: never printed nowhere.
#pragma once

#include <functional>
#include <string_view>

#include "hv/cmd/api/client.hpp"

namespace hv::cmd::admin {

// Runs `print`, which writes the answer of a create (its secret on standard output). When the
// answer was refused after it arrived whole (`created.refused`, its trailers), or `print` fails
// (standard output's reader has gone), the answer is kept aside as it came (keep_aside of kept_secrets.hpp, under
// `who` and "{what}-answer.json") and the command fails saying where: "{failure}; the {what}
// the platform handed out is kept in {file}, readable by you alone". When it cannot be kept
// either: "{failure}; the platform handed out a {what}, and it could not be kept aside either
// ({why}): {if_created}".
void hand_out_secret(const CreatedSecret& created, std::string_view who, std::string_view what,
                     std::string_view if_created, const std::function<void()>& print);

}  // namespace hv::cmd::admin
