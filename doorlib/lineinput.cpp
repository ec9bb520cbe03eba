// Line input and input fields: one key from the caller, an edited line of bounded length with
// the editing keys a BBS caller expects, and the coloured field it is typed into.
#include <cstdlib>
#include <cstring>

#include "doorlib.h"
#include "platform.h"
#include "sessionint.h"

namespace {

const char fieldcolour[] = "\x1b[1;37;44m";
const char fieldend[] = "\x1b[40m\x1b[44m\x1b[0m";

// The console's line read counts its limit in one byte.
constexpr int cgets_limit = 254;

}  // namespace

char getkey() {
  // The caller has to see the prompt before we wait for an answer to it.
  stdout_flush();
  // At the end of the input the caller has hung up: the door ends there, its exit hooks first.
  return static_cast<char>(session_key());
}

void input1(char *s, int maxlen, int lc, int crend) {
  int curpos = 0;
  int done = 0;
  int in_ansi = 0;
  while (!done) {
    const unsigned char ch = static_cast<unsigned char>(getkey());
    // An extended key (0, then its scan code) is dropped whole: nobody types a scan code's letter
    // meaning to store it.
    if (ch == 0 && in_ansi == 0) {
      getkey();
      continue;
    }
    bool handle = in_ansi == 0;
    if (in_ansi == 1) {
      if (ch == '[') {
        in_ansi = 2;
      } else {
        in_ansi = 0;  // a lone escape is dropped, the key after it counts
        handle = true;
      }
    } else if (in_ansi == 2) {
      in_ansi = ((ch >= '0' && ch <= '9') || ch == ';') ? 2 : 3;
    }
    if (handle) {
      // A terminal's Backspace key sends DEL (127): it is Backspace here too.
      if (ch >= 32 && ch != 127) {
        if (curpos < maxlen) {
          char c = static_cast<char>(ch);
          if (!lc && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
          s[curpos++] = c;
          outc(c);
        }
      } else if (ch == 8 || ch == 127) {
        if (curpos > 0) {
          --curpos;
          backspace();
        }
      } else if (ch == 13 || ch == 14) {
        s[curpos] = 0;
        echo = 1;
        done = 1;
        if (crend) nl(1);
      } else if (ch == 21 || ch == 24) {
        while (curpos > 0) {
          --curpos;
          backspace();
        }
      } else if (ch == 23) {
        if (curpos > 0) {
          --curpos;
          backspace();
          while (curpos > 0 && s[curpos - 1] != ' ') {
            --curpos;
            backspace();
          }
        }
      } else if (ch == 27) {
        in_ansi = 1;
      }
    }
    if (in_ansi == 3) in_ansi = 0;
  }
}

void input(char *s, int len) {
  if (std::atol(useransi) == 0) {
    input1(s, len, 0, 1);
    return;
  }
  if (ansi_ok()) {
    outs("%s", fieldcolour);
    input1(s, len, 0, 1);
    outs("%s", fieldend);
    return;
  }
  // A caller elsewhere types the line, not the sysop at the console.
  if (to_caller() == caller_plain) {
    input1(s, len, 0, 1);
    return;
  }
  // Console mode: the console reads the line itself, so a field wider than its one-byte limit
  // is read up to that limit.
  int limit = len < 0 ? 0 : len;
  if (limit > cgets_limit) limit = cgets_limit;
  char buf[cgets_limit + 3] = {};
  buf[0] = static_cast<char>(limit);
  textcolor(15);
  textbackground(1);
  const char *got = cgets(buf);
  textcolor(7);
  textbackground(0);
  nl(1);
  std::size_t n = static_cast<unsigned char>(buf[1]);
  if (n > static_cast<std::size_t>(limit)) n = static_cast<std::size_t>(limit);
  std::memcpy(s, got, n);
  s[n] = 0;
}

void mpl(int i) {
  if (ansi_ok()) {
    outs("%s", fieldcolour);
    for (int k = 0; k < i; ++k) outs(" ");
    outs("\x1b");
    outs("[");
    outs("%dD", i);
    return;
  }
  const int x = wherex();
  const int y = wherey();
  textbackground(1);
  textcolor(15);
  for (int k = 0; k < i; ++k) cprintf(" ");
  textbackground(0);
  textcolor(7);
  goxy(x, y);
}
