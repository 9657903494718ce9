#!/usr/bin/env bash
# What pages past their bounds cost a listing, against a stand-in for the platform on 127.0.0.1
# (bench/list_stub.py):
#   - `hosts` of HOSTS ordinary hosts (20,000 by default) of which HUGE (20) hold 990,000 JSON
#     values each, a page of one of them and others being past the million values one page may
#     hold, against the same listing without them: requests, processor time, peak memory;
#   - `placements` of PLACEMENTS placements (17) each picking all of PICKED hosts (60,000; one
#     answer of about 46 MB and 1,020,000 host names): peak memory and processor time, or how it
#     failed.
# The sides run alternately, run by run (RUNS, 3), and the medians are printed. With a second
# program (BEFORE=PATH, the build of another checkout), its runs are printed beside.
#
#   bench/list_paging_bench.sh [--quick] [path/to/halvornctl]
#
# --quick: 2,000 hosts of which 2 huge, 2 placements of 2,000 hosts, one run (a smoke check:
# the figures say nothing).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
hosts="${HOSTS:-$(by_mode 2000 20000)}"
huge="${HUGE:-$(by_mode 2 20)}"
placements="${PLACEMENTS:-$(by_mode 2 17)}"
picked="${PICKED:-$(by_mode 2000 60000)}"
runs="${RUNS:-$(by_mode 1 3)}"
need python3 "for the stand-in"
rusage_run="$(bench_helper hv-bench-rusage-run rusage_run.c)"
log="$work/requests.log"
start_stand_in list LIST_STUB_LOG="$log" list_stub.py 0 1
no_config

# One run: "requests cpu-seconds peak-kilobytes" of PROGRAM on the stand-in's LISTING with ARGS,
# or "failed: MESSAGE".
one_run() {
  local program="$1" listing="$2"
  shift 2
  : >"$log"
  local figures code=0
  figures="$(HALVORNCTL_SERVER="$url/$listing" "$rusage_run" -e "$work/err" "$program" "$@")" || code=$?
  if [ "$code" != 0 ]; then
    echo "failed: $(head -c 200 "$work/err" | tr '\n' ' ')"
    return
  fi
  echo "$(wc -l <"$log") $figures"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# "requests R, processor C s, peak P MB" of the runs in file $1 (or its first failure).
figures_of() {
  if grep -q '^failed' "$1"; then grep -m1 '^failed' "$1"; return; fi
  local requests cpu mb
  requests="$(cut -d' ' -f1 "$1" | median)"
  cpu="$(cut -d' ' -f2 "$1" | median | awk '{ printf "%.2f", $1 }')"
  mb="$(cut -d' ' -f3 "$1" | median | awk '{ printf "%.1f", $1 / 1024 }')"
  echo "requests $requests, processor $cpu s, peak $mb MB"
}

programs=("$bin")
[ -n "${BEFORE:-}" ] && programs+=("$BEFORE")
cases=("mixed-$hosts-$huge hosts" "mixed-$hosts-0 hosts" "placements-$picked-$placements placements")
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((run = 0; run < runs; run++)); do
  for c in "${cases[@]}"; do
    read -r listing args <<<"$c"
    for ((p = 0; p < ${#programs[@]}; p++)); do
      # shellcheck disable=SC2086
      one_run "${programs[$p]}" "$listing" $args >>"$work/$p-$listing"
    done
  done
done
for c in "${cases[@]}"; do
  read -r listing args <<<"$c"
  echo "$args on $listing:"
  for ((p = 0; p < ${#programs[@]}; p++)); do
    echo "  ${programs[$p]}: $(figures_of "$work/$p-$listing")"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
