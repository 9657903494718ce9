#!/usr/bin/env bash
# Start-up cost of `halvornctl --version` against a C program that prints one line.
#
#   bench/startup.sh [path/to/halvornctl] [runs]
#
# Both programs are started alternately (so machine load hits both alike), each run timed
# from spawn to exit; prints the median of each and the ratio of the medians.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-}"
runs="${2:-300}"
if [ -z "$bin" ]; then
  for c in "$here/build/bin/halvornctl" "$here/build/halvornctl/halvornctl"; do
    if [ -x "$c" ]; then bin="$c"; break; fi
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin" ]; then
  echo "no halvornctl binary found; build first or pass its path" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/peer.c" <<'EOF'
#include <stdio.h>
int main(void) { puts("halvornctl 1.0.0-rc.10 (000000000000)"); return 0; }
EOF

cat >"$work/timer.c" <<'EOF'
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double run_once(char* const argv[]) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, NULL, argv, environ) != 0) { perror("spawn"); exit(1); }
  int status;
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &b);
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) { fprintf(stderr, "%s failed\n", argv[0]); exit(1); }
  return (b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) / 1e3;
}

static int cmp(const void* x, const void* y) {
  double d = *(const double*)x - *(const double*)y;
  return (d > 0) - (d < 0);
}

int main(int argc, char** argv) {
  int runs = atoi(argv[1]);
  char* peer[] = {argv[2], NULL};
  char* prog[] = {argv[3], "--version", NULL};
  double* tp = malloc(sizeof(double) * runs);
  double* tc = malloc(sizeof(double) * runs);
  for (int i = 0; i < 10; ++i) { run_once(peer); run_once(prog); }  /* warm the page cache */
  for (int i = 0; i < runs; ++i) {
    tp[i] = run_once(peer);
    tc[i] = run_once(prog);
  }
  qsort(tp, runs, sizeof(double), cmp);
  qsort(tc, runs, sizeof(double), cmp);
  double mp = tp[runs / 2], mc = tc[runs / 2];
  printf("runs:                 %d each, alternating\n", runs);
  printf("C one-liner median:   %.0f us\n", mp);
  printf("halvornctl --version: %.0f us\n", mc);
  printf("ratio of medians:     %.2f\n", mc / mp);
  return 0;
}
EOF

cc -O2 -o "$work/peer" "$work/peer.c"
cc -O2 -o "$work/timer" "$work/timer.c"
"$work/timer" "$runs" "$work/peer" "$bin"
