/* Times two commands started alternately (so machine load hits both alike), each run from
 * spawn to exit with standard output sent to /dev/null, and prints the median of each and
 * the ratio of the medians (the second over the first); then the same for the processor time
 * (user + system) of each run, which other work on the machine disturbs less, the median
 * peak resident memory of each, and the median count of page faults (minor and major) of each.
 *
 *   alternate RUNS WARMUPS DIR LABEL1 LABEL2 [LABEL3...] -- COMMAND1... -- COMMAND2... [-- COMMAND3...]
 *
 * With more than two commands they run in turn, round after round, and each median is set
 * against the first command's.
 *
 * DIR is the working directory of both commands ("." for the current one). A command that
 * fails ends the timing with exit code 1: one that exits with a status above ALTERNATE_OK
 * (from the environment, 0 unless given: 1 for a side that, as diff does, exits 1 when it
 * found differences), or is killed. When the environment has ALTERNATE_EACH, that shell
 * command runs in DIR before every run of either side, outside the timed part (to touch files
 * anew, say). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static void before_each(const char* dir) {
  const char* each = getenv("ALTERNATE_EACH");
  if (each == NULL || *each == 0) return;
  char* const argv[] = {"/bin/sh", "-c", (char*)each, NULL};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, NULL, argv, environ) != 0) { perror("spawn"); exit(1); }
  int status;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) { fprintf(stderr, "ALTERNATE_EACH failed\n"); exit(1); }
}

/* One run: wall and processor milliseconds, peak resident megabytes, page faults. */
typedef struct {
  double wall, cpu, rss, faults;
} Run;

static Run run_once(const char* dir, char* const argv[]) {
  before_each(dir);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ) != 0) { perror("spawn"); exit(1); }
  int status;
  struct rusage use;
  wait4(pid, &status, 0, &use);
  clock_gettime(CLOCK_MONOTONIC, &b);
  posix_spawn_file_actions_destroy(&fa);
  const char* ok = getenv("ALTERNATE_OK");
  if (!WIFEXITED(status) || WEXITSTATUS(status) > (ok != NULL ? atoi(ok) : 0)) {
    fprintf(stderr, "%s failed\n", argv[0]);
    exit(1);
  }
  Run r;
  r.wall = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  r.cpu = (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
  r.rss = use.ru_maxrss / 1024.0;
  r.faults = (double)(use.ru_minflt + use.ru_majflt);
  return r;
}

static int cmp(const void* x, const void* y) {
  double d = *(const double*)x - *(const double*)y;
  return (d > 0) - (d < 0);
}

int main(int argc, char** argv) {
  /* The labels run up to the first "--"; then as many commands, each after a "--". */
  int labels = 0;
  while (4 + labels < argc && strcmp(argv[4 + labels], "--") != 0) ++labels;
  if (argc < 10 || labels < 2 || labels > 8) {
    fprintf(stderr, "usage: alternate RUNS WARMUPS DIR LABEL1 LABEL2 [LABEL3...] -- COMMAND1... -- COMMAND2... [-- COMMAND3...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]), warmups = atoi(argv[2]);
  const char* dir = argv[3];
  char** side[8];
  char** at = argv + 4 + labels;
  for (int k = 0; k < labels; ++k) {
    if (*at == NULL || strcmp(*at, "--") != 0 || at[1] == NULL || strcmp(at[1], "--") == 0) {
      fprintf(stderr, "alternate: one command for each label is needed\n");
      return 2;
    }
    *at++ = NULL; /* ends the previous command */
    side[k] = at;
    while (*at != NULL && strcmp(*at, "--") != 0) ++at;
  }
  if (*at != NULL || runs < 1) {
    fprintf(stderr, "alternate: one command for each label and a positive number of runs are needed\n");
    return 2;
  }
  double* t[8];
  double* c[8];
  double* r[8];
  double* f[8];
  for (int k = 0; k < labels; ++k) {
    t[k] = malloc(sizeof(double) * runs);
    c[k] = malloc(sizeof(double) * runs);
    r[k] = malloc(sizeof(double) * runs);
    f[k] = malloc(sizeof(double) * runs);
  }
  for (int i = 0; i < warmups; ++i) /* warm the page cache */
    for (int k = 0; k < labels; ++k) run_once(dir, side[k]);
  for (int i = 0; i < runs; ++i)
    for (int k = 0; k < labels; ++k) {
      const Run one = run_once(dir, side[k]);
      t[k][i] = one.wall;
      c[k][i] = one.cpu;
      r[k][i] = one.rss;
      f[k][i] = one.faults;
    }
  double m[8], mc[8], mr[8], mf[8];
  for (int k = 0; k < labels; ++k) {
    qsort(t[k], runs, sizeof(double), cmp);
    qsort(c[k], runs, sizeof(double), cmp);
    qsort(r[k], runs, sizeof(double), cmp);
    qsort(f[k], runs, sizeof(double), cmp);
    m[k] = t[k][runs / 2];
    mc[k] = c[k][runs / 2];
    mr[k] = r[k][runs / 2];
    mf[k] = f[k][runs / 2];
  }
  printf("runs:              %d each, alternating\n", runs);
  for (int k = 0; k < labels; ++k) printf("%-18s %.2f ms (median)\n", argv[4 + k], m[k]);
  if (labels == 2) {
    printf("ratio of medians:  %.2f\n", m[1] / m[0]);
  } else {
    for (int k = 1; k < labels; ++k) printf("ratio of medians:  %.2f  (%s over %s)\n", m[k] / m[0], argv[4 + k], argv[4]);
  }
  printf("processor time (user + system), medians:\n");
  for (int k = 0; k < labels; ++k) printf("%-18s %.2f ms\n", argv[4 + k], mc[k]);
  for (int k = 1; k < labels; ++k)
    printf("ratio of processor times: %.2f  (%s over %s)\n", mc[0] > 0 ? mc[k] / mc[0] : 0.0, argv[4 + k], argv[4]);
  printf("peak resident memory, medians:\n");
  for (int k = 0; k < labels; ++k) printf("%-18s %.1f MB\n", argv[4 + k], mr[k]);
  printf("page faults, medians:\n");
  for (int k = 0; k < labels; ++k) printf("%-18s %.0f\n", argv[4 + k], mf[k]);
  return 0;
}
