// The CRC-32 of MIB mebibytes taken in pieces of PIECE bytes (as the gzip reader takes what
// inflating gives it), in a process of its own: the built-in CRC-32 (folded where the
// processor multiplies without carries; HALVORNCTL_CRC32_CLMUL=0 keeps it to its tables), or
// zlib's crc32_z from libz opened on first use, as the gzip reader opens libz. Run by
// bench/crc32_bench.sh.
//
//   crc32_bench builtin|zlib MIB PIECE
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hv/core/crc32.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const bool builtin = std::strcmp(argv[1], "builtin") == 0;
  const std::size_t total = std::strtoul(argv[2], nullptr, 10) << 20;
  const std::size_t piece = std::strtoul(argv[3], nullptr, 10);
  if (piece == 0 || piece > (std::size_t{1} << 20)) return 2;
  // A mebibyte of varied bytes (plus room to start each piece off a word's alignment).
  std::vector<unsigned char> bytes((std::size_t{1} << 20) + 64);
  std::uint32_t x = 1;
  for (unsigned char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<unsigned char>(x >> 23);
  }
  using Crc32z = unsigned long (*)(unsigned long, const unsigned char*, std::size_t);
  Crc32z zlib = nullptr;
  if (!builtin) {
    void* lib = ::dlopen("libz.so.1", RTLD_NOW);
    if (lib == nullptr) return 2;
    zlib = reinterpret_cast<Crc32z>(::dlsym(lib, "crc32_z"));
    if (zlib == nullptr) return 2;
  }
  std::uint32_t crc = 0;
  std::size_t at = 0;
  for (std::size_t done = 0; done < total; done += piece) {
    if (at + piece > (std::size_t{1} << 20)) at = 0;
    const unsigned char* p = bytes.data() + at + done % 7;
    crc = builtin ? hv::core::crc32(crc, p, piece) : static_cast<std::uint32_t>(zlib(crc, p, piece));
    at += piece;
  }
  std::printf("%08x\n", crc);
  return 0;
}
