// The progress screen, rows 4 to 14: the directory record being read, the directory listed and
// its column heads, the entry just listed and the running total, and what could not be read. In
// ANSI mode on standard output, through the PC console otherwise.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "doorlib.h"
#include "lister.h"
#include "listings.h"
#include "platform.h"
#include "quick.h"

namespace {

struct screenout {
  long searched;  // the directory record whose search rows were drawn last
  bool heads;     // the directory's column heads are still to be drawn
  bool moved;     // a failure's row took the cursor from row 9 before them
  long total;     // entries listed so far (row 14)
  // A console that no terminal shows is drawn only when something else is drawn: rows 12 and 14
  // of the entries meanwhile are kept as the page would hold them (each row 12 over the one
  // before, as wide as the widest since), and drawn once.
  bool defer;
  bool held;
  char row12[81];
  std::size_t wide12;
  char row14[41];
};

screenout &own(listing &l) { return listing_state<screenout>(l); }

// A screen row of at most 80 columns (n of them), in the PC colour `fore` on black at column 1
// of row y. In ANSI mode the control bytes of the board's texts are shown as dots, so that an
// uploader's description cannot steer the sysop's terminal. Each row is put as goxy and prt
// would put it.
void show(int y, int fore, char *buf, std::size_t n) {
  if (ansi_ok()) {
    harmless(buf, n);
    if (y) {  // 0: the cursor is there already
      char move[32] = "\x1b[";  // "\x1b[%d;%dH" with x 1
      std::size_t k = 2 + decimal_signed(y, move + 2);
      std::memcpy(move + k, ";1H", 4);
      outstr(move);
    }
    get_ansi(fore, 0, 0, buf);
    return;
  }
  if (y) gotoxy(1, y);
  textcolor(fore);
  textbackground(0);
  cputs(buf);
  textcolor(7);
  textbackground(0);
}

void row(int y, int fore, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void row(int y, int fore, const char *fmt, ...) {
  char buf[81];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  show(y, fore, buf, std::strlen(buf));
}

void fixed(int y, int fore, const char *text) {
  goxy(1, y);
  prt(fore, 0, 0, text);
}

// Rows 12 and 14 of the entries listed since the screen was last drawn, as they would stand.
void release(screenout &s) {
  if (!s.held) return;
  s.held = false;
  s.row12[s.wide12] = 0;
  show(12, 4, s.row12, s.wide12);
  show(14, 8, s.row14, std::strlen(s.row14));
  s.wide12 = 0;
}

// Rows 4 to 6, before each directory record is read; the cursor is left on row 7.
void searchrows() {
  fixed(4, 11, "Searching.....");
  fixed(5, 14, "Num Directory Name");
  fixed(6, 14, "--- ----------------------------------------");
  goxy(1, 7);
}

// The search rows of every record read up to `record`.
void catchup(screenout &s, long record) {
  if (s.searched < record) release(s);
  while (s.searched < record) {
    ++s.searched;
    searchrows();
  }
}

// Rows 9 to 11; the cursor is left on row 12.
void heads(screenout &s) {
  if (!s.heads) return;
  s.heads = false;
  release(s);
  if (s.moved) goxy(1, 9);
  prt(11, 0, 0, "   Adding.....");
  fixed(10, 14, "   Num Name         Size  Cost    Description");
  goxy(1, 11);
  prt(14, 0, 0, "   --- ------------ ----- ------- -----------------------------------------");
  goxy(1, 12);
}

int screen_begin(listing &l, const runinfo &) {
  screenout &s = listing_start<screenout>(l);
  s.defer = !ansi_ok() && !screen_seen(0);
  screenlines(2);
  searchrows();
  s.searched = 0;
  return 0;
}

// Row 7 at the cursor; the cursor is left on row 9.
void screen_dir(listing &l, const dirinfo &d) {
  long number = d.number;
  const char *name = d.name;
  screenout &s = own(l);
  catchup(s, number);
  release(s);
  row(0, 4, "%2ld. %-40s", number, stripcolors(name));
  goxy(1, 9);
  s.heads = true;
  s.moved = false;
}

// Row 12, "   %2ld. %-12s %5s %-7s %-42s" with the first 42 stored characters of the description
// without their codes, cut at 80 columns; then row 14.
void screen_entry(listing &l, const entryinfo &e) {
  screenout &s = own(l);
  heads(s);
  char line[200];
  std::size_t n, k;
  const char *head = entry_head(e, &n);
  std::memcpy(line, head, n);
  std::size_t shown;
  const char *desc = entry_desc(e, &k, &shown);
  std::memcpy(line + n, desc, shown);
  n += shown;
  std::memset(line + n, ' ', 42 - shown);
  n += 42 - shown;
  if (n > 80) n = 80;
  line[n] = 0;
  char total[40] = "Total Files Listed: ";
  k = 20 + decimal_signed(++s.total, total + 20);
  total[k] = 0;
  // A row with a control byte moves the console's cursor: drawn as it comes.
  if (s.defer && !any_control(line, n)) {
    std::memcpy(s.row12, line, n);
    s.wide12 = std::max(s.wide12, n);
    std::memcpy(s.row14, total, k + 1);
    s.held = true;
    return;
  }
  release(s);
  show(12, 4, line, n);
  show(14, 8, total, k);
}

void screen_dirend(listing &l, long) { heads(own(l)); }

int screen_end(listing &l, const runtotals &t) {
  catchup(own(l), t.tried - 1);
  release(own(l));
  return 0;
}

// A failure's row: DIRS.DAT's at the cursor, blinking, with the drive mapping's hint on row 8; a
// directory's on row 13, filled to 79 columns so that it covers what was there. Without a
// terminal the line goes to standard error too.
void screen_failure(listing &l, const failinfo &f) {
  screenout &s = own(l);
  release(s);
  if (f.kind == fail_dirlist) {
    catchup(s, f.dir);
    prt(4, 0, 1, f.shown);
    if (f.hint && f.hint[0]) {
      char row8[81];
      std::snprintf(row8, sizeof row8, "%.79s", f.hint);
      goxy(1, 8);
      prt(4, 0, 0, row8);
    }
  } else {
    if (f.kind == fail_diropen)
      s.moved = true;  // before the column heads
    else
      heads(s);
    char padded[81];
    std::snprintf(padded, sizeof padded, "%-79s", f.shown);
    goxy(1, 13);
    prt(4, 0, 0, padded);
  }
  tell(f.line);
}

}  // namespace

void screenlines(int n) {
  // Line breaks on standard output move a terminal's cursor with the console's; into a pipe or a
  // file (cron mails what it gets) they are noise.
  if (ansi_ok() || stdout_terminal()) nl(n);
}

const listingops screen_ops = {screen_begin, screen_dir,    screen_entry,
                               screen_dirend, screen_end,   screen_failure};
