# Sourced by the text benchmarks: reads --quick, BYTES and RUNS from the arguments, makes a
# work folder removed on exit, builds the driver (bench/text/driver.cpp on the working copy's
# merge and diff, target hv-text-bench) in the build folder, HV_BUILD_DIR or else build/
# (configured as a Release build when there is none), and writes the inputs (base, ours,
# theirs) into the work folder. Sets `here`, `bytes`, `runs`, `work` and `driver`.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ "${1:-}" = "--quick" ]; then
  bytes="${2:-20000}"
  runs="${3:-3}"
else
  bytes="${1:-1000000}"
  runs="${2:-21}"
fi
build="${HV_BUILD_DIR:-$here/build}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if ! log=$(cmake --build "$build" --target hv-text-bench 2>&1); then
  echo "$log" >&2
  exit 1
fi
driver="$build/bin/hv-text-bench"
python3 "$here/bench/text/make_inputs.py" "$work" "$bytes"
