#!/usr/bin/env bash
# The compile cost of a clean build, for one checkout or several side by side.
#
#   bench/build_cost.sh [--quick] [-j N] TREE...
#
# Each TREE (a checkout of this repository) is configured afresh in TREE/build-cost with its
# own default build type and precompiled headers on, as CI builds it, and built whole (the
# program, the libraries and every test) with ccache off, under `nice -n 19`, -j N (default
# 3). The trees are built at the same time, so that they see the same load: compare the
# ratio of their CPU seconds, not the seconds themselves. Prints per tree the CPU seconds
# (user + sys) of the configure step and of the build, the build's wall time, and the largest
# compiler process, measured by compiling again, alone, the translation units that took
# longest. The build folders are left behind for a look at their .ninja_log.
#
# --quick (TREE defaults to this checkout): the build folder goes to a temporary folder,
# removed at the end, and only the first object file of hv-core is built, without
# precompiled headers.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
quick=
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
jobs=3
if [ "${1:-}" = "-j" ]; then jobs=$2; shift 2; fi
if [ $# -eq 0 ] && [ -n "$quick" ]; then set -- "$here"; fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--quick] [-j N] TREE..." >&2
  exit 2
fi
export CCACHE_DISABLE=1
if [ -n "$quick" ]; then
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
fi

build_dir() {  # TREE
  local tree
  tree=$(cd "$1" && pwd)
  if [ -n "$quick" ]; then
    echo "$scratch/$(echo "$tree" | tr / _)"
  else
    echo "$tree/build-cost"
  fi
}

measure() {  # TREE
  local tree b options=() targets=()
  tree=$(cd "$1" && pwd)
  b=$(build_dir "$tree")
  rm -rf "$b"
  if [ -n "$quick" ]; then options=(-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON); fi
  /usr/bin/time -o "$b.configure" -f "%U %S %e" \
    cmake -S "$tree" -B "$b" -G Ninja "${options[@]}" >"$b.log" 2>&1
  if [ -n "$quick" ]; then
    ninja -C "$b" -t targets all >"$b.targets"
    targets=(--target "$(grep -m1 '^hv-core/.*\.o:' "$b.targets" | cut -d: -f1)")
  fi
  /usr/bin/time -o "$b.build" -f "%U %S %e %M" \
    nice -n 19 cmake --build "$b" -j "$jobs" "${targets[@]}" >>"$b.log" 2>&1
}

pids=()
for t in "$@"; do
  measure "$t" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
if [ $status -ne 0 ]; then
  for t in "$@"; do tail -20 "$(build_dir "$t").log" >&2; done
  echo "a build failed: see TREE/build-cost.log" >&2
  exit 1
fi

# The heaviest compiler processes: the five slowest compilations of each tree, again, alone.
largest() {  # BUILD
  local b=$1 max=0 o rss
  for o in $(awk 'NR > 1 && $4 ~ /\.o$/ { print $2 - $1, $4 }' "$b/.ninja_log" | sort -rn | head -5 | cut -d' ' -f2); do
    rss=$(cd "$b" && /usr/bin/time -f "%M" bash -c "$(ninja -C "$b" -t commands -s "$o" | tail -1)" 2>&1 >/dev/null | tail -1)
    [ "$rss" -gt "$max" ] && max=$rss
  done
  echo "$max"
}

printf "%-40s %12s %12s %10s %14s\n" tree configure-cpu build-cpu build-wall largest-cc-MB
for t in "$@"; do
  b=$(build_dir "$t")
  read -r cu cs _ <"$b.configure"
  read -r bu bs bw _ <"$b.build"
  printf "%-40s %12.0f %12.0f %10.0f %14.0f\n" "$t" "$(echo "$cu + $cs" | bc)" "$(echo "$bu + $bs" | bc)" \
    "$bw" "$(( $(largest "$b") / 1024 ))"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
