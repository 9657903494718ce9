#!/usr/bin/env bash
# What each start-up device of halvornctl gains, and the floor under its start-up.
#
#   bench/start_devices.sh [--quick] [path/to/halvornctl] [runs]
#   LIBS="uuid" bench/start_devices.sh ...    (only these library variants; FLOOR=0: no floor)
#
# The program is linked again from its build folder's own objects (the program's path is
# BUILD/bin/halvornctl), each time with one device taken away. The two devices with a switch
# are taken away by it: the tree is configured once more in a scratch folder with the switch
# off (nothing else; the switches change only the program's link), and that folder's link
# command is run on this build's objects:
#   no hot text    -DHV_HOT_TEXT=OFF: without the function order of halvornctl/hot_text.ld
#   +libm          -DHV_LATE_MATHS=OFF: the maths library linked as usual, needed at start
#   +libcurl, +libssl, +libcrypto, +libarchive, +libuuid, +engine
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
# --quick: three variants and a few runs, to see that the benchmark works; the variant without
# the function order is linked from the program's own link command, nothing is configured.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/start.sh"
runs="${2:-$(by_mode 3 200)}"
warmups="$(by_mode 1 10)"
build="$(cd "$(dirname "$bin")/.." && pwd)"
[ -f "$build/build.ninja" ] || { echo "no build folder above $bin" >&2; exit 1; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# The program's link command in build folder DIR (this one by default).
link_command() {
  local cmd
  cmd="$(ninja -C "${1:-$build}" -t commands bin/halvornctl | tail -1)"
  case "$cmd" in
    *" -o bin/halvornctl "*) echo "$cmd" ;;
    *) echo "unexpected link command: $cmd" >&2; return 1 ;;
  esac
}
link="$(link_command)"

# The link command of this tree configured with OPTION=OFF, in a scratch folder laid out as
# this one (the same build type and compilers), to be run in this folder on its objects.
switched_off_link() {  # OPTION
  local cache="$build/CMakeCache.txt" dir="$work/config-$1" args=()
  for v in CMAKE_BUILD_TYPE CMAKE_C_COMPILER CMAKE_CXX_COMPILER; do
    args+=("-D$v=$(sed -n "s/^$v:[A-Z]*=//p" "$cache")")
  done
  cmake -S "$here" -B "$dir" -G Ninja "${args[@]}" -DHV_BUILD_TESTS=OFF "-D$1=OFF" >"$dir.log" 2>&1 ||
    { cat "$dir.log" >&2; return 1; }
  link_command "$dir"
}

relink() {  # NAME EDIT EXTRA [LINK]: EDIT is a sed expression applied to LINK (the program's
            # own link command by default), EXTRA is appended
  local cmd="${4:-$link}"
  cmd="${cmd/ -o bin\/halvornctl / -o $work/$1 }"
  cmd="$(sed -e "$2" <<<"$cmd")"
  cmd="${cmd% && :} $3 && :"
  (cd "$build" && eval "$cmd") || { echo "linking $1 failed" >&2; return 1; }
}

read -ra libs <<<"${LIBS:-m curl ssl crypto archive uuid engine}"
[ "$quick" = 1 ] && libs=(uuid)
floor="${FLOOR:-1}"
[ "$quick" = 1 ] && floor=0
cp "$bin" "$work/as-built"
if [ "$quick" = 1 ]; then
  # Configuring nothing: the program's own link command less the function order, which is all
  # that HV_HOT_TEXT=OFF changes.
  no_hot_text_link="$(sed -e 's| -Wl,-T,[^ ]*hot_text\.ld||' <<<"$link")"
else
  no_hot_text_link="$(switched_off_link HV_HOT_TEXT)"
fi
case "$no_hot_text_link" in *hot_text.ld*) echo "HV_HOT_TEXT=OFF still links hot_text.ld" >&2; exit 1 ;; esac
pids=()
relink no-hot-text "" "" "$no_hot_text_link" & pids+=($!)
for l in "${libs[@]}"; do
  if [ "$l" = m ]; then
    relink +libm "" "" "$(switched_off_link HV_LATE_MATHS)" & pids+=($!)
    continue
  elif [ "$l" = engine ]; then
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
  alternate "$runs" "$warmups" "$dir" "${labels[@]}" "${commands[@]}"
}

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
  peer="$(bench_helper hv-bench-one-liner one_liner.c)"
  cc -O2 -o "$work/peer-libm" "$here/bench/one_liner.c" -Wl,--no-as-needed -lm
  alternate "$runs" "$warmups" "$wc" "C one-liner:" "C with libm:" "no-pie:" "as-built:" \
    -- "$peer" -- "$work/peer-libm" -- "$work/no-pie" --version -- "$work/as-built" --version
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
