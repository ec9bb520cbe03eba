// Holds a file open the way the door library does, as a second process for the sharing tests.
//
//   holdfile <path> <ex|sh|none> [ms] [unlink]
//
// Opens <path> through dos_open (ex: read and write, deny read and write; sh: read only, deny
// write; none: read only, no sharing mode), prints "held" and keeps the file until a line arrives
// on standard input or <ms> milliseconds (default 30000) have passed. With "unlink" the file is
// removed before it is let go. Prints "failed <errno>" and exits 2 when the open fails.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: holdfile path ex|sh|none [ms] [unlink]\n");
    return 1;
  }
  int flags = dos_o_binary;
  if (!std::strcmp(argv[2], "ex")) flags |= dos_o_rdwr | dos_sh_denyrw;
  else if (!std::strcmp(argv[2], "sh")) flags |= dos_o_rdonly | dos_sh_denywr;
  else flags |= dos_o_rdonly;
  int ms = argc > 3 ? std::atoi(argv[3]) : 30000;
  bool rm = argc > 4 && !std::strcmp(argv[4], "unlink");
  int h = dos_open(argv[1], flags, dos_s_iread | dos_s_iwrite);
  if (h < 0) {
    std::printf("failed %d\n", dos_errno());
    return 2;
  }
  std::printf("held\n");
  std::fflush(stdout);
  pollfd p{0, POLLIN, 0};
  poll(&p, 1, ms);
  if (rm) unlink(argv[1]);
  dos_close(h);
  return 0;
}
