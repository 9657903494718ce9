#!/usr/bin/env bash
# The WebAssembly tool host against Node.js's built-in WASI (and native code), every side run
# as a whole process, by turns, round after round (bench/wasm/alternate_sides.c): each run
# reads its module, compiles it (the host: or takes it from its compiled-module cache), makes
# a fresh context and instance and runs the command once, as a tool command does. Timed from
# spawn to exit, with the peak resident memory of the process.
#
#   bench/wasm_bench.sh [--quick] [build-dir] [bytes] [rounds]
#
# 1. CPU-bound: bench/wasm/work.c (generating, parsing and sorting a JSON-like text of BYTES
#    bytes), built for WASI and natively; the host's cache is warm.
# 2. Loading a large module (bench/wasm/gen_large.py, about 11.5 MB, most of it code): the
#    host's first load (an empty cache directory each run), its later loads with the cache
#    holding the rewritten module only (as before the background fill has run) and holding
#    the engine's optimised code (filled with `hv-wasm-bench --fill`, outside the timing),
#    and Node.js, which compiles every time.
#
# 3. Preparing that module in one process (bench/wasm/prepare.cpp: reading, checking,
#    rewriting it and estimating its compile, no engine), its code counted in the rewriting's
#    own pass and in a pass of its own, by turns.
#
# With BEFORE=<build dir of an earlier commit> in the environment, that build's host (its
# first and later load, and the CPU-bound run) takes turns with the others; with OFF="VAR=VALUE
# ..." (a speed device's switch), the host's first load with those set does too.
#
# --quick: 20,000 bytes, a module of 300 functions, one round, and without Node.js when the
# machine has none. The build folder is HV_BUILD_DIR when set, else build/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/wasm/args.sh
. "$here/bench/wasm/args.sh"
bytes="${1:-${quick:+20000}}"
bytes="${bytes:-8000000}"
rounds="${2:-${quick:+1}}"
rounds="${rounds:-9}"
functions=22000
if [ -n "$quick" ]; then functions=300; fi
# The host, the runner of sides and the CPU-bound work (bench/CMakeLists.txt), all built with
# the rest: nothing to build here after a build.
# (A quick run takes what the folder holds when it holds them all, as built_tool does.)
built=1
for f in bin/hv-wasm-bench bin/hv-wasm-prepare-bench bin/libhv-mozjs.so bin/hv-wasm-alternate-sides bin/hv-wasm-work-native bench/wasm/work.wasm; do
  [ -e "$build/$f" ] || built=
done
if [ -z "$quick" ] || [ -z "$built" ]; then
  if ! log=$(cmake --build "$build" --target hv-wasm-bench hv-wasm-prepare-bench hv-mozjs hv-wasm-alternate-sides hv-wasm-work-native \
    hv-wasm-work-module 2>&1); then
    echo "$log" >&2
    exit 1
  fi
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
alternate_sides="$build/bin/hv-wasm-alternate-sides"
cp "$build/bench/wasm/work.wasm" "$work/work.wasm"
cp "$build/bin/hv-wasm-work-native" "$work/work-native"
python3 "$here/bench/wasm/gen_large.py" "$work/large.wasm" "$functions"
printf '%s' "$bytes" >"$work/input"
host="$build/bin/hv-wasm-bench"
node_run=(node --no-warnings "$here/bench/wasm/run_node.mjs")
with_node=1
if ! command -v node >/dev/null; then
  if [ -z "$quick" ]; then
    echo "Node.js (node) is needed for the peer" >&2
    exit 1
  fi
  echo "no Node.js here: its sides are left out"
  with_node=
fi

# The sides must give the same answer; this also fills the host's caches.
for m in large work; do
  answer_host=$("$host" --once "$work/$m.wasm" "$bytes" "$work/cache")
  "$host" --once "$work/$m.wasm" "$bytes" "$work/module-cache" >/dev/null
  "$host" --fill "$work/$m.wasm" "$work/cache" >/dev/null
  if [ -n "${BEFORE:-}" ]; then
    if [ "$("$BEFORE/bin/hv-wasm-bench" --once "$work/$m.wasm" "$bytes" "$work/before-cache")" != "$answer_host" ]; then
      echo "the earlier build disagrees on $m" >&2
      exit 1
    fi
  fi
  [ -n "$with_node" ] || continue
  answer_node=$("${node_run[@]}" "$work/$m.wasm" <"$work/input")
  if [ "$answer_host" != "$answer_node" ]; then
    printf 'host and Node.js disagree on %s:\n  host: %s\n  node: %s\n' "$m" "$answer_host" "$answer_node" >&2
    exit 1
  fi
done
if [ "$("$work/work-native" <"$work/input")" != "$answer_host" ]; then
  echo "native code and the host disagree" >&2
  exit 1
fi

node_cpu=()
node_load=()
if [ -n "$with_node" ]; then
  node_cpu=("Node.js" "${node_run[@]}" "$work/work.wasm" "<$work/input" --)
  node_load=("Node.js" "${node_run[@]}" "$work/large.wasm" "<$work/input" --)
fi
before_cpu=()
before_load=()
if [ -n "${BEFORE:-}" ]; then
  before_cpu=(-- "before: host (cached)" "$BEFORE/bin/hv-wasm-bench" --once "$work/work.wasm" "$bytes" "$work/before-cache")
  before_load=(-- "before: first load" "$BEFORE/bin/hv-wasm-bench" --once "$work/large.wasm" "$bytes" "{fresh}"
    -- "before: later load" "$BEFORE/bin/hv-wasm-bench" --once "$work/large.wasm" "$bytes" "$work/before-cache")
fi

off_load=()
if [ -n "${OFF:-}" ]; then
  read -r -a off_vars <<<"$OFF"
  off_load=(-- "first load, $OFF" env "${off_vars[@]}" "$host" --once "$work/large.wasm" "$bytes" "{fresh}")
fi

echo "== CPU-bound: $answer_host"
"$alternate_sides" "$rounds" "${node_cpu[@]}" \
  "host (cached)" "$host" --once "$work/work.wasm" "$bytes" "$work/cache" -- \
  "native" "$work/work-native" "<$work/input" "${before_cpu[@]}"

echo "== loading a module of $(stat -c %s "$work/large.wasm") bytes"
"$alternate_sides" "$rounds" "${node_load[@]}" \
  "host, first load" "$host" --once "$work/large.wasm" "$bytes" "{fresh}" -- \
  "host, later load (module cached)" "$host" --once "$work/large.wasm" "$bytes" "$work/module-cache" -- \
  "host, later load (optimised code)" "$host" --once "$work/large.wasm" "$bytes" "$work/cache" "${before_load[@]}" \
  "${off_load[@]}"

echo "== preparing that module"
"$build/bin/hv-wasm-prepare-bench" "$work/large.wasm" "$((rounds * 3))"
