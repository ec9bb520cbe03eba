// Colour output and ANSI detection: one writer for every coloured message, as ANSI SGR sequences
// on standard output when the environment asks for ANSI, or through the console attribute.
#include <array>
#include <cstddef>

#include "doorlib.h"
#include "platform.h"
#include "quick.h"

namespace {

// One format per fore x back x blink: a start sequence, "%s", a tail. All 256 are built here at
// compile time so that the hot path only indexes a table.
struct ansifmt {
  char text[32] = {};
};

constexpr std::size_t longest = 28 + 2;  // start and tail together, plus the "%s"

struct builder {
  ansifmt f;
  std::size_t n = 0;
  constexpr void put(const char *s) {
    while (*s) f.text[n++] = *s++;
  }
  constexpr void code(int c) {  // a two-digit SGR code
    f.text[n++] = static_cast<char>('0' + c / 10);
    f.text[n++] = static_cast<char>('0' + c % 10);
  }
};

// The ANSI colour digit of a PC colour.
constexpr int digit(int c) { return pc_ansi_colour[c & 7]; }

constexpr ansifmt make(int fore, int back, int blink) {
  builder b;
  const int t = 30 + digit(fore & 7);
  const int g = 40 + digit(back);
  b.put("\x1b[");
  if (back == 0) {
    b.put("0");
    if (fore >= 8) b.put(";1");
    if (blink) b.put(";5");
    // Light grey and white on black lean on the terminal's default colour after the reset.
    if ((fore & 7) != 7) {
      b.put(";");
      b.code(t);
    }
    b.put("m%s\x1b[0m");
    return b.f;
  }
  if (fore < 8)
    b.put(blink ? "0;5;" : "0;");
  else if (!blink)
    b.put("1;");
  else
    b.put(fore == 8 ? "1;5;" : "0;1;5;");
  b.code(t);
  b.put(";");
  b.code(g);
  b.put("m%s\x1b[40m\x1b[");
  b.code(g);
  b.put("m\x1b[0m");
  return b.f;
}

constexpr int slot(int fore, int back, int blink) { return (fore * 8 + back) * 2 + blink; }

constexpr std::array<ansifmt, 256> build() {
  std::array<ansifmt, 256> t{};
  for (int fore = 0; fore < 16; ++fore)
    for (int back = 0; back < 8; ++back)
      for (int blink = 0; blink < 2; ++blink) t[slot(fore, back, blink)] = make(fore, back, blink);
  return t;
}

constexpr std::array<ansifmt, 256> formats = build();

constexpr bool same(const char *a, const char *b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr std::size_t length(const char *s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

constexpr bool fits() {
  for (const auto &f : formats)
    if (length(f.text) > longest || length(f.text) >= sizeof f.text) return false;
  return true;
}

static_assert(fits());
static_assert(length(formats[slot(15, 2, 1)].text) == longest);
static_assert(same(formats[slot(4, 0, 1)].text, "\x1b[0;5;31m%s\x1b[0m"));
static_assert(same(formats[slot(7, 0, 0)].text, "\x1b[0m%s\x1b[0m"));
static_assert(same(formats[slot(15, 0, 1)].text, "\x1b[0;1;5m%s\x1b[0m"));
static_assert(same(formats[slot(8, 1, 1)].text, "\x1b[1;5;30;44m%s\x1b[40m\x1b[44m\x1b[0m"));
static_assert(same(formats[slot(14, 1, 0)].text, "\x1b[1;33;44m%s\x1b[40m\x1b[44m\x1b[0m"));

}  // namespace

// Asked afresh on every call; both names in one look at the environment.
int ansi_ok() { return env_has("ANSI", "BBS"); }

void add_env() {
  // The environment keeps pointing at this text for the rest of the run.
  static char entry[] = "ANSI=ENABLED";
  env_put(entry);
}

void get_ansi(int fore, int back, int blink, const char *s) {
  if (fore < 0 || fore > 15 || back < 0 || back > 7 || blink < 0 || blink > 1) return;
  outs(formats[slot(fore, back, blink)].text, s);
}

void prt(int fore, int back, int blink, const char *s) {
  const int to = to_caller();
  if (to == caller_ansi) {
    get_ansi(fore, back, blink, s);
    return;
  }
  textcolor(blink ? fore + 128 : fore);
  textbackground(back);
  cprintf("%s", s);
  textcolor(7);
  textbackground(0);
  if (to == caller_plain) outstr(s);
}
