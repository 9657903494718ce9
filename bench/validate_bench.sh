#!/usr/bin/env bash
# `halvornctl validate` against posting the same request with curl: a working copy of FILES
# Layers (12,000 by default, about 1.7 KB each), every one of them changed, so that the request
# carries them all (about 20 MB), sent to a stand-in for the platform on 127.0.0.1 that answers
# ok. The request curl posts is the one halvornctl sent (kept by the stand-in).
#
#   bench/validate_bench.sh [--quick] [path/to/halvornctl] [files] [runs]
#
# --quick: 50 files and two runs, to see that the benchmark works (its figures say nothing).
# With BEFORE=path/to/another/halvornctl in the environment (an older build, or one built
# without a speed device), it runs as a third side in the same rounds, and `status` of both
# builds, which reads every changed file, is timed the same way in the same working copy.
# Both commands run alternately (so machine load hits both alike), after a warm-up run that
# leaves the stat cache written; prints the medians of wall time, processor time (user +
# system) and peak resident memory of each, the request's size, and the load average before
# and after. Needs curl and python3.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
files="${2:-$(by_mode 50 12000)}"
runs="${3:-$(by_mode 2 21)}"
warmups="$(by_mode 1 2)"
need curl "for the peer"

# The working copy as a pull leaves it, then every Layer edited.
wc="$work/wc"
awk -v n="$files" -v root="$wc" 'BEGIN {
  split("cpu mem disk diskio net system processes kernel swap netstat", plugins, " ")
  for (i = 0; i < n; i++) {
    team = "team" (i % 50)
    dir = "layers/" team
    if (!(dir in made)) { made[dir] = 1; system("mkdir -p \"" root "/" dir "\" \"" root "/.halvorn/base/" dir "\"") }
    text = "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web" i "\"\nowner = \"ops\"\n" \
           "description = \"Metrics of the web hosts\"\nlabels = { team = \"" team "\" }\n\n" \
           "[spec]\nprecedence = 10\nagentKind = \"telegraf\"\nselector = { matchLabels = { role = \"web\" } }\n"
    for (k = 0; k < 8; k++) {
      text = text "\n[spec.instances.\"inputs." plugins[(i + k) % 10 + 1] "\".options]\ninterval = \"" (k + 1) * 5 "s\"\n" \
             "name_override = \"m" k "\"  # shown in dashboards\nfielddrop = [\"usage_guest\", \"usage_steal\", \"time_*\"]\n" \
             "tags = { source = \"layer\", k = \"" k "\" }\n"
    }
    path = dir "/f" i ".toml"
    printf "%s", text > (root "/.halvorn/base/" path); close(root "/.halvorn/base/" path)
    sub(/precedence = 10/, "precedence = 20", text)
    printf "%s", text > (root "/" path); close(root "/" path)
  }
}'
printf '{\n  "revision": 1\n}\n' >"$wc/.halvorn/base.json"
# The stat cache never vouches for a file changed within the last two seconds.
sleep 2.1

tar -C "$wc/.halvorn/base" -czf "$work/revision.tgz" layers
start_stand_in platform platform_stub.py "$work/revision.tgz" "$work/request.json"
no_config
export HALVORNCTL_SERVER="$url"

# The first run reads both trees and writes the stat cache; the request it sent is curl's.
(cd "$wc" && "$bin" validate >/dev/null)
echo "files: $files, request: $(stat -c %s "$work/request.json") bytes"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "${BEFORE:-}" ]; then
  alternate "$runs" "$warmups" "$wc" "curl:" "halvornctl validate:" "before:" \
    -- curl -sS -o /dev/null -H "authorization: Bearer hvt_bench" -H "content-type: application/json" \
    --data-binary "@$work/request.json" "$url/api/v1/preview/validate" \
    -- "$bin" validate -- "$BEFORE" validate
  alternate "$runs" "$warmups" "$wc" "halvornctl status:" "before:" \
    -- "$bin" status -- "$BEFORE" status
else
  alternate "$runs" "$warmups" "$wc" "curl:" "halvornctl validate:" \
    -- curl -sS -o /dev/null -H "authorization: Bearer hvt_bench" -H "content-type: application/json" \
    --data-binary "@$work/request.json" "$url/api/v1/preview/validate" \
    -- "$bin" validate
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
