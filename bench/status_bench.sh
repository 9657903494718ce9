#!/usr/bin/env bash
# `halvornctl status` against `git status --porcelain` on the same working files, at each size
# given (10,000 and 50,000 spec files by default), in these states of the tree:
#
#   unchanged        as a pull leaves it, the stat cache written by earlier runs
#   touched          100 files touched (new modification times, same content) before every run of
#                    either side, so both must look at them again each time
#   after a pull     the first run after `spec pull` rewrote every file (a pull before every run
#                    of either side; the pull itself is not timed), against git in its own copy
#                    of the same files
#   without a cache  the stat cache removed before every run (as after an upgrade of the
#                    program): the working tree read whole, the pristine tree's digests
#                    standing for its files
#   without a cache or digests   both removed before every run: both trees read whole
#   edited           five Layers really changed, one only reformatted, two files added, one deleted
#
#   bench/status_bench.sh [--quick] [path/to/halvornctl] [sizes] [runs]     e.g. ... "" "10000 50000" 21
#
# --quick: a tree of 60 files and two runs, to see that the benchmark works (its figures say
# nothing). With BEFORE=path/to/another/halvornctl in the environment (an older build, say), it
# runs as a third side in the same rounds, so both builds are set against the same runs of git:
# in the same tree for the rows without a cache, in a settled copy of it for the others (each
# build keeps a stat cache of its own). With OFF=VAR=VALUE instead, the third side is this
# program with that switch: OFF=HALVORNCTL_LARGE_PAGES=0 measures it without large pages.
#
# The working copy is laid out as a pull leaves it (the working files, the pristine tree in
# .halvorn/base and the base record); the same tree, .halvorn left out, is committed to git.
# Both commands run alternately (so machine load hits both alike), each timed from spawn to
# exit the same way (through env, from the tree's root), with the page cache warm and after
# warm-up runs (which leave git's index and halvornctl's stat cache up to date); prints the
# median of each and the ratio of the medians. Needs git and python3 (the platform stand-in
# that serves the pulls).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
source "$here/bench/layer_tree.sh"
sizes="${2:-$(by_mode 60 "10000 50000")}"
runs="${3:-$(by_mode 2 21)}"
warmups="$(by_mode 1 3)"
need git "for the peer"
no_config
dirs="$layer_dirs"

# time_both LABEL GIT_TREE WORKING_COPY [BEFORE_COPY]: git in the one, halvornctl in the other
# (the same folder but for the first run after a pull), the other build in BEFORE_COPY
# (WORKING_COPY.before by default). ALTERNATE_EACH, when set, runs before every run.
time_both() {
  echo "-- $1"
  if [ ${#before[@]} -gt 0 ]; then
    alternate "$runs" "$warmups" "$3" "git status:" "halvornctl status:" "$before_label" \
      -- env -C "$2" git status --porcelain -- env -C "$3" "$bin" status -- env -C "${4:-$3.before}" "${before[@]}" status
  else
    alternate "$runs" "$warmups" "$3" "git status:" "halvornctl status:" \
      -- env -C "$2" git status --porcelain -- env -C "$3" "$bin" status
  fi
}

# The other build keeps a cache of its own, in a copy of the tree; the copy's folders are new,
# and neither build trusts a cache of folders changed within the last two seconds. (The rows
# without a cache need no copy: both builds run in the same tree, as alike as can be.)
copy_for_before() {
  if [ ${#before[@]} -gt 0 ]; then
    rm -rf "$1.before"
    cp -a "$1" "$1.before"
    sleep 2.1
  fi
}

for files in $sizes; do
  wc="$work/wc$files"
  write_layer_tree "$wc" "$files"

  # The git peer: the working files alone, committed.
  git -C "$wc" init -q
  echo ".halvorn/" >>"$wc/.git/info/exclude"
  git -C "$wc" add -A
  git -C "$wc" -c user.name=bench -c user.email=bench@example.invalid commit -q -m base
  # The stat cache never vouches for a file changed within the last two seconds.
  sleep 2.1

  echo "== files: $files"
  copy_for_before "$wc"
  time_both "unchanged" "$wc" "$wc"

  # 100 files spread over the tree, touched anew before every run.
  awk -v n="$files" -v names="$dirs" 'BEGIN {
    split(names, dirs, " ")
    step = int(n / 100); if (step < 1) step = 1
    for (k = 0; k < 100 && k * step < n; k++) { i = k * step; print dirs[(i % 15) + 1] "/team" (int(i / 15) % 40) "/f" i ".toml" }
  }' >"$work/touched$files"
  ALTERNATE_EACH="xargs touch < '$work/touched$files'; if [ -d '$wc.before' ]; then cd '$wc.before' && xargs touch < '$work/touched$files'; fi" \
    time_both "touched (100 files before every run)" "$wc" "$wc"
  rm -rf "$wc.before"

  # The same revision served by a stand-in for the platform, pulled into a folder of its own
  # (and, for the other build, into another), and pulled again before every run of either side.
  # shellcheck disable=SC2086
  tar -C "$wc" -czf "$work/revision$files.tgz" $dirs
  start_stand_in "platform$files" platform_stub.py "$work/revision$files.tgz"
  export HALVORNCTL_SERVER="$url"
  pulled="$work/pulled$files"
  "$bin" spec pull "$pulled" >/dev/null
  pull_each="cd '$pulled' && '$bin' spec pull . >/dev/null"
  if [ ${#before[@]} -gt 0 ]; then
    env "${before[@]}" spec pull "$pulled.before" >/dev/null
    pull_each="$pull_each && cd '$pulled.before' && env ${before[*]@Q} spec pull . >/dev/null"
  fi
  ALTERNATE_EACH="$pull_each" time_both "the first run after a pull" "$wc" "$pulled"
  stop_stand_ins
  rm -rf "$pulled" "$pulled.before"

  ALTERNATE_EACH="rm -f '$wc/.halvorn/stat-cache'" \
    time_both "without a cache (removed before every run)" "$wc" "$wc" "$wc"
  ALTERNATE_EACH="rm -f '$wc/.halvorn/stat-cache' '$wc/.halvorn/base-digests'" \
    time_both "without a cache or digests (both removed before every run)" "$wc" "$wc" "$wc"

  # The edits, seen by both.
  for i in 0 15 30 45 60; do
    f="$wc/layers/team$((i / 15 % 40))/f$i.toml"
    [ -f "$f" ] && sed -i 's/precedence = 10/precedence = 20/' "$f"
  done
  f="$wc/layers/team5/f75.toml"
  [ -f "$f" ] && sed -i 's/^precedence = 10$/precedence   =   10/' "$f"  # reformatted only
  cp "$wc/layers/team0/f0.toml" "$wc/layers/new1.toml"
  cp "$wc/layers/team0/f0.toml" "$wc/routes/new2.toml"
  f="$wc/layers/team6/f90.toml"
  [ -f "$f" ] && rm "$f"
  echo "status of halvornctl:"
  (cd "$wc" && "$bin" status)
  copy_for_before "$wc"
  if [ ${#before[@]} -gt 0 ]; then
    (cd "$wc" && "$bin" status) | cmp -s - <(cd "$wc" && env "${before[@]}" status) || echo "the two sides disagree" >&2
  fi
  echo "git status --porcelain:"
  (cd "$wc" && git status --porcelain)
  time_both "edited" "$wc" "$wc"
  rm -rf "$wc" "$wc.before"
done
