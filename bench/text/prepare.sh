# Sourced by the text benchmarks: reads BYTES and RUNS from the arguments, makes a work
# folder removed on exit, builds the driver from the command layer's sources and writes the
# inputs (base, ours, theirs) into it. Sets `here`, `bytes`, `runs` and `work`.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bytes="${1:-1000000}"
runs="${2:-21}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
src="$here/hv-commands/src"
"${CXX:-c++}" -std=c++20 -O2 -DNDEBUG -I"$here/hv-commands/include" -I"$src" \
  -o "$work/driver" "$here/bench/text/driver.cpp" "$src/merge3.cpp" "$src/unified_diff.cpp" \
  "$src/line_match.cpp"
python3 "$here/bench/text/make_inputs.py" "$work" "$bytes"
