// `test`: tests, their runs, trial runs, exploration and the Chrome Recorder import.
#pragma once

#include "hv/cmd/cli_def.hpp"

namespace hv::cmd::test {

hv::core::cli::Command& define_test(hv::core::cli::Command& test);
FamilyHandler bind_test(const hv::core::cli::ParseResult& test_match);

}  // namespace hv::cmd::test
