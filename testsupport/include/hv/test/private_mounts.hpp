// Mounts for tests of a working copy where the system puts it: in an overlay's lower layer (a
// container image whose earlier layer wrote it: there a folder the lower layer holds cannot be
// renamed, EXDEV, while files can be written, renamed and removed and folders made and
// removed), or on a read-only file system; and a small file system that fills (a temporary
// folder with little room).
//
// Mounted in a private mount namespace of the calling thread (root only), which the programs it
// starts, and the threads it makes, inherit; other threads and processes never see it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace hv::test {

// Puts the calling thread in its private mount namespace now (once per thread; the mounts below
// do it themselves), so that a program it starts, or starts from a thread it makes, sees a mount
// made later: a folder made read-only while the program runs. An empty text, or why it cannot.
std::string enter_private_mounts();

class OverlayMount {
 public:
  // The layers in folders of `dir`: lower/ (fill it before mount()), upper/, work/ and the
  // mount point merged/.
  explicit OverlayMount(const std::filesystem::path& dir);
  ~OverlayMount();
  OverlayMount(const OverlayMount&) = delete;
  OverlayMount& operator=(const OverlayMount&) = delete;

  const std::filesystem::path& lower() const { return lower_; }
  const std::filesystem::path& merged() const { return merged_; }

  // Mounts the overlay at merged/: an empty text, or why it cannot be mounted here (not root,
  // no overlay file system, a temporary folder it cannot stand on), for a skip message.
  std::string mount();

 private:
  std::filesystem::path lower_, upper_, work_, merged_;
  bool mounted_ = false;
};

// The folder `dir` mounted over itself read-only (a bind mount) while the object lives.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

  // An empty text, or why it cannot be mounted here.
  std::string mount();

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

// A file system in memory of `bytes` bytes mounted at `dir` while the object lives: a write
// past its room fails with ENOSPC, as on a full disk.
class TmpfsMount {
 public:
  TmpfsMount(std::filesystem::path dir, std::size_t bytes) : dir_(std::move(dir)), bytes_(bytes) {}
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  // An empty text, or why it cannot be mounted here.
  std::string mount();

 private:
  std::filesystem::path dir_;
  std::size_t bytes_;
  bool mounted_ = false;
};

}  // namespace hv::test
