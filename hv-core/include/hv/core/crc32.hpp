// CRC-32 (the checksum of gzip and zip), built in: it loads nothing, so the commands that take
// one (status and diff check the cache files' seals, a pull the archive's gzip checksum) need
// no library beyond the C library. Eight tables take eight bytes at a time (1.8 GB/s here).
// (Folding 64 bytes at a time by carry-less multiplication, seven times as fast, was measured
// against the tables on the final code: 0.99x the processor time of status and diff at 50,000
// files, 1.01x of an update pull, 0.96x under load; it was removed.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hv::core {

// The CRC-32 of `bytes` continued from `crc` (0 to start).
std::uint32_t crc32(std::uint32_t crc, std::string_view bytes);
std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size);

}  // namespace hv::core
