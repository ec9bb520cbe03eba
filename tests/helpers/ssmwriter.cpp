// A door of its own for the user-base tests: run in a board's folder, it loads CONFIG.DAT into
// syscfg and then
//   ssm UN SY TEXT      leaves one short message (the missing-file exits are seen from outside)
//   find TEXT           prints finduser's answer
//   send UN COUNT TAG   leaves COUNT messages "TAG i" for UN, each tried again until it is in
//                       SMW.DAT (an open that meets a busy file gives up after about half a second)
//   bump UN COUNT       COUNT times adds 1 to the user's logons, read and written under one open
// and prints how many tries failed. With SSMW_GO set, it first waits for that file to appear.
// Exit 0, or 3 when the board cannot be loaded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doorlib.h"
#include "platform.h"
#include "../sysfault.h"
#include "../userbase.h"

int main(int argc, char **argv) {
  host_opens();  // the host's opens counted from here
  if (argc < 3 || chdir(argv[1]) != 0 || !load_syscfg()) return 3;
  const char *dir = std::getenv("SSMW_CPATH");
  std::snprintf(cpath, sizeof cpath, "%s", dir ? dir : "");
  std::string cmd = argv[2];
  // Several of us start together once the test creates the go file.
  if (const char *go = std::getenv("SSMW_GO"))
    while (access(go, F_OK) != 0) usleep(1000);
  long fails = 0;
  if (cmd == "ssm" && argc == 6) {
    ssm(std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10), argv[5]);
    close_user();
  } else if (cmd == "find" && argc == 4) {
    stdout_printf("%u\n", finduser(argv[3]));
  } else if (cmd == "send" && argc == 6) {
    unsigned un = std::strtoul(argv[3], nullptr, 10);
    long count = std::strtol(argv[4], nullptr, 10);
    for (long i = 0; i < count; ++i) {
      char msg[81];
      std::snprintf(msg, sizeof msg, "%s %ld", argv[5], i);
      for (;;) {
        ssm(un, 0, msg);
        close_user();
        int st;
        // Not knowing is no reason to send again: that could store it twice.
        while ((st = stored(un, msg)) < 0) ++fails;
        if (st == 1) break;
        ++fails;
      }
    }
  } else if (cmd == "bump" && argc == 5) {
    unsigned un = std::strtoul(argv[3], nullptr, 10);
    long count = std::strtol(argv[4], nullptr, 10);
    for (long i = 0; i < count; ++i) {
      for (;;) {
        userrec u;
        std::memset(&u, 0, sizeof u);
        read_user(un, &u);
        // Only a list that was opened gave the real record; it stays held until close_user.
        bool ok = userfile != -1 && !(u.inact & 1);
        if (ok) {
          u.logons = static_cast<std::uint16_t>(u.logons + 1);
          write_user(un, &u);
        }
        close_user();
        if (ok) break;
        ++fails;
      }
    }
  } else {
    return 3;
  }
  stdout_printf("fails %ld opens %ld\n", fails, host_opens());
  stdout_flush();
  return 0;
}
