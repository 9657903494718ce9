#!/usr/bin/env bash
# `halvornctl status` against `git status --porcelain` on the same working files, at each size
# given (10,000 and 50,000 spec files by default), in three states of the tree:
#
#   unchanged   as a pull leaves it
#   touched     100 files touched (new modification times, same content) before every run of
#               either side, so both must look at them again each time
#   edited      five Layers really changed, one only reformatted, two files added, one deleted
#
#   bench/status_bench.sh [--quick] [path/to/halvornctl] [sizes] [runs]     e.g. ... "" "10000 50000" 21
#
# With BEFORE=path/to/another/halvornctl in the environment (an older build, say), it runs as a
# third side in the same rounds, so both builds are set against the same runs of git.
#
# The working copy is laid out as a pull leaves it (the working files, the pristine tree in
# .halvorn/base and the base record); the same tree, .halvorn left out, is committed to git.
# Both commands run alternately from the tree's root (so machine load hits both alike), each
# timed from spawn to exit the same way, with the page cache warm and after warm-up runs (which
# leave git's index and halvornctl's stat cache up to date); prints the median of each and the
# ratio of the medians.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
quick_sizes= quick_runs=
if [ "${1:-}" = "--quick" ]; then shift; quick_sizes=100 quick_runs=3; fi  # 100 files, 3 runs
bin="${1:-}"
sizes="${2:-${quick_sizes:-10000 50000}}"
runs="${3:-${quick_runs:-21}}"
source "$here/bench/halvornctl_bin.sh"
command -v git >/dev/null || { echo "git is needed for the peer" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/alternate" "$here/bench/alternate.c"

time_both() {  # label, working copy
  echo "-- $1"
  if [ -n "${BEFORE:-}" ]; then
    # The other build keeps a cache of its own, in a copy of the tree; every side then starts
    # through env, so all are timed the same way.
    rm -rf "$2.before"
    cp -a "$2" "$2.before"
    "$work/alternate" "$runs" 3 "$2" "git status:" "halvornctl status:" "before:" \
      -- env -C "$2" git status --porcelain -- env -C "$2" "$bin" status -- env -C "$2.before" "$BEFORE" status
    rm -rf "$2.before"
  else
    "$work/alternate" "$runs" 3 "$2" "git status:" "halvornctl status:" -- git status --porcelain -- "$bin" status
  fi
}

for files in $sizes; do
  wc="$work/wc$files"
  mkdir -p "$wc"
  # FILES Layer documents in canonical form, spread over the kind directories and a level of
  # team directories below them (about 300 bytes each).
  awk -v n="$files" -v root="$wc" 'BEGIN {
    split("layers routes secrets tests monitors suites usage workloads settings placements templates targets pipelines attachments environments", dirs, " ")
    for (i = 0; i < n; i++) {
      d = dirs[(i % 15) + 1]
      team = "team" (int(i / 15) % 40)
      path = d "/" team "/f" i ".toml"
      dir = root "/" d "/" team
      if (!(dir in made)) { made[dir] = 1; system("mkdir -p \"" dir "\" \"" root "/.halvorn/base/" d "/" team "\"") }
      text = "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web" i "\"\nowner = \"ops\"\n" \
             "labels = { team = \"" team "\" }\n\n[spec]\nprecedence = 10\nagentKind = \"telegraf\"\n" \
             "selector = { matchLabels = { role = \"web\" } }\n\n[spec.tags]\nenv = \"prod\"\nfile = \"" i "\"\n"
      printf "%s", text > (root "/" path); close(root "/" path)
      printf "%s", text > (root "/.halvorn/base/" path); close(root "/.halvorn/base/" path)
    }
  }'
  printf '{\n  "revision": 1\n}\n' >"$wc/.halvorn/base.json"

  # The git peer: the working files alone, committed.
  git -C "$wc" init -q
  echo ".halvorn/" >>"$wc/.git/info/exclude"
  git -C "$wc" add -A
  git -C "$wc" -c user.name=bench -c user.email=bench@example.invalid commit -q -m base

  echo "== files: $files"
  time_both "unchanged" "$wc"

  # 100 files spread over the tree, touched anew before every run.
  awk -v n="$files" 'BEGIN {
    split("layers routes secrets tests monitors suites usage workloads settings placements templates targets pipelines attachments environments", dirs, " ")
    step = int(n / 100); for (k = 0; k < 100; k++) { i = k * step; print dirs[(i % 15) + 1] "/team" (int(i / 15) % 40) "/f" i ".toml" }
  }' >"$work/touched$files"
  ALTERNATE_EACH="xargs touch < '$work/touched$files'; if [ -d '$wc.before' ]; then cd '$wc.before' && xargs touch < '$work/touched$files'; fi" time_both "touched (100 files before every run)" "$wc"

  # The edits, seen by both.
  for i in 0 15 30 45 60; do
    f="$wc/layers/team$((i / 15 % 40))/f$i.toml"
    sed -i 's/precedence = 10/precedence = 20/' "$f"
  done
  f="$wc/layers/team5/f75.toml"
  sed -i 's/^precedence = 10$/precedence   =   10/' "$f"  # reformatted only
  cp "$wc/layers/team0/f0.toml" "$wc/layers/new1.toml"
  cp "$wc/layers/team0/f0.toml" "$wc/routes/new2.toml"
  rm "$wc/layers/team6/f90.toml"
  echo "status of halvornctl:"
  (cd "$wc" && "$bin" status)
  if [ -n "${BEFORE:-}" ]; then
    (cd "$wc" && "$bin" status) | cmp -s - <(cd "$wc" && "$BEFORE" status) || echo "the two builds disagree" >&2
  fi
  echo "git status --porcelain:"
  (cd "$wc" && git status --porcelain)
  time_both "edited" "$wc"
  rm -rf "$wc"
done
