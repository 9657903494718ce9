/* A WASI command for the host's tests: the first word of standard input says what to do. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Reads standard input into one static buffer, at most 1048575 bytes so that a terminator fits,
   and runs the branch that the first word selects. Branches that take numbers parse them from that
   buffer again, and results leave through standard output, standard error or the exit status. */
static char input[1 << 20];

static void write_fill(int fd, char c, size_t n) {
  static char buf[65536];
  memset(buf, c, sizeof buf);
  while (n > 0) {
    size_t chunk = n < sizeof buf ? n : sizeof buf;
    /* A write may take fewer bytes than asked, so n drops by w, not by chunk; an error ends the
       command with status 99. */
    ssize_t w = write(fd, buf, chunk);
    if (w < 0) exit(99);
    n -= (size_t)w;
  }
}

int main(void) {
  size_t len = fread(input, 1, sizeof input - 1, stdin);
  input[len] = '\0';
  char cmd[32] = {0};
  long a = 0, b = 0;
  char text[256] = {0};
  sscanf(input, "%31s", cmd);

  if (strcmp(cmd, "echo") == 0) {
    /* Everything after "echo " back, byte for byte. */
    size_t skip = len >= 5 ? 5 : len;
    /* A bare "echo" has 4 bytes, so skip is 4 and nothing is written. */
    fwrite(input + skip, 1, len - skip, stdout);
    return 0;
  }
  if (strcmp(cmd, "count") == 0) {
    printf("%zu", len);
    return 0;
  }
  if (strcmp(cmd, "exit") == 0) {
    sscanf(input, "%*s %ld %255[^\n]", &a, text);
    printf("{\"ignored\":true}");
    fflush(stdout);
    fprintf(stderr, "%s\n", text);
    exit((int)a);
  }
  if (strcmp(cmd, "stderr") == 0) {
    sscanf(input, "%*s %ld %ld", &a, &b);
    write_fill(2, 'e', (size_t)a);
    /* With "stderr 65536 1" this asks for one byte after the first 64 KiB. */
    if (b > 0) write_fill(2, 'f', (size_t)b);
    printf("ok");
    return 0;
  }
  if (strcmp(cmd, "stdout") == 0) {
    sscanf(input, "%*s %ld %ld", &a, &b);
    write_fill(1, 'o', (size_t)a);
    exit((int)b);
  }
  if (strcmp(cmd, "clock") == 0) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct timespec again;
    clock_gettime(CLOCK_REALTIME, &again);
    printf("%lld %ld %s", (long long)ts.tv_sec, (long)ts.tv_nsec,
           ts.tv_sec == again.tv_sec && ts.tv_nsec == again.tv_nsec ? "same" : "moved");
    return 0;
  }
  if (strcmp(cmd, "random") == 0) {
    unsigned char buf[256];
    sscanf(input, "%*s %ld", &a);
    /* 256 is both the size of buf and the most getentropy gives in one call. */
    if (a > 256 || getentropy(buf, (size_t)a) != 0) return 2;
    for (long i = 0; i < a; ++i) printf("%02x", buf[i]);
    return 0;
  }
  if (strcmp(cmd, "grow") == 0) {
    sscanf(input, "%*s %ld", &a);
    /* The result is the old size in pages of 64 KiB, or -1 when the growth is refused. */
    long r = (long)__builtin_wasm_memory_grow(0, (unsigned long)a);
    printf("%ld", r);
    return 0;
  }
  if (strcmp(cmd, "sleep") == 0) {
    sscanf(input, "%*s %ld", &a);
    /* Milliseconds are split: 1500 gives 1 second and 500000000 nanoseconds. */
    struct timespec ts = {a / 1000, (a % 1000) * 1000000};
    nanosleep(&ts, NULL);
    printf("slept");
    return 0;
  }
  if (strcmp(cmd, "args") == 0) {
    extern char** environ;
    int envs = 0;
    for (char** e = environ; e && *e; ++e) ++envs;
    FILE* f = fopen("/etc/passwd", "r");
    printf("%s %d %s", getenv("HOME") ? "home" : "nohome", envs, f ? "opened" : "noopen");
    return 0;
  }
  if (strcmp(cmd, "spin") == 0) {
    /* Busy work that always ends: a sum the optimiser cannot fold. */
    sscanf(input, "%*s %ld", &a);
    volatile unsigned long s = 0;
    for (long i = 0; i < a; ++i) s += (unsigned long)i * 7;
    /* "spin 10" prints 7 * (0 + 1 + ... + 9) = 315. */
    printf("%lu", (unsigned long)s);
    return 0;
  }
  fprintf(stderr, "unknown command %s\n", cmd);
  return 1;
}
