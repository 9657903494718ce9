#include "plain_tar.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "hv/core/env_switch.hpp"
#include "hv/core/error.hpp"
#include "hv/core/text.hpp"
#include "hv/spec/load.hpp"
#include "gzip_stream.hpp"

namespace hv::cmd {

namespace {

constexpr std::size_t kBlock = 512;

// The octal number of a header field as the library reads it, when the field is written
// plainly: spaces, octal digits, then only spaces and NULs. None otherwise (base-256, a sign,
// other bytes), and for numbers past 2^62.
std::optional<std::uint64_t> octal_field(const char* field, std::size_t size) {
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
    if (value >> 59 != 0) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
  }
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// Whether a number field is written plainly: spaces, octal digits, then only spaces and NULs
// (an empty field too). The library refuses an archive whose first header has a number field
// of any other form but base-256, and reads the others' as it finds them; such a header is
// left to it.
bool plain_number_field(const char* field, std::size_t size) {
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  while (i < size && field[i] >= '0' && field[i] <= '7') ++i;
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return false;
  }
  return true;
}

// The sum of the bytes of a header with its checksum field counted as spaces: the whole block
// eight bytes at a time, in four 16-bit lanes (64 words of at most 2 * 255 a lane cannot
// overflow one), less the field's own bytes.
std::uint32_t unsigned_sum(const char* h) {
  constexpr std::uint64_t kEvenBytes = 0x00ff00ff00ff00ffull;
  std::uint64_t lanes = 0;
  for (std::size_t i = 0; i < kBlock; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, h + i, 8);
    lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
  }
  std::uint32_t sum = 8 * ' ';
  for (int lane = 0; lane < 4; ++lane) sum += static_cast<std::uint32_t>((lanes >> (16 * lane)) & 0xffff);
  for (std::size_t i = 148; i < 156; ++i) sum -= static_cast<unsigned char>(h[i]);
  return sum;
}

// Whether the header's checksum field holds the sum of its bytes (the field itself counted as
// spaces), unsigned or signed, as either is accepted by the library. (The signed sum is made
// only where the unsigned one does not hold.)
bool checksum_holds(const char* h) {
  const std::optional<std::uint64_t> stored = octal_field(h + 148, 8);
  if (!stored) return false;
  if (*stored == unsigned_sum(h)) return true;
  std::int64_t signed_sum = 8 * ' ';
  for (std::size_t i = 0; i < kBlock; ++i) {
    if (i < 148 || i >= 156) signed_sum += static_cast<signed char>(h[i]);
  }
  return static_cast<std::int64_t>(*stored) == signed_sum;
}

// The text of a NUL-padded header field.
std::string_view field_text(const char* field, std::size_t size) {
  const void* nul = std::memchr(field, '\0', size);
  return std::string_view(field, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size);
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool all_zero(const char* bytes, std::size_t size = kBlock) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != '\0') return false;
  }
  return true;
}

enum class Kind { File, Folder };

// A header the reader takes alone: its kind, path and size.
struct Header {
  Kind kind = Kind::File;
  std::string path;
  std::uint64_t size = 0;
};

// The header in `h` when it is a plain one (see plain_tar.hpp), none otherwise.
std::optional<Header> plain_header(const char* h) {
  const std::string_view magic(h + 257, 8);
  const bool posix = magic == std::string_view("ustar\0" "00", 8);
  const bool gnu = magic == std::string_view("ustar  \0", 8);
  if ((!posix && !gnu) || !checksum_holds(h)) return std::nullopt;
  // mode, owner, group, time, device numbers (the size is read below)
  for (const auto& [at, size] : {std::pair{100, 8}, {108, 8}, {116, 8}, {136, 12}, {329, 8}, {337, 8}}) {
    if (!plain_number_field(h + at, static_cast<std::size_t>(size))) return std::nullopt;
  }
  // The GNU form's sparse map, its mark of more map blocks and the real size: the library reads
  // a map there on any entry, and a header that has one is left to it.
  if (gnu && !all_zero(h + 386, kBlock - 386)) return std::nullopt;
  Header out;
  const char type = h[156];
  if (type == '5') {
    out.kind = Kind::Folder;
  } else if (type != '0' && type != '\0') {
    return std::nullopt;
  }
  // (A link target on a file entry, a file named as a folder: the library's own reading.)
  if (h[157] != '\0') return std::nullopt;
  const std::optional<std::uint64_t> size = octal_field(h + 124, 12);
  if (!size || (out.kind == Kind::Folder && *size != 0)) return std::nullopt;
  out.size = *size;
  const std::string_view name = field_text(h, 100);
  // The POSIX form's prefix, joined as the library joins it; the GNU form has none.
  const std::string_view prefix = posix ? field_text(h + 345, 155) : std::string_view();
  if (!prefix.empty()) {
    out.path.reserve(prefix.size() + 1 + name.size());
    out.path.append(prefix);
    if (prefix.back() != '/') out.path += '/';
  }
  out.path.append(name);
  if (out.path.empty() || !is_ascii(out.path)) return std::nullopt;
  if (out.kind == Kind::File && out.path.back() == '/') return std::nullopt;
  return out;
}

}  // namespace

bool plain_tar_reader_on() {
  static const bool on = hv::core::env_switch_on(std::getenv("HALVORNCTL_PLAIN_TAR"), true);
  return on;
}

bool read_plain_tar(int fd, const ArchiveLimits& limits, const TakeEntry& take) {
  if (::lseek(fd, 0, SEEK_SET) != 0) throw hv::IoError(errno);
  GzipStream in(fd, limits.stream_bytes);
  std::array<char, kBlock> h{};
  std::size_t entries = 0;
  std::size_t total = 0;
  std::string text;
  for (;;) {
    if (!in.read(h.data(), kBlock)) return false;
    // The end: a block of zeros (what follows it, the rest of the stream, must still be whole).
    if (all_zero(h.data())) {
      in.read_to_end();
      return true;
    }
    if (++entries > limits.entries) return false;
    std::optional<Header> header = plain_header(h.data());
    if (!header) return false;
    const std::uint64_t padded = (header->size + kBlock - 1) / kBlock * kBlock;
    if (header->kind == Kind::Folder) continue;
    if (!hv::spec::is_valid_spec_path(header->path) || header->size > limits.entry_bytes) return false;
    if (!in.read_text(text, static_cast<std::size_t>(header->size)) || !in.read(nullptr, padded - header->size))
      return false;
    if (!hv::core::is_valid_utf8(text)) return false;
    total += header->path.size() + text.size();
    if (total > limits.total_bytes) return false;
    take(std::move(header->path), text);
  }
}

}  // namespace hv::cmd
