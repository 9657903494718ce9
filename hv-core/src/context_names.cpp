/*
 * Finds context names that are URLs carrying userinfo and derives names without it for display,
 * numbered where the shortened name is already in use.
 */
#include "hv/core/context_names.hpp"

#include <algorithm>

#include "hv/core/numbered_names.hpp"
#include "hv/core/url.hpp"

namespace hv::core {

bool context_name_holds_userinfo(std::string_view name) {
  return name.find("://") != std::string_view::npos && !url_userinfo(name).empty();
}

std::string shown_context_name(std::string_view name) {
  return context_name_holds_userinfo(name) ? url_without_userinfo(name) : std::string(name);
}

std::map<std::string, std::string> context_renames(const std::vector<std::string>& names) {
  NumberedNames taken;
  std::vector<std::string> renamed;
  for (const std::string& name : names) {
    if (context_name_holds_userinfo(name)) {
      renamed.push_back(name);
    } else {
      // Plain names are all registered before any URL is shortened, so a shortened URL has to work
      // around them wherever they stand in the input.
      taken.take(name);
    }
  }
  // Sorting makes the numbering independent of the order of the input.
  std::sort(renamed.begin(), renamed.end());
  std::map<std::string, std::string> out;
  for (const std::string& name : renamed) {
    std::string shown = url_without_userinfo(name);
    const std::string series = shown + "-";
    out.emplace(name, taken.take_free(std::move(shown), series));
  }
  return out;
}

}  // namespace hv::core
