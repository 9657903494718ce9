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
# Then each shape's estimate beside what it took (this build alone): the estimate of memory
# (hv-wasm-estimate) over the peak less that of a module of one empty function (the engine's
# own start, which the estimate leaves out), and the estimate of processor time over the run's
# (the engine's start included, as in the estimate); the shapes include one of each
# instruction class the estimate prices (gen_shapes.py) and real modules of ordinary code.
# CLASSES="trunc 100000,calls 200000" in the environment measures those shapes alone.
#
# The estimate is set beside each shape's least processor time over the rounds (other work on
# the machine only ever adds to it) and its median peak; the load average is printed with the
# table. PIN=<cpu> in the environment runs every host on that one processor (taskset).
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
for f in bin/hv-wasm-bench bin/libhv-mozjs.so bin/hv-bench-rusage-run bin/hv-wasm-estimate; do
  [ -e "$build/$f" ] || built=
done
if [ -z "$built" ]; then
  if ! log=$(cmake --build "$build" --target hv-wasm-bench hv-mozjs hv-bench-rusage-run hv-wasm-estimate 2>&1); then
    echo "$log" >&2
    exit 1
  fi
fi

# KEEP=<folder> in the environment keeps the modules, their estimates and the runs' figures
# there (results: "module side seconds peak-KB outcome" a run).
if [ -n "${KEEP:-}" ]; then
  work="$KEEP"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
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
# Writes the module of each "shape args..." given (gen_shapes.py) and adds it to `modules`.
generate() {
  local s shape args file
  for s in "$@"; do
    read -r shape args <<<"$s"
    file="$work/${shape}-${args// /x}.wasm"
    # shellcheck disable=SC2086 # the generator's numbers, one word each
    python3 "$here/bench/wasm/gen_shapes.py" "$shape" "$file" $args
    modules+=("$file")
  done
}
generate "${shapes[@]}"
python3 "$here/bench/wasm/gen_large.py" "$work/ordinary-$ordinary.wasm" "$ordinary"
modules+=("$work/ordinary-$ordinary.wasm")
# The module of ordinary code and the first two shapes, each importing a global of another host.
for m in "$work/ordinary-$ordinary.wasm" "${modules[0]}" "${modules[1]}"; do
  python3 "$here/bench/wasm/add_import.py" "$m" "${m%.wasm}-import.wasm"
  modules+=("${m%.wasm}-import.wasm")
done

# The estimate's prices, each by a shape of many of the one thing it prices (gen_shapes.py),
# sized within the host's bounds (a module past them is refused, not compiled); a module of one
# empty function (what the engine's start takes); and real modules of ordinary code: the
# bench's own work.c and all of wasi-libc, built with clang for WASI where it is at hand (not
# in a quick run).
if [ -n "$quick" ]; then
  classes=("trunc 1000" "popcnt 1000" "try-catch 1000" "types 100 10" "exports 1000")
else
  classes=("trunc 1000000" "trunc-sat 1000000" "popcnt 1000000" "trunc-sat-x4 1000000" "f32x4-min 1000000"
    "div 1600000" "try-catch 300000" "nested-blocks 1000000" "calls 3000000" "adds 2000000" "blocks 2000000"
    "loads 1600000" "stores 1400000" "memory-size 500000" "table-get 200000" "table-set 200000"
    "simd-add 1000000" "ifs 2000000" "gets 4000000" "loops 2000000" "indirect 300000" "functions 100000" "locals 10000 5000"
    "engine-stack 20000 20000" "stack-values 20000 20000" "ref-frame 100000 10000" "loop-frames 100000 10000 1"
    "moved-values 20000" "br-table 40000" "memory-grow 1000000" "helpers 10000 4" "types 100000 0"
    "types 10000 1000" "data 67108864" "segments 90000" "globals 1000000" "customs 1000000" "custom-bytes 67108864" "exports 99990"
    "imports 100000")
fi
if [ -n "${CLASSES:-}" ]; then
  IFS=, read -r -a classes <<<"$CLASSES"
  modules=()
fi
python3 "$here/bench/wasm/gen_shapes.py" calls "$work/empty.wasm" 0
modules+=("$work/empty.wasm")
generate "${classes[@]}"
if [ -z "${CLASSES:-}" ] && [ -z "$quick" ] && command -v "${WASM_CLANG:-clang}" >/dev/null; then
  wasi=/usr/lib/wasm32-wasi
  cc=("${WASM_CLANG:-clang}" --target=wasm32-wasi -O2)
  if "${cc[@]}" -o "$work/real-work.wasm" "$here/bench/wasm/work.c" 2>/dev/null; then
    modules+=("$work/real-work.wasm")
  fi
  printf 'int main(void) { return 0; }\n' >"$work/main.c"
  if "${cc[@]}" -o "$work/real-libc.wasm" "$work/main.c" -Wl,--whole-archive "$wasi/libc.a" "$wasi/libm.a" \
    -Wl,--no-whole-archive -Wl,--export-dynamic 2>/dev/null; then
    modules+=("$work/real-libc.wasm")
  fi
fi
estimates="$work/estimates"
: >"$estimates"
for m in "${modules[@]}"; do echo "$(basename "$m" .wasm) $("$build/bin/hv-wasm-estimate" "$m")" >>"$estimates"; done

sides=("after:$build")
if [ -n "${BEFORE:-}" ]; then sides=("before:$BEFORE" "after:$build"); fi
rusage="$build/bin/hv-bench-rusage-run"

# One run of `host` on `module`: "SECONDS PEAK_KB OUTCOME". The limits stand between the runner
# and the host, so that a stopped host is what the runner reports on.
run() {
  local host=$1 module=$2 line rc=0 outcome
  line=$("$rusage" -e "$work/err" ${PIN:+taskset -c "$PIN"} prlimit --cpu="$cap_seconds" --data=$((cap_mb << 20)) \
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

# The estimate beside what this build's runs took.
python3 - "$results" "$estimates" <<'PY'
import statistics, sys
runs, estimates = {}, {}
for line in open(sys.argv[1]):
    name, side, cpu, kb, outcome = line.split(" ", 4)
    if side == "after":
        runs.setdefault(name, []).append((float(cpu), int(kb) / 1024, outcome.strip()))
for line in open(sys.argv[2]):
    name, *rest = line.split()
    if rest:
        estimates[name] = (int(rest[0]) / 2**20, int(rest[1]) / 1e9, "past" if len(rest) > 2 else "")
base = statistics.median(x[1] for x in runs["empty"])
load = open("/proc/loadavg").read().split()[:3]
print(f"\nestimate/real: memory over the median peak less the empty module's ({base:.1f} MB), processor time"
      f" over the least of the runs; load average {' '.join(load)}")
print(f"{'module':<26} {'est MiB':>8} {'real MB':>8} {'ratio':>6} {'est s':>7} {'real s':>7} {'ratio':>6}")
for name, r in runs.items():
    if name not in estimates:
        continue
    mb = max(statistics.median(x[1] for x in r) - base, 0.1)
    cpu = min(x[0] for x in r)
    em, es, past = estimates[name]
    print(f"{name:<26} {em:>8.1f} {mb:>8.1f} {em / mb:>6.2f} {es:>7.2f} {cpu:>7.2f} {es / cpu:>6.2f}  {r[-1][2]} {past}")
PY
