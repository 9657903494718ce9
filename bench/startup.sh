#!/usr/bin/env bash
# Start-up cost of halvornctl against a C program that prints one line.
#
#   bench/startup.sh [path/to/halvornctl] [runs]
#
# First `--version` with no configuration; then, with a current context that has a server, a
# token and a CA file (as a user of a private platform has), `status` and `diff` in a small
# working copy, `--help` and `--version`: none of them sends a request, so none should pay for
# the HTTP client. Both programs are started alternately (so machine load hits both alike),
# each run timed from spawn to exit; prints the median of each and the ratio of the medians.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-}"
runs="${2:-300}"
source "$here/bench/halvornctl_bin.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/peer.c" <<'C'
#include <stdio.h>
int main(void) { puts("halvornctl 1.0.0-rc.10 (000000000000)"); return 0; }
C

cc -O2 -o "$work/peer" "$work/peer.c"
cc -O2 -o "$work/alternate" "$here/bench/alternate.c"

# No configuration at all.
export HALVORNCTL_CONFIG="$work/none.toml" HOME="$work"
"$work/alternate" "$runs" 10 . "C one-liner:" "halvornctl --version:" -- "$work/peer" -- "$bin" --version

# A context with a CA file, and a small working copy (ten Layers, one of them edited).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj "/CN=bench CA" >/dev/null 2>&1
cat >"$work/config.toml" <<TOML
current = "private"

[contexts.private]
server = "https://127.0.0.1:1"
token = "hvt_bench"
ca_cert = "$work/ca.pem"
TOML
export HALVORNCTL_CONFIG="$work/config.toml"
wc="$work/wc"
mkdir -p "$wc/.halvorn/base/layers" "$wc/layers"
for i in 0 1 2 3 4 5 6 7 8 9; do
  text="apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web$i\"\nowner = \"ops\"\n\n[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = {}\n"
  printf "$text" >"$wc/layers/f$i.toml"
  printf "$text" >"$wc/.halvorn/base/layers/f$i.toml"
done
printf '{\n  "revision": 1\n}\n' >"$wc/.halvorn/base.json"
sed -i 's/precedence = 10/precedence = 20/' "$wc/layers/f3.toml"

for args in "status" "diff" "--help" "--version"; do
  echo "-- with a CA context: halvornctl $args"
  # shellcheck disable=SC2086
  "$work/alternate" "$runs" 10 "$wc" "C one-liner:" "halvornctl $args:" -- "$work/peer" -- "$bin" $args
done
