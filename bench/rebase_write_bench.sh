#!/usr/bin/env bash
# `halvornctl rebase` of a revision that changes every file (10,000 by default), the files all
# in one folder against the same number of files in folders of 250: the writes of a command
# grow with the number of files, not with the size of a folder (one writer for the whole
# command, each folder swept of leftovers once).
#
#   bench/rebase_write_bench.sh [--quick] [path/to/halvornctl] [files] [runs]
#
# Each side rebases a copy of a working copy of revision 1 (copied anew, and the device's queue
# emptied with sync, before every run) onto revision 2 through a platform stand-in of its own;
# the two run alternately, each timed from spawn to exit; prints the median of each and the
# ratio of the medians (one folder over folders of 250), then the processor time.
# With BEFORE=path/to/older/halvornctl, that build's two rows come first (slow: the older one
# listed the whole folder before every file).
# --quick: 60 files and two runs, to see that the benchmark works (its figures say nothing).
# Needs python3 (the platform stand-in).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
files="${2:-$(by_mode 60 10000)}"
runs="${3:-$(by_mode 2 7)}"
warmups=1
no_config

# write_tree DIR FILES PER_FOLDER PRECEDENCE: Layer documents, PER_FOLDER to a folder.
write_tree() {
  awk -v n="$2" -v per="$3" -v root="$1" -v p="$4" 'BEGIN {
    for (i = 0; i < n; i++) {
      dir = root "/layers/d" int(i / per)
      if (!(dir in made)) { made[dir] = 1; system("mkdir -p \"" dir "\"") }
      path = dir "/f" i ".toml"
      printf "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web%d\"\nowner = \"ops\"\n\n" \
             "[spec]\nagentKind = \"telegraf\"\nprecedence = %d\nselector = { matchLabels = { role = \"web\" } }\n\n" \
             "[spec.tags]\nfile = \"%d\"\n", i, p, i > path
      close(path)
    }
  }'
}

# One stand-in per layout, serving revisions 1 and 2 with 2 the latest; `urls` maps the
# layout to its stand-in.
declare -A urls
start_stub() {  # NAME PER_FOLDER
  for r in 1 2; do
    write_tree "$work/tree" "$files" "$2" "${r}0"
    tar -C "$work/tree" -czf "$work/$1$r.tgz" layers
    rm -rf "$work/tree"
  done
  start_stand_in "$1" STUB_LATEST=2 STUB_REVISION_2="$work/${1}2.tgz" platform_stub.py "$work/${1}1.tgz"
  urls[$1]="$url"
  HALVORNCTL_SERVER="$url" "$bin" spec pull --revision 1 "$work/${1}1" >/dev/null
}
start_stub one "$files"
start_stub spread 250

sides=()
labels=()
copies=""
if [ "${#before[@]}" -gt 0 ]; then
  for s in spread one; do
    sides+=(-- env -C "$work/before-$s" HALVORNCTL_SERVER="${urls[$s]}" "${before[@]}" rebase)
    copies="$copies rm -rf '$work/before-$s' && cp -a '$work/${s}1' '$work/before-$s' &&"
  done
  labels+=("before, folders of 250:" "before, one folder:")
fi
for s in spread one; do
  sides+=(-- env -C "$work/$s" HALVORNCTL_SERVER="${urls[$s]}" "$bin" rebase)
  copies="$copies rm -rf '$work/$s' && cp -a '$work/${s}1' '$work/$s' &&"
done
labels+=("folders of 250:" "one folder:")

echo "== files: $files"
echo "-- rebase, every file changed"
# The device's queue is emptied before each run, but for --quick: a sync on a shared machine
# may take seconds, and a quick run's figures say nothing.
ALTERNATE_EACH="$copies $(by_mode : sync)" alternate "$runs" "$warmups" "$work" "${labels[@]}" "${sides[@]}"
