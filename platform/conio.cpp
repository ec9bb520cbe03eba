// The conio calls and video memory, on the one console's page.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "platform.h"
#include "quick.h"
#include "screen.h"
#include "syscalls.h"

namespace {

void text(const char *s, std::size_t n) {
  con_touch();
  scr_text(con.model, reinterpret_cast<const unsigned char *>(s), n, con.attr);
  con_after();
}

}  // namespace

void gotoxy(int x, int y) {
  // A position outside the page is ignored and the cursor stays where it was; inside, the 1-based
  // column and row become the model's 0-based ones.
  if (x < 1 || x > con_cols || y < 1 || y > con_rows) return;
  con_touch();
  con.model.x = x - 1;
  con.model.y = y - 1;
  con_after();
}

int wherex() { return con.model.x + 1; }
int wherey() { return con.model.y + 1; }

// Replaces the low four bits and bit 7 and keeps the background in bits 4 to 6: with 0x1E set,
// textcolor(0x84) gives 0x94.
void textcolor(int c) { con.attr = static_cast<unsigned char>((con.attr & 0x70) | (c & 0x8F)); }
void textbackground(int c) {
  // Only three bits of the colour fit, so 9 gives the same background as 1, and bit 7 stays as
  // textcolor left it.
  con.attr = static_cast<unsigned char>((con.attr & 0x8F) | ((c << 4) & 0x70));
}
void textattr(int a) { con.attr = static_cast<unsigned char>(a); }
int gettextattr() { return con.attr; }

int cprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == 0) {
    // Every coloured row of console mode comes as "%s": no formatting to do.
    const char *s = va_arg(ap, const char *);
    va_end(ap);
    if (s) {
      std::size_t n = strlen(s);
      text(s, n);
      return static_cast<int>(n);
    }
    // The null pointer has already been taken from the list, so the list starts again for
    // format_to to read the same argument.
    va_start(ap, fmt);
  }
  int n = format_to<512>([](const char *s, std::size_t k) { text(s, k); }, fmt, ap);
  va_end(ap);
  return n;
}

void cputs(const char *s) {
  if (s) text(s, strlen(s));
}

void putch(int c) {
  char ch = static_cast<char>(c);
  text(&ch, 1);
}

void clrscr() {
  con_touch(false);
  screen &m = con.model;
  scr_clear(m, con.attr);
  m.x = m.y = 0;
  m.cleared = true;
  m.clear_attr = con.attr;
  m.scrolls = 0;
  con_after();
}

void con_clreol() {
  con_touch();
  screen &m = con.model;
  // A cell is two bytes, character then attribute. Blanking runs from the cursor to the row's end,
  // and the cursor does not move.
  unsigned char *p = m.cell + (m.y * con_cols + m.x) * 2;
  for (int i = m.x; i < con_cols; i++, p += 2) {
    p[0] = ' ';
    p[1] = con.attr;
  }
  scr_mark(m, m.y);
  con_after();
}

// A shape alone does not start the painter (which would have to ask the terminal where its
// cursor is); the painter sends the shape with its first paint.
void setcursortype(int s) {
  out_sync();
  con.model.shape = s;
  if (con.painter == paint_on) {
    con.changed = true;
    con_after();
  } else if (con.painter == paint_untried) {
    con_send_shape(s);
  }
}

int getcursortype() { return con.model.shape; }

char *cgets(char *buf) {
  // The caller puts the limit in buf[0] and provides limit + 3 bytes: the text starts at buf[2],
  // its length goes into buf[1], and a 0 follows the text.
  int limit = static_cast<unsigned char>(buf[0]);
  if (limit > 254) limit = 254;
  int len = 0;
  for (;;) {
    int c = getch();
    if (c == 0) {
      // An extended key arrives as 0 and then its code, so the second getch must be taken even
      // when the key is ignored.
      c = getch();
      if (c != 75) continue;  // only the left arrow edits; other extended keys are ignored
      c = 8;
    }
    if (c == 8) {
      if (len > 0) {
        len--;
        text("\b \b", 3);
      }
      continue;
    }
    if (c == 13) break;
    // Tested after backspace and Enter, so a full buffer can still be edited and ended.
    if (len >= limit) continue;
    buf[2 + len++] = static_cast<char>(c);
    char ch = static_cast<char>(c);
    text(&ch, 1);
  }
  buf[1] = static_cast<char>(len);
  buf[2 + len] = 0;
  return buf + 2;
}

// ---- video memory ----

int bios_videomode() {
  const char *v = os_getenv("DOSVIDEO");
  return v && strcasecmp(v, "MONO") == 0 ? 7 : 3;
}

void video_poke(unsigned seg, unsigned offset, unsigned short word) {
  unsigned want = bios_videomode() == 7 ? 0xB000u : 0xB800u;
  // The word fills two bytes, so the last offset accepted is page_bytes - 2.
  if (seg != want || offset >= static_cast<unsigned>(page_bytes - 1)) return;
  con_touch();
  screen &m = con.model;
  m.cell[offset] = static_cast<unsigned char>(word & 0xFF);
  m.cell[offset + 1] = static_cast<unsigned char>(word >> 8);
  scr_mark(m, static_cast<int>(offset / (con_cols * 2)));
  // At an odd offset the second byte can be the first of the next row, which then needs marking
  // too.
  scr_mark(m, static_cast<int>((offset + 1) / (con_cols * 2)));
  con_after();
}

const unsigned char *video_page() { return con.model.cell; }
