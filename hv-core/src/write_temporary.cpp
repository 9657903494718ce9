#include "hv/core/write_temporary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "hv/core/beneath.hpp"
#include "hv/core/error.hpp"
#include "hv/core/file_lock.hpp"
#include "hv/core/random_name.hpp"
#include "hv/core/unique_fd.hpp"
#include "leftovers.hpp"

namespace hv::core {

namespace {

// "." + the target's name + "." + 12 hex digits + ".tmp"
constexpr std::size_t kSuffix = 1 + 12 + 4;

}  // namespace

std::string write_temporary_name(std::string_view name) {
  return "." + std::string(name.substr(0, 200)) + "." + random_hex(12) + ".tmp";
}

std::string_view write_temporary_target(std::string_view temporary) {
  return temporary.substr(1, temporary.size() - 1 - kSuffix);
}

bool is_write_temporary(std::string_view name) {
  if (name.size() < 2 + kSuffix || name.front() != '.' || name.substr(name.size() - 4) != ".tmp") return false;
  const std::string_view digits = name.substr(name.size() - kSuffix + 1, 12);
  if (name[name.size() - kSuffix] != '.') return false;
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace detail {

void list_write_temporaries(int dir, std::string_view folder, Leftovers& into) {
  list_folder(dir, [&](const char* name, unsigned char type) {
    if (type != DT_DIR && is_write_temporary(name))
      into.emplace(std::string(folder) + "/" + std::string(write_temporary_target(name)), name);
    return true;
  });
}

void remove_unheld_temporary(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // A writer locks its temporary right after making it: one made this moment and still empty
  // may be in between, and is left until it is 10 seconds old.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (st.st_size == 0 && now.tv_sec - st.st_ctim.tv_sec < 10) return;
  try {
    // Taken while it is removed: a writer that holds it is never cut off.
    if (FileLock::try_lock(std::move(fd), name)) ::unlinkat(dir, name.c_str(), 0);
  } catch (const Error&) {
    // A leftover that cannot be locked is left.
  }
}

void sweep_own_leftovers(int dir, const std::string& name) {
  Leftovers leftovers;
  list_write_temporaries(dir, "", leftovers);
  const auto [from, to] = leftovers.equal_range("/" + name.substr(0, 200));
  for (auto it = from; it != to; ++it) remove_unheld_temporary(dir, it->second);
}

}  // namespace detail

}  // namespace hv::core
