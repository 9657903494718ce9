// A limit on the size of the files this process writes, for tests of a write that finds no
// room: a write past it fails with EFBIG, as one on a full disk fails with ENOSPC.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace hv::test {

// While it lives, no file of this process may grow beyond `bytes`, and a write past that fails
// (SIGXFSZ ignored, so the process is not ended by it). Pipes and terminals are not files:
// standard output and the platform double's connections are left as they are.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action_);
    const struct rlimit limit {bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  struct sigaction old_action_ {};
};

}  // namespace hv::test
