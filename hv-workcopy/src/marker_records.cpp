#include "marker_records.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "hv/cmd/workcopy/import_record.hpp"
#include "hv/cmd/workcopy/lock.hpp"
#include "hv/cmd/workcopy/rebase_record.hpp"
#include "hv/cmd/workcopy/stat_cache.hpp"
#include "hv/cmd/workcopy/store.hpp"
#include "base_digests.hpp"
#include "marker_swap.hpp"
#include "store_io.hpp"

namespace hv::cmd {

namespace fs = std::filesystem;

bool record_outlives_base(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kOfTheBase = {kBaseRecordFile, kPullRecordFile, kStatCacheFile,
                                                                 kBaseDigestsFile};
  static constexpr std::array<std::string_view, 7> kOwn = {kBaseRecordFile,   kPullRecordFile,   kStatCacheFile,
                                                           kBaseDigestsFile,  kImportRecordFile, kLockFile,
                                                           kRebaseRecordFile};
  if (name.empty() || name == "." || name == "..") return false;
  for (std::string_view own : kOfTheBase) {
    if (name == own) return false;
  }
  // What a stopped write of one of the marker's own files left; any other file (a user's own,
  // however it is named) stays.
  if (hv::core::is_write_temporary(name)) {
    const std::string_view target = hv::core::write_temporary_target(name);
    for (std::string_view own : kOwn) {
      if (target == own) return false;
    }
  }
  return true;
}

void carry_records(const WritePermit& permit, const std::string& marker_name, const std::string& staged) {
  const int root = permit.root().fd();
  const fs::path marker = permit.root().shown() / marker_name;
  const int listed = ::openat(root, marker_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dh = listed < 0 ? nullptr : ::fdopendir(listed);
  if (dh == nullptr) {
    const int err = errno;
    if (listed >= 0) ::close(listed);
    if (err == ENOENT) return;
    throw reading_error(marker, hv::IoError(err));
  }
  struct Closer {
    DIR* dh;
    ~Closer() { ::closedir(dh); }
  } closer{dh};
  const int from = ::dirfd(dh);
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dh);
    if (entry == nullptr) {
      if (errno != 0) throw reading_error(marker, hv::IoError(errno));
      return;
    }
    const std::string_view name = entry->d_name;
    struct stat st {};
    if (!record_outlives_base(name) || ::fstatat(from, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    const std::string target = staged + "/" + entry->d_name;
    // A record is only ever replaced whole, never written in place: the new marker may share
    // the file. The lock must: it is the same lock in the new marker.
    if (::linkat(from, entry->d_name, root, target.c_str(), 0) == 0) continue;
    if (name == kLockFile) {
      const hv::core::UniqueFd staged_fd(::openat(root, staged.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!staged_fd.valid()) throw hv::IoError(errno);
      lock_new_marker_too(staged_fd.get(), permit.root().shown() / staged);
      continue;
    }
    write_record(permit, target, hv::core::read_regular_file(marker / entry->d_name, hv::core::kMaxInputFileBytes));
  }
}

}  // namespace hv::cmd
