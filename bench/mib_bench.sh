#!/usr/bin/env bash
# Reading and resolving the system's MIB files (the net-snmp modules of /usr/share/snmp/mibs
# and the IETF modules they import, from erlang-snmp) against `snmptranslate -m ALL -Tz` on
# the same folders. Both print every node with its numeric OID; they are timed from spawn to
# exit, alternately; prints the median of each and the ratio of the medians.
#
#   bench/mib_bench.sh [--quick] [runs] [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
quick_runs=
if [ "${1:-}" = "--quick" ]; then shift; quick_runs=1; fi  # one run of each
runs="${1:-${quick_runs:-31}}"
build="${2:-${HV_BUILD_DIR:-$here/build}}"

netsnmp=/usr/share/snmp/mibs
ietf="$(dirname "$(dpkg -L erlang-snmp 2>/dev/null | grep -m1 '/mibs/SNMPv2-SMI.mib$' || true)")"
if [ ! -d "$netsnmp" ] || [ "$ietf" = . ] || ! command -v snmptranslate >/dev/null; then
  echo "needs the packages snmp, libsnmp-base and erlang-snmp (scripts/setup)" >&2
  exit 1
fi
cmake --build "$build" --target hv-mib-bench >/dev/null
reader="$build/bin/hv-mib-bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$reader" "$netsnmp" "$ietf" >"$work/ours" 2>/dev/null
snmptranslate -M "$netsnmp:$ietf" -m ALL -Tz >"$work/theirs" 2>/dev/null
echo "nodes: $(sort -u "$work/ours" | wc -l) read here, $(sort -u "$work/theirs" | wc -l) by snmptranslate" \
     "($(find "$netsnmp" "$ietf" -maxdepth 1 -type f -exec cat {} + | wc -c) bytes of MIB files)"
python3 "$here/bench/text/timeit.py" "$runs" \
  -- hv-mib "$reader" "$netsnmp" "$ietf" \
  -- snmptranslate snmptranslate -M "$netsnmp:$ietf" -m ALL -Tz
