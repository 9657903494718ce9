#!/usr/bin/env bash
# Two builds of halvornctl side by side on the commands a YAML reader can slow down: start-up
# (`--version`, and `status` in a small working copy, neither of which reads YAML) and small
# YAML imports (a filebeat.yml and a Hiera hierarchy of two files), where the reader is needed
# at once. Made to weigh where the YAML library lives (linked into the program, or a library
# of its own opened on first use): the build as it is against one configured with
# -DHV_YAML_LINKED=ON, e.g.
#
#   cmake -S . -B build-linked -G Ninja -DCMAKE_BUILD_TYPE=Release -DHV_YAML_LINKED=ON -DHV_BUILD_TESTS=OFF
#   cmake --build build-linked --target halvornctl
#   bench/yaml_link_bench.sh build/bin/halvornctl build-linked/bin/halvornctl
#
#   bench/yaml_link_bench.sh [--quick] [FIRST] [SECOND] [runs]
#
# FIRST defaults to the build's program, SECOND to FIRST. The two are started alternately
# (bench/alternate.c), so machine load hits both alike; each line gives the medians and the
# ratio SECOND over FIRST. --quick: a few runs, to see that the benchmark works.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
other="${2:-$bin}"
other="$(cd "$(dirname "$other")" && pwd)/$(basename "$other")"  # the commands run in the working copy
runs="$(by_mode 3 "${3:-400}")"
warmups="$(by_mode 1 20)"

source "$here/bench/offline_fixture.sh"

# The inputs, beside the working copy.
mkdir -p "$work/beats" "$work/hiera/data/nodes"
cat >"$work/beats/filebeat.yml" <<'YAML'
filebeat.inputs:
  - type: filestream
    id: app
    paths: [/var/log/app/*.log]
    fields: {team: web, retries: 0x1F, mode: 0644}
output.elasticsearch:
  hosts: ["https://es.example:9200"]
YAML
cat >"$work/hiera/hiera.yaml" <<'YAML'
version: 5
defaults: {datadir: data}
hierarchy:
  - {name: Per node, path: "nodes/%{trusted.certname}.yaml"}
  - {name: Common, path: common.yaml}
YAML
cat >"$work/hiera/data/common.yaml" <<'YAML'
telegraf::interval: 10s
telegraf::inputs:
  cpu: {percpu: true}
YAML
cat >"$work/hiera/data/nodes/web1.yaml" <<'YAML'
telegraf::inputs:
  disk: {mount_points: [/], interval: 1:30}
YAML

compare() {
  echo "-- halvornctl $*"
  alternate "$runs" "$warmups" "$wc" "FIRST:" "SECOND:" -- "$bin" "$@" -- "$other" "$@"
}
compare --version
compare status
compare import filebeat "$work/beats/filebeat.yml"
compare import hiera "$work/hiera"
