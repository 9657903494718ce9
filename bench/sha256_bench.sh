#!/usr/bin/env bash
# The SHA-256 a status run without a stat cache uses for a tree's digests: the built-in one
# against libcrypto opened on first use, each in a process of its own hashing FILES texts of
# about 300 bytes (10,000 by default), alternated run by run; prints the medians of wall time,
# processor time and peak memory and their ratios (libcrypto over built-in), and the load
# average. The driver (bench/sha256_bench.cpp, target hv-sha256-bench) is the build folder's,
# HV_BUILD_DIR or else build/.
#
#   bench/sha256_bench.sh [--quick] [files] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
no_program=1
source "$here/bench/start.sh"
files="${1:-10000}"
runs="${2:-$(by_mode 2 51)}"
driver="$(built_tool hv-sha256-bench)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
alternate "$runs" 2 . "built-in:" "libcrypto:" \
  -- "$driver" builtin "$files" -- "$driver" libcrypto "$files"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
