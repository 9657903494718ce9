// The revision archive reader (gzip and tar), with small caps so that bombs end quickly.
#include "driver.hpp"
#include "hv/cmd/workcopy/archive.hpp"
#include "hv/core/error.hpp"
#include "hv/core/scratch_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hv::cmd::ArchiveLimits limits;
  limits.entry_bytes = 1 << 20;
  limits.total_bytes = 4 << 20;
  limits.entries = 1000;
  // An archive kept in a file (a download) is read as the same bytes in memory are.
  const auto outcome = [&](bool from_file) -> std::string {
    try {
      if (!from_file) return std::to_string(hv::cmd::unpack_revision_archive(hv::fuzz::text_of(data, size), limits).size());
      hv::core::ScratchFile file = hv::core::ScratchFile::make();
      file.write(hv::fuzz::text_of(data, size));
      return std::to_string(hv::cmd::unpack_revision_archive_file(file.fd(), limits).size());
    } catch (const hv::Error& e) {
      return e.full();
    }
  };
  hv::fuzz::require(outcome(true) == outcome(false), "an archive in a file reads as its bytes do");
  return 0;
}
