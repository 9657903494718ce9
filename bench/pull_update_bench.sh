#!/usr/bin/env bash
# `halvornctl spec pull` of a revision that changes a few files of a working copy of 50,000 spec
# files (by default) against `git checkout` of a commit that changes the same files in a clone
# of the same files: both write what the revision changes (and keep their records: the pull its
# pristine tree, base record and caches, git its index). Two rows:
#   one file      revision 2 changes one file
#   one tenth     revision 2 changes every tenth file
#
#   bench/pull_update_bench.sh [--quick] [path/to/halvornctl] [files] [runs]
#
# BEFORE=PATH (another build) or OFF=VAR=VALUE (this one with a switch off) adds a third side,
# pulling in a working copy of its own; OFFS="VAR=VALUE VAR=VALUE..." adds one side for each
# switch, each in a working copy of its own (every device against the same runs of the rest).
# ROWS="one" (or "tenth") runs that row alone. LOAD=N keeps N other processes busy on the
# processors (a loop each) while the sides run, to see a device under load.
# Before every run of either side, each side is put back on revision 1 the way it moves
# (`spec pull --revision 1`, `git checkout` of the first commit), outside the timed part, and
# the device's queue is emptied (sync); the sides run alternately (so machine load hits them
# alike), each timed from spawn to exit after warm-up runs; prints the median of each and the
# ratio of the medians (the pull over git), then the processor time.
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
declare -A urls
for row in one tenth; do
  start_stand_in "$row" STUB_REVISION_2="$work/$row.tgz" platform_stub.py "$work/r1.tgz"
  urls[$row]="$url"
done

export HALVORNCTL_SERVER="${urls[one]}"
"$bin" spec pull "$work/wc" >/dev/null
[ ${#before[@]} -eq 0 ] || env "${before[@]}" spec pull "$work/wc.before" >/dev/null
read -r -a offs <<<"${OFFS:-}"
for i in "${!offs[@]}"; do env "${offs[$i]}" "$bin" spec pull "$work/wc.off$i" >/dev/null; done

# The load, stopped at exit with the stand-ins.
for _ in $(seq "${LOAD:-0}"); do
  (while :; do :; done) &
  stand_ins+=($!)
done

echo "== files: $files"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for row in ${ROWS:-one tenth}; do
  if [ "$row" = one ]; then echo "-- update pull (one file changed)"; else echo "-- update pull (a tenth changed)"; fi
  export HALVORNCTL_SERVER="${urls[$row]}"
  back="git -C '$work/clone' checkout -q '$first' && '$bin' spec pull --revision 1 '$work/wc' >/dev/null"
  sides=(-- git -C "$work/clone" checkout -q "${commits[$row]}" -- env -C "$work/wc" "$bin" spec pull --revision 2 .)
  labels=("git checkout:" "spec pull:")
  if [ ${#before[@]} -gt 0 ]; then
    back="$back && env ${before[*]} spec pull --revision 1 '$work/wc.before' >/dev/null"
    sides+=(-- env -C "$work/wc.before" "${before[@]}" spec pull --revision 2 .)
    labels+=("$before_label")
  fi
  for i in "${!offs[@]}"; do
    back="$back && env ${offs[$i]} '$bin' spec pull --revision 1 '$work/wc.off$i' >/dev/null"
    sides+=(-- env -C "$work/wc.off$i" "${offs[$i]}" "$bin" spec pull --revision 2 .)
    labels+=("${offs[$i]}:")
  done
  ALTERNATE_EACH="$back && sync" alternate "$runs" "$warmups" "$work" "${labels[@]}" "${sides[@]}"
  ALTERNATE_EACH="$back" count_calls "$files" "$work" "${labels[@]}" "${sides[@]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
