// The caller as the door paints for them: where the painting routines' text goes, the size of the
// caller's screen, and the connection that a board's port hands over. The console stays the
// sysop's local screen; once a drop file has been read, the caller who is elsewhere (on a socket,
// or on a standard output that is not the console's terminal) gets what is painted there too.
#include <cerrno>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"
#include "sessionint.h"

namespace {

bool dropread = false;            // a drop file was read: the door has a caller
int dropcols = 0, droprows = 0;  // the screen the drop file gives, 0 when it gives none

// The caller is on a socket: whatever the drop file said of the line, the next door is handed
// the socket, and the call is a remote one.
void onsocket() {
  commtype = 2;
  commhandle = caller_fd();
  if (local_logon() || !syscomport[0]) copystr(syscomport, sizeof syscomport, "1");
  copystr(userremote, sizeof userremote, "1");
  incom = 1;
}

}  // namespace

void dropdone() {
  dropread = true;
  session_start();
  if (caller_fd() >= 0) onsocket();
}

void dropsize(int cols, int rows) {
  dropcols = cols;
  droprows = rows;
}

bool caller_elsewhere() { return caller_fd() >= 0 || (dropread && caller_apart()); }

int to_caller() {
  if (ansi_ok()) return caller_ansi;
  return caller_elsewhere() ? caller_plain : caller_none;
}

void caller_size(int *cols, int *rows) {
  int c = 0, r = 0;
  const int live = caller_fd() >= 0 ? caller_naws(&c, &r) : stdio_size(&c, &r);
  if (!live) {
    const bool given = dropcols > 0 && droprows > 0;
    c = given ? dropcols : 80;
    r = given ? droprows : 24;
  }
  if (cols) *cols = c;
  if (rows) *rows = r;
}

int caller_connect(int port) {
  if (caller_tcp(port) < 0) return -1;
  onsocket();
  return 0;
}
