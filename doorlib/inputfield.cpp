// The editing field: a line the caller can move about in and change anywhere, with the cursor
// keys of the PC's keyboard or of the caller's terminal. The cursor moves by backspaces and by
// writing characters again, which every terminal understands, so the field edits the same for a
// caller without ANSI.
#include <cstdlib>
#include <cstring>

#include "doorlib.h"
#include "platform.h"
#include "sessionint.h"

namespace {

const char fieldcolour[] = "\x1b[1;37;44m";
const char fieldend[] = "\x1b[40m\x1b[44m\x1b[0m";

struct field {
  char *s;
  int len;    // the most characters it holds
  int n;      // characters in it
  int pos;    // the cursor, 0 to n
  int flags;
  bool colour;  // in the field colours (an ANSI caller, in ANSI mode)
};

char shown(const field &f, char c) { return (f.flags & field_password) ? '*' : c; }

// Back k columns: an ANSI caller's field takes one sequence for a long way back.
void left(int k, bool ansi = false) {
  if (ansi && k > 3) {
    outs("\x1b[%dD", k);
    return;
  }
  for (int i = 0; i < k; ++i) outc('\b');
}

// Writes the characters from the cursor on and `blanks` blanks after them, and puts the cursor
// back where it was.
void tail(const field &f, int blanks) {
  for (int i = f.pos; i < f.n; ++i) outc(shown(f, f.s[i]));
  for (int i = 0; i < blanks; ++i) outc(' ');
  left(f.n - f.pos + blanks);
}

// The whole field again, after a warning broke its line.
void redraw(void *arg) {
  const field &f = *static_cast<const field *>(arg);
  if (f.colour) outs("%s", fieldcolour);
  for (int i = 0; i < f.n; ++i) outc(shown(f, f.s[i]));
  for (int i = f.n; i < (f.colour ? f.len : f.n); ++i) outc(' ');
  left((f.colour ? f.len : f.n) - f.pos, f.colour);
}

bool takes(const field &f, int k) {
  if (k < 32 || k == 127 || k > 255) return false;
  if ((f.flags & field_digits) && !(k >= '0' && k <= '9')) return false;
  return f.n < f.len;
}

void insert(field &f, char c) {
  if ((f.flags & field_upper) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::memmove(f.s + f.pos + 1, f.s + f.pos, static_cast<std::size_t>(f.n - f.pos) + 1);
  f.s[f.pos] = c;
  f.n++;
  outc(shown(f, c));
  f.pos++;
  tail(f, 0);
}

void erase_at_cursor(field &f) {
  std::memmove(f.s + f.pos, f.s + f.pos + 1, static_cast<std::size_t>(f.n - f.pos));
  f.n--;
  tail(f, 1);
}

}  // namespace

void inputfield(char *s, int len, int flags) {
  if (!s) return;
  field f{s, len < 0 ? 0 : len, 0, 0, flags, false};
  if (flags & field_edit) f.n = static_cast<int>(strnlen(s, static_cast<std::size_t>(f.len)));
  s[f.n] = 0;  // kept terminated as typed: an exit hook may save what is there
  f.pos = f.n;
  f.colour = std::atol(useransi) != 0 && ansi_ok();
  if (f.colour) {
    outs("%s", fieldcolour);
    for (int i = 0; i < f.len; ++i) outc(' ');
    left(f.len, true);
  }
  for (int i = 0; i < f.n; ++i) outc(shown(f, s[i]));
  session_redraw(redraw, &f);
  for (;;) {
    const int k = key_read();
    if (k == 13) break;
    if (takes(f, k)) {
      insert(f, static_cast<char>(k));
    } else if ((k == 8 || k == 127) && f.pos > 0) {
      outc('\b');
      f.pos--;
      erase_at_cursor(f);
    } else if (k == 256 + scan_del && f.pos < f.n) {
      erase_at_cursor(f);
    } else if (k == 256 + scan_left && f.pos > 0) {
      outc('\b');
      f.pos--;
    } else if (k == 256 + scan_right && f.pos < f.n) {
      outc(shown(f, s[f.pos++]));
    } else if (k == 256 + scan_home) {
      left(f.pos);
      f.pos = 0;
    } else if (k == 256 + scan_end) {
      for (; f.pos < f.n; ++f.pos) outc(shown(f, s[f.pos]));
    } else if (k == 21 || k == 24) {  // Ctrl-U, Ctrl-X: the whole field goes, as in input1
      left(f.pos);
      f.pos = 0;
      const int was = f.n;
      f.n = 0;
      s[0] = 0;
      tail(f, was);
    }
  }
  session_redraw(nullptr, nullptr);
  if (f.colour) outs("%s", fieldend);
  echo = 1;
  nl(1);
}
