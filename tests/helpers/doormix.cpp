// A door run by hand in console mode (no BBS or ANSI in its environment): its own printf, puts
// and fputs mixed with the library's console (prt, goxy) and standard output (outstr, nl), all
// onto the one terminal. Waits for a key twice, so that a test can read the screen, resize it and
// read it again; writes a little more after the first key.
#include <cstdio>

#include "doorlib.h"

int main() {
  std::printf("one ");
  prt(14, 0, 0, "two");
  std::printf(" three\n");
  std::puts("four");
  outstr("five");
  std::printf("-six");
  goxy(30, 10);
  prt(10, 0, 0, "seven");
  std::fputs("eight", stdout);
  getkey();
  goxy(1, 12);
  std::printf("nine");
  prt(12, 0, 0, "ten");
  std::printf("eleven");
  getkey();
  return 0;
}
