// `token`: the API tokens of the caller and of service accounts.
#pragma once

#include "hv/cmd/family.hpp"
#include "hv/core/cli.hpp"

namespace hv::cmd::token {

hv::core::cli::Command& define_token(hv::core::cli::Command& cmd);
FamilyHandler bind_token(const hv::core::cli::ParseResult& r);

}  // namespace hv::cmd::token
