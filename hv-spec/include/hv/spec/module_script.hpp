// Whether a test needs the working copy's test modules: the test trial sends the module
// files only for a test that loads modules.
#pragma once

#include "hv/spec/types/test_types.hpp"

namespace hv::spec {

// True when the test lists imports, or its script holds an import statement, or the script
// does not scan (then the modules are sent rather than left out). import(...) and
// import.meta are no import statements.
bool is_module_script(const Test& test);

}  // namespace hv::spec
