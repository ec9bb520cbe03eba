// Writes through the door's own stdio and through the library by turns, then flushes with
// fflush(stdout) alone and leaves without the exit-time flushes: what the reader gets is what
// the one stream held in the order it was written.
#include <cstdio>
#include <unistd.h>

#include "doorlib.h"

int main() {
  std::printf("A");
  outstr("B");
  std::fputs("C", stdout);
  prt(14, 0, 0, "D");
  std::putchar('E');
  outs("%s\xb0", "F");
  std::printf("\xb0G\n");
  std::fflush(stdout);
  _exit(0);
}
