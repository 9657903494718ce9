// The temporary test folder and the writing and reading of whole files in it.
#pragma once

#include "hv/test/temp_dir.hpp"

namespace hv::cmd::testing {

using hv::test::get;
using hv::test::put;
using hv::test::TempDir;

}  // namespace hv::cmd::testing
