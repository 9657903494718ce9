# Sourced by the status and pull benchmarks: the working copy they time.
#
#   write_layer_tree ROOT FILES [PRECEDENCE]
#
# writes in ROOT a working copy as a pull leaves it: FILES Layer documents in canonical form,
# spread over the kind directories and a level of team directories below them (about 300 bytes
# each), each in the working tree and in the pristine tree (.halvorn/base), and the base record
# of revision 1. The pristine files have `precedence = 10`; the working files have PRECEDENCE
# (10 unless given: the same text as the pristine file). `layer_dirs` lists the kind
# directories. bench/layer_tree.py writes it (python3), as it makes the revisions the pull
# benchmarks serve (update_revisions.sh): the same paths and texts.
layer_dirs="layers routes secrets tests monitors suites usage workloads settings placements templates targets pipelines attachments environments"

write_layer_tree() {
  python3 "$here/bench/layer_tree.py" tree "$@"
}
