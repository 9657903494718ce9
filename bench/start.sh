# Sourced first by the benchmarks that time halvornctl: takes a leading --quick off the
# arguments (quick=1, else 0), takes the program's path from the next one and finds the
# program (halvornctl_bin.sh), and makes the scratch folder `work`, removed at exit together
# with the platform stand-in whose process id a script keeps in `stub`. Needs `here`, the
# checkout's root; the script's other arguments stay where they were ($2, $3, ...).
quick=0
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
fi
bin="${1:-}"
source "$here/bench/halvornctl_bin.sh"
work="$(mktemp -d)"
stub=""
trap '[ -z "$stub" ] || kill "$stub" 2>/dev/null || true; rm -rf "$work"' EXIT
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
