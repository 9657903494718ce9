#!/usr/bin/env bash
# The MIB reader on many declarations of the same names, and the choice of many names, this
# checkout against a base revision (main unless given): the same driver (hv-mib-bench of this
# checkout) is built twice, once with this checkout's MIB reader and once with the base's
# (into BUILD/mib-names-base, kept for the next run). Each case runs both sides alternately
# (one warm-up run each first), output to /dev/null, and prints the medians of the wall time,
# the processor time (user + system) and the peak resident memory with the ratios new / old:
#   - `read`: 40,000 modules of 8 names in one file (hv-mib-bench modules);
#   - `read`: one real MIB (net-snmp's UCD-SNMP-MIB) given 4,000 times (4,000 copies of it);
#   - `options`: 16,000 names of one module of scalars chosen (as `mib --object` chooses),
#     and 16,000 nodes of one module planned as Telegraf options (as `mib --telegraf --object`
#     plans: each node brings what lies below it).
# The reading in linear time shows as the new side taking about the time of reading the same
# bytes once, however many modules declare the names; a table that places a unit's names in
# the slots of the next unit's takes time growing with the square of the modules.
#
#   bench/mib_names_bench.sh [--quick] [--runs N] [--base REV] [build folder]
#
# --quick: 2,000 modules, 200 copies, 1,000 names and one run of each, to see that everything
# runs; its figures mean nothing. No base is built: this checkout's driver is both sides.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs=3
modules=40000
copies=4000
names=16000
base=main
build=""
quick=0
while [ $# -gt 0 ]; do
  case "$1" in
    --base) base="$2"; shift ;;
    --quick) quick=1; runs=1; modules=2000; copies=200; names=1000 ;;
    --runs) runs="$2"; shift ;;
    -*) echo "usage: bench/mib_names_bench.sh [--quick] [--runs N] [--base REV] [build folder]" >&2; exit 2 ;;
    *) build="$1" ;;
  esac
  shift
done
build="${build:-${HV_BUILD_DIR:-$here/build}}"
build="$(cd "$build" && pwd)"
real=/usr/share/snmp/mibs/UCD-SNMP-MIB.txt
if [ ! -f "$real" ]; then
  echo "needs $real (the package libsnmp-base, scripts/setup)" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# (A quick run takes the driver the folder holds, as built_tool does.)
[ "$quick" = 1 ] && [ -x "$build/bin/hv-mib-bench" ] || cmake --build "$build" --target hv-mib-bench >/dev/null
new="$build/bin/hv-mib-bench"
if [ "$quick" = 1 ]; then
  old="$new"
  echo "base: none (--quick); both sides: this checkout"
else
  # The base's sources with this checkout's driver: the two sides differ in the reader alone.
  # Kept in the build folder, so that the next run builds only what changed.
  base_dir="$build/mib-names-base"
  rm -rf "$base_dir/src"
  mkdir -p "$base_dir/src"
  git -C "$here" archive "$base" | tar -x -C "$base_dir/src"
  cp "$here/bench/mib_bench.cpp" "$base_dir/src/bench/mib_bench.cpp"
  old_build="$base_dir/build"
  cmake -S "$base_dir/src" -B "$old_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$old_build" -j3 --target hv-mib-bench >/dev/null
  old="$old_build/bin/hv-mib-bench"
  echo "base: $(git -C "$here" rev-parse --short "$base") ($base); new: this checkout"
fi

cd "$work"
mkdir many copies
"$new" modules many/many.mib "$modules" 8
for ((i = 1; i <= copies; ++i)); do cp "$real" "copies/UCD-SNMP-MIB-$i.txt"; done
"$new" modules one.mib 1 "$names" --scalars
"$new" modules nodes.mib 1 "$names"
chosen=()
for ((i = 1; i < names; ++i)); do chosen+=("o$i"); done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== read: $modules modules of 8 names in one file ($(du -h many/many.mib | cut -f1))"
"$new" compare "$runs" new old -- "$new" read many -- "$old" read many
echo "== read: UCD-SNMP-MIB given $copies times"
"$new" compare "$runs" new old -- "$new" read copies -- "$old" read copies
echo "== options: $names names chosen"
"$new" compare "$runs" new old -- "$new" options one.mib "${chosen[@]}" -- "$old" options one.mib "${chosen[@]}"
echo "== options --telegraf: $names nodes planned"
"$new" compare "$runs" new old -- "$new" options --telegraf nodes.mib "${chosen[@]}" \
  -- "$old" options --telegraf nodes.mib "${chosen[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
