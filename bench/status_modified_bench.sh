#!/usr/bin/env bash
# `halvornctl status` without a cache on a working copy where every file is modified, against a
# plain TOML parse of the same files (bench/toml_tree_parse.cpp: every file of the working tree
# and of the pristine tree read and parsed with the TOML library, one at a time, nothing else).
#
# The working copy holds FILES Layer documents (12,000 unless given), laid out as a pull leaves
# them (the pristine tree in .halvorn/base, the base record) and generated as for
# bench/status_bench.sh (bench/layer_tree.sh), but every working file differs from its pristine file by a real change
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
# it runs as a third side in the same rounds, and the two builds' outputs are compared; with
# OFF=VAR=VALUE the third side is this program with that switch (OFF=HALVORNCTL_LARGE_PAGES=0:
# without large pages).
# --quick: 60 files and two runs, to see that the benchmark works (its figures say nothing).
# The peer is built in HV_BUILD_DIR (else build/).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
source "$here/bench/layer_tree.sh"
files="${2:-$(by_mode 60 12000)}"
runs="${3:-$(by_mode 2 21)}"
warmups="$(by_mode 1 3)"
peer="$(built_tool hv-toml-tree-parse)"
no_config
wc="$work/wc"
write_layer_tree "$wc" "$files" 20
# status of the tree without a cache or digests, by the program given.
status_of() { (cd "$wc" && rm -f .halvorn/stat-cache .halvorn/base-digests && "$@" status); }
if [ ${#before[@]} -gt 0 ]; then
  cmp -s <(status_of "$bin") <(status_of env "${before[@]}") || echo "the two sides disagree" >&2
fi
listed="$(status_of "$bin" | grep -c '^M ' || true)"
echo "== files: $files, listed as modified: $listed; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$listed" = "$files" ] || { echo "status should list every file as modified" >&2; exit 1; }

export ALTERNATE_EACH="rm -f '$wc/.halvorn/stat-cache' '$wc/.halvorn/base-digests'"
if [ ${#before[@]} -gt 0 ]; then
  alternate "$runs" "$warmups" "$wc" "toml parse:" "halvornctl status:" "$before_label" \
    -- env "$peer" "$wc" -- env "$bin" status -- env "${before[@]}" status
else
  alternate "$runs" "$warmups" "$wc" "toml parse:" "halvornctl status:" \
    -- env "$peer" "$wc" -- env "$bin" status
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
