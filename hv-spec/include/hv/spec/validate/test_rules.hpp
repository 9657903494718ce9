// The kind rules of Test and TestModule documents: the timeout, the script size, imports,
// the browser or desktop section, secrets, parameters, attached files and environments.
// Findings are appended to `out` in rule order, with `file` as every finding's file; no rule
// stops the others.
#pragma once

#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/spec/types/test_types.hpp"

namespace hv::spec {

void validate_test(std::string_view file, const Test& test, std::vector<core::Diagnostic>& out);
void validate_test_module(std::string_view file, const TestModule& module,
                          std::vector<core::Diagnostic>& out);

}  // namespace hv::spec
