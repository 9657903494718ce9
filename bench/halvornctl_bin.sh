# Sourced by the benchmarks that run the program: `bin` is the path given (may be empty), else
# the binary of the build folder HV_BUILD_DIR, else of build/; ends the script when there is
# none. Needs `here`, the checkout's root.
if [ -z "$bin" ]; then
  candidates=("$here/build/bin/halvornctl" "$here/build/halvornctl/halvornctl")
  if [ -n "${HV_BUILD_DIR:-}" ]; then candidates=("$HV_BUILD_DIR/bin/halvornctl"); fi
  for c in "${candidates[@]}"; do
    if [ -x "$c" ]; then bin="$c"; break; fi
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin" ]; then
  echo "no halvornctl binary found; build first or pass its path" >&2
  exit 1
fi
# Absolute, as the benchmarks run it from other folders (a working copy, say).
bin="$(cd "$(dirname "$bin")" && pwd)/${bin##*/}"
