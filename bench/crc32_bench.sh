#!/usr/bin/env bash
# The CRC-32 the gzip reader and the cache files' seals take: the built-in one (folded by
# carry-less multiplication where the processor can), the same kept to its tables
# (HALVORNCTL_CRC32_CLMUL=0), and zlib's crc32_z from libz opened on first use, each in a process
# of its own over MIB mebibytes (512 by default) taken in pieces of each size of PIECES
# (bytes; "300 32768" by default: a cache seal's size, and what inflating gives at a time),
# alternated run by run; prints the medians of wall time, processor time and peak memory and
# their ratios (each over the built-in one), and the load average. The driver
# (bench/crc32_bench.cpp, target hv-crc32-bench) is the build folder's, HV_BUILD_DIR or else
# build/.
#
#   bench/crc32_bench.sh [--quick] [mib] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
no_program=1
source "$here/bench/start.sh"
mib="${1:-$(by_mode 4 512)}"
runs="${2:-$(by_mode 2 21)}"
driver="$(built_tool hv-crc32-bench)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for piece in ${PIECES:-300 32768}; do
  echo "== $mib MiB in pieces of $piece bytes"
  alternate "$runs" 2 . "built-in:" "tables alone:" "zlib crc32_z:" \
    -- "$driver" builtin "$mib" "$piece" -- env HALVORNCTL_CRC32_CLMUL=0 "$driver" builtin "$mib" "$piece" \
    -- "$driver" zlib "$mib" "$piece"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
