/*
 * Expands a suite matrix into every combination of its axis values and drops those an exclude row
 * matches. The combination count is worked out separately by multiplication, so it can be had
 * without building the combinations.
 */
#include "hv/spec/checks/suite_matrix.hpp"

#include <limits>

#include "hv/core/json.hpp"

namespace hv::spec {

std::uint64_t suite_matrix_combination_count(const SuiteMatrix& matrix) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t count = 1;
  for (const auto& [name, values] : matrix) {
    if (values.empty()) continue;
    const std::uint64_t n = values.size();
    // Dividing first detects overflow before it happens; the count then stays at the maximum.
    // Skipping empty axes keeps `n` from being zero here.
    count = count > kMax / n ? kMax : count * n;
  }
  return count;
}

bool matches_exclude_row(const JsonMap& combination, const std::vector<JsonMap>& rows) {
  for (const auto& row : rows) {
    // An empty row has no pair to fail on and would otherwise exclude every combination.
    if (row.empty()) continue;
    bool all = true;
    for (const auto& [key, value] : row) {
      auto it = combination.find(key);
      if (it == combination.end() || !core::json_equal_exact(it->second, value)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

std::vector<JsonMap> expand_suite_matrix(const SuiteMatrix& matrix,
                                         const std::vector<JsonMap>& exclude) {
  if (matrix.empty()) return {};
  // Starts from one empty combination, as zero would leave nothing to extend. Axes `a: [1, 2]` and
  // `b: [3, 4]` give 1-3, 1-4, 2-3, 2-4.
  std::vector<JsonMap> current(1);
  for (const auto& [name, values] : matrix) {
    std::vector<JsonMap> next;
    next.reserve(current.size() * values.size());
    for (const auto& combination : current) {
      for (const auto& value : values) {
        JsonMap copy = combination;
        copy[name] = value;
        next.push_back(std::move(copy));
      }
    }
    current = std::move(next);
    if (current.empty()) return {};
  }
  std::vector<JsonMap> kept;
  for (auto& combination : current) {
    if (!matches_exclude_row(combination, exclude)) kept.push_back(std::move(combination));
  }
  return kept;
}

}  // namespace hv::spec
