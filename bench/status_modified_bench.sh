#!/usr/bin/env bash
# `halvornctl status` without a cache on a working copy where every file is modified, against a
# plain TOML parse of the same files (bench/toml_tree_parse.cpp: every file of the working tree
# and of the pristine tree read and parsed with the TOML library, one at a time, nothing else).
#
# The working copy holds FILES Layer documents (12,000 unless given), laid out as a pull leaves
# them (the pristine tree in .halvorn/base, the base record) and generated as in
# bench/status_bench.sh, but every working file differs from its pristine file by a real change
# (`precedence = 20` where the pristine file has `precedence = 10`): status reads both trees
# whole, loads every working file to compare it and lists every path. The stat cache and the
# pristine tree's digests are removed before every run of either side, so that each run of
# status is one without them (as after an upgrade of the program).
#
#   bench/status_modified_bench.sh [--quick] [path/to/halvornctl] [files] [runs]
#
# Both sides run alternately (bench/alternate.c: so machine load hits both alike), each timed
# from spawn to exit the same way (through env, from the tree's root), after warm-up runs with
# the page cache warm; prints the medians and their ratios of the wall time, the processor time
# (user + system), the peak resident memory and the page faults, and the load average before
# and after. With BEFORE=path/to/another/halvornctl in the environment (an older build, say),
# it runs as a third side in the same rounds, and the two builds' outputs are compared.
# --quick: 60 files and two runs, to see that the benchmark works (its figures say nothing).
# The peer is built in HV_BUILD_DIR (else build/).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
if [ "$quick" = 1 ]; then
  files="${2:-60}"
  runs="${3:-2}"
  warmups=1
else
  files="${2:-12000}"
  runs="${3:-21}"
  warmups=3
fi
build="$(cd "${HV_BUILD_DIR:-$here/build}" && pwd)"
cmake --build "$build" --target hv-toml-tree-parse >/dev/null
peer="$build/bin/hv-toml-tree-parse"

cc -O2 -o "$work/alternate" "$here/bench/alternate.c"
export HALVORNCTL_CONFIG="$work/none.toml" HALVORNCTL_TOKEN=hvt_bench HOME="$work"
dirs="layers routes secrets tests monitors suites usage workloads settings placements templates targets pipelines attachments environments"

wc="$work/wc"
mkdir -p "$wc"
# FILES Layer documents in canonical form, spread over the kind directories and a level of
# team directories below them (about 300 bytes each); the working file of each has another
# precedence.
awk -v n="$files" -v root="$wc" -v names="$dirs" 'BEGIN {
  split(names, dirs, " ")
  for (i = 0; i < n; i++) {
    d = dirs[(i % 15) + 1]
    team = "team" (int(i / 15) % 40)
    path = d "/" team "/f" i ".toml"
    dir = root "/" d "/" team
    if (!(dir in made)) { made[dir] = 1; system("mkdir -p \"" dir "\" \"" root "/.halvorn/base/" d "/" team "\"") }
    head = "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web" i "\"\nowner = \"ops\"\n" \
           "labels = { team = \"" team "\" }\n\n[spec]\n"
    tail = "agentKind = \"telegraf\"\nselector = { matchLabels = { role = \"web\" } }\n\n[spec.tags]\n" \
           "env = \"prod\"\nfile = \"" i "\"\n"
    printf "%sprecedence = 20\n%s", head, tail > (root "/" path); close(root "/" path)
    printf "%sprecedence = 10\n%s", head, tail > (root "/.halvorn/base/" path); close(root "/.halvorn/base/" path)
  }
}'
printf '{\n  "revision": 1\n}\n' >"$wc/.halvorn/base.json"
if [ -n "${BEFORE:-}" ]; then
  cmp <(cd "$wc" && "$bin" status) <(cd "$wc" && "$BEFORE" status) >/dev/null || echo "the two builds disagree" >&2
fi
listed="$(cd "$wc" && rm -f .halvorn/stat-cache .halvorn/base-digests && "$bin" status | grep -c '^M ' || true)"
echo "== files: $files, listed as modified: $listed; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$listed" = "$files" ] || { echo "status should list every file as modified" >&2; exit 1; }

export ALTERNATE_EACH="rm -f '$wc/.halvorn/stat-cache' '$wc/.halvorn/base-digests'"
if [ -n "${BEFORE:-}" ]; then
  "$work/alternate" "$runs" "$warmups" "$wc" "toml parse:" "halvornctl status:" "before:" \
    -- env "$peer" "$wc" -- env "$bin" status -- env "$BEFORE" status
else
  "$work/alternate" "$runs" "$warmups" "$wc" "toml parse:" "halvornctl status:" \
    -- env "$peer" "$wc" -- env "$bin" status
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
