// What the WebAssembly tool host estimates a module's compile to take, for the compile-cost
// benchmark (bench/wasm_compile_bench.sh) to set beside what it took:
//
//   hv-wasm-estimate MODULE
//     prints "BYTES NANOS" under the tools' limits, the memory limit aside (a module past it is
//     still estimated whole); a module past the time bound is estimated as far as the host
//     counted it before refusing it, and the line ends with " past".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "internal.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  hv::wasm::RewriteSettings settings = hv::wasm::rewrite_settings(hv::wasm::WasmHostConfig{});
  settings.max_memory_pages = 65536;  // 4 GiB: the estimate of memory is not cut short
  try {
    const hv::wasm::PreparedModule prepared = hv::wasm::prepare_module(module, settings);
    std::printf("%llu %llu%s\n", static_cast<unsigned long long>(prepared.estimate.bytes),
                static_cast<unsigned long long>(prepared.estimate.nanos), prepared.refusal.empty() ? "" : " past");
  } catch (const hv::Error& e) {
    std::fprintf(stderr, "error: %s\n", e.full().c_str());
    return 1;
  }
  return 0;
}
