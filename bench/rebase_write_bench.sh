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
if [ "$quick" = 1 ]; then
  files="${2:-60}"
  runs="${3:-2}"
  warmups=1
else
  files="${2:-10000}"
  runs="${3:-7}"
  warmups=1
fi
command -v python3 >/dev/null || { echo "python3 is needed for the platform stand-in" >&2; exit 1; }
cc -O2 -o "$work/alternate" "$here/bench/alternate.c"
export HALVORNCTL_CONFIG="$work/none.toml" HALVORNCTL_TOKEN=hvt_bench HOME="$work"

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

# One stand-in per layout, serving revisions 1 and 2 with 2 the latest.
start_stub() {  # NAME PER_FOLDER
  for r in 1 2; do
    write_tree "$work/tree" "$files" "$2" "${r}0"
    tar -C "$work/tree" -czf "$work/$1$r.tgz" layers
    rm -rf "$work/tree"
  done
  STUB_LATEST=2 STUB_REVISION_2="$work/${1}2.tgz" python3 "$here/bench/platform_stub.py" "$work/${1}1.tgz" >"$work/$1.port" &
  echo $! >>"$work/stubs"
  for _ in $(seq 100); do [ -s "$work/$1.port" ] && break; sleep 0.1; done
  echo "http://127.0.0.1:$(cat "$work/$1.port")" >"$work/$1.url"
}
trap 'for p in $(cat "$work/stubs" 2>/dev/null); do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
start_stub one "$files"
start_stub spread 250
one="$(cat "$work/one.url")"
spread="$(cat "$work/spread.url")"
HALVORNCTL_SERVER="$one" "$bin" spec pull --revision 1 "$work/one1" >/dev/null
HALVORNCTL_SERVER="$spread" "$bin" spec pull --revision 1 "$work/spread1" >/dev/null

sides=()
labels=()
copies=""
if [ "${#before[@]}" -gt 0 ]; then
  for s in spread one; do
    url="$(cat "$work/$s.url")"
    sides+=(-- env -C "$work/before-$s" HALVORNCTL_SERVER="$url" "${before[@]}" rebase)
    copies="$copies rm -rf '$work/before-$s' && cp -a '$work/${s}1' '$work/before-$s' &&"
  done
  labels+=("before, folders of 250:" "before, one folder:")
fi
for s in spread one; do
  url="$(cat "$work/$s.url")"
  sides+=(-- env -C "$work/$s" HALVORNCTL_SERVER="$url" "$bin" rebase)
  copies="$copies rm -rf '$work/$s' && cp -a '$work/${s}1' '$work/$s' &&"
done
labels+=("folders of 250:" "one folder:")

echo "== files: $files"
echo "-- rebase, every file changed"
ALTERNATE_EACH="$copies sync" "$work/alternate" "$runs" "$warmups" "$work" "${labels[@]}" "${sides[@]}"
