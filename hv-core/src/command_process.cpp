/*
 * Keeps one process-wide flag, false until set, in an atomic so threads can share it without a
 * lock.
 */
#include "hv/core/command_process.hpp"

#include <atomic>

namespace hv::core {

namespace {

std::atomic<bool> ends_with_command{false};

}  // namespace

void set_process_ends_with_command(bool ends) noexcept { ends_with_command = ends; }

bool process_ends_with_command() noexcept { return ends_with_command; }

}  // namespace hv::core
