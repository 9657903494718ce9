#!/usr/bin/env bash
# `halvornctl spec pull` of a revision of 50,000 spec files (by default) with the working
# copy's writer as it is (each working file written to a temporary beside it and renamed over
# it, a file already holding its text left alone, the pristine tree made in a staged folder,
# the folders flushed once at the end) against the writer it replaced (each file truncated and
# written in place, nothing flushed): a build of the commit before the change, given as BEFORE.
#
#   BEFORE=path/to/older/halvornctl bench/pull_write_bench.sh [--quick] [path/to/halvornctl] [files] [runs]
#
# Three rows:
#   first pull    into a folder that does not exist yet (removed before every run)
#   update pull   revision 2, which changes every file, over a working copy of revision 1
#                 without changes (copied anew before every run)
#   pull again    revision 2 again over a working copy without changes (the in-place writer
#                 replaces every file; the current one only those whose text changes: none)
#
# Each side pulls into a folder of its own; the two run alternately (so machine load hits both
# alike), each timed from spawn to exit, after warm-up runs, the device's queue emptied (sync)
# before each, so that one run's write-back does not fall into the next; prints the median of each and the
# ratio of the medians (the current writer over the older one), then the processor time.
# --quick: 60 files and two runs, to see that the benchmark works (its figures say nothing);
# without BEFORE the program is set against itself. Needs python3 (the platform stand-in).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
source "$here/bench/layer_tree.sh"
files="${2:-$(by_mode 60 50000)}"
runs="${3:-$(by_mode 2 11)}"
warmups="$(by_mode 1 2)"
if [ -z "${BEFORE:-}" ]; then
  [ "$quick" = 1 ] || { echo "BEFORE=path/to/older/halvornctl is needed" >&2; exit 1; }
  before=("$bin")
fi
no_config

# The revisions: the working files of a layer tree, as archives the stand-in serves; every
# file of revision 2 differs from revision 1's (its precedence).
for r in 1 2; do
  python3 "$here/bench/layer_tree.py" archive "$work/revision$r.tgz" "$files" "${r}0"
done
start_stand_in platform STUB_REVISION_2="$work/revision2.tgz" platform_stub.py "$work/revision1.tgz"
export HALVORNCTL_SERVER="$url"

echo "== files: $files"
echo "-- first pull"
ALTERNATE_EACH="rm -rf '$work/old' '$work/new' && sync" \
  alternate "$runs" "$warmups" "$work" "in place:" "whole files:" \
  -- env "${before[@]}" spec pull old -- env "$bin" spec pull new

echo "-- update pull (every file changed)"
env "${before[@]}" spec pull --revision 1 "$work/old1" >/dev/null
"$bin" spec pull --revision 1 "$work/new1" >/dev/null
ALTERNATE_EACH="rm -rf '$work/old' '$work/new' && cp -a '$work/old1' '$work/old' && cp -a '$work/new1' '$work/new' && sync" \
  alternate "$runs" "$warmups" "$work" "in place:" "whole files:" \
  -- env -C "$work/old" "${before[@]}" spec pull --revision 2 . -- env -C "$work/new" "$bin" spec pull --revision 2 .

echo "-- pull again (no file changed)"
alternate "$runs" "$warmups" "$work" "in place:" "whole files:" \
  -- env -C "$work/old" "${before[@]}" spec pull --revision 2 . -- env -C "$work/new" "$bin" spec pull --revision 2 .
