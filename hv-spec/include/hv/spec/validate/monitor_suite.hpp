// The rules of the synthetic-test schedules: a Monitor (one Test run on an interval) and a
// Suite (tests run together, with cases, a parameter matrix, a schedule and notifications).
// Each reads the body only and appends its findings to `out` in rule order, with `file` as
// every finding's file; none stops early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "hv/core/diagnostic.hpp"
#include "hv/spec/types/suite_types.hpp"
#include "hv/spec/types/test_types.hpp"

namespace hv::spec {

// The most cases a Suite may list.
inline constexpr std::size_t kMaxSuiteCases = 64;

void validate_monitor(std::string_view file, const Monitor& monitor,
                      std::vector<core::Diagnostic>& out);

void validate_suite(std::string_view file, const Suite& suite, std::vector<core::Diagnostic>& out);

}  // namespace hv::spec
