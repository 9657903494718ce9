/* Times two commands started alternately (so machine load hits both alike), each run from
 * spawn to exit with standard output sent to /dev/null, and prints the median of each and
 * the ratio of the medians (the second over the first).
 *
 *   alternate RUNS WARMUPS DIR LABEL1 LABEL2 -- COMMAND1... -- COMMAND2...
 *
 * DIR is the working directory of both commands ("." for the current one). A command that
 * fails ends the timing with exit code 1. When the environment has ALTERNATE_EACH, that shell
 * command runs in DIR before every run of either side, outside the timed part (to touch files
 * anew, say). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

static double run_once(const char* dir, char* const argv[]) {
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
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &b);
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) { fprintf(stderr, "%s failed\n", argv[0]); exit(1); }
  return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
}

static int cmp(const void* x, const void* y) {
  double d = *(const double*)x - *(const double*)y;
  return (d > 0) - (d < 0);
}

int main(int argc, char** argv) {
  if (argc < 10 || strcmp(argv[6], "--") != 0) {
    fprintf(stderr, "usage: alternate RUNS WARMUPS DIR LABEL1 LABEL2 -- COMMAND1... -- COMMAND2...\n");
    return 2;
  }
  const int runs = atoi(argv[1]), warmups = atoi(argv[2]);
  const char* dir = argv[3];
  char** first = argv + 7;
  char** second = first;
  while (*second != NULL && strcmp(*second, "--") != 0) ++second;
  if (*second == NULL || second[1] == NULL || runs < 1) {
    fprintf(stderr, "alternate: two commands and a positive number of runs are needed\n");
    return 2;
  }
  *second++ = NULL;
  double* t1 = malloc(sizeof(double) * runs);
  double* t2 = malloc(sizeof(double) * runs);
  for (int i = 0; i < warmups; ++i) { run_once(dir, first); run_once(dir, second); }  /* warm the page cache */
  for (int i = 0; i < runs; ++i) {
    t1[i] = run_once(dir, first);
    t2[i] = run_once(dir, second);
  }
  qsort(t1, runs, sizeof(double), cmp);
  qsort(t2, runs, sizeof(double), cmp);
  const double m1 = t1[runs / 2], m2 = t2[runs / 2];
  printf("runs:              %d each, alternating\n", runs);
  printf("%-18s %.2f ms (median)\n", argv[4], m1);
  printf("%-18s %.2f ms (median)\n", argv[5], m2);
  printf("ratio of medians:  %.2f\n", m2 / m1);
  return 0;
}
