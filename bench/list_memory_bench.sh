#!/usr/bin/env bash
# Peak memory of halvornctl against a stand-in for the platform on 127.0.0.1 (bench/list_stub.py):
#   - a normal listing: `user list` of 20,000 users in 20 pages of 1,000 (about 4 MB of answers);
#   - ITEMS empty objects in one answer (14,000,000 by default, about 42 MB), in every shape an
#     answer can hold them, each of which must end in a message naming the limit:
#       flat page    `user list` on {"items":[{},...]}          "past 1,000,000 items"
#       nested       `user list` on {"items":[[{},...]]}        "more than 1,000,000 JSON values"
#       beside       `user list` on {"items":[],"x":[{},...]}   "more than 1,000,000 JSON values"
#       show         `tenant show` on {"x":[{},...]}            "more than 1,000,000 JSON values"
#       one answer   `placements`, `agent events`, `catalog search`, `log PATH` (spec history) on
#                    {"items":[{},...]}                         "more than 1,000,000 JSON values"
#   - nine pages of 3 MB, each one item of 999,996 empty objects (a million values a page, within
#     every limit of a page), `user list`: must end "past 192 MiB of values in memory" (main held
#     them all and ended 0). NINE=0 leaves it out.
#
#   bench/list_memory_bench.sh [--quick] [path/to/halvornctl] [path/to/base/halvornctl] [items] [runs]
#
# With a second program (the build of another checkout, say main's), both run each case
# alternately, run by run, and the medians of peak resident memory and processor time are
# printed with the ratio of the first over the second; without one, the first alone. The base
# is not held to the messages (main read the shapes whole). SHAPES=0 measures the normal
# listing alone. The load average is printed before and after. --quick: 1,100,000 items and 2
# pages, one run (the figures say nothing). Needs python3.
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

# One run of `program` on the stand-in's `listing` with the command in `args`: "cpu-seconds
# peak-kilobytes", after checking how it ended: the normal listing succeeds, every other ends
# with `expect` in its message (the base program is not checked there).
one_run() {
  local program="$1" listing="$2" figures
  set +e
  # shellcheck disable=SC2086
  figures="$(HALVORNCTL_SERVER="$url/$listing" "$work/rusage_run" -e "$work/err" "$program" $args)"
  local code=$?
  set -e
  if [ "$listing" = normal ]; then
    if [ "$code" != 0 ]; then
      echo "$program on the normal listing failed: $(head -c 300 "$work/err")" >&2
      exit 1
    fi
  elif [ "$program" = "$bin" ] && { [ "$code" = 0 ] || ! grep -qF "$expect" "$work/err"; }; then
    echo "$program $args on $listing: expected \"$expect\", got: $(head -c 300 "$work/err")" >&2
    exit 1
  fi
  echo "$figures"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs both sides (or the first alone) alternately on `listing` with the command `args` and
# prints their medians.
measure() {
  local listing="$1" label="$2"
  args="${3:-user list}"
  expect="${4:-}"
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

echo "one answer: $items empty objects (about $(( items * 3 / 1000000 )) MB); normal listing: $pages pages of 1,000 users"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
measure normal "normal listing"
if [ "${NINE:-1}" != 0 ]; then
  measure ninepages "nine pages of 3 MB (fails with the memory bound)" "user list" "past 192 MiB of values in memory"
fi
if [ "${SHAPES:-1}" != 0 ]; then
  values="more than 1,000,000 JSON values"
  measure huge "flat page (fails with the item limit)" "user list" "past 1,000,000 items"
  measure nested "nested in one item" "user list" "$values"
  measure beside "beside the items" "user list" "$values"
  measure show "tenant show" "tenant show" "$values"
  measure huge "placements" "placements" "$values"
  measure huge "agent events" "agent events web-1" "$values"
  measure huge "catalog search" "catalog search cpu --kind vector --version 1" "$values"
  measure huge "spec history (log PATH)" "log layers/web.toml" "$values"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
