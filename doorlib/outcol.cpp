// Text with colour codes in it, as door authors write their screens: WWIV's own (Ctrl-C and a
// digit, the caller's colours for the ten kinds of text) and the pipe codes of the other boards
// (|00 to |15 the text colour, |16 to |23 the background). Each stretch of text is shown as prt
// shows its colours, so that a caller without ANSI gets the text alone.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include "doorlib.h"

namespace {

// The board's colours for Ctrl-C 0 to 9 while the door has not read the caller's own into
// thisuser: normal, highlight, input, yes/no, prompt, info, warning (blinking), and three more.
const unsigned char wwiv_default[10] = {0x07, 0x0B, 0x0E, 0x05, 0x1F, 0x02, 0x8C, 0x09, 0x04, 0x03};

unsigned char wwiv_colour(int n) {
  bool own = false;
  for (unsigned char c : thisuser.colors) own = own || c != 0;
  return own ? thisuser.colors[n] : wwiv_default[n];
}

bool digit(char c) { return c >= '0' && c <= '9'; }

struct painter {
  int fore = 7, back = 0, blink = 0;
  char *run;  // the stretch of text in the present colours, NUL-terminated when shown
  std::size_t n = 0;

  void show() {
    if (n == 0) return;
    run[n] = 0;
    prt(fore, back, blink, run);
    n = 0;
  }
  void attr(unsigned char a) {
    show();
    fore = a & 0x0F;
    back = (a >> 4) & 0x07;
    blink = a >> 7;
  }
};

void paint(const char *s, char *runbuf) {
  painter p{};
  p.run = runbuf;
  for (const char *c = s; *c; ++c) {
    if (*c == 3) {  // the byte after it is part of the code, whatever it is
      if (!c[1]) break;
      if (digit(c[1])) p.attr(wwiv_colour(c[1] - '0'));
      ++c;
      continue;
    }
    if (*c == '|' && digit(c[1]) && digit(c[2])) {
      const int code = (c[1] - '0') * 10 + (c[2] - '0');
      if (code <= 23) {
        p.show();
        if (code < 16)
          p.fore = code;
        else
          p.back = code - 16;
        c += 2;
        continue;
      }
    }
    p.run[p.n++] = *c;
  }
  p.show();
}

}  // namespace

void outcol(const char *fmt, ...) {
  if (!fmt) return;
  char small[512], run[sizeof small];
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(again);
    paint(small, run);
    return;
  }
  // A longer text is formatted again in a buffer of its size, with room for its stretches.
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  std::unique_ptr<char[]> big(new (std::nothrow) char[2 * size]);
  if (!big) {
    va_end(again);
    paint(small, run);  // no memory: the first 511 characters are all there is
    return;
  }
  std::vsnprintf(big.get(), size, fmt, again);
  va_end(again);
  paint(big.get(), big.get() + size);
}
