// The revision archive reader (gzip and tar), with small caps so that bombs end quickly.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t raw_size) {
  // An input that is no gzip stream is taken as the tar inside one: a changed byte of a stream
  // mostly breaks its checksum, and the tar readers (the library's and the plain one, which
  // must agree) are what is explored then.
  const bool gzipped = raw_size >= 2 && raw[0] == 0x1f && raw[1] == 0x8b;
  const std::string wrapped = gzipped ? std::string() : gzip(with_checksums(hv::fuzz::text_of(raw, raw_size)));
  const auto* data = gzipped ? raw : reinterpret_cast<const std::uint8_t*>(wrapped.data());
  const std::size_t size = gzipped ? raw_size : wrapped.size();
  hv::cmd::ArchiveLimits limits;
  limits.entry_bytes = 1 << 20;
  limits.total_bytes = 4 << 20;
  limits.entries = 1000;
  enum class Read { Bytes, File, Digests };
  // An archive kept in a file (a download) is read as the same bytes in memory are, and its
  // digests are those of the files it unpacks to (or the same error).
  const auto outcome = [&](Read how) -> std::string {
    try {
      if (how == Read::Bytes) return listed(hv::cmd::unpack_revision_archive(hv::fuzz::text_of(data, size), limits));
      hv::core::ScratchFile file = hv::core::ScratchFile::make();
      file.write(hv::fuzz::text_of(data, size));
      if (how == Read::File) return listed(hv::cmd::unpack_revision_archive_file(file.fd(), limits));
      return listed(hv::cmd::digest_revision_archive_file(file.fd(), limits));
    } catch (const hv::Error& e) {
      return e.full();
    }
  };
  const std::string bytes = outcome(Read::Bytes);
  hv::fuzz::require(outcome(Read::File) == bytes, "an archive in a file reads as its bytes do");
  hv::fuzz::require(outcome(Read::Digests) == bytes, "an archive's digests are those of its unpacked files");
  return 0;
}
