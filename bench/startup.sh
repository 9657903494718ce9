#!/usr/bin/env bash
# Start-up cost of `halvornctl --version` against a C program that prints one line.
#
#   bench/startup.sh [path/to/halvornctl] [runs]
#
# Both programs are started alternately (so machine load hits both alike), each run timed
# from spawn to exit; prints the median of each and the ratio of the medians.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-}"
runs="${2:-300}"
source "$here/bench/halvornctl_bin.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/peer.c" <<'EOF'
#include <stdio.h>
int main(void) { puts("halvornctl 1.0.0-rc.10 (000000000000)"); return 0; }
EOF

cc -O2 -o "$work/peer" "$work/peer.c"
cc -O2 -o "$work/alternate" "$here/bench/alternate.c"
"$work/alternate" "$runs" 10 . "C one-liner:" "halvornctl --version:" -- "$work/peer" -- "$bin" --version
