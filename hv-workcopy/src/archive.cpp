#include "hv/cmd/workcopy/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "hv/core/error.hpp"
#include "hv/core/sha256.hpp"
#include "hv/core/shared_library.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/load.hpp"
#include "gzip_stream.hpp"
#include "plain_tar.hpp"

namespace hv::cmd {

namespace {

// libarchive (with the compression and XML libraries it links) is opened when an archive is
// first unpacked, not at every start of the program. Measured (bench/start_devices.sh,
// processor time, linked as usual over opened on first use): 1.9-2.5x on --version, --help,
// status and diff.
namespace dl {

hv::core::SharedLibrary& archive_library() {
  static hv::core::SharedLibrary library({"libarchive.so.13"});
  return library;
}

HV_LAZY_FUNCTION(archive_library(), archive_entry_filetype)
HV_LAZY_FUNCTION(archive_library(), archive_entry_hardlink)
HV_LAZY_FUNCTION(archive_library(), archive_entry_pathname)
HV_LAZY_FUNCTION(archive_library(), archive_entry_pathname_utf8)
HV_LAZY_FUNCTION(archive_library(), archive_entry_size)
HV_LAZY_FUNCTION(archive_library(), archive_entry_size_is_set)
HV_LAZY_FUNCTION(archive_library(), archive_errno)
HV_LAZY_FUNCTION(archive_library(), archive_error_string)
HV_LAZY_FUNCTION(archive_library(), archive_read_data)
HV_LAZY_FUNCTION(archive_library(), archive_read_free)
HV_LAZY_FUNCTION(archive_library(), archive_read_new)
HV_LAZY_FUNCTION(archive_library(), archive_read_next_header)
HV_LAZY_FUNCTION(archive_library(), archive_read_open)
HV_LAZY_FUNCTION(archive_library(), archive_read_support_format_tar)

}  // namespace dl

}  // namespace


hv::Error invalid_archive_path_error(std::string_view path) {
  return hv::Error("archive contains an invalid path " + hv::core::quoted(path));
}

namespace {

struct ReaderFree {
  void operator()(struct archive* a) const { dl::archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderFree>;

hv::Error reader_error(struct archive* a) {
  const char* text = dl::archive_error_string(a);
  return hv::Error(text != nullptr && *text != '\0' ? std::string(text)
                                                    : std::string("damaged archive"));
}

// The entry's path as text: UTF-8 as the reader gives it, else the stored bytes with every
// invalid sequence replaced.
std::string entry_path(struct archive* a, struct archive_entry* entry) {
  if (const char* utf8 = dl::archive_entry_pathname_utf8(entry)) return hv::core::to_valid_utf8(utf8);
  if (const char* raw = dl::archive_entry_pathname(entry)) return hv::core::to_valid_utf8(raw);
  throw reader_error(a);
}

// The library reads the tar inside the archive; the gzip layer around it is the program's own
// stream, read by both readers alike: the library's gzip reader stops at the tar's end without
// reading the member's trailer, and checks no CRC-32 at all.
struct InflatedTar {
  GzipStream& stream;
  // What the stream threw, given back once the library has let go.
  std::exception_ptr failure;
};

la_ssize_t read_inflated(struct archive*, void* data, const void** buffer) {
  auto* tar = static_cast<InflatedTar*>(data);
  try {
    const std::string_view bytes = tar->stream.next_bytes();
    *buffer = bytes.data();
    return static_cast<la_ssize_t>(bytes.size());
  } catch (...) {
    tar->failure = std::current_exception();
    return ARCHIVE_FATAL;
  }
}

// The error the library stopped at: the stream's where it was the stream's, else its own.
[[noreturn]] void fail(struct archive* a, const InflatedTar& tar) {
  if (tar.failure) std::rethrow_exception(tar.failure);
  throw reader_error(a);
}

void read_entries(struct archive* a, const InflatedTar& tar, const ArchiveLimits& limits, const TakeEntry& take);

// Reads the tar in `stream` with the library, to the stream's last byte.
void read_with_library(GzipStream& stream, const ArchiveLimits& limits, const TakeEntry& take) {
  InflatedTar tar{stream, nullptr};
  Reader reader(dl::archive_read_new());
  if (!reader) throw hv::Error("out of memory");
  dl::archive_read_support_format_tar(reader.get());
  if (dl::archive_read_open(reader.get(), &tar, nullptr, read_inflated, nullptr) != ARCHIVE_OK) fail(reader.get(), tar);
  read_entries(reader.get(), tar, limits, take);
  stream.read_to_end();
}

// The same for the archive in the file open as `fd`, from its beginning.
void read_file_with_library(int fd, const ArchiveLimits& limits, const TakeEntry& take) {
  if (::lseek(fd, 0, SEEK_SET) != 0) throw hv::IoError(errno);
  GzipStream stream(fd, limits.stream_bytes);
  read_with_library(stream, limits, take);
}

SpecTree read_tree(const std::function<void(const TakeEntry&)>& read) {
  SpecTree tree;
  read([&](std::string&& path, std::string& text) { tree.insert_or_assign(std::move(path), std::move(text)); });
  return tree;
}

}  // namespace

SpecTree unpack_revision_archive(std::string_view bytes) {
  return unpack_revision_archive(bytes, ArchiveLimits{});
}

SpecTree unpack_revision_archive(std::string_view bytes, const ArchiveLimits& limits) {
  return read_tree([&](const TakeEntry& take) {
    GzipStream stream(bytes, limits.stream_bytes);
    read_with_library(stream, limits, take);
  });
}

namespace {

// The tree of the entries taken from an archive, in their order (of one path, the later entry
// stands). Its nodes and paths are made in path order, one after another in memory: every pass
// over the tree after it (digests, the plan of a checkout, the caches) then reads memory in
// order rather than wherever the archive's order left each entry.
SpecTree tree_in_path_order(std::vector<std::pair<std::string, std::string>>& entries) {
  // The paths side by side, so that putting them in order reads little memory.
  std::size_t bytes = 0;
  for (const auto& e : entries) bytes += e.first.size();
  std::string paths;
  paths.reserve(bytes);
  std::vector<std::string_view> path_of(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    path_of[i] = std::string_view(paths.data() + paths.size(), entries[i].first.size());
    paths += entries[i].first;
  }
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto by_path = [&](std::size_t a, std::size_t b) {
    const int c = path_of[a].compare(path_of[b]);
    return c != 0 ? c < 0 : a < b;
  };
  if (!std::is_sorted(order.begin(), order.end(), by_path)) std::sort(order.begin(), order.end(), by_path);
  SpecTree tree;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    if (k + 1 < order.size() && path_of[order[k + 1]] == path_of[i]) continue;  // a later one follows
    tree.emplace_hint(tree.end(), std::string(path_of[i]), std::move(entries[i].second));
  }
  return tree;
}

}  // namespace

SpecTree unpack_revision_archive_file(int fd, const ArchiveLimits& limits) {
  if (plain_tar_reader_on()) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (read_plain_tar(fd, limits, [&](std::string&& path, std::string& text) {
          entries.emplace_back(std::move(path), std::move(text));
        }))
      return tree_in_path_order(entries);
  }
  return read_tree([&](const TakeEntry& take) { read_file_with_library(fd, limits, take); });
}

ArchiveDigests digest_revision_archive_file(int fd, const ArchiveLimits& limits) {
  SpecTree none;
  return digest_revision_archive_file(fd, limits, nullptr, none);
}

ArchiveDigests digest_revision_archive_file(int fd, const ArchiveLimits& limits, const KeepArchiveText& keep,
                                            SpecTree& texts) {
  ArchiveDigests out;
  texts.clear();
  const TakeEntry take = [&](std::string&& path, std::string& text) {
    const hv::core::Sha256Digest digest = hv::core::sha256(std::string_view(text));
    out.files_.push_back({out.paths_.size(), path.size(), text.size(), digest});
    out.paths_ += path;
    if (keep && keep(path, text.size(), digest)) {
      texts.insert_or_assign(std::move(path), std::move(text));
    } else if (keep) {
      texts.erase(path);  // (an earlier entry of the path no longer stands)
    }
  };
  if (!plain_tar_reader_on() || !read_plain_tar(fd, limits, take)) {
    out = ArchiveDigests();
    texts.clear();
    read_file_with_library(fd, limits, take);
  }
  // In path order; of two entries with one path the later stands, as in the unpacked tree (a
  // later entry's path lies further on in `paths_`).
  std::sort(out.files_.begin(), out.files_.end(), [&](const ArchiveDigests::File& a, const ArchiveDigests::File& b) {
    const int order = out.path_of(a).compare(out.path_of(b));
    return order != 0 ? order < 0 : a.path_at < b.path_at;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.files_.size(); ++i) {
    if (i + 1 < out.files_.size() && out.path_of(out.files_[i]) == out.path_of(out.files_[i + 1])) continue;
    out.files_[kept++] = out.files_[i];
  }
  out.files_.resize(kept);
  return out;
}

namespace {

// Whether the library read a header whole: ARCHIVE_OK, or ARCHIVE_WARN when all it says is that
// a name (a path, a link's target, an owner) cannot be converted to the process's locale (the
// program keeps the C locale): the name is kept as stored, and its path taken in UTF-8. Every
// other status is damage, never an entry to pass over: a header whose checksum fails
// (ARCHIVE_RETRY, after which the library would go on at the next block), one read only in part
// (ARCHIVE_WARN: malformed extended attributes, too many special headers), a failure.
bool header_read_whole(struct archive* a, int status) {
  // (The library's number for a name it cannot convert, ARCHIVE_ERRNO_FILE_FORMAT, which its
  // public header leaves undefined.)
#ifdef EFTYPE
  constexpr int kNotConverted = EFTYPE;
#else
  constexpr int kNotConverted = EILSEQ;
#endif
  return status == ARCHIVE_OK || (status == ARCHIVE_WARN && dl::archive_errno(a) == kNotConverted);
}

void read_entries(struct archive* a, const InflatedTar& tar, const ArchiveLimits& limits, const TakeEntry& take) {
  std::size_t total = 0;
  std::size_t entries = 0;
  std::string chunk(64 * 1024, '\0');
  std::string text;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = dl::archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (!header_read_whole(a, status)) fail(a, tar);
    if (++entries > limits.entries) {
      throw hv::Error("archive has more than " + std::to_string(limits.entries) + " entries");
    }
    if (dl::archive_entry_filetype(entry) != AE_IFREG || dl::archive_entry_hardlink(entry) != nullptr) {
      continue;
    }
    std::string path = entry_path(a, entry);
    if (!hv::spec::is_valid_spec_path(path)) {
      throw invalid_archive_path_error(path);
    }
    if (dl::archive_entry_size_is_set(entry) != 0 && dl::archive_entry_size(entry) >= 0 &&
        static_cast<std::uint64_t>(dl::archive_entry_size(entry)) > limits.entry_bytes) {
      throw hv::Error("archive entry " + hv::core::quoted(path) + " is larger than " +
                      std::to_string(limits.entry_bytes) + " bytes");
    }
    text.clear();
    for (;;) {
      const la_ssize_t n = dl::archive_read_data(a, chunk.data(), chunk.size());
      if (n < 0) fail(a, tar);
      if (n == 0) break;
      if (text.size() + static_cast<std::size_t>(n) > limits.entry_bytes) {
        throw hv::Error("archive entry " + hv::core::quoted(path) + " is larger than " +
                        std::to_string(limits.entry_bytes) + " bytes");
      }
      text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    if (!hv::core::is_valid_utf8(text)) {
      throw hv::Error("archive entry " + hv::core::quoted(path) + " is not valid UTF-8");
    }
    total += path.size() + text.size();
    if (total > limits.total_bytes) {
      throw hv::Error("archive is larger than " + std::to_string(limits.total_bytes) +
                      " bytes");
    }
    take(std::move(path), text);
  }
}

}  // namespace

}  // namespace hv::cmd
