// The host side of the WebAssembly benchmarks.
//
//   hv-wasm-bench MODULE INPUT RUNS
//     loads the module once, then times RUNS runs of WasmHost::run_module (each makes its
//     store and instance afresh); prints the module's answer and the time of each run in ms.
//   hv-wasm-bench --once MODULE INPUT [CACHE_DIR]
//     what one tool command does: a host (with the compiled-module cache CACHE_DIR, when
//     given), one run, the host dropped; prints the module's answer. With --phases, the
//     time of the load and of the run, and where the module came from, go to standard error.
//     With HV_WASM_BENCH_BACKGROUND_FILL=1 in the environment, a load that finds no optimised
//     code starts the background fill as a tool command does (this program answers it).
//   hv-wasm-bench --fill MODULE CACHE_DIR
//     what the background fill does after a load: the module's cache file (made by an earlier
//     --once) then holds the engine's optimised code; prints the outcome.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "hv/core/command_process.hpp"
#include "hv/core/large_pages.hpp"
#include "hv/wasm/host.hpp"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

const hv::wasm::AnswerCheck<std::string> kCheck = [](std::span<const std::uint8_t> out) {
  return std::string(out.begin(), out.end());
};

int once(int argc, char** argv, bool phases) {
  // A process that ends with its one command, as the program's.
  hv::core::set_process_ends_with_command(true);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> module = read_file(argv[0]);
  std::string input = argv[1];
  hv::wasm::WasmHostConfig config;  // the tools' limits
  if (argc > 2) config.cache_dir = argv[2];
  const char* background = std::getenv("HV_WASM_BENCH_BACKGROUND_FILL");
  config.background_fill = background != nullptr && std::strcmp(background, "1") == 0;
  hv::wasm::WasmHost host(config);
  const auto loading = std::chrono::steady_clock::now();
  const hv::wasm::ModuleId id = host.load_module(module);
  std::vector<std::uint8_t>().swap(module);  // as a tool's run does once the module is loaded
  const double load_ms = ms_since(loading);
  const auto running = std::chrono::steady_clock::now();
  // By id: the module's digest is taken once, as in a tool's run.
  std::string answer =
      host.run_module(hv::wasm::ModuleRef::from_id(id), bytes_of(input), hv::wasm::Instant{}, kCheck);
  const double run_ms = ms_since(running);
  std::fputs(answer.c_str(), stdout);
  if (phases) {
    static const char* const kFrom[] = {"compiled", "cached module", "cached optimised code"};
    std::fprintf(stderr, "load %.1f ms (%s), run %.1f ms, in all %.1f ms\n", load_ms,
                 kFrom[static_cast<int>(*host.loaded_from(id))], run_ms, ms_since(start));
  }
  return 0;
}

int fill(char** argv) {
  hv::wasm::WasmHostConfig config;  // the tools' limits
  config.cache_dir = argv[1];
  static const char* const kOutcome[] = {"filled", "already filled", "busy", "failed"};
  const hv::wasm::FillOutcome outcome =
      hv::wasm::fill_cache_with_optimized_code(config, hv::wasm::module_id_of(read_file(argv[0])));
  std::puts(kOutcome[static_cast<int>(outcome)]);
  return outcome == hv::wasm::FillOutcome::Failed || outcome == hv::wasm::FillOutcome::Busy ? 1 : 0;
}

int timed_runs(char** argv) {
  std::vector<std::uint8_t> module = read_file(argv[0]);
  std::string input = argv[1];
  int runs = std::atoi(argv[2]);
  hv::wasm::WasmHostConfig config;
  config.time_limit = hv::wasm::Duration::from_seconds(120);
  hv::wasm::WasmHost host(config);
  host.load_module(module);
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string answer =
        host.run_module(hv::wasm::ModuleRef::from_bytes(module), bytes_of(input), hv::wasm::Instant{}, kCheck);
    double ms = ms_since(start);
    if (i == 0) std::fputs(answer.c_str(), stdout);
    std::printf("%.3f\n", ms);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Large buffers as the program has them (halvornctl's start).
  hv::core::use_large_pages(hv::core::large_pages_wanted(std::getenv("HALVORNCTL_LARGE_PAGES")));
  if (std::optional<int> status = hv::wasm::handle_fill_request(argc, argv)) return *status;
  try {
    if (argc >= 4 && std::strcmp(argv[1], "--once") == 0) return once(argc - 2, argv + 2, false);
    if (argc >= 5 && std::strcmp(argv[1], "--phases") == 0 && std::strcmp(argv[2], "--once") == 0) {
      return once(argc - 3, argv + 3, true);
    }
    if (argc == 4 && std::strcmp(argv[1], "--fill") == 0) return fill(argv + 2);
    if (argc == 4) return timed_runs(argv + 1);
  } catch (const hv::Error& e) {
    std::fprintf(stderr, "error: %s\n", e.full().c_str());
    return 1;
  }
  std::fprintf(stderr,
               "usage: %s MODULE INPUT RUNS\n       %s [--phases] --once MODULE INPUT [CACHE_DIR]\n"
               "       %s --fill MODULE CACHE_DIR\n",
               argv[0], argv[0], argv[0]);
  return 2;
}
