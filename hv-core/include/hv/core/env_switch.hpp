// The one reading of an on/off switch in the environment (HALVORNCTL_LARGE_PAGES,
// HALVORNCTL_NO_BACKGROUND_COMPILE): off for the usual false spellings, on for any other text.
#pragma once

namespace hv::core {

// Whether the switch whose value is `value` is on. Unset (null) or empty: `unset`. Off for
// "0", "false", "off" and "no" in any case; on for every other text ("1", "true", "yes", ...).
bool env_switch_on(const char* value, bool unset) noexcept;

}  // namespace hv::core
