#!/usr/bin/env bash
# The three-way merge against `git merge-file` on the same three files: a text of about
# BYTES bytes with scattered edits on both sides that never collide.
#
#   bench/merge3_bench.sh [--quick] [bytes] [runs]
#
# The merge runs in a small driver over the working copy's merge, built in the build folder
# (bench/text/prepare.sh). Checks first that both merge to the same text, then times both
# from spawn to exit, alternately, run by run (bench/alternate.c, one warm-up run each):
# prints the medians of wall time, processor time, peak memory and page faults, and the
# ratios (merge3 over git merge-file). --quick: 20,000 bytes and 3 runs.
set -euo pipefail
source "$(dirname "$0")/text/prepare.sh"

"$driver" merge3 "$work/base" "$work/ours" "$work/theirs" >"$work/merged.ours"
git merge-file -p "$work/ours" "$work/base" "$work/theirs" >"$work/merged.git"
if ! cmp -s "$work/merged.ours" "$work/merged.git"; then
  echo "the two merges differ" >&2
  exit 1
fi
echo "inputs: $(wc -c <"$work/base") bytes, $(wc -l <"$work/base") lines; merged without conflicts"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
alternate "$runs" 1 . "git merge-file:" "merge3:" \
  -- git merge-file -p "$work/ours" "$work/base" "$work/theirs" \
  -- "$driver" merge3 "$work/base" "$work/ours" "$work/theirs"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
