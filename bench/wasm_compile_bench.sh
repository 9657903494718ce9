#!/usr/bin/env bash
# What loading a module costs the WebAssembly tool host before its run's clock starts, for the
# module shapes whose compile costs the engine far more than their size shows
# (bench/wasm/gen_shapes.py) and for a module of ordinary code (bench/wasm/gen_large.py), and
# for three of them that also import what the host does not provide (bench/wasm/add_import.py,
# "-import": the cost of refusing a module built for another host): the
# processor time (all threads) and the peak resident memory of one tool run on each, as a
# tool command does it with an empty compiled-module cache (`hv-wasm-bench --once`, no cache
# folder: the load compiles, or refuses). With BEFORE=<build dir of an earlier commit> in the
# environment, that build's host takes turns with this one, round after round, and each
# shape's line ends with this build's figures over the earlier one's.
#
#   bench/wasm_compile_bench.sh [--quick] [build-dir] [rounds]
#
# A run is stopped past CAP_SECONDS of processor time (default 120) or CAP_MB of data (default
# 4096): its figures are then what it had taken by then, its outcome ">stopped", and a ratio to
# them is at most the one shown ("<"). --quick: small shapes, one round. The build folder is
# HV_BUILD_DIR when set, else build/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/wasm/args.sh
. "$here/bench/wasm/args.sh"
rounds="${1:-${quick:+1}}"
rounds="${rounds:-3}"
cap_seconds="${CAP_SECONDS:-120}"
cap_mb="${CAP_MB:-4096}"
# The host and the runner that reports a run's processor time and peak memory, both built with
# the rest (bench/CMakeLists.txt): nothing to build here after a build.
built=1
for f in bin/hv-wasm-bench bin/libhv-mozjs.so bin/hv-bench-rusage-run; do [ -e "$build/$f" ] || built=; done
if [ -z "$built" ]; then
  if ! log=$(cmake --build "$build" --target hv-wasm-bench hv-mozjs hv-bench-rusage-run 2>&1); then
    echo "$log" >&2
    exit 1
  fi
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# name, generator arguments (full size; quick size)
if [ -n "$quick" ]; then
  shapes=("try-calls 300 4000" "nested-loops 50 500" "br-table 2000" "memory-grow 20000" "helpers 500"
    "ref-frame 2000 1000" "stack-values 2000 2000" "moved-values 500")
  ordinary=300
else
  shapes=("try-calls 3000 40000" "try-calls 9000 40000" "nested-loops 1000 10000" "nested-loops 2000 5000"
    "br-table 880000" "memory-grow 12000000" "helpers 100000" "ref-frame 400000 10000"
    "stack-values 40000 40000" "moved-values 40000")
  ordinary=22000
fi
modules=()
for s in "${shapes[@]}"; do
  read -r shape args <<<"$s"
  file="$work/${shape}-${args// /x}.wasm"
  # shellcheck disable=SC2086 # the generator's numbers, one word each
  python3 "$here/bench/wasm/gen_shapes.py" "$shape" "$file" $args
  modules+=("$file")
done
python3 "$here/bench/wasm/gen_large.py" "$work/ordinary-$ordinary.wasm" "$ordinary"
modules+=("$work/ordinary-$ordinary.wasm")
# The module of ordinary code and the first two shapes, each importing a global of another host.
for m in "$work/ordinary-$ordinary.wasm" "${modules[0]}" "${modules[1]}"; do
  python3 "$here/bench/wasm/add_import.py" "$m" "${m%.wasm}-import.wasm"
  modules+=("${m%.wasm}-import.wasm")
done

sides=("after:$build")
if [ -n "${BEFORE:-}" ]; then sides=("before:$BEFORE" "after:$build"); fi
rusage="$build/bin/hv-bench-rusage-run"

# One run of `host` on `module`: "SECONDS PEAK_KB OUTCOME". The limits stand between the runner
# and the host, so that a stopped host is what the runner reports on.
run() {
  local host=$1 module=$2 line rc=0 outcome
  line=$("$rusage" -e "$work/err" prlimit --cpu="$cap_seconds" --data=$((cap_mb << 20)) \
    "$host/bin/hv-wasm-bench" --once "$module" "") || rc=$?
  if grep -q "compiling the module: its code would take" "$work/err"; then
    outcome=refused
  elif grep -q "instantiating the module: unknown import" "$work/err"; then
    outcome=refused-import
  elif [ "$rc" -ne 0 ] && { [ ! -s "$work/err" ] || grep -q "out of memory\|bad_alloc" "$work/err"; }; then
    outcome=">stopped"
  elif [ "$rc" -ne 0 ]; then
    outcome="failed: $(head -c 80 "$work/err")"
  else
    outcome=compiled
  fi
  echo "$line $outcome"
}

results="$work/results"
: >"$results"
for ((r = 0; r < rounds; r++)); do
  for m in "${modules[@]}"; do
    for ((j = 0; j < ${#sides[@]}; j++)); do
      side="${sides[$(((r + j) % ${#sides[@]}))]}"
      echo "$(basename "$m" .wasm) ${side%%:*} $(run "${side#*:}" "$m")" >>"$results"
    done
  done
done

# Medians per module and side; with two sides, this build's over the earlier one's.
python3 - "$results" "$rounds" "$cap_seconds" "$cap_mb" "${modules[@]}" <<'PY'
import os, statistics, sys
results, rounds, cap_s, cap_mb, modules = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
runs = {}
for line in open(results):
    name, side, cpu, kb, outcome = line.split(" ", 4)
    runs.setdefault((name, side), []).append((float(cpu), int(kb) / 1024, outcome.strip()))
print(f"{rounds} round(s), the sides taking turns; medians (a run is stopped past {cap_s} s or {cap_mb} MB)")
print(f"{'module':<34} {'bytes':>10} {'side':<7} {'cpu s':>9} {'peak MB':>9}  outcome")
for path in modules:
    name = os.path.basename(path)[:-5]
    medians = {}
    for side in ("before", "after"):
        if (name, side) not in runs:
            continue
        r = runs[(name, side)]
        cpu, mb = statistics.median(x[0] for x in r), statistics.median(x[1] for x in r)
        medians[side] = (cpu, mb)
        print(f"{name:<34} {os.path.getsize(path):>10} {side:<7} {cpu:>9.2f} {mb:>9.1f}  {r[-1][2]}")
    if len(medians) == 2:
        (bc, bm), (ac, am) = medians["before"], medians["after"]
        bound = "<" if runs[(name, "before")][-1][2].startswith(">") else " "
        print(f"{'':<34} {'':>10} {'ratio':<7} {bound}{ac / bc:>8.3f} {bound}{am / bm:>8.3f}  after / before")
PY
