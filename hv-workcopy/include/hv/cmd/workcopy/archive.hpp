// Revision archives: the platform hands out one revision of the spec repository as a
// gzip-compressed tar file of its spec files.
#pragma once

#include <cstddef>
#include <string_view>

#include "hv/cmd/workcopy/store.hpp"
#include "hv/core/error.hpp"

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

// The spec files of a revision archive, without touching the disk. Only regular file entries
// are taken (directories, links and other entries are skipped); each path must satisfy the
// spec path rule as stored ("archive contains an invalid path {}" with the path quoted) and
// each content must be UTF-8. A later entry with the same path replaces the earlier one.
// Bytes that are not a gzip stream, a damaged stream, an entry over kMaxArchiveEntryBytes or
// a tree over kMaxArchiveTotalBytes, or more than kMaxArchiveEntries entries fail the whole
// unpacking with hv::Error.
SpecTree unpack_revision_archive(std::string_view bytes);

// The caps unpack_revision_archive applies.
struct ArchiveLimits {
  std::size_t entry_bytes = kMaxArchiveEntryBytes;
  std::size_t total_bytes = kMaxArchiveTotalBytes;
  std::size_t entries = kMaxArchiveEntries;
};

// unpack_revision_archive with other caps.
SpecTree unpack_revision_archive(std::string_view bytes, const ArchiveLimits& limits);

// unpack_revision_archive of the archive in the file open as `fd`, read from its beginning as
// it is unpacked (a download kept in a scratch file, never in memory). A failure to read the
// file is an hv::IoError.
SpecTree unpack_revision_archive_file(int fd, const ArchiveLimits& limits = {});

}  // namespace hv::cmd
