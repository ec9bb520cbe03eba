// A sample door, written against the door library the way a door author would use it.
//
//   sampledoor -D DROPFILE_OR_FOLDER [-rip] [BBSDIR]
//
// The board starts the door with the caller's connection on standard input and output, or hands
// it the caller's socket and names it in DOOR32.SYS (or with -S). The door reads its command line
// as every door of the library does (doorargs: -D, -N, -S, -P, -L, -U, -T) and so the drop file
// (CHAIN.TXT, DOOR32.SYS, DOOR.SYS or DORINFO1.DEF, or whichever of them lies in the folder),
// greets the caller in colour, asks whether to leave a note for the sysop, pauses, and writes
// DORINFO1.DEF into the current directory for the next door. Given the board's main directory
// (where CONFIG.DAT lies), it also leaves the note as a short message for user 1 and writes a
// line to the sysop's log of the day. With -rip it first asks the caller's terminal whether it
// speaks RIPscrip, so that the prompts come as dialogs.
#include <cstdio>
#include <cstring>

#include "doorlib.h"

int main(int argc, char **argv) {
  int a = doorargs(argc, argv);  // the board's options, and the drop file read
  bool wantrip = false;
  if (a < argc && std::strcmp(argv[a], "-rip") == 0) {
    wantrip = true;
    ++a;
  }
  const char *bbsdir = a < argc ? argv[a] : nullptr;
  // The user base and the log read the board's configuration; a board that is not there ends
  // the door now, not after the caller's note.
  if (bbsdir) readconfig(bbsdir);
  if (wantrip) ripcheck();

  nl(1);
  prt(11, 0, 0, "Welcome to the sample door, ");
  prt(14, 0, 0, useralias);
  prt(11, 0, 0, "!");
  nl(1);
  int cols = 0, rows = 0;
  caller_size(&cols, &rows);
  char size[64];
  std::snprintf(size, sizeof size, "Your screen is %d columns by %d rows.", cols, rows);
  prt(3, 0, 0, size);
  nl(1);
  if (sysname[0]) {  // DOOR32.SYS and DOOR.SYS do not name the board
    prt(3, 0, 0, "You are calling ");
    prt(15, 0, 0, sysname);
    prt(3, 0, 0, ".");
    nl(1);
  }
  nl(1);

  char q[] = "Would you like to leave a note for the sysop?";
  char q1[] = "";
  char note[61] = "";
  if (yn(q, q1)) {
    prt(10, 0, 0, "Your note: ");
    mpl(40);
    input(note, 40);
    if (note[0]) {
      // The door's own stdio and the library's routines are one stream to the caller.
      prt(3, 0, 0, "You wrote ");
      std::printf("\"%s\"", note);
      prt(3, 0, 0, " for the sysop.");
      nl(1);
    }
  }
  pausescr();

  if (bbsdir) {
    if (note[0]) {
      char msg[128];  // ssm keeps the first 80 characters
      std::snprintf(msg, sizeof msg, "%s left a note: %s", useralias, note);
      ssm(1, 0, msg);
    }
    // The log is today's: no day need be named first.
    char line[128];
    std::snprintf(line, sizeof line, "%s ran the sample door%s", useralias,
                  note[0] ? " and left a note" : "");
    sysoplog(line);
    sl1(1, nullptr);
    close_user();
  }

  create_dorinfo1("");
  prt(11, 0, 0, "Thank you for calling. Back to the board...");
  nl(1);
  return 0;
}
