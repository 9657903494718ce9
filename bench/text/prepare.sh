# Sourced by the text benchmarks, which time a driver of their own against a peer program:
# starts from bench/start.sh (--quick, the work folder, alternate), reads BYTES and RUNS from
# the arguments (20,000 bytes and 3 runs under --quick, else 1,000,000 and 21), builds the
# driver (bench/text/driver.cpp on the working copy's merge and diff, target hv-text-bench) in
# the build folder, HV_BUILD_DIR or else build/ (configured as a Release build when there is
# none), and writes the inputs (base, ours, theirs) into the work folder. Sets `here`,
# `bytes`, `runs`, `work` and `driver`.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
no_program=1
source "$here/bench/start.sh"
bytes="${1:-$(by_mode 20000 1000000)}"
runs="${2:-$(by_mode 3 21)}"
build="${HV_BUILD_DIR:-$here/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
driver="$(built_tool hv-text-bench)"
python3 "$here/bench/text/make_inputs.py" "$work" "$bytes"
