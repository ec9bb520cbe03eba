// One of several doors hammering the user base at once, for the soak test:
//   fault_soak BOARD TAG MS
// Waits for BOARD/go, then for MS milliseconds repeats three steps:
//  1. ssm: leaves the message "soak TAG i" for user 1 + i % 3, and checks SMW.DAT for it; a
//     message that is not there is sent again (ssm reports nothing, and an open that meets a busy
//     file gives up after about half a second), one that cannot be checked now is checked again;
//  2. pattern: reads user 4, which must be one writer's pattern throughout (every byte that
//     fix_user_rec does not terminate the same), and writes it back filled with TAG's letter;
//  3. bump: adds 1 to user 5's logons, read and written under one open of the user list.
// Prints "sent N tries T torn X bumps B" (N messages stored, T ssm calls).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorlib.h"
#include "platform.h"
#include "../userbase.h"

namespace {

const std::size_t fixed[] = {30, 51, 58, 71, 173, 182, 252, 333, 414, 495};

bool whole(const userrec &u) {
  const auto *b = reinterpret_cast<const unsigned char *>(&u);
  for (std::size_t i = 1; i < sizeof u; ++i) {
    bool term = false;
    for (std::size_t f : fixed) term |= f == i;
    if (!term && b[i] != b[0]) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4 || chdir(argv[1]) != 0 || !load_syscfg()) return 3;
  const char *tag = argv[2];
  long ms = std::strtol(argv[3], nullptr, 10);
  while (access("go", F_OK) != 0) usleep(1000);

  long sent = 0, tries = 0, torn = 0, bumps = 0;
  long long end = mono_ms() + ms;
  while (mono_ms() < end) {
    char msg[81];
    std::snprintf(msg, sizeof msg, "soak %s %ld", tag, sent);
    unsigned un = 1 + static_cast<unsigned>(sent % 3);
    for (;;) {
      ssm(un, 0, msg);
      close_user();
      ++tries;
      int st;
      while ((st = stored(un, msg)) < 0) usleep(500);
      if (st == 1) break;
    }
    ++sent;

    userrec u;
    read_user(4, &u);
    if (userfile != -1) {
      if (!whole(u)) ++torn;
      std::memset(&u, tag[0], sizeof u);
      write_user(4, &u);
    }
    close_user();

    read_user(5, &u);
    if (userfile != -1 && !(u.inact & 1)) {
      u.logons = static_cast<std::uint16_t>(u.logons + 1);
      write_user(5, &u);
      ++bumps;
    }
    close_user();
  }
  stdout_printf("sent %ld tries %ld torn %ld bumps %ld\n", sent, tries, torn, bumps);
  stdout_flush();
  return 0;
}
