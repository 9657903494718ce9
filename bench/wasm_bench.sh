#!/usr/bin/env bash
# The WebAssembly tool host against Node.js's built-in WASI and against native code, on one
# CPU-bound WASI command (generating, parsing and sorting a JSON-like text of BYTES bytes).
#
#   bench/wasm_bench.sh [build-dir] [bytes] [runs]
#
# The host is timed through WasmHost::run_module with the module loaded beforehand, so each
# run includes making its store and instance; Node.js likewise compiles once and makes a
# fresh WASI context and instance per run; the native program is timed from spawn to exit.
# Prints the median of each and the ratios of the medians.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
bytes="${2:-4000000}"
runs="${3:-9}"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! log=$(cmake --build "$build" --target hv-wasm-bench hv-mozjs 2>&1); then
  echo "$log" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
clang --target=wasm32-wasi -O2 -o "$work/work.wasm" "$here/bench/wasm/work.c"
cc -O2 -o "$work/work-native" "$here/bench/wasm/work.c"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

"$build/bin/hv-wasm-bench" "$work/work.wasm" "$bytes" "$runs" >"$work/host.txt"
node --no-warnings --expose-gc "$here/bench/wasm/run_node.mjs" "$work/work.wasm" "$bytes" "$runs" >"$work/node.txt"
: >"$work/native.txt"
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  printf '%s' "$bytes" | "$work/work-native" >"$work/native.out"
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000" | bc >>"$work/native.txt"
done

answer_host=$(head -n 1 "$work/host.txt")
answer_node=$(head -n 1 "$work/node.txt")
answer_native=$(cat "$work/native.out")
if [ "$answer_host" != "$answer_node" ] || [ "$answer_host" != "$answer_native" ]; then
  echo "the three runs disagree:" >&2
  printf '  host:   %s\n  node:   %s\n  native: %s\n' "$answer_host" "$answer_node" "$answer_native" >&2
  exit 1
fi

host_ms=$(tail -n +2 "$work/host.txt" | median)
node_ms=$(tail -n +2 "$work/node.txt" | median)
native_ms=$(median <"$work/native.txt")
echo "workload: $answer_host"
printf 'host (SpiderMonkey, run_module): %8.1f ms\n' "$host_ms"
printf 'Node.js WASI:                    %8.1f ms\n' "$node_ms"
printf 'native:                          %8.1f ms\n' "$native_ms"
printf 'host / Node.js: %.2f\n' "$(echo "$host_ms / $node_ms" | bc -l)"
printf 'host / native:  %.2f\n' "$(echo "$host_ms / $native_ms" | bc -l)"
