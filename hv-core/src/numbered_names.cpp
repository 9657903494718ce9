/*
 * Hands out unused names: the candidate if free, otherwise the series text plus a number.
 */
#include "hv/core/numbered_names.hpp"

#include <utility>

namespace hv::core {

std::string NumberedNames::take_free(std::string candidate, std::string_view series) {
  if (!names_.contains(candidate)) {
    names_.insert(candidate);
    return candidate;
  }
  const std::string prefix(series);
  // Numbering starts at 2 and resumes per series, without retrying earlier numbers.
  unsigned long long& next = next_.try_emplace(prefix, 2).first->second;
  std::string name = prefix + std::to_string(next);
  while (names_.contains(name)) name = prefix + std::to_string(++next);
  ++next;
  names_.insert(name);
  return name;
}

}  // namespace hv::core
