/* Runs one command with standard output and error sent to /dev/null and prints, on one line,
 * the processor time it used (user + system, seconds) and its peak resident set (kilobytes).
 * A small program of its own starts the command, so that the peak is the command's and not
 * the one of the process that forked it (the kernel keeps the larger of the two).
 *
 *   rusage_run [-e FILE] COMMAND...   exit code 1 when the command fails; -e: standard error
 *                                     to FILE instead */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  const char* errors = "/dev/null";
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-e") == 0) {
    errors = argv[2];
    first = 3;
  }
  if (argc <= first) {
    fprintf(stderr, "usage: rusage_run [-e FILE] COMMAND...\n");
    return 2;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errors, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  if (posix_spawnp(&pid, argv[first], &fa, NULL, argv + first, environ) != 0) {
    perror("spawn");
    return 1;
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 1;
  }
  printf("%.6f %ld\n",
         usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6,
         usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
