// A door that takes the user list and keeps it, for the test that kills a door mid-session:
//   fault_door BOARD
// Loads BOARD/CONFIG.DAT into syscfg, opens the user list, prints "held" (or "failed") and
// sleeps until it is killed.
#include <unistd.h>

#include "doorlib.h"
#include "platform.h"
#include "../userbase.h"

int main(int argc, char **argv) {
  if (argc < 2 || chdir(argv[1]) != 0 || !load_syscfg()) return 3;
  open_user();
  stdout_printf(userfile != -1 ? "held\n" : "failed\n");
  stdout_flush();
  for (;;) pause();
}
