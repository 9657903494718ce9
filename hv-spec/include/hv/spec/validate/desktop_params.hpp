// Three small rule sets of the spec validator: the desktop section of a Test, the parameter
// values and environment name of a Monitor or a Suite, and the telemetry interval of the
// agent settings. Each appends its findings to `out` in rule order, with `file` as every
// finding's file; none stops early.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/spec/engine.hpp"
#include "hv/spec/types/settings_types.hpp"
#include "hv/spec/types/test_types.hpp"

namespace hv::spec {

// The desktop section of `test`: the app to start, its arguments and the hosts it may reach.
void check_desktop_test(std::string_view file, const Test& test, const TestDesktop& desktop,
                        std::vector<core::Diagnostic>& out);

// The environment name and the parameter values of a Monitor or a Suite. `kind_word` is
// "monitor" or "suite" and begins every code ("monitor.params", "suite.environment").
void check_param_values(std::string_view kind_word, std::string_view file,
                        const std::optional<std::string>& environment, const JsonMap& params,
                        std::vector<core::Diagnostic>& out);

}  // namespace hv::spec
