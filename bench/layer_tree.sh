# Sourced by the status benchmarks: the working copy they time.
#
#   write_layer_tree ROOT FILES [PRECEDENCE]
#
# writes in ROOT a working copy as a pull leaves it: FILES Layer documents in canonical form,
# spread over the kind directories and a level of team directories below them (about 300 bytes
# each), each in the working tree and in the pristine tree (.halvorn/base), and the base record
# of revision 1. The pristine files have `precedence = 10`; the working files have PRECEDENCE
# (10 unless given: the same text as the pristine file). `layer_dirs` lists the kind
# directories.
layer_dirs="layers routes secrets tests monitors suites usage workloads settings placements templates targets pipelines attachments environments"

write_layer_tree() {
  mkdir -p "$1"
  awk -v n="$2" -v root="$1" -v names="$layer_dirs" -v working="${3:-10}" 'BEGIN {
    split(names, dirs, " ")
    for (i = 0; i < n; i++) {
      d = dirs[(i % 15) + 1]
      team = "team" (int(i / 15) % 40)
      path = d "/" team "/f" i ".toml"
      dir = root "/" d "/" team
      if (!(dir in made)) { made[dir] = 1; system("mkdir -p \"" dir "\" \"" root "/.halvorn/base/" d "/" team "\"") }
      head = "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"web" i "\"\nowner = \"ops\"\n" \
             "labels = { team = \"" team "\" }\n\n[spec]\n"
      tail = "agentKind = \"telegraf\"\nselector = { matchLabels = { role = \"web\" } }\n\n[spec.tags]\n" \
             "env = \"prod\"\nfile = \"" i "\"\n"
      printf "%sprecedence = %s\n%s", head, working, tail > (root "/" path); close(root "/" path)
      printf "%sprecedence = 10\n%s", head, tail > (root "/.halvorn/base/" path); close(root "/.halvorn/base/" path)
    }
  }'
  printf '{\n  "revision": 1\n}\n' >"$1/.halvorn/base.json"
}
