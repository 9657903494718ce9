// CRC-32 (the checksum of gzip and zip), computed by libdeflate: several times faster than
// zlib's on processors with carry-less multiplication. The library is opened on first use, as
// the commands that never take a checksum start without it: linked as usual it costs 1.07x on
// `--version` and 1.04x the processor time of `--help` (a build linking it, alternated).
#pragma once

#include <cstdint>
#include <string_view>

namespace hv::core {

// The CRC-32 of `bytes` continued from `crc` (0 to start).
std::uint32_t crc32(std::uint32_t crc, std::string_view bytes);
std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size);

}  // namespace hv::core
