// CRC-32 (the checksum of gzip and zip), built in: it loads nothing, so the commands that take
// one (status and diff check the cache files' seals, a pull the archive's gzip checksum) need
// no library beyond the C library. Where the processor multiplies without carries (x86-64's
// PCLMULQDQ, nearly every one since 2010) blocks of 64 bytes are folded at a time; elsewhere
// eight tables take eight bytes at a time. Against zlib's crc32_z (bench/crc32_bench.sh): see
// docs/performance.md for the figures. HALVORNCTL_CRC32_CLMUL=0 (the usual false spellings,
// read once) keeps to the tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hv::core {

// The CRC-32 of `bytes` continued from `crc` (0 to start).
std::uint32_t crc32(std::uint32_t crc, std::string_view bytes);
std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size);

// The same by the tables alone, whatever the processor (what crc32 falls back to).
std::uint32_t crc32_by_tables(std::uint32_t crc, const void* bytes, std::size_t size);

}  // namespace hv::core
