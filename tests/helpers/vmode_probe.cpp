// Reports what vmode and my_putchar make of the video mode this process started with
// (DOSVIDEO is read by the platform, so each mode needs a process of its own).
#include <cstdio>

#include "doorlib.h"
#include "platform.h"

int main() {
  std::printf("before %X\n", static_cast<unsigned>(VSEG));
  my_putchar('M', 1, 0);  // before vmode: the call has to find the segment itself
  std::printf("lazy %X\n", static_cast<unsigned>(VSEG));
  VSEG = 0;
  vmode();
  std::printf("vseg %X\n", static_cast<unsigned>(VSEG));
  my_putchar('A', 0, 0);
  const unsigned char *page = video_page();
  std::printf("cells %02X %02X %02X %02X\n", page[0], page[1], page[2], page[3]);
  return 0;
}
