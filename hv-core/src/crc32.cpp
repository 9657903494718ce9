#include "hv/core/crc32.hpp"

#include <libdeflate.h>

#include "hv/core/shared_library.hpp"

namespace hv::core {

namespace {
namespace dl {

SharedLibrary& deflate_library() {
  static SharedLibrary library({"libdeflate.so.0"});
  return library;
}

HV_LAZY_FUNCTION(deflate_library(), libdeflate_crc32)

}  // namespace dl
}  // namespace

std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size) {
  return dl::libdeflate_crc32(crc, bytes, size);
}

std::uint32_t crc32(std::uint32_t crc, std::string_view bytes) { return crc32(crc, bytes.data(), bytes.size()); }

}  // namespace hv::core
