# Sourced by the benchmarks that move a working copy from one revision to the next (after
# start.sh and layer_tree.sh): the two revisions as the platform stand-in serves them and as git
# holds them, for the peer.
#
#   make_first_revision FILES   revision 1: FILES Layer documents (layer_tree.sh) in the git
#                               repository $work/r1 (one commit, `first`) and in $work/r1.tgz
#   make_next_revision NAME STEP
#                               a revision 2 named NAME: revision 1 with every STEP-th file (from
#                               the first) given another precedence, in $work/NAME.tgz and as the
#                               branch NAME of $work/r1 (its commit in commits[NAME])
#
# A clone of $work/r1 can check out either commit, as the peer of a pull to either revision.
declare -A commits

make_first_revision() {
  write_layer_tree "$work/r1" "$1"
  rm -rf "$work/r1/.halvorn"
  # shellcheck disable=SC2086
  tar -C "$work/r1" -czf "$work/r1.tgz" $layer_dirs
  git -C "$work/r1" init -q
  # (No packing in the background while the revisions are made.)
  git -C "$work/r1" config gc.auto 0
  git -C "$work/r1" -c user.name=bench -c user.email=bench@localhost add -A
  git -C "$work/r1" -c user.name=bench -c user.email=bench@localhost commit -qm r1
  first="$(git -C "$work/r1" rev-parse HEAD)"
}

make_next_revision() {
  local name="$1" step="$2" dir="$work/$1"
  cp -a "$work/r1" "$dir"
  git -C "$dir" checkout -q -b "$name" "$first"
  # shellcheck disable=SC2086
  (cd "$dir" && find $layer_dirs -name '*.toml' | \
    awk -v step="$step" '{ n = $0; sub(/.*\/f/, "", n); sub(/\.toml$/, "", n); if (n % step == 0) print }' | \
    xargs sed -i 's/^precedence = 10$/precedence = 20/')
  # shellcheck disable=SC2086
  tar -C "$dir" -czf "$work/$name.tgz" $layer_dirs
  git -C "$dir" -c user.name=bench -c user.email=bench@localhost commit -qam "$name"
  commits[$name]="$(git -C "$dir" rev-parse HEAD)"
  git -C "$work/r1" fetch -q "$dir" "$name:$name"
  rm -rf "${dir:?}"
}
