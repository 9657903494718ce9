// The revision archive reader (gzip and tar), with small caps so that bombs end quickly. Every
// reading (the bytes by the library, a download by the plain reader or the library after it, a
// download's digests) gives the same files or the same error, and none takes an archive whose
// gzip layer zlib's own gzip reader does not find whole to its last byte (each member's header,
// data, CRC-32 and length, nothing but members or zeros after the last); an input taken as the
// tar inside a stream is also read with that stream's trailer damaged (every reading refuses
// it) or an empty member appended (nothing changes).
#include <zlib.h>

#include <cstdio>
#include <span>
#include <string>

#include "driver.hpp"
#include "hv/cmd/workcopy/archive.hpp"
#include "hv/core/error.hpp"
#include "hv/core/scratch_file.hpp"
#include "hv/core/sha256.hpp"

namespace {

// The files as "path size digest" lines: of an unpacked tree, and of the digests a pull of the
// revision already there takes without holding the texts.
std::string listed(const hv::cmd::SpecTree& tree) {
  std::string out;
  for (const auto& [path, text] : tree) {
    const hv::core::Sha256Digest d = hv::core::sha256(std::string_view(text));
    out += path + " " + std::to_string(text.size()) + " " + std::string(reinterpret_cast<const char*>(d.data()), d.size()) + "\n";
  }
  return out;
}

std::string listed(const hv::cmd::ArchiveDigests& digests) {
  std::string out;
  for (std::size_t i = 0; i < digests.size(); ++i) {
    const hv::core::Sha256Digest& d = digests.digest(i);
    out += std::string(digests.path(i)) + " " + std::to_string(digests.file_size(i)) + " " +
           std::string(reinterpret_cast<const char*>(d.data()), d.size()) + "\n";
  }
  return out;
}

// `raw` in one gzip member.
std::string gzip(std::string_view raw) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `tar` with the checksum of every block marked as a ustar header made right, so that a
// changed field of a header reaches the readers rather than its checksum refusing it.
std::string with_checksums(std::string_view tar) {
  std::string out(tar);
  for (std::size_t at = 0; at + 512 <= out.size(); at += 512) {
    char* h = out.data() + at;
    if (std::string_view(h + 257, 5) != "ustar") continue;
    unsigned sum = 8 * ' ';
    for (std::size_t i = 0; i < 512; ++i) {
      if (i < 148 || i >= 156) sum += static_cast<unsigned char>(h[i]);
    }
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
  }
  return out;
}

// What zlib's gzip reader makes of `bytes`: each member checked whole (header and its checksum,
// data, CRC-32, length), one after another to the end, or to zeros that go on to it. Whether it
// is whole, and more than `most` bytes inflated (then read no further).
struct ZlibVerdict {
  bool whole = false;
  bool over = false;
};

ZlibVerdict zlib_verdict(std::string_view bytes, std::size_t most) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) std::abort();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out(64 * 1024, '\0');
  std::size_t total = 0;
  ZlibVerdict verdict;
  for (bool member = true; member;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    total += out.size() - z.avail_out;
    if (total > most) {
      verdict.over = true;
      break;
    }
    if (status == Z_STREAM_END) {
      // The end of the input, or zeros to it (a writer's padding), or another member.
      const std::string_view rest(reinterpret_cast<const char*>(z.next_in), z.avail_in);
      if (rest.find_first_not_of('\0') == std::string_view::npos) {
        verdict.whole = true;
        break;
      }
      inflateReset(&z);
    } else if (status != Z_OK) {
      member = false;  // damaged, or cut short (no input left to go on)
    }
  }
  inflateEnd(&z);
  return verdict;
}

// The files an archive gives, or its error, the same by every reading.
std::string outcome_of(std::string_view bytes, const hv::cmd::ArchiveLimits& limits) {
  enum class Read { Bytes, File, Digests };
  const auto outcome = [&](Read how) -> std::string {
    try {
      if (how == Read::Bytes) return listed(hv::cmd::unpack_revision_archive(bytes, limits));
      hv::core::ScratchFile file = hv::core::ScratchFile::make();
      file.write(bytes);
      if (how == Read::File) return listed(hv::cmd::unpack_revision_archive_file(file.fd(), limits));
      return listed(hv::cmd::digest_revision_archive_file(file.fd(), limits));
    } catch (const hv::Error& e) {
      return "error: " + e.full();
    }
  };
  const std::string in_memory = outcome(Read::Bytes);
  hv::fuzz::require(outcome(Read::File) == in_memory, "an archive in a file reads as its bytes do");
  hv::fuzz::require(outcome(Read::Digests) == in_memory, "an archive's digests are those of its unpacked files");
  const ZlibVerdict zlib = zlib_verdict(bytes, static_cast<std::size_t>(limits.stream_bytes));
  const bool taken = in_memory.rfind("error: ", 0) != 0;
  hv::fuzz::require(!taken || (zlib.whole && !zlib.over), "only an archive whole to its last byte is taken");
  return in_memory;
}

// `member` (a whole gzip stream of one member) with its trailer damaged as `how` picks: the
// CRC-32 or the length changed, cut, bytes after it (not zeros), or a member cut short.
std::string damaged_trailer(std::string member, std::uint8_t how) {
  switch (how % 5) {
    case 0: member[member.size() - 8 + how / 5 % 4] ^= static_cast<char>(1 + how / 20); break;
    case 1: member[member.size() - 4 + how / 5 % 4] ^= static_cast<char>(1 + how / 20); break;
    case 2: member.resize(member.size() - 1 - how / 5 % 8); break;
    case 3: member += std::string(1 + how / 5 % 3, how == 0 ? 'x' : static_cast<char>(how)); break;
    default: member += gzip(std::string(1, static_cast<char>(how))).substr(0, 10 + how / 5 % 10); break;
  }
  return member;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t raw_size) {
  // An input that is no gzip stream is taken as the tar inside one: a changed byte of a stream
  // mostly breaks its checksum, and the tar readers (the library's and the plain one, which
  // must agree) are what is explored then.
  const std::string_view input = hv::fuzz::text_of(raw, raw_size);
  const bool gzipped = raw_size >= 2 && raw[0] == 0x1f && raw[1] == 0x8b;
  hv::cmd::ArchiveLimits limits;
  limits.entry_bytes = 1 << 20;
  limits.total_bytes = 4 << 20;
  limits.entries = 1000;
  limits.stream_bytes = 8 << 20;
  if (gzipped) {
    outcome_of(input, limits);
    return 0;
  }
  const std::string member = gzip(with_checksums(input));
  const std::string whole = outcome_of(member, limits);
  hv::fuzz::require(outcome_of(member + gzip(""), limits) == whole, "an empty member after the last changes nothing");
  const std::uint8_t how = raw_size > 0 ? raw[raw_size - 1] : 0;
  hv::fuzz::require(outcome_of(damaged_trailer(member, how), limits).rfind("error: ", 0) == 0,
                    "a damaged trailer is refused");
  return 0;
}
