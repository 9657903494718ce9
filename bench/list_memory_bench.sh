#!/usr/bin/env bash
# Peak memory and time of halvornctl's listings against a stand-in for the platform on 127.0.0.1
# (bench/list_stub.py):
#   - large fleets: `hosts` of HOSTS ordinary hosts (100,000 and 1,000,000 by default, about 480
#     bytes of JSON each, in pages of 1,000), as a table and with `-o json`, against curl and jq
#     doing the same (each page fetched by curl and printed by jq: pretty JSON, or the table's
#     cells as tab-separated lines), the two run alternately;
#   - rich hosts: `hosts` of RICH hosts with their facts (60,000 by default, 1,833 JSON values
#     and about 42 KB each: a page of 1,000 of them is past the million values a page may hold,
#     so the program asks for fewer a page), as a table and with `-o json`, beside curl and jq
#     (which ask for 1,000 a page and hold each page whole) when PEER is not 0;
#   - a normal listing: `user list` of 20,000 users in 20 pages of 1,000 (about 4 MB of answers),
#     as a table and as JSON, against curl and jq the same way;
#   - nine pages of 3 MB, each one item of 999,996 empty objects (a million values a page, the
#     most one page may hold), `user list`: listed whole, a page at a time. NINE=0 leaves it out;
#   - ITEMS empty objects in one answer (14,000,000 by default, about 42 MB), in every shape an
#     answer can hold them, each of which must end in "more than 1,000,000 JSON values":
#       flat page    `user list` on {"items":[{},...]}
#       nested       `user list` on {"items":[[{},...]]}
#       beside       `user list` on {"items":[],"x":[{},...]}
#       show         `tenant show` on {"x":[{},...]}
#       one answer   `placements`, `agent events`, `catalog search` on {"items":[[{},...]]}
#                    (read an item at a time: one item holds them), `log PATH` (spec history)
#                    on {"items":[{},...]}
#     SHAPES=0 leaves them out.
#
#   bench/list_memory_bench.sh [--quick] [path/to/halvornctl] [path/to/base/halvornctl] [items] [runs]
#
# With a second program (the build of another checkout, say main's), both run each case
# alternately, run by run, and the medians of peak resident memory and processor time are
# printed with the ratio of the first over the second; without one, the first alone (the base is
# not held to the messages). The curl and jq rows always run beside the first program; PEER=0
# leaves them out, HOSTS="N ..." sets the fleets (HOSTS= none), HOST_RUNS their runs (3), RICH="N
# ..." the fleets of rich hosts (RICH= none; 600 with --quick), their runs HOST_RUNS too. The
# load average is printed before and after. A run of curl and jq is given PEER_LIMIT seconds
# (3,600 by default, 600 with --quick): one that does not finish by then is stopped and reported
# as not finishing, with the time it was given, and the case's other runs of that side are left out. --quick: 1,100,000 items, 2 pages, 2,000 hosts, one
# run (the figures say nothing). Needs python3, and curl and jq for the rows against them.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
base="${2:-}"
if [ "$quick" = 1 ]; then
  items="${3:-1100000}"
  runs="${4:-1}"
  pages=2
  hosts="${HOSTS-2000}"
  rich="${RICH-600}"
  host_runs="${HOST_RUNS:-1}"
else
  items="${3:-14000000}"
  runs="${4:-5}"
  pages=20
  hosts="${HOSTS-100000 1000000}"
  rich="${RICH-60000}"
  host_runs="${HOST_RUNS:-3}"
fi
peer="${PEER:-1}"
peer_limit="${PEER_LIMIT:-$(by_mode 600 3600)}"
if [ "$peer" != 0 ]; then
  need curl "for the rows against curl and jq (PEER=0 leaves them out)"
  need jq "for the rows against curl and jq (PEER=0 leaves them out)"
fi
if [ -n "$base" ] && [ ! -x "$base" ]; then echo "no program at $base" >&2; exit 1; fi

rusage_run="$(bench_helper hv-bench-rusage-run rusage_run.c)"
start_stand_in list list_stub.py "$items" "$pages"
no_config

# The peer: every page of the list at $1 (a URL without a query) fetched by curl and printed by
# jq, as pretty JSON ($2 = json) or as the cells of the columns (jq expressions, the arguments
# after $2) joined by tabs.
cat >"$work/peer.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
if [ "$2" = json ]; then rows='.items'; else rows=".items[] | [${*:3}] | map(tostring) | @tsv"; fi
page="$(mktemp)"
trap 'rm -f "$page"' EXIT
cursor=""
while :; do
  curl -sS --fail -H "authorization: Bearer hvt_bench" "$1?limit=1000${cursor:+&cursor=$cursor}" |
    jq -r "(.next_cursor // \"\"), ($rows)" >"$page"
  IFS= read -r cursor <"$page" || true
  tail -n +2 "$page"
  [ -n "$cursor" ] || break
done
EOF
chmod +x "$work/peer.sh"

# One run of the command `args` ("program" for halvornctl, with HALVORNCTL_SERVER at the
# stand-in's `listing`): "cpu-seconds peak-kilobytes wall-seconds", after checking how it ended:
# a run of the first program succeeds when `expect` is empty and otherwise ends with `expect` in
# its message (the base program is not checked there).
one_run() {
  local program="$1" listing="$2" figures start limit=()
  if [ "$program" = "$work/peer.sh" ]; then limit=(timeout "$peer_limit"); fi
  set +e
  start="$EPOCHREALTIME"
  # shellcheck disable=SC2086
  figures="$(HALVORNCTL_SERVER="$url/$listing" "$rusage_run" -e "$work/err" "${limit[@]}" "$program" $args)"
  local code=$?
  figures="$figures $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')"
  set -e
  # A run of curl and jq stopped at its limit: "unfinished" instead of figures.
  if [ ${#limit[@]} -gt 0 ] && [ "$code" != 0 ] &&
    awk -v w="${figures##* }" -v l="$peer_limit" 'BEGIN { exit !(w >= l) }'; then
    echo unfinished
    return
  fi
  if [ "$program" = "$work/peer.sh" ] || [ "$program" = "$bin" ]; then
    if [ -z "$expect" ] && [ "$code" != 0 ]; then
      echo "$program $args on $listing failed: $(head -c 300 "$work/err")" >&2
      exit 1
    elif [ -n "$expect" ] && { [ "$code" = 0 ] || ! grep -qF "$expect" "$work/err"; }; then
      echo "$program $args on $listing: expected \"$expect\", got: $(head -c 300 "$work/err")" >&2
      exit 1
    fi
  fi
  echo "$figures"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# "peak P MB, processor C s, wall W s" of the runs in file $1.
figures_of() {
  local mb cpu wall
  mb="$(cut -d' ' -f2 "$1" | median | awk '{ printf "%.1f", $1 / 1024 }')"
  cpu="$(cut -d' ' -f1 "$1" | median | awk '{ printf "%.3f", $1 }')"
  wall="$(cut -d' ' -f3 "$1" | median | awk '{ printf "%.3f", $1 }')"
  echo "$mb $cpu $wall"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

# Runs the first program and the other side alternately `n` times on `listing` with the command
# `args` and prints their medians: the other side is the base program, or with `peer_args` set,
# peer.sh with those arguments.
measure() {
  local listing="$1" label="$2" n="${5:-$runs}"
  args="${3:-user list}"
  expect="${4:-}"
  local other="$base" other_label="base"
  if [ -n "${peer_args:-}" ]; then other="$work/peer.sh"; other_label="curl + jq"; fi
  : >"$work/new"
  : >"$work/other"
  local unfinished=0
  for _ in $(seq "$n"); do
    one_run "$bin" "$listing" >>"$work/new"
    if [ -n "$other" ] && [ "$unfinished" = 0 ]; then
      local saved="$args" figures
      if [ -n "${peer_args:-}" ]; then args="$peer_args"; fi
      figures="$(one_run "$other" "$listing")"
      args="$saved"
      if [ "$figures" = unfinished ]; then unfinished=1; else echo "$figures" >>"$work/other"; fi
    fi
  done
  local mine theirs
  read -r -a mine <<<"$(figures_of "$work/new")"
  echo "$label: peak ${mine[0]} MB, processor ${mine[1]} s, wall ${mine[2]} s (median of $n)"
  if [ "$unfinished" = 1 ]; then
    echo "  $other_label: did not finish within $peer_limit s (stopped; its other runs left out)"
  elif [ -n "$other" ]; then
    read -r -a theirs <<<"$(figures_of "$work/other")"
    echo "  $other_label: peak ${theirs[0]} MB, processor ${theirs[1]} s, wall ${theirs[2]} s;" \
      "ratio peak $(ratio "${mine[0]}" "${theirs[0]}"), processor $(ratio "${mine[1]}" "${theirs[1]}")," \
      "wall $(ratio "${mine[2]}" "${theirs[2]}")"
  fi
}

echo "one answer: $items empty objects (about $(( items * 3 / 1000000 )) MB); normal listing: $pages pages of 1,000 users"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$peer" != 0 ]; then
  host_columns='.name, .kind, .owner, .last_seen_at, .labels'
  user_columns='.id, .kind, .display_name, .subject, .email, .teams, .disabled'
  for n in $hosts; do
    peer_args="$url/hosts-$n/api/v1/hosts table $host_columns" measure "hosts-$n" "hosts, $n" "hosts" "" "$host_runs"
    peer_args="$url/hosts-$n/api/v1/hosts json" measure "hosts-$n" "hosts -o json, $n" "-o json hosts" "" "$host_runs"
  done
fi
for n in $rich; do
  if [ "$peer" != 0 ]; then table_peer="$url/rich-$n/api/v1/hosts table $host_columns"; json_peer="$url/rich-$n/api/v1/hosts json"; fi
  peer_args="${table_peer:-}" measure "rich-$n" "hosts, $n rich" "hosts" "" "$host_runs"
  peer_args="${json_peer:-}" measure "rich-$n" "hosts -o json, $n rich" "-o json hosts" "" "$host_runs"
done
if [ "$peer" != 0 ]; then
  peer_args="$url/normal/api/v1/users table $user_columns" measure normal "normal listing vs curl + jq"
  peer_args="$url/normal/api/v1/users json" measure normal "normal listing -o json vs curl + jq" "-o json user list"
fi
if [ -n "$base" ]; then measure normal "normal listing"; fi
if [ "${NINE:-1}" != 0 ]; then
  measure ninepages "nine pages of 3 MB" "user list"
fi
if [ "${SHAPES:-1}" != 0 ]; then
  values="more than 1,000,000 JSON values"
  measure huge "flat page" "user list" "$values"
  measure nested "nested in one item" "user list" "$values"
  measure beside "beside the items" "user list" "$values"
  measure show "tenant show" "tenant show" "$values"
  measure nested "placements" "placements" "$values"
  measure nested "agent events" "agent events web-1" "$values"
  measure nested "catalog search" "catalog search cpu --kind vector --version 1" "$values"
  measure huge "spec history (log PATH)" "log layers/web.toml" "$values"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
