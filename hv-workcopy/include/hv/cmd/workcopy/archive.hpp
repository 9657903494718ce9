// Revision archives: the platform hands out one revision of the spec repository as a
// gzip-compressed tar file of its spec files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hv/cmd/workcopy/walk.hpp"
#include "hv/core/error.hpp"
#include "hv/core/large_pages.hpp"
#include "hv/core/sha256.hpp"

namespace hv::cmd {

// "archive contains an invalid path {path in quoted form}" (plain).
hv::Error invalid_archive_path_error(std::string_view path);

// Largest content of one archive entry. A spec file is far smaller; the cap only keeps a
// damaged or hostile archive from exhausting memory.
inline constexpr std::size_t kMaxArchiveEntryBytes = 8u << 20;
// Largest total of the paths and contents kept from one archive.
inline constexpr std::size_t kMaxArchiveTotalBytes = 512u << 20;
// Most entries of any kind read from one archive: a spec tree has far fewer, and empty or
// skipped entries would otherwise cost time and memory outside the byte caps.
inline constexpr std::size_t kMaxArchiveEntries = 500'000;
// Most bytes the gzip stream inflates to, all of it read and checked: a tar within the caps
// above comes to about half of it (its headers and padding included); what a hostile download
// inflates to past its tar's end (zeros, say) is read no further.
inline constexpr std::uint64_t kMaxArchiveStreamBytes = std::uint64_t{2} << 30;

// The spec files of a revision archive, without touching the disk. Only regular file entries
// are taken (directories, links and other entries are skipped); each path must satisfy the
// spec path rule as stored ("archive contains an invalid path {}" with the path quoted) and
// each content must be UTF-8. A later entry with the same path replaces the earlier one.
// The archive is checked to its last byte before the tree is returned: every gzip member whole,
// its CRC-32 and length holding, nothing else after the last one, every tar header whole (its
// checksum holding). Bytes that are not a gzip stream, a damaged, cut or overlong stream, a
// damaged tar header, an entry over kMaxArchiveEntryBytes or a tree over kMaxArchiveTotalBytes,
// or more than kMaxArchiveEntries entries fail the whole unpacking with hv::Error.
SpecTree unpack_revision_archive(std::string_view bytes);

// The caps unpack_revision_archive applies.
struct ArchiveLimits {
  std::size_t entry_bytes = kMaxArchiveEntryBytes;
  std::size_t total_bytes = kMaxArchiveTotalBytes;
  std::size_t entries = kMaxArchiveEntries;
  std::uint64_t stream_bytes = kMaxArchiveStreamBytes;
};

// unpack_revision_archive with other caps.
SpecTree unpack_revision_archive(std::string_view bytes, const ArchiveLimits& limits);

// unpack_revision_archive of the archive in the file open as `fd`, read from its beginning as
// it is unpacked (a download kept in a scratch file, never in memory). A failure to read the
// file is an hv::IoError.
SpecTree unpack_revision_archive_file(int fd, const ArchiveLimits& limits = {});

class ArchiveDigests;

// The files of the archive in the file open as `fd` as unpack_revision_archive_file takes them
// (the same rules, caps and errors), each hashed as it is read and let go.
ArchiveDigests digest_revision_archive_file(int fd, const ArchiveLimits& limits = {});

// Whether a file of an archive is one whose text is kept, told its path, size and digest.
using KeepArchiveText =
    std::function<bool(std::string_view path, std::uint64_t size, const hv::core::Sha256Digest& digest)>;
// The same, keeping in `kept` the texts of the files `keep` asks for (of two entries with one
// path the later stands, its text kept only where asked for): a revision read in one pass by a
// command that needs only the texts of what changed. `kept` is replaced.
ArchiveDigests digest_revision_archive_file(int fd, const ArchiveLimits& limits, const KeepArchiveText& keep,
                                            SpecTree& kept);

// The spec files of a revision archive known by their sizes and digests, in path order, each
// path once: what a pull of the revision a working copy already has compares with its
// pristine tree, without holding the texts.
class ArchiveDigests {
 public:
  std::size_t size() const { return files_.size(); }
  std::string_view path(std::size_t i) const { return path_of(files_[i]); }
  std::uint64_t file_size(std::size_t i) const { return files_[i].size; }
  const hv::core::Sha256Digest& digest(std::size_t i) const { return files_[i].digest; }

 private:
  friend ArchiveDigests digest_revision_archive_file(int fd, const ArchiveLimits& limits, const KeepArchiveText& keep,
                                                     SpecTree& kept);
  struct File {
    std::size_t path_at = 0;
    std::size_t path_size = 0;
    std::uint64_t size = 0;
    hv::core::Sha256Digest digest{};
  };
  std::string_view path_of(const File& f) const { return std::string_view(paths_).substr(f.path_at, f.path_size); }

  // (In large pages once large, as the walk's lists: filled once, a fault per page otherwise.)
  std::vector<File, hv::core::LargePageAllocator<File>> files_;
  // The paths, one after another.
  std::basic_string<char, std::char_traits<char>, hv::core::LargePageAllocator<char>> paths_;
};

}  // namespace hv::cmd
