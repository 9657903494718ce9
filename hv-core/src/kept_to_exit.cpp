/*
 * Holds objects in a list that is never destroyed, so their destructors do not run at exit.
 */
#include "hv/core/kept_to_exit.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "hv/core/env_switch.hpp"

namespace hv::core {

namespace {

std::atomic<bool> ends_with_command{false};

struct Kept {
  std::mutex lock;
  std::vector<detail::KeptObject*> objects;
};

Kept& kept() {
  static Kept* all = new Kept;  // until the process ends, with what it holds
  return *all;
}

}  // namespace

void set_process_ends_with_command(bool ends) noexcept { ends_with_command = ends; }

bool process_ends_with_command() noexcept { return ends_with_command; }

bool keeping_to_exit() noexcept {
  // The environment is read on the first call only; the flag beside it is read on every call.
  static const bool wanted = env_switch_on(std::getenv("HALVORNCTL_KEEP_AT_EXIT"), true);
  return ends_with_command && wanted;
}

bool detail::keep_to_exit(std::unique_ptr<KeptObject>& object) noexcept {
  try {
    Kept& all = kept();
    const std::lock_guard<std::mutex> hold(all.lock);
    // Stored before release: if push_back throws, the caller's pointer still owns the object.
    all.objects.push_back(object.get());
    object.release();
    return true;
  } catch (...) {
    return false;  // destroyed by the caller's pointer
  }
}

}  // namespace hv::core
