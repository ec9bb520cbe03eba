// A guest book door: the door kit's essentials in one small door.
//
//   guestbook -D DROPFILE_OR_FOLDER [-I SECONDS] [BOOK]
//
// The board's usual options come first (doorargs: -D, -N, -S, -P, -L and -U, -T); -I is this
// door's own, the seconds an idle caller is given. The caller sees the screen GUESTBK (.ANS, .ASC
// or .RIP beside the book, by their terminal), or a banner in colour codes when there is none,
// and a menu taken with hot keys: sign the book (an editing field for the words, a digits-only
// one for a lucky number), read it (paged by the caller's screen), or leave. Whatever ends the
// call (a hang-up, the time up, an idle caller), the words typed so far are kept in the book,
// marked with why the door ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorlib.h"

namespace {

const char *book = "GUESTS.TXT";
char words[61];     // the entry being written, kept by inputfield as it is typed
bool writing = false;

void append(const char *line) {
  std::FILE *f = fsh_open(book, "a");
  if (!f) return;
  std::fprintf(f, "%s\n", line);
  fsh_close(f);
}

// Runs however the door ends: an entry cut off is not lost.
void keep_draft(int why) {
  if (!writing || !words[0]) return;
  static const char *const reason[] = {"", "hung up", "time up", "idle", "error"};
  char line[160];
  std::snprintf(line, sizeof line, "%s: %s (cut off: %s)", useralias, words,
                why >= 0 && why <= 4 ? reason[why] : "?");
  append(line);
}

void banner() {
  if (printfile("GUESTBK") == 0) return;
  outcol("|14The Guest Book|07 of \x03" "1%s\r\n\r\n", sysname[0] ? sysname : "this board");
}

void sign() {
  char lucky[4] = "";
  outcol("\r\n|10Your words: ");
  writing = true;
  inputfield(words, 60, 0);
  outcol("|10Lucky number: ");
  inputfield(lucky, 3, field_digits);
  writing = false;
  if (!words[0]) return;
  char line[160];
  std::snprintf(line, sizeof line, "%s: %s%s%s", useralias, words, lucky[0] ? " #" : "", lucky);
  append(line);
  words[0] = 0;
  outcol("|11Thank you!\r\n");
}

}  // namespace

int main(int argc, char **argv) {
  int a = doorargs(argc, argv);
  if (a + 1 < argc && std::strcmp(argv[a], "-I") == 0) {
    idle_seconds = std::atoi(argv[a + 1]);
    a += 2;
  }
  if (a < argc) book = argv[a];
  door_atexit(keep_draft);

  for (;;) {
    cls();
    banner();
    outcol("Welcome, |15%s|07.", useralias);
    clreol();
    const int left = timeleft();
    if (left >= 0) outcol(" You have |15%d|07 minutes.", (left + 59) / 60);
    outcol("\r\n\r\n|14S|07)ign the book, |14R|07)ead it, |14Q|07)uit: ");
    const char c = hotkey("SRQ");
    nl(1);
    if (c == 'Q') break;
    if (c == 'S') sign();
    if (c == 'R' && printfile(book) < 0) outcol("|12The book is empty.\r\n");
    pausescr();
  }
  outcol("|11Back to the board. Goodbye!\r\n");
  return 0;
}
