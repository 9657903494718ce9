/*
 * Decides whether a switch value means on: null or empty gives `unset`, and the off words ignore
 * case.
 */
#include "hv/core/env_switch.hpp"

#include <strings.h>

#include <initializer_list>

namespace hv::core {

bool env_switch_on(const char* value, bool unset) noexcept {
  if (value == nullptr || *value == '\0') return unset;
  for (const char* off : {"0", "false", "off", "no"}) {
    if (::strcasecmp(value, off) == 0) return false;
  }
  return true;
}

}  // namespace hv::core
