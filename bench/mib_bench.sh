#!/usr/bin/env bash
# The MIB reader on a large folder of MIB files against `snmptranslate -m ALL -Tz` on the same
# folder. The folder holds every module on the machine (the net-snmp modules of
# /usr/share/snmp/mibs, the IETF and OTP modules of erlang-snmp) and generated vendor modules
# up to the number of files asked for (3,000 unless given). Both sides print every object with
# its numeric OID; they run alternately, one warm-up run each first, output to /dev/null, and
# the medians of the wall time, of the processor time (user + system) and of the peak
# resident memory are printed with their ratios:
#   - `halvornctl mib FILE...`, the command as a user runs it (a table of every object),
#     against snmptranslate;
#   - `halvornctl mib -o json FILE...`, the JSON document of every object with its
#     description, against snmptranslate (goal: within 1.5x the time and 2.5x the memory);
#   - `hv-mib-bench read FOLDER`, the reader alone (printing as -Tz does), against
#     snmptranslate;
#   - the reader on one module whose SYNTAX is "x(" repeated over 4 MB against the same over
#     1 MB: a ratio near 4 shows the time linear in the length (a square law would give 16).
#
#   bench/mib_bench.sh [--quick] [path/to/halvornctl] [runs] [files]
#
# --quick: a tiny folder (the machine's modules and a few generated ones) and one run of each,
# to see that everything runs; its figures mean nothing. The driver hv-mib-bench is built in
# HV_BUILD_DIR (else build/).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
runs="${2:-$(by_mode 1 11)}"
files="${3:-$(by_mode 80 3000)}"

netsnmp=/usr/share/snmp/mibs
erlang="$(dirname "$(dpkg -L erlang-snmp 2>/dev/null | grep -m1 '/mibs/SNMPv2-SMI.mib$' || true)")"
if [ ! -d "$netsnmp" ] || [ "$erlang" = . ] || ! command -v snmptranslate >/dev/null; then
  echo "needs the packages snmp, libsnmp-base and erlang-snmp (scripts/setup)" >&2
  exit 1
fi
tool="$(built_tool hv-mib-bench)"
corpus="$work/mibs"
"$tool" corpus "$corpus" "$files" "$netsnmp" "$erlang" "$erlang/v1"
# snmptranslate writes its index of the folder into it: made now, outside the timing.
snmptranslate -M "$corpus" -m ALL -Tz >"$work/theirs" 2>/dev/null
"$tool" read "$corpus" >"$work/ours" 2>/dev/null
echo "objects: $(wc -l <"$work/ours") read here, $(wc -l <"$work/theirs") by snmptranslate; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

cd "$corpus"
mibs=(*)
echo "== halvornctl mib (the table of every object) against snmptranslate -Tz"
"$tool" compare "$runs" "halvornctl mib" snmptranslate -- "$bin" mib "${mibs[@]}" \
  -- snmptranslate -M "$corpus" -m ALL -Tz
echo "== halvornctl mib -o json (the JSON document of every object) against snmptranslate -Tz"
"$tool" compare "$runs" "mib -o json" snmptranslate -- "$bin" mib -o json "${mibs[@]}" \
  -- snmptranslate -M "$corpus" -m ALL -Tz
echo "== the reader alone against snmptranslate -Tz"
"$tool" compare "$runs" "hv-mib-bench" snmptranslate -- "$tool" read "$corpus" \
  -- snmptranslate -M "$corpus" -m ALL -Tz
echo "== the reader on a SYNTAX of nested parentheses: 4 MB against 1 MB"
mkdir -p "$work/nested1" "$work/nested4"
"$tool" nested "$work/nested1/nested.mib" 1000000
"$tool" nested "$work/nested4/nested.mib" 4000000
"$tool" compare "$runs" "4 MB" "1 MB" -- "$tool" read "$work/nested4" -- "$tool" read "$work/nested1"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
