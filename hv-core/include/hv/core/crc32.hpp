// CRC-32 (the checksum of gzip and zip), computed by libdeflate, opened on first use: several
// times faster than zlib's on processors with carry-less multiplication.
#pragma once

#include <cstdint>
#include <string_view>

namespace hv::core {

// The CRC-32 of `bytes` continued from `crc` (0 to start).
std::uint32_t crc32(std::uint32_t crc, std::string_view bytes);
std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size);

}  // namespace hv::core
