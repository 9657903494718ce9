// The revision archive reader (gzip and tar), with small caps so that bombs end quickly.
#include "driver.hpp"
#include "hv/cmd/workcopy/archive.hpp"
#include "hv/core/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hv::cmd::ArchiveLimits limits;
  limits.entry_bytes = 1 << 20;
  limits.total_bytes = 4 << 20;
  limits.entries = 1000;
  try {
    (void)hv::cmd::unpack_revision_archive(hv::fuzz::text_of(data, size), limits);
  } catch (const hv::Error&) {
  }
  return 0;
}
