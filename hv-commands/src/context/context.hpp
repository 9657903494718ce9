// `login` and `context`: the stored contexts. The program runs both itself, before any
// context is resolved; the dispatch refuses them.
#pragma once

#include "hv/cmd/cli_context.hpp"
#include "hv/cmd/family.hpp"

namespace hv::cmd {

hv::core::cli::Command& define_login(hv::core::cli::Command& cmd);
FamilyHandler bind_login(const hv::core::cli::ParseResult& r);
hv::core::cli::Command& define_context(hv::core::cli::Command& cmd);
FamilyHandler bind_context(const hv::core::cli::ParseResult& r);

}  // namespace hv::cmd
