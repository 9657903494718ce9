#!/usr/bin/env bash
# `halvornctl status` on a working copy of FILES spec files with a handful of changes,
# against `git status --porcelain` on the same working files as a git repository.
#
#   bench/status_bench.sh [path/to/halvornctl] [files] [runs]
#
# The working copy is laid out as a pull leaves it (the working files, the pristine tree in
# .halvorn/base and the base record), then edited: five Layers get a real change, one is
# only reformatted, two files are added and one is deleted. The same tree, .halvorn left out,
# is committed to git before the same edits. Both commands run alternately from the tree's
# root (so machine load hits both alike), each timed from spawn to exit with the page cache
# warm; prints the median of each and the ratio of the medians.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-}"
files="${2:-10000}"
runs="${3:-31}"
source "$here/bench/halvornctl_bin.sh"
command -v git >/dev/null || { echo "git is needed for the peer" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
wc="$work/wc"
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
echo "git status --porcelain:"
(cd "$wc" && git status --porcelain)

cc -O2 -o "$work/alternate" "$here/bench/alternate.c"
echo "files: $files"
"$work/alternate" "$runs" 3 "$wc" "git status:" "halvornctl status:" -- git status --porcelain -- "$bin" status
