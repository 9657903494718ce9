#!/usr/bin/env bash
# The unified diff against `diff -u` on the same two files: a text of about BYTES bytes and
# a copy with scattered replaced, inserted and deleted lines.
#
#   bench/diff_bench.sh [--quick] [bytes] [runs]
#
# The diff runs in a small driver over the working copy's diff, built in the build folder
# (bench/text/prepare.sh). Both programs are timed from spawn to exit, alternately; prints
# the median of each and the ratio of the medians. Checks first that both print the same
# hunks. --quick: 20,000 bytes and 3 runs.
set -euo pipefail
source "$(dirname "$0")/text/prepare.sh"

"$driver" diff "$work/base" "$work/ours" | tail -n +3 >"$work/hunks.ours" || true
diff -u "$work/base" "$work/ours" | tail -n +3 >"$work/hunks.diff" || true
if ! cmp -s "$work/hunks.ours" "$work/hunks.diff"; then
  echo "the two diffs differ" >&2
  exit 1
fi
echo "inputs: $(wc -c <"$work/base") bytes, $(grep -c '^@@' "$work/hunks.diff") hunks"
python3 "$here/bench/text/timeit.py" "$runs" \
  -- unified_diff "$driver" diff "$work/base" "$work/ours" \
  -- "diff-u" diff -u "$work/base" "$work/ours"
