/* Times several commands run by turns, round after round (the first side of a round moves on
 * by one each round, so neither machine load nor order favours a side), every run from spawn
 * to exit with standard output to /dev/null, and prints for each side the median wall time,
 * the median processor time (user and system, all threads) and the median peak resident
 * memory, each time over the first side's, and the load average at the end.
 *
 *   alternate_sides ROUNDS LABEL COMMAND... [-- LABEL COMMAND...]...
 *
 * An argument "{fresh}" is replaced by a new empty directory made before the run and removed
 * after it (outside the timing); "<FILE" as the last argument of a command feeds FILE to its
 * standard input. A command that fails ends the timing with exit code 1. */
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

#define MAX_SIDES 8
#define MAX_ARGS 32

typedef struct {
  const char* label;
  char* argv[MAX_ARGS];
  const char* input;
  double* ms;
  double* cpu_ms;
  double* rss_mb;
} Side;

static void run_once(Side* s, int round) {
  char* argv[MAX_ARGS];
  char fresh[64] = "";
  for (int i = 0; i < MAX_ARGS; ++i) {
    argv[i] = s->argv[i];
    if (argv[i] != NULL && strcmp(argv[i], "{fresh}") == 0) {
      if (fresh[0] == '\0') {
        strcpy(fresh, "/tmp/wasm-bench-fresh-XXXXXX");
        if (mkdtemp(fresh) == NULL) { perror("mkdtemp"); exit(1); }
      }
      argv[i] = fresh;
    }
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (s->input != NULL) posix_spawn_file_actions_addopen(&fa, 0, s->input, O_RDONLY, 0);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ) != 0) { perror("spawn"); exit(1); }
  int status;
  struct rusage use;
  wait4(pid, &status, 0, &use);
  clock_gettime(CLOCK_MONOTONIC, &b);
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) { fprintf(stderr, "%s failed\n", s->label); exit(1); }
  s->ms[round] = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  s->cpu_ms[round] = (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
                     (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
  s->rss_mb[round] = use.ru_maxrss / 1024.0;
  if (fresh[0] != '\0') {
    char* rm[] = {"rm", "-rf", fresh, NULL};
    pid_t p;
    if (posix_spawnp(&p, "rm", NULL, NULL, rm, environ) == 0) waitpid(p, &status, 0);
  }
}

static int cmp(const void* x, const void* y) {
  double d = *(const double*)x - *(const double*)y;
  return (d > 0) - (d < 0);
}

static double median(double* v, int n) {
  qsort(v, n, sizeof(double), cmp);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: alternate_sides ROUNDS LABEL COMMAND... [-- LABEL COMMAND...]...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  Side sides[MAX_SIDES];
  int n = 0;
  for (int i = 2; i < argc;) {
    if (n == MAX_SIDES) { fprintf(stderr, "too many sides\n"); return 2; }
    Side* s = &sides[n++];
    memset(s, 0, sizeof *s);
    s->label = argv[i++];
    int k = 0;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
      if (argv[i][0] == '<') {
        s->input = argv[i] + 1;
      } else if (k < MAX_ARGS - 1) {
        s->argv[k++] = argv[i];
      }
    }
    if (k == 0) { fprintf(stderr, "side %s has no command\n", s->label); return 2; }
    if (i < argc) ++i;  /* -- */
    s->ms = calloc(rounds, sizeof(double));
    s->cpu_ms = calloc(rounds, sizeof(double));
    s->rss_mb = calloc(rounds, sizeof(double));
  }
  if (rounds < 1 || n < 1) return 2;
  for (int r = 0; r < rounds; ++r) {
    for (int j = 0; j < n; ++j) run_once(&sides[(r + j) % n], r);
  }
  double first = 0, first_cpu = 0;
  printf("%d rounds, sides taking turns\n", rounds);
  printf("%-34s %10s %10s %10s %10s %14s\n", "side", "median ms", "time / 1st", "cpu ms", "cpu / 1st",
         "median peak MB");
  for (int j = 0; j < n; ++j) {
    const double ms = median(sides[j].ms, rounds);
    const double cpu = median(sides[j].cpu_ms, rounds);
    const double mb = median(sides[j].rss_mb, rounds);
    if (j == 0) {
      first = ms;
      first_cpu = cpu;
    }
    printf("%-34s %10.1f %10.2f %10.1f %10.2f %14.1f\n", sides[j].label, ms, ms / first, cpu,
           first_cpu > 0 ? cpu / first_cpu : 0.0, mb);
  }
  double load[3];
  if (getloadavg(load, 3) == 3) printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
