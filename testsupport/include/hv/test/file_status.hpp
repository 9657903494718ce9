// The permission bits, owner and group of a file as a test looks at them, and the umask set for
// one scope.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

namespace hv::test {

struct FileStatus {
  unsigned mode = 0;  // the permission bits (07777)
  uid_t uid = 0;
  gid_t gid = 0;
};

// The status of `p` itself (a link not followed); all zero when there is none.
inline FileStatus status_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

// Sets the umask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

}  // namespace hv::test
