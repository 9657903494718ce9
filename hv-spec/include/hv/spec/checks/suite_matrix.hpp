// The combinations of a Suite's matrix that remain after its matrixExclude rows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hv/spec/engine.hpp"

namespace hv::spec {

using SuiteMatrix = std::map<std::string, std::vector<Json>>;

// The most combinations a Suite's matrix may produce.
inline constexpr std::uint64_t kMaxSuiteMatrixCombinations = 32;

// The product of the lengths of the matrix's non-empty value lists (1 for a matrix whose
// lists are all empty), saturating at the largest unsigned 64-bit value. The validator
// compares it with kMaxSuiteMatrixCombinations before anything is expanded.
std::uint64_t suite_matrix_combination_count(const SuiteMatrix& matrix);

// True when some row is non-empty and each of its entries names a parameter of
// `combination` with an equal value (1 and 1.0 differ).
bool matches_exclude_row(const JsonMap& combination, const std::vector<JsonMap>& rows);

// Every combination (one value per matrix name; the first name in byte order varies
// slowest) that no row excludes. An empty matrix, or one with an empty value list, has
// none. Expands the full product: call it only on a matrix whose count is within the limit.
std::vector<JsonMap> expand_suite_matrix(const SuiteMatrix& matrix,
                                         const std::vector<JsonMap>& exclude);

}  // namespace hv::spec
