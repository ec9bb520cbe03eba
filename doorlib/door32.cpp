// DOOR32.SYS, the 11-line drop file of today's boards: read into the door globals (a socket it
// names becomes the caller's connection) and written for the next door.
#include <climits>
#include <cstdio>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"

using namespace drop;

namespace {

// Comm type 2: the caller is on the inherited socket of line 2. Handle -1 is how some boards say
// that the caller is on standard input and output; anything else that is no socket is named on
// standard error (the door's log) and the door talks to standard input and output.
void usesocket(const lines &d) {
  if (commhandle == -1 && number(d, 2, -1, -1, nullptr)) return;
  if (!takesocket("DOOR32.SYS", commhandle, line(d, 2))) commhandle = -1;
}

void filldoor32(const lines &d) {
  commtype = numint(d, 1, 0, 2, 0);
  commhandle = commtype == 0 ? -1 : numint(d, 2, -1, INT_MAX, -1);
  // Comm type 0 is a local logon, but for handle -1: Synchronet's caller on standard input and
  // output (0 and 0 stays local, as Mystic writes it for the sysop).
  const bool stdio = commtype == 0 && number(d, 2, -1, -1, nullptr);
  setremote(commtype != 0 || stdio, "1");
  setspeed(d, 3);
  // Line 4 names the board's software, not the board: sysname stays empty.
  usernumber = numint(d, 5, 0, 65535, 0);
  text(userrealname, sizeof userrealname, line(d, 6));
  text(useralias, sizeof useralias, line(d, 7));
  usersl = numint(d, 8, 0, 255, 0);
  setminutes(d, 9);
  const int emu = numint(d, 10, 0, 4, -1);
  setgraphics(emu < 0 ? -1 : emu > 0, emu == 3);
  nodenumber = numint(d, 11, 0, 65535, 0);
  defaults();
  if (commtype == 2) usesocket(d);
}

}  // namespace

void readdoor32(const char *path) { load(path, filldoor32); }

void create_door32(const char *path) {
  int type = commtype, handle = commhandle;
  if (local_logon()) {
    type = 0;
    handle = 0;
  } else if (!((type == 1 || type == 2) && handle >= 0)) {
    // The caller on standard input and output, as Synchronet says it: other kits would take a
    // comm type 2 with handle -1 for a socket numbered -1.
    type = 0;
    handle = -1;
  }
  droptext body;
  body.add("%d\n%d\n%ld\nQuillomat\n%d\n%s\n%s\n%d\n%s\n%d\n%d\n", type, handle, speedof(),
           usernumber, trimmed(userrealname), trimmed(useralias), usersl, ctimremain(secondsleft()),
           emulation(), nodenumber > 0 ? nodenumber : 1);
  write_drop(path, "DOOR32.SYS", body);
}
