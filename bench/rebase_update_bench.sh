#!/usr/bin/env bash
# `halvornctl rebase` onto a revision that changes one file of a working copy of 50,000 spec files
# (by default), beside `halvornctl spec pull` of the same revision and `git checkout` of a commit
# that changes the same file in a clone of the same files. The rebase is the daily way to a new
# revision for a user with local edits (the pull refuses them): it should cost about what the
# pull costs, reading only what the revision and the user changed. Four sides:
#   spec pull                 a clean working copy pulled from revision 1 to 2
#   rebase                    a clean working copy rebased from 1 to 2
#   rebase, a file edited     the same with another file edited by the user, kept by the rebase
#   git checkout              the peer
#
#   bench/rebase_update_bench.sh [--quick] [path/to/halvornctl] [files] [runs]
#
# BEFORE=PATH (another build) or OFF=VAR=VALUE (this one with a switch off) adds a fifth side,
# that build's rebase of a clean working copy of its own.
# Before every run of any side, each is put back on revision 1 the way it moves (`spec pull
# --revision 1`, the edit made again; `git checkout` of the first commit), outside the timed
# part, and the device's queue is emptied (sync); the sides run in turn, round after round (so
# machine load hits them alike), each timed from spawn to exit after warm-up runs; prints the
# median of each and its ratio to the pull's, then the processor time and peak memory.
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
start_stand_in one STUB_LATEST=2 STUB_REVISION_2="$work/one.tgz" platform_stub.py "$work/r1.tgz"
export HALVORNCTL_SERVER="$url"

# The file the user edits: one the revision leaves alone (its text kept to put it back).
edited="$(cd "$work/clone" && find . -name f1.toml | head -1)"
cp "$work/clone/$edited" "$work/edited.toml"
edit="sed -i 's/^precedence = 10\$/precedence = 30/' '$work/edited/$edited'"
for wc in pulled rebased edited; do "$bin" spec pull --revision 1 "$work/$wc" >/dev/null; done
back="git -C '$work/clone' checkout -q '$first'"
for wc in pulled rebased; do back="$back && '$bin' spec pull --revision 1 '$work/$wc' >/dev/null"; done
back="$back && cp '$work/edited.toml' '$work/edited/$edited' && '$bin' spec pull --revision 1 '$work/edited' >/dev/null"
back="$back && $edit"
sides=(-- env -C "$work/pulled" "$bin" spec pull --revision 2 .
       -- env -C "$work/rebased" "$bin" rebase
       -- env -C "$work/edited" "$bin" rebase
       -- git -C "$work/clone" checkout -q "${commits[one]}")
labels=("spec pull:" "rebase:" "rebase, 1 edited:" "git checkout:")
if [ ${#before[@]} -gt 0 ]; then
  env "${before[@]}" spec pull --revision 1 "$work/before" >/dev/null
  back="$back && env ${before[*]} spec pull --revision 1 '$work/before' >/dev/null"
  sides+=(-- env -C "$work/before" "${before[@]}" rebase)
  labels+=("$before_label")
fi

echo "== files: $files"
echo "-- one file changed by the revision"
# The device's queue is emptied before each run, but for --quick: a sync on a shared machine
# may take seconds, and a quick run's figures say nothing.
ALTERNATE_EACH="$back && $(by_mode : sync)" alternate "$runs" "$warmups" "$work" "${labels[@]}" "${sides[@]}"
ALTERNATE_EACH="$back" count_calls "$files" "$work" "${labels[@]}" "${sides[@]}"
