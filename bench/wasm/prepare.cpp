// The host's preparation of a module (reading, checking, rewriting it and estimating its
// compile, no engine) with its code's cost counted in the rewriting's own pass, against a pass
// of its own over the rewritten module: the two taken by turns, round after round, in one
// process, each timed by the processor time it took.
//
//   hv-wasm-prepare-bench MODULE ROUNDS
//     prints the median of each side and their ratio, and whether the module was refused (a
//     module past the host's bounds: the cost of refusing it) or imports what the host lacks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../cpu_seconds.hpp"
#include "internal.hpp"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODULE ROUNDS\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int rounds = std::max(1, std::atoi(argv[2]));
  const hv::wasm::RewriteSettings settings = hv::wasm::rewrite_settings(hv::wasm::WasmHostConfig{});
  using hv::wasm::CodeCounting;
  const CodeCounting sides[] = {CodeCounting::kWhileRewriting, CodeCounting::kAfterRewriting};
  std::vector<double> seconds[2];
  std::string outcome;
  try {
    for (int round = 0; round < rounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const int side = (round + turn) % 2;
        seconds[side].push_back(hv_bench::cpu_seconds([&] {
          const hv::wasm::PreparedModule p = hv::wasm::prepare_module(module, settings, sides[side]);
          outcome = !p.refusal.empty() ? "refused: " + p.refusal : !p.import_error.empty() ? "not linked" : "prepared";
        }));
      }
    }
  } catch (const hv::Error& e) {
    std::fprintf(stderr, "error: %s\n", e.full().c_str());
    return 1;
  }
  const double one = median(seconds[0]), two = median(seconds[1]);
  std::printf("%d rounds, sides taking turns; the module is %s\n", rounds, outcome.c_str());
  std::printf("%-40s %10s %8s\n", "preparing the module", "cpu ms", "ratio");
  std::printf("%-40s %10.1f %8.2f\n", "code counted while rewriting", one * 1e3, one / two);
  std::printf("%-40s %10.1f %8.2f\n", "code counted in a pass of its own", two * 1e3, 1.0);
  return 0;
}
