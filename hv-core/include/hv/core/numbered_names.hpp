// Names made unique by a number, as the importers key what they import: the first of a
// candidate, then {series}2, {series}3, ... that is still free.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace hv::core {

// The names given out so far, with the next number to try for each series. Names are only
// ever added, so every number below a series' next one is known to be taken and each call
// costs what the names it passes over cost once: linear in all the names of an import, where
// counting again from 2 for every repeat grows with the square of the repeats.
class NumberedNames {
 public:
  bool taken(std::string_view name) const { return names_.contains(std::string(name)); }

  // Marks a name as given out (a fixed key, or one a caller chose itself).
  void take(std::string name) { names_.insert(std::move(name)); }

  // `candidate` when it is free, else the first free "{series}{n}" for n = 2, 3, ...; the
  // result is taken.
  std::string take_free(std::string candidate, std::string_view series);

 private:
  std::unordered_set<std::string> names_;
  std::unordered_map<std::string, unsigned long long> next_;  // series to next number to try
};

}  // namespace hv::core
