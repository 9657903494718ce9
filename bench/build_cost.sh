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
# longest, and those five with their wall seconds. The build folders are left behind for a
# look at their .ninja_log.
#
# --quick (TREE defaults to this checkout): configures and compiles nothing, to see that the
# script runs: the tree's existing build folder (HV_BUILD_DIR, else TREE/build) is only asked
# what a build would do (a dry run: a stale folder, a commit made since it was built, is not
# rebuilt under the tests that use it), and its .ninja_log is read; the largest compiler
# process is not measured ("-").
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
# Where the figures of each tree go (TREE/build-cost.*; a temporary folder under --quick).
notes="$(mktemp -d)"
trap 'rm -rf "$notes"' EXIT

build_dir() {  # TREE
  local tree
  tree=$(cd "$1" && pwd)
  if [ -n "$quick" ]; then
    (cd "${HV_BUILD_DIR:-$tree/build}" && pwd)
  else
    echo "$tree/build-cost"
  fi
}

notes_of() {  # TREE
  local tree
  tree=$(cd "$1" && pwd)
  if [ -n "$quick" ]; then echo "$notes/$(echo "$tree" | tr / _)"; else echo "$tree/build-cost"; fi
}

measure() {  # TREE
  local tree b n
  tree=$(cd "$1" && pwd)
  b=$(build_dir "$tree")
  n=$(notes_of "$tree")
  if [ -n "$quick" ]; then
    [ -f "$b/build.ninja" ] || { echo "no build folder at $b" >"$n.log"; return 1; }
    echo "0 0 0" >"$n.configure"
    : >"$n.log"
  else
    rm -rf "$b"
    /usr/bin/time -o "$n.configure" -f "%U %S %e" cmake -S "$tree" -B "$b" -G Ninja >"$n.log" 2>&1
  fi
  local dry=()
  [ -z "$quick" ] || dry=(-- -n)
  /usr/bin/time -o "$n.build" -f "%U %S %e %M" nice -n 19 cmake --build "$b" -j "$jobs" "${dry[@]}" >>"$n.log" 2>&1
}

pids=()
for t in "$@"; do
  measure "$t" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
if [ $status -ne 0 ]; then
  for t in "$@"; do tail -20 "$(notes_of "$t").log" >&2; done
  echo "a build failed: see TREE/build-cost.log" >&2
  exit 1
fi

# The five slowest compilations of a build, "SECONDS OBJECT" (the last entry of each object in
# its .ninja_log).
slowest() {  # BUILD
  awk 'NR > 1 && $4 ~ /\.o$/ { t[$4] = ($2 - $1) / 1000 } END { for (o in t) print t[o], o }' "$1/.ninja_log" |
    sort -rn | awk 'NR <= 5'
}

# The heaviest compiler process of those five, compiled again, alone (MB).
largest() {  # BUILD
  local b=$1 max=0 o rss
  for o in $(slowest "$b" | cut -d' ' -f2); do
    rss=$(cd "$b" && /usr/bin/time -f "%M" bash -c "$(ninja -C "$b" -t commands -s "$o" | tail -1)" 2>&1 >/dev/null | tail -1)
    [ "$rss" -gt "$max" ] && max=$rss
  done
  echo "$(( max / 1024 ))"
}

printf "%-40s %12s %12s %10s %14s\n" tree configure-cpu build-cpu build-wall largest-cc-MB
for t in "$@"; do
  n=$(notes_of "$t")
  read -r cu cs _ <"$n.configure"
  read -r bu bs bw _ <"$n.build"
  if [ -n "$quick" ]; then mb=-; else mb=$(largest "$(build_dir "$t")"); fi
  printf "%-40s %12.0f %12.0f %10.0f %14s\n" "$t" "$(echo "$cu + $cs" | bc)" "$(echo "$bu + $bs" | bc)" "$bw" "$mb"
done
for t in "$@"; do
  echo "slowest compilations of $t (wall seconds):"
  slowest "$(build_dir "$t")" | awk '{ printf "  %8.1f  %s\n", $1, $2 }'
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
