// The revision archive reader (gzip and tar), with small caps so that bombs end quickly.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
