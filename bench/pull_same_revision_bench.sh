#!/usr/bin/env bash
# `halvornctl spec pull` of the revision the working copy already has (50,000 files by default,
# no file changed) against `git checkout` of the commit a clone of the same files is on: both
# find that nothing is to be written. The pull downloads the revision, unpacks it taking the
# digest of each file, compares them with the pristine tree's digests and the working files as
# status finds them, and writes nothing.
#
#   bench/pull_same_revision_bench.sh [--quick] [path/to/halvornctl] [files] [runs]
#
# BEFORE=PATH (another build) or OFF=VAR=VALUE (this one with a switch off) adds a third side,
# pulling in a working copy of its own.
# The two run alternately (so machine load hits both alike), each timed from spawn to exit
# after warm-up runs, the device's queue emptied (sync) before each; prints the median of each
# and the ratio of the medians (the pull over git), then the processor time.
# --quick: 60 files and two runs, to see that the benchmark works (its figures say nothing).
# STATS=1 runs each side once more under strace and prints its stat and read calls (the
# stat calls per file too).
# Needs python3 (the platform stand-in) and git.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
source "$here/bench/layer_tree.sh"
source "$here/bench/update_revisions.sh"
# Revision 1, and revision 2 as each row has it (update_revisions.sh).
start_revisions "$@"
start_stand_in platform platform_stub.py "$work/r1.tgz"
export HALVORNCTL_SERVER="$url"
commit="$first"

"$bin" spec pull "$work/wc" >/dev/null
env -C "$work/wc" "$bin" status >/dev/null
if [ ${#before[@]} -gt 0 ]; then
  env "${before[@]}" spec pull "$work/wc.before" >/dev/null
  env -C "$work/wc.before" "${before[@]}" status >/dev/null
fi

echo "== files: $files"
echo "-- the revision already there"
labels=("git checkout:" "spec pull:")
sides=(-- git -C "$work/clone" checkout -q "$commit" -- env -C "$work/wc" "$bin" spec pull .)
if [ ${#before[@]} -gt 0 ]; then
  labels+=("$before_label")
  sides+=(-- env -C "$work/wc.before" "${before[@]}" spec pull .)
fi
ALTERNATE_EACH="sync" alternate "$runs" "$warmups" "$work" "${labels[@]}" "${sides[@]}"
count_calls "$files" "$work" "${labels[@]}" "${sides[@]}"
