// A private file of this process's own that no other process can open by name: bytes too large
// to hold in memory that are written once and read back (a revision archive before it is
// unpacked, the rows or JSON text of a list kept until its last page is read). Not written
// through the file writer (private_file.hpp): it never takes the place of a file, nor is it
// ever seen whole or in part by anyone else, so there is nothing to replace, sweep or lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "hv/core/byte_sink.hpp"
#include "hv/core/unique_fd.hpp"

namespace hv::core {

class ScratchFile final : public ByteSink {
 public:
  // A new, empty file (mode 0600) in the system's temporary folder ($TMPDIR, else /tmp),
  // made without a name where the file system can (else named, and unlinked at once), so
  // that it is gone when it is closed, also when the process is killed. Throws an
  // hv::IoError naming the folder.
  static ScratchFile make();

  // Appends `piece`; a failure is an hv::IoError naming the folder ("{folder}: the folder is
  // full: {system message}" when it has no room left: ENOSPC, EDQUOT, EFBIG).
  void write(std::string_view piece) override;
  // Empties the file.
  void restart() override;
  // The descriptor, for reading the bytes back from `offset`. The file stays open while
  // this object lives.
  int fd() const { return fd_.get(); }

 private:
  ScratchFile(UniqueFd fd, std::filesystem::path folder) : fd_(std::move(fd)), folder_(std::move(folder)) {}
  UniqueFd fd_;
  std::filesystem::path folder_;
};

}  // namespace hv::core
