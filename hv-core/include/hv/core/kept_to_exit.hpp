// Large structures a command is done with, given back by the end of the process. The
// program's own main says that its process ends once the command has; a structure handed
// over then is kept as it is until the exit rather than taken apart piece by piece (tens of
// thousands of strings freed one by one). Anywhere else (a command run inside a test's
// process) it is destroyed at once, as usual.
//
// Measured (an update pull of 50,000 files that changes one): the texts of the revision
// freed at its end took 12-25 ms of its wall and processor time; HALVORNCTL_KEEP_AT_EXIT=0
// (the usual false spellings) turns it off.
#pragma once

#include <memory>
#include <utility>

namespace hv::core {

// Whether this process ends once its command has (set once, by the program's main, before
// the command runs; off otherwise).
void set_process_ends_with_command(bool ends) noexcept;
bool process_ends_with_command() noexcept;
// Whether a structure handed over is kept to the exit: the process ends with its command and
// HALVORNCTL_KEEP_AT_EXIT is not off (read once).
bool keeping_to_exit() noexcept;

namespace detail {

struct KeptObject {
  virtual ~KeptObject() = default;
};
template <class T>
struct KeptAs final : KeptObject {
  explicit KeptAs(T&& value) : value(std::move(value)) {}
  T value;
};
// Keeps `object` until the process ends (false when it could not be kept).
bool keep_to_exit(std::unique_ptr<KeptObject>& object) noexcept;

}  // namespace detail

// Takes `object` away (moved from, it is left empty) to be given back by the end of the
// process when that comes once the command has; otherwise destroys it now.
template <class T>
void release_at_exit(T&& object) {
  if (!keeping_to_exit()) {
    T gone = std::move(object);
    return;
  }
  std::unique_ptr<detail::KeptObject> kept = std::make_unique<detail::KeptAs<T>>(std::move(object));
  detail::keep_to_exit(kept);
}

}  // namespace hv::core
