#!/usr/bin/env bash
# Peak memory of `halvornctl mib -o json` against the table of `halvornctl mib` on a
# description-heavy set of MIB files: generated vendor modules (`hv-mib-bench corpus --wordy 8`)
# whose descriptions are eight times as long as usual, 1,000 files (about 230 MB) unless
# given. The JSON document holds every description and the table none, so the gap between the
# two is what the descriptions cost while the document is written. Goal: a peak of -o json at
# most 1.5x the table's. The two run alternately (one warm-up run each first), output to
# /dev/null, and the medians of the wall time, the processor time (user + system) and the peak
# resident memory are printed with their ratios, then whether the goal is met.
#
#   bench/mib_json_memory.sh [--quick] [path/to/halvornctl] [runs] [files]
#
# --quick: 30 files and one run of each, to see that everything runs; its figures mean nothing.
# The driver hv-mib-bench is built in HV_BUILD_DIR (else build/).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
runs="${2:-$(by_mode 1 7)}"
files="${3:-$(by_mode 30 1000)}"
tool="$(built_tool hv-mib-bench)"
"$tool" corpus "$work/mibs" "$files" --wordy 8
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
cd "$work/mibs"
mibs=(*)
"$tool" compare "$runs" "mib -o json" "mib" -- "$bin" mib -o json "${mibs[@]}" -- "$bin" mib "${mibs[@]}" |
  tee "$work/figures"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk '/peak memory/ { ratio = $NF } END {
  printf "goal: peak memory of -o json at most 1.5x the table'\''s: %s (%.2fx)\n", (ratio <= 1.5 ? "met" : "MISSED"), ratio
}' "$work/figures"
