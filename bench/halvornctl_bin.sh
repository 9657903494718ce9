# Sourced by the benchmarks that run the program: `bin` is the path given (may be empty), else
# the build's binary; ends the script when there is none. Needs `here`, the checkout's root.
if [ -z "$bin" ]; then
  for c in "$here/build/bin/halvornctl" "$here/build/halvornctl/halvornctl"; do
    if [ -x "$c" ]; then bin="$c"; break; fi
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin" ]; then
  echo "no halvornctl binary found; build first or pass its path" >&2
  exit 1
fi
