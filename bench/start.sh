# Sourced first by the benchmarks that time halvornctl: takes a leading --quick off the
# arguments (quick=1, else 0), takes the program's path from the next one and finds the
# program (halvornctl_bin.sh: `bin`, absolute), and makes the scratch folder `work`, removed at
# exit together with every platform stand-in the script started. Needs `here`, the checkout's
# root; the script's other arguments stay where they were ($2, $3, ...). What the scripts share
# besides:
#   by_mode QUICK FULL    prints QUICK under --quick, else FULL (the default of a size or a
#                         count of runs: files="${2:-$(by_mode 60 50000)}");
#   need COMMAND WHY      ends the script unless COMMAND is installed ("curl is needed for the
#                         peer");
#   no_config             exports a configuration file that does not exist, a token for the
#                         stand-ins and HOME in `work`, so that nothing of the user's counts;
#   alternate ARGS...     bench/alternate.c with ARGS: the sides started by turns, and their
#                         medians;
#   built_tool TARGET     builds TARGET in the build folder (HV_BUILD_DIR, else build/) and
#                         prints the path of the program it makes; under --quick builds
#                         nothing: the build makes every driver with the rest (bench-drivers),
#                         and one that is missing ends the script, naming the target;
#   bench_helper TARGET SOURCE
#                         the path of a C helper of bench/ (alternate.c, rusage_run.c,
#                         one_liner.c): the build folder's, as built_tool gives it, else (no
#                         build folder, and not --quick) compiled into `work`;
#   count_calls FILES DIR LABEL... -- COMMAND... -- COMMAND...
#                         with STATS=1 in the environment (else nothing), runs each side once
#                         more, as alternate does (in DIR, after ALTERNATE_EACH), under `strace
#                         -f -c` and prints its stat calls by path (stat, lstat, newfstatat,
#                         statx; not fstat), those per file of FILES, and its `read` calls;
#   start_stand_in NAME [VAR=VALUE...] SCRIPT ARGS...
#                         starts the platform stand-in bench/SCRIPT (python3) with ARGS and the
#                         environment's VARs, waits for the port it prints (in $work/NAME.port)
#                         and sets `url` to its address; the stand-in is stopped at exit, or
#                         with the others by stop_stand_ins.
#
# A benchmark that runs no halvornctl (one that times a driver of its own against a peer)
# sets no_program=1 before sourcing: no program is looked for, and its arguments after
# --quick stay at $1, $2, ...
quick=0
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
fi
if [ "${no_program:-0}" != 1 ]; then
  bin="${1:-}"
  source "$here/bench/halvornctl_bin.sh"
fi
work="$(mktemp -d)"
stand_ins=()
stub=""  # a stand-in a script started by itself
trap 'stop_stand_ins; [ -z "$stub" ] || kill "$stub" 2>/dev/null || true; rm -rf "$work"' EXIT
# A third side some benchmarks run beside the program, as the arguments of env (every side
# starts through env, alike): BEFORE=PATH, another build (an older one, say), or OFF=VAR=VALUE,
# this program with one of its switches off (OFF=HALVORNCTL_LARGE_PAGES=0: the same build
# without large pages). `before` is empty when neither is given.
before=()
before_label="before:"
if [ -n "${OFF:-}" ]; then
  before=("$OFF" "$bin")
  before_label="$OFF:"
elif [ -n "${BEFORE:-}" ]; then
  before=("$BEFORE")
fi

by_mode() {
  if [ "$quick" = 1 ]; then echo "$1"; else echo "$2"; fi
}

need() {
  command -v "$1" >/dev/null || { echo "$1 is needed $2" >&2; exit 1; }
}

no_config() {
  export HALVORNCTL_CONFIG="$work/none.toml" HALVORNCTL_TOKEN=hvt_bench HOME="$work"
}

alternate() {
  [ -n "${alternate_program:-}" ] || alternate_program="$(bench_helper hv-bench-alternate alternate.c)"
  "$alternate_program" "$@"
}

built_tool() {
  local build
  build="$(cd "${HV_BUILD_DIR:-$here/build}" && pwd)"
  # (A quick run takes what the folder holds: a folder gone stale since it was built, by a
  # commit say, is not rebuilt under the tests that use its libraries.)
  if [ "$quick" = 1 ]; then
    [ -x "$build/bin/$1" ] || { echo "a quick run builds nothing: build $1 first (cmake --build $build)" >&2; exit 1; }
  else
    cmake --build "$build" --target "$1" >/dev/null
  fi
  echo "$build/bin/$1"
}

bench_helper() {  # TARGET SOURCE
  if [ "$quick" = 1 ] || [ -f "${HV_BUILD_DIR:-$here/build}/build.ninja" ]; then
    built_tool "$1"
  else
    cc -O2 -o "$work/$1" "$here/bench/$2" && echo "$work/$1"
  fi
}

count_calls() {
  [ "${STATS:-0}" = 1 ] || return 0
  need strace "to count the system calls (STATS=1)"
  local files="$1" dir="$2" labels=() counts="$work/strace.out"
  shift 2
  while [ "$1" != -- ]; do labels+=("$1"); shift; done
  echo "system calls, one run each (stat calls, per file, read calls):"
  for label in "${labels[@]}"; do
    shift
    local side=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do side+=("$1"); shift; done
    [ -z "${ALTERNATE_EACH:-}" ] || (cd "$dir" && sh -c "$ALTERNATE_EACH")
    (cd "$dir" && strace -f -c -e trace=%stat,%lstat,%fstat,read -o "$counts" "${side[@]}" >/dev/null)
    # (Columns: % time, seconds, usecs/call, calls, [errors,] syscall.)
    awk -v label="$label" -v files="$files" '
      $NF == "read" { reads = $4 }
      $NF ~ /^(stat|lstat|newfstatat|statx|stat64|lstat64|fstatat64)$/ { stats += $4 }
      END { printf "%-18s %d  %.2f  %d\n", label, stats, stats / files, reads }' "$counts"
  done
}

start_stand_in() {
  need python3 "for the platform stand-in"
  local port="$work/$1.port" vars=()
  shift
  while [ $# -gt 0 ] && [[ "$1" == *=* ]]; do
    vars+=("$1")
    shift
  done
  local script="$1"
  shift
  env "${vars[@]}" python3 "$here/bench/$script" "$@" >"$port" &
  stand_ins+=($!)
  # Up to a minute: a stand-in may first make what it serves.
  for _ in $(seq 600); do
    [ -s "$port" ] && break
    kill -0 "${stand_ins[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$port" ] || { echo "the platform stand-in $script did not start" >&2; exit 1; }
  url="http://127.0.0.1:$(cat "$port")"
}

stop_stand_ins() {
  for p in "${stand_ins[@]}"; do kill "$p" 2>/dev/null || true; done
  stand_ins=()
}
