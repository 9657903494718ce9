# Sourced by the WebAssembly benchmarks, with `here` (the checkout's root) set: takes "--quick"
# and then the build folder off the front of the arguments, and sets `quick` (1 after --quick,
# else empty) and `build`, the absolute build folder: the one given, else HV_BUILD_DIR, else
# build/. A folder not configured yet is configured (a RelWithDebInfo build).
quick=
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
given="${1:-${HV_BUILD_DIR:-$here/build}}"
if [ $# -gt 0 ]; then shift; fi
build="$(cd "$given" 2>/dev/null && pwd || echo "$given")"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
