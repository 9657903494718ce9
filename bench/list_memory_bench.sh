#!/usr/bin/env bash
# Peak memory of `halvornctl user list` against a stand-in for the platform on 127.0.0.1
# (bench/list_stub.py), on two listings:
#   - one page of ITEMS empty objects ({"items":[{},{},...]}, 14,000,000 by default, about
#     42 MB): the command must end with the item limit's message ("past 1,000,000 items");
#   - a normal listing of 20,000 users in 20 pages of 1,000 (about 4 MB of answers).
#
#   bench/list_memory_bench.sh [--quick] [path/to/halvornctl] [path/to/base/halvornctl] [items] [runs]
#
# With a second program (the build of another checkout, say main's), both run each listing
# alternately, run by run, and the medians of peak resident memory and processor time are
# printed with the ratio of the first over the second; without one, the first alone. The load
# average is printed before and after. --quick: 1,100,000 items and 2 pages, one run (the
# figures say nothing). Needs python3.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
base="${2:-}"
if [ "$quick" = 1 ]; then
  items="${3:-1100000}"
  runs="${4:-1}"
  pages=2
else
  items="${3:-14000000}"
  runs="${4:-5}"
  pages=20
fi
command -v python3 >/dev/null || { echo "python3 is needed for the platform stand-in" >&2; exit 1; }
if [ -n "$base" ] && [ ! -x "$base" ]; then echo "no program at $base" >&2; exit 1; fi

cc -O2 -o "$work/rusage_run" "$here/bench/rusage_run.c"
python3 "$here/bench/list_stub.py" "$items" "$pages" >"$work/port" &
stub=$!
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the platform stand-in did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")"
export HALVORNCTL_TOKEN=hvt_bench HALVORNCTL_CONFIG="$work/none.toml" HOME="$work"

# One run of `program` against `listing`: "cpu-seconds peak-kilobytes", after checking how it
# ended (the one page must fail with the item limit's message, the normal listing succeed).
one_run() {
  local program="$1" listing="$2" figures
  set +e
  figures="$(HALVORNCTL_SERVER="$url/$listing" "$work/rusage_run" -e "$work/err" "$program" user list)"
  local code=$?
  set -e
  if [ "$listing" = huge ]; then
    if [ "$code" = 0 ] || ! grep -q "past 1,000,000 items" "$work/err"; then
      echo "$program on one page of $items items: expected the item limit, got: $(head -c 300 "$work/err")" >&2
      exit 1
    fi
  elif [ "$code" != 0 ]; then
    echo "$program on the normal listing failed: $(head -c 300 "$work/err")" >&2
    exit 1
  fi
  echo "$figures"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs both sides (or the first alone) alternately on `listing` and prints their medians.
measure() {
  local listing="$1" label="$2"
  : >"$work/new" ; : >"$work/base"
  for _ in $(seq "$runs"); do
    one_run "$bin" "$listing" >>"$work/new"
    if [ -n "$base" ]; then one_run "$base" "$listing" >>"$work/base"; fi
  done
  local new_mb new_cpu
  new_mb="$(cut -d' ' -f2 "$work/new" | median | awk '{ printf "%.1f", $1 / 1024 }')"
  new_cpu="$(cut -d' ' -f1 "$work/new" | median | awk '{ printf "%.3f", $1 }')"
  echo "$label: peak $new_mb MB, processor $new_cpu s (median of $runs)"
  if [ -n "$base" ]; then
    local base_mb base_cpu
    base_mb="$(cut -d' ' -f2 "$work/base" | median | awk '{ printf "%.1f", $1 / 1024 }')"
    base_cpu="$(cut -d' ' -f1 "$work/base" | median | awk '{ printf "%.3f", $1 }')"
    echo "$label, base: peak $base_mb MB, processor $base_cpu s;" \
      "ratio peak $(awk -v a="$new_mb" -v b="$base_mb" 'BEGIN { printf "%.2f", a / b }')," \
      "processor $(awk -v a="$new_cpu" -v b="$base_cpu" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')"
  fi
}

echo "one page: $items empty objects ($(( items * 3 + 11 )) bytes); normal listing: $pages pages of 1,000 users"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
measure normal "normal listing"
measure huge "one page (fails with the item limit)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
