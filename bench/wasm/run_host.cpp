// Times WasmHost::run_module on one module: the module is loaded once, every run then makes
// its store and instance afresh. Prints the module's answer and the time of each run in ms.
//
//   hv-wasm-bench MODULE INPUT RUNS
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "hv/wasm/host.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODULE INPUT RUNS\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> module((std::istreambuf_iterator<char>(in)), {});
  std::string input = argv[2];
  int runs = std::atoi(argv[3]);
  try {
    hv::wasm::WasmHostConfig config;
    config.time_limit = hv::wasm::Duration::from_seconds(120);
    hv::wasm::WasmHost host(config);
    host.load_module(module);
    hv::wasm::AnswerCheck<std::string> check = [](std::span<const std::uint8_t> out) {
      return std::string(out.begin(), out.end());
    };
    for (int i = 0; i < runs; ++i) {
      auto start = std::chrono::steady_clock::now();
      std::string answer = host.run_module(
          hv::wasm::ModuleRef::from_bytes(module),
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()),
          hv::wasm::Instant{}, check);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (i == 0) std::fputs(answer.c_str(), stdout);
      std::printf("%.3f\n", ms);
    }
  } catch (const hv::Error& e) {
    std::fprintf(stderr, "error: %s\n", e.full().c_str());
    return 1;
  }
  return 0;
}
