// Labels given on the command line as KEY=VALUE texts.
#pragma once

#include <string>
#include <vector>

#include "hv/core/json.hpp"

namespace hv::cmd::zone {

// The labels as a JSON object of strings (a later key wins, keys in byte order). A text
// without "=" or with an empty key fails with the usage error "expected KEY=VALUE, got {}",
// as a malformed KEY=VALUE argument does in every command.
hv::core::Json labels_object(const std::vector<std::string>& texts);

}  // namespace hv::cmd::zone
