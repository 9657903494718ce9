// Whether this process ends once its command has: set by the program's own main before the
// command runs, off otherwise (a command run inside a test's process). What the process holds
// is given back by its end, so a command may then keep what it would otherwise trim (a pull's
// heap, see large_pages.hpp).
#pragma once

namespace hv::core {

void set_process_ends_with_command(bool ends) noexcept;
bool process_ends_with_command() noexcept;

}  // namespace hv::core
