#!/usr/bin/env bash
# The unified diff against `diff -u` on the same two files: a text of about BYTES bytes and
# a copy with scattered replaced, inserted and deleted lines.
#
#   bench/diff_bench.sh [--quick] [bytes] [runs]
#
# The diff runs in a small driver over the working copy's diff, built in the build folder
# (bench/text/prepare.sh). Checks first that both print the same hunks (the lines after the
# two label lines), then times both from spawn to exit, alternately, run by run
# (bench/alternate.c, one warm-up run each): prints the medians of wall time, processor time,
# peak memory and page faults, and the ratios (unified diff over diff -u). --quick: 20,000
# bytes and 3 runs.
set -euo pipefail
source "$(dirname "$0")/text/prepare.sh"

"$driver" diff "$work/base" "$work/ours" | tail -n +3 >"$work/hunks.ours" || true
diff -u "$work/base" "$work/ours" | tail -n +3 >"$work/hunks.diff" || true
if [ ! -s "$work/hunks.diff" ] || ! cmp -s "$work/hunks.ours" "$work/hunks.diff"; then
  echo "the two diffs differ" >&2
  exit 1
fi
echo "inputs: $(wc -c <"$work/base") bytes, $(grep -c '^@@' "$work/hunks.diff") hunks"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Both exit 1 when the texts differ, as they do here.
ALTERNATE_OK=1 alternate "$runs" 1 . "diff -u:" "unified diff:" \
  -- diff -u "$work/base" "$work/ours" -- "$driver" diff "$work/base" "$work/ours"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
