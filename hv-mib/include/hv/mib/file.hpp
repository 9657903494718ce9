// MIB files on disk: one read whole into a text for the reader, and the descriptions of a read
// read back from the files one at a time, so that a listing of every description never holds
// them all.
#pragma once

#include <cstddef>
#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "hv/core/unique_fd.hpp"
#include "hv/mib/types.hpp"

namespace hv::mib {

// The largest MIB file that read_mib_file reads.
inline constexpr std::size_t kMaxMibFileBytes = std::size_t{16} << 20;

// What read_mib_file tells of the file it read.
struct MibFileRead {
  bool text_is_bytes = true;  // false when invalid UTF-8 was replaced
};

// The text of one MIB file into `text` (replacing what it held, reusing its memory), invalid
// UTF-8 replaced by U+FFFD. Throws hv::Error "{name}: {system message}", "{name}: not a regular
// file" (a FIFO is refused without waiting for a writer), or "{name}: larger than {max_bytes}
// bytes, the limit for a MIB file" without reading further. `name` is the file as the user
// named it (a path relative to the working directory stays relative), the path when empty.
MibFileRead read_mib_file(const std::filesystem::path& path, std::string& text,
                          std::size_t max_bytes = kMaxMibFileBytes, std::string_view name = {});
// The same, as a new text.
std::string read_mib_file(const std::filesystem::path& path, std::size_t max_bytes = kMaxMibFileBytes);

// Reads the descriptions of a MibSet read with places (MibReader::Descriptions::Place) back
// from their files, in any order: a few files are kept open, each with the part of it read last.
// Each description read back is checked against the digest of its place, so that a file
// rewritten since it was read (even while it is open) never gives another text; a change of
// the file's state alone (its times, mode or links) is no change.
class MibDescriptionFiles {
 public:
  // The file of the next position (0 for the first file given to the reader, and so on), and
  // what messages call it (as for read_mib_file: the path when empty).
  void add(std::filesystem::path path, std::string name = {});

  // The description at `place`, white space folded as the reader folds it. The view lives
  // until the next call. Throws hv::Error "{name}: changed since it was read; run the command
  // again" when the bytes there are not those first read, or "{name}: {system message}", or
  // "{name}: not a regular file".
  std::string_view description(const MibTextPlace& place);
  // Whether the description at `place` is still there: throws as `description` does.
  void check(const MibTextPlace& place);

 private:
  struct Open {
    std::uint32_t file = 0;
    hv::core::UniqueFd fd;
    std::uint64_t window_offset = 0;
    std::string window;  // the bytes read last, from window_offset
  };
  Open& open(std::uint32_t file);
  // The bytes [offset, offset + length) of the open file, read with what follows them.
  std::string_view bytes(Open& open, std::uint64_t offset, std::uint64_t length);
  // The bytes at `place`, checked against its digest.
  std::string_view checked_bytes(const MibTextPlace& place);
  [[noreturn]] void changed(std::uint32_t file) const;

  std::vector<std::filesystem::path> paths_;
  std::vector<std::string> names_;  // what messages call each file
  std::list<Open> open_;  // the most recently used first
  std::string folded_;
};

}  // namespace hv::mib
