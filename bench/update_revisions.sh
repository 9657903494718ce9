# Sourced by the benchmarks that move a working copy from one revision to the next (after
# start.sh and layer_tree.sh): the revisions as the platform stand-in serves them and as git
# holds them, for the peer.
#
#   make_revisions FILES [NAME=STEP...]
#       revision 1: FILES Layer documents (layer_tree.sh), in $work/r1.tgz and as the commit
#       `first` of a git repository cloned, checked out, into $work/clone; and for each NAME a
#       revision 2: revision 1 with every STEP-th file (from the first) given another
#       precedence, in $work/NAME.tgz and as the commit commits[NAME] of that repository.
#
# bench/layer_tree.py makes them in one process, without a tree of files. A full run keeps what
# it made in a folder reused by the next runs of the same size and revisions (HV_BENCH_CACHE,
# else halvornctl-bench-cache in the temporary folder; a change of layer_tree.py makes them
# anew): at 200,000 files only the clone's checkout is left to wait for. A quick run makes them
# in $work.
#
#   start_revisions "$@"
#       the common start of those benchmarks: `files`, `runs` and `warmups` from the script's
#       arguments (50,000 files and 11 runs unless given; 60 and 2 under --quick), git and
#       python3 needed, no configuration of the user's, and make_revisions with the two rows
#       of revision 2 every one of them may serve: one=FILES (the first file changed) and
#       tenth=10 (every tenth), so that they all share one prepared set of each size.
declare -A commits

start_revisions() {
  files="${2:-$(by_mode 60 50000)}"
  runs="${3:-$(by_mode 2 11)}"
  warmups="$(by_mode 1 2)"
  need git "for the peer"
  need python3 "for the revisions"
  no_config
  make_revisions "$files" one="$files" tenth=10
}

make_revisions() {
  local files="$1" made
  shift
  if [ "$quick" = 1 ]; then
    made="$work/revisions"
    python3 "$here/bench/layer_tree.py" revisions "$made" "$files" "$@"
  else
    local cache="${HV_BENCH_CACHE:-${TMPDIR:-/tmp}/halvornctl-bench-cache}" stamp
    stamp="$(sha256sum "$here/bench/layer_tree.py" | cut -c1-12)"
    made="$cache/$files${*:+-}$(IFS=-; echo "$*")-$stamp"
    if [ ! -f "$made/commits" ]; then
      mkdir -p "$cache"
      echo "making the revisions of $files files in $made" >&2
      python3 "$here/bench/layer_tree.py" revisions "$made.$$" "$files" "$@"
      # (Another run that made them meanwhile keeps its own.)
      mv -T "$made.$$" "$made" 2>/dev/null || rm -rf "$made.$$"
    fi
  fi
  local name sha
  while read -r name sha; do
    if [ "$name" = first ]; then first="$sha"; else commits[$name]="$sha"; fi
  done <"$made/commits"
  for archive in "$made"/*.tgz; do ln -sf "$archive" "$work/"; done
  git clone -q "$made/r1.git" "$work/clone"
  git -C "$work/clone" config gc.auto 0
  git -C "$work/clone" checkout -q "$first"
  git -C "$work/clone" status >/dev/null
}
