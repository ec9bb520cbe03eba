// Cursor and line output: cursor placement, clearing the screen and the line, line ends,
// centring, character output to standard output, and direct writes into the text video page.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"
#include "quick.h"

int VSEG = 0;
int echo = 0;

namespace {

constexpr int outs_size = 512;
constexpr int line_size = 100;
constexpr long long last_cell = 80 * 25 * 2 - 2;

}  // namespace

void goxy(int x, int y) {
  if (ansi_ok())
    outs("\x1b[%d;%dH", y, x);
  else
    gotoxy(x, y);
}

void nl(int i) {
  for (int k = 0; k < i; ++k) outs("\r\n");
}

int center(const char *s) {
  // Signed arithmetic: a text longer than 80 characters gives a negative column.
  long long len = static_cast<long long>(std::strlen(s));
  return static_cast<int>((80 - len) / 2);
}

namespace {

// The formats of the colour table and the cursor routines hold only literal text, "%s" and "%d":
// those are put together here, byte for byte as vsnprintf would. False when the format asks for
// anything else, a text is null or the result would not fit; the caller then formats it in full.
bool quick_format(char *buf, std::size_t size, const char *s, va_list ap, std::size_t *len) {
  std::size_t n = 0;
  for (const char *p = s; *p;) {
    const char *pc = std::strchr(p, '%');
    std::size_t lit = pc ? static_cast<std::size_t>(pc - p) : std::strlen(p);
    if (n + lit >= size) return false;
    std::memcpy(buf + n, p, lit);
    n += lit;
    if (!pc) break;
    p = pc + 2;
    if (pc[1] == '%') {
      if (n + 1 >= size) return false;
      buf[n++] = '%';
    } else if (pc[1] != 's' && pc[1] != 'd') {
      return false;  // the caller formats it all again with vsnprintf
    } else if (pc[1] == 's') {
      const char *t = va_arg(ap, const char *);
      if (!t) return false;
      std::size_t tl = std::strlen(t);
      if (n + tl >= size) return false;
      std::memcpy(buf + n, t, tl);
      n += tl;
    } else {
      char digits[24];
      std::size_t k = decimal_signed(va_arg(ap, int), digits);
      if (n + k >= size) return false;
      std::memcpy(buf + n, digits, k);
      n += k;
    }
  }
  buf[n] = 0;
  *len = n;
  return true;
}

}  // namespace

// Short results use the stack buffer; a longer one is formatted again into a buffer of its own
// size so that nothing is lost or cut.
void outs(const char *s, ...) {
  char buf[outs_size];
  va_list ap;
  va_start(ap, s);
  std::size_t quick = 0;
  bool done = quick_format(buf, sizeof buf, s, ap, &quick);
  va_end(ap);
  if (done) {
    stdout_write(buf, quick);
    return;
  }
  va_start(ap, s);
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(buf, sizeof buf, s, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (n < outs_size) {
    va_end(again);
    outstr(buf);
    return;
  }
  std::unique_ptr<char[]> big(new (std::nothrow) char[static_cast<std::size_t>(n) + 1]);
  if (!big) {
    va_end(again);
    outstr(buf);  // no memory: the first 511 characters are all there is
    return;
  }
  std::vsnprintf(big.get(), static_cast<std::size_t>(n) + 1, s, again);
  va_end(again);
  outstr(big.get());
}

// The same bytes as one outc per character, appended in one piece: every coloured row of the
// lister passes through here.
void outstr(const char *s) { stdout_write(s, std::strlen(s)); }

void outc(char c) { stdout_putc(static_cast<unsigned char>(c)); }

void backspace() {
  int was = echo;
  echo = 1;
  outs("\b \b");
  echo = was;
}

// In console mode the local screen is the console, and a caller elsewhere, without ANSI, gets a
// form feed, which clears a plain terminal's screen.
void cls() {
  if (ansi_ok()) {
    outs("\x1b[2J\x1b[H");
    return;
  }
  clrscr();
  if (to_caller() == caller_plain) outc('\f');
}

// A plain terminal has no way to clear the rest of a line whose column nobody knows: a caller
// without ANSI gets nothing.
void clreol() {
  if (ansi_ok())
    outs("\x1b[K");
  else
    con_clreol();
}

void up(int i) { stdout_printf("\x1b[%dA", i); }

void vmode() { VSEG = bios_videomode() == 7 ? 0xB000 : 0xB800; }

// Cells are in row order, so a column past 79 is the next row's first cells: only the offset
// itself has to stay inside the page.
void my_putchar(int ch, int x, int y) {
  if (VSEG == 0) vmode();
  long long off = static_cast<long long>(y) * 160 + static_cast<long long>(x) * 2;
  if (off < 0 || off > last_cell) return;
  video_poke(static_cast<unsigned>(VSEG), static_cast<unsigned>(off),
             static_cast<unsigned short>(0x0F00 + (ch & 0xFF)));
}

// One screen line of at most 99 characters: a longer result is cut there.
void my_printf(const char *string, ...) {
  int x = wherex() - 1;
  int y = wherey() - 1;
  char line[line_size];
  va_list ap;
  va_start(ap, string);
  int n = std::vsnprintf(line, sizeof line, string, ap);
  va_end(ap);
  if (n < 0) return;
  for (const char *p = line; *p; ++p, ++x) my_putchar(static_cast<unsigned char>(*p), x, y);
  // The caller who does not see the console gets the text too. An ANSI caller's cursor is put
  // back after it, as the video write leaves the console's cursor where it was.
  const int to = to_caller();
  if (to == caller_plain)
    outstr(line);
  else if (to == caller_ansi && caller_elsewhere())
    outs("\x1b[s%s\x1b[u", line);
}
