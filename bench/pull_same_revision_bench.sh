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
# Needs python3 (the platform stand-in) and git.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
source "$here/bench/layer_tree.sh"
if [ "$quick" = 1 ]; then
  files="${2:-60}"
  runs="${3:-2}"
  warmups=1
else
  files="${2:-50000}"
  runs="${3:-11}"
  warmups=2
fi
command -v python3 >/dev/null || { echo "python3 is needed for the platform stand-in" >&2; exit 1; }
command -v git >/dev/null || { echo "git is needed" >&2; exit 1; }
export HALVORNCTL_CONFIG="$work/none.toml" HALVORNCTL_TOKEN=hvt_bench HOME="$work"

write_layer_tree "$work/tree" "$files"
# shellcheck disable=SC2086
tar -C "$work/tree" -czf "$work/revision1.tgz" $layer_dirs
python3 "$here/bench/platform_stub.py" "$work/revision1.tgz" >"$work/port" &
stub=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
export HALVORNCTL_SERVER="http://127.0.0.1:$(cat "$work/port")"

"$bin" spec pull "$work/wc" >/dev/null
env -C "$work/wc" "$bin" status >/dev/null
if [ ${#before[@]} -gt 0 ]; then
  env "${before[@]}" spec pull "$work/wc.before" >/dev/null
  env -C "$work/wc.before" "${before[@]}" status >/dev/null
fi
rm -rf "$work/tree/.halvorn"
git -C "$work/tree" init -q
git -C "$work/tree" -c user.name=bench -c user.email=bench@localhost add -A
git -C "$work/tree" -c user.name=bench -c user.email=bench@localhost commit -qm revision1
git clone -q "$work/tree" "$work/clone"
commit="$(git -C "$work/clone" rev-parse HEAD)"
git -C "$work/clone" status >/dev/null

echo "== files: $files"
echo "-- the revision already there"
if [ ${#before[@]} -gt 0 ]; then
  ALTERNATE_EACH="sync" alternate "$runs" "$warmups" "$work" "git checkout:" "spec pull:" "$before_label" \
    -- git -C "$work/clone" checkout -q "$commit" -- env -C "$work/wc" "$bin" spec pull . \
    -- env -C "$work/wc.before" "${before[@]}" spec pull .
else
  ALTERNATE_EACH="sync" alternate "$runs" "$warmups" "$work" "git checkout:" "spec pull:" \
    -- git -C "$work/clone" checkout -q "$commit" -- env -C "$work/wc" "$bin" spec pull .
fi
