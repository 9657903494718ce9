/* The floor of a start-up: a C program that prints one line, the length of halvornctl's
 * --version (bench/startup.sh, bench/start_devices.sh). */
#include <stdio.h>

int main(void) {
  puts("halvornctl 1.0.0-rc.10 (000000000000)");
  return 0;
}
