#!/usr/bin/env bash
# What each start-up device of halvornctl gains, and the floor under its start-up.
#
#   bench/start_devices.sh [--quick] [path/to/halvornctl] [runs]
#   LIBS="uuid" bench/start_devices.sh ...    (only these library variants; FLOOR=0: no floor)
#
# The program is linked again from its build folder's own objects (the program's path is
# BUILD/bin/halvornctl), each time with one device taken away:
#   no hot text    without the function-ordering script halvornctl/hot_text.ld
#   +libm, +libcurl, +libssl, +libcrypto, +libarchive, +libuuid, +engine
#                  with that library linked as usual (needed at start, as a program that
#                  links it normally has it), instead of opened on first use; +engine is the
#                  program's script engine library, libhv-mozjs.so, with SpiderMonkey
# and every variant is started by turns with the program as built, round after round, for
# `--version` without configuration, and for `--help`, `--version`, `status` and `diff` with a
# current context that has a CA file, in a small working copy (none of them needs any of those
# libraries). Each line "ratio of ..." is a variant's median over the program's: above 1.05
# the device gains at least 5% on that command. Processor time (user + system) decides, as
# other work on the machine disturbs it less than wall time; the page faults and, with
# valgrind, the instructions of one `--version` of each variant show where the time goes.
#
# Then the floor: for `--version`, the C one-liner of bench/startup.sh, the same linked with
# libm as the program is, and the program linked without position independence (no
# relocations for the loader to make; not a build to ship, only how much of the start the
# relocations are).
#
# --quick: three variants and a few runs, to see that the benchmark works.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
if [ "$quick" = 1 ]; then
  runs="${2:-3}"
  warmups=1
else
  runs="${2:-200}"
  warmups=10
fi
build="$(cd "$(dirname "$bin")/.." && pwd)"
[ -f "$build/build.ninja" ] || { echo "no build folder above $bin" >&2; exit 1; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# The program's own link command, run from the build folder.
link="$(ninja -C "$build" -t commands bin/halvornctl | tail -1)"
case "$link" in
  *" -o bin/halvornctl "*) ;;
  *) echo "unexpected link command: $link" >&2; exit 1 ;;
esac

relink() {  # NAME EDIT EXTRA: EDIT is a sed expression applied to the command, EXTRA is appended
  local cmd="${link/ -o bin\/halvornctl / -o $work/$1 }"
  cmd="$(sed -e "$2" <<<"$cmd")"
  cmd="${cmd% && :} $3 && :"
  (cd "$build" && eval "$cmd") || { echo "linking $1 failed" >&2; return 1; }
}

read -ra libs <<<"${LIBS:-m curl ssl crypto archive uuid engine}"
[ "$quick" = 1 ] && libs=(uuid)
floor="${FLOOR:-1}"
[ "$quick" = 1 ] && floor=0
cp "$bin" "$work/as-built"
pids=()
relink no-hot-text 's| -Wl,-T,[^ ]*hot_text\.ld||' "" & pids+=($!)
for l in "${libs[@]}"; do
  if [ "$l" = engine ]; then
    extra="-Wl,--no-as-needed -L$build/bin -lhv-mozjs -Wl,-rpath,$build/bin"
  else
    extra="-Wl,--no-as-needed -l$l"
  fi
  relink "+lib$l" "" "$extra" & pids+=($!)
done
if [ "$floor" = 1 ]; then
  relink no-pie 's| -Wl,-z,pack-relative-relocs||' "-no-pie" & pids+=($!)
fi
for p in "${pids[@]}"; do wait "$p"; done

# Each library variant must really need its library at start.
for l in "${libs[@]}"; do
  want="lib$l"
  [ "$l" = engine ] && want=libmozjs
  [ "$l" = m ] && want='libm\.'  # not libmozjs
  ldd "$work/+lib$l" | grep -q "$want" || { echo "+lib$l does not load $want" >&2; exit 1; }
done
! ldd "$work/as-built" | grep -Eq 'libm\.|libcurl|libssl|libcrypto|libarchive|libuuid|libmozjs' ||
  { echo "the program as built loads a library it should open on first use" >&2; exit 1; }

variants=(as-built no-hot-text)
for l in "${libs[@]}"; do variants+=("+lib$l"); done
labels=() commands=()
for v in "${variants[@]}"; do
  labels+=("$v:")
done

side_by_side() {  # DIR ARGS...
  local dir=$1
  shift
  commands=()
  for v in "${variants[@]}"; do commands+=(-- "$work/$v" "$@"); done
  "$work/alternate" "$runs" "$warmups" "$dir" "${labels[@]}" "${commands[@]}"
}

cc -O2 -o "$work/alternate" "$here/bench/alternate.c"
export HALVORNCTL_CONFIG="$work/none.toml" HOME="$work"
echo "== halvornctl --version, no configuration"
side_by_side . --version

source "$here/bench/offline_fixture.sh"
for args in --help --version status diff; do
  echo "== with a CA context: halvornctl $args"
  # shellcheck disable=SC2086
  side_by_side "$wc" $args
done

if command -v valgrind >/dev/null && [ "$quick" = 0 ]; then
  echo "== instructions of one run of halvornctl --version with a CA context (callgrind)"
  for v in "${variants[@]}"; do
    n=$(cd "$wc" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$work/$v" --version 2>&1 >/dev/null |
      sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
    printf "%-18s %s\n" "$v:" "$n"
  done
fi

if [ "$floor" = 1 ]; then
  echo "== the floor: halvornctl --version with a CA context"
  cat >"$work/peer.c" <<'C'
#include <stdio.h>
int main(void) { puts("halvornctl 1.0.0-rc.10 (000000000000)"); return 0; }
C
  cc -O2 -o "$work/peer" "$work/peer.c"
  cc -O2 -o "$work/peer-libm" "$work/peer.c" -Wl,--no-as-needed -lm
  "$work/alternate" "$runs" "$warmups" "$wc" "C one-liner:" "C with libm:" "no-pie:" "as-built:" \
    -- "$work/peer" -- "$work/peer-libm" -- "$work/no-pie" --version -- "$work/as-built" --version
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
