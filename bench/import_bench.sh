#!/usr/bin/env bash
# The importers on large configurations: generated Telegraf, Logstash, Vector and Alloy files
# of 1, 4 and 16 MB, each imported by the built program into a working copy. Prints, per
# importer and size, the median processor time (user + system, which other work on the
# machine disturbs less than the wall clock) with its growth per step (linear work grows
# about 4x for 4x of input; the goal is at most 4.5x), and the peak memory (maximum resident
# set) against the input's size. Sizes and importers take turns, run after run.
#
#   bench/import_bench.sh [path/to/halvornctl] [runs]
#   bench/import_bench.sh --quick [path/to/halvornctl]     tiny inputs, one run, a few seconds
#
# --quick only shows that every import still runs; its figures mean nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
export HALVORNCTL_CONFIG="$work/no-config.toml"
rusage_run="$(bench_helper hv-bench-rusage-run rusage_run.c)"
if [ "$quick" = 1 ]; then
  python3 "$here/bench/import_bench.py" "$rusage_run" "$bin" "$work" 1 20000 80000
else
  python3 "$here/bench/import_bench.py" "$rusage_run" "$bin" "$work" "${2:-5}" 1000000 4000000 16000000
fi
