#!/usr/bin/env bash
# The SHA-256 a status run without a stat cache uses for a tree's digests: the built-in one
# against libcrypto opened on first use, each in a process of its own hashing FILES texts of
# about 300 bytes (10,000 by default), alternated run by run; prints the medians of wall time,
# processor time and peak memory and their ratios (libcrypto over built-in), and the load
# average.
#
#   bench/sha256_bench.sh [--quick] [files] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
files="${1:-10000}"
runs="${2:-51}"
[ "$quick" = 1 ] && runs=2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/alternate" "$here/bench/alternate.c"
c++ -std=c++20 -O2 -I"$here/hv-core/include" -o "$work/sha256_bench" "$here/bench/sha256_bench.cpp" \
  "$here/hv-core/src/sha256.cpp" -ldl
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$work/alternate" "$runs" 2 . "built-in:" "libcrypto:" \
  -- "$work/sha256_bench" builtin "$files" -- "$work/sha256_bench" libcrypto "$files"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
