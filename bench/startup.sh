#!/usr/bin/env bash
# Start-up cost of halvornctl against a C program that prints one line.
#
#   bench/startup.sh [--quick] [path/to/halvornctl] [runs]
#
# --quick: a few runs of each, to see that the benchmark works (its figures say nothing).
#
# First `--version` with no configuration; then, with a current context that has a server, a
# token and a CA file (as a user of a private platform has), `status` and `diff` in a small
# working copy, `--help` and `--version`: none of them sends a request, so none should pay for
# the HTTP client. Both programs are started alternately (so machine load hits both alike),
# each run timed from spawn to exit; prints the median of each and the ratio of the medians.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
runs="${2:-$(by_mode 3 300)}"
warmups="$(by_mode 1 10)"

peer="$(bench_helper hv-bench-one-liner one_liner.c)"

# No configuration at all.
export HALVORNCTL_CONFIG="$work/none.toml" HOME="$work"
alternate "$runs" "$warmups" . "C one-liner:" "halvornctl --version:" -- "$peer" -- "$bin" --version

# A context with a CA file, and a small working copy.
source "$here/bench/offline_fixture.sh"

for args in "status" "diff" "--help" "--version"; do
  echo "-- with a CA context: halvornctl $args"
  # shellcheck disable=SC2086
  alternate "$runs" "$warmups" "$wc" "C one-liner:" "halvornctl $args:" -- "$peer" -- "$bin" $args
done
