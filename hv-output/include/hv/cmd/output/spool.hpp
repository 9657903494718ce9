// Records kept in order to be read back once everything is gathered (the rows of a table, the
// JSON text of a list's items): in memory while they are few, in a private temporary file
// once they pass a bound, so that what a command gathers costs it no more memory however much
// there is. The file is a scratch file (scratch_file.hpp: in $TMPDIR, else /tmp, mode 0600,
// without a name), so nothing of it stays behind whatever ends the process; the room left in
// that folder is the only bound on what a spool keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hv/core/scratch_file.hpp"

namespace hv::cmd {

// The bytes of records a spool holds in memory before it moves them to its file.
inline constexpr std::size_t kSpoolMemoryBytes = std::size_t{4} << 20;

class Spool {
 public:
  explicit Spool(std::size_t memory_bytes = kSpoolMemoryBytes) : memory_bytes_(memory_bytes) {}

  // Keeps `record` after those kept before. Throws hv::IoError "cannot keep a list in a
  // temporary file in {folder}: {system message}" when the file cannot be made or written, and
  // "... in {folder}: the folder is full: {system message}" when the folder has no room left
  // for it (ENOSPC, EDQUOT, EFBIG).
  void add(std::string_view record);
  // Keeps the record that is `parts` one after the other, as add() of their joined text does.
  void add(std::span<const std::string_view> parts);

  bool empty() const { return count_ == 0; }
  // The records kept so far.
  std::size_t count() const { return count_; }
  // True once records went to the file.
  bool on_disk() const { return file_.has_value(); }
  // The bytes it holds in memory.
  std::size_t memory_held() const { return memory_.capacity(); }

  // Hands each record back, in order; the spool keeps them. Throws hv::IoError when the file
  // cannot be read.
  void each(const std::function<void(std::string_view)>& record) const;

 private:
  // Writes `bytes` to the end of the file, made when there is none.
  void spill(std::string_view bytes);
  void each_in_file(const std::function<void(std::string_view)>& record) const;

  std::size_t memory_bytes_;
  // The records not yet in the file, each as its length (a base-128 varint) and its bytes; the
  // file holds the earlier ones in the same form.
  std::string memory_;
  std::optional<hv::core::ScratchFile> file_;
  std::uint64_t filed_ = 0;
  std::size_t count_ = 0;
};

}  // namespace hv::cmd
