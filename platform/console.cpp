// The PC console: an 80 x 25 text page in memory (the video page), its cursor, attribute and
// cursor shape, the conio calls on it, and the painter that shows it on the controlling terminal.
//
// The painter keeps a picture of what the terminal shows (the shadow) and sends only the cells
// where the page differs, at most every ~30 ms during bursts and always before a key wait, before
// standard output's bytes reach the same terminal, and at exit. It starts only once the program
// draws on the console, so a program that never does leaves the terminal alone: a cursor shape
// set before that is sent to the terminal by itself.
#include <cerrno>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "internal.h"
#include "platform.h"
#include "syscalls.h"
#include "testhooks.h"

const unsigned short cp437_uni[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

int utf8_encode(unsigned cp, char *out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (cp >> 12));
  out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return 3;
}

namespace {

constexpr int page_bytes = con_rows * con_cols * 2;
constexpr unsigned all_rows = (1u << con_rows) - 1;
constexpr int paint_gap_ms = 30;

// A text screen with a small ANSI.SYS-like reader for the bytes standard output sends to it.
// The model uses the PC's rules; the shadow (the terminal's picture) the terminal's.
struct screen {
  unsigned char cell[page_bytes];
  int x = 0, y = 0;             // cursor, from 0
  unsigned char attr = 0x07;    // attribute of standard-output text (set by ESC[...m)
  bool term = false;            // terminal rules: LF per onlcr, ESC[2J keeps the cursor
  bool lfcr = false;
  int state = 0;                // 0 text, 1 after ESC, 2 in ESC [
  int par[8] = {};
  int npar = 0;
  bool priv = false;
  int savex = 0, savey = 0;
};

// Built at compile time only: called at run time, the compiler unrolls it into thousands of
// stores (minutes of compiling under the sanitizers). Copy `blank_page` instead.
constexpr screen blank_screen() {
  screen s{};
  for (int i = 0; i < page_bytes; i += 2) {
    s.cell[i] = ' ';
    s.cell[i + 1] = 0x07;
  }
  return s;
}

constexpr screen blank_page = blank_screen();
screen model = blank_page;
screen shadow = blank_page;
unsigned char conattr = 0x07;  // the conio attribute
int shape = cursor_normal;

// Painter state.
int activation = 0;        // 0 not tried, 1 painting, -1 no terminal
bool dirty = false;        // console calls changed the model since the last paint
unsigned rowmask = 0;      // rows where model and shadow may differ
int pending_scroll = 0;    // scrolls of the model by console output since the last paint
bool pending_clear = false;
unsigned char clear_attr = 0x07;
int pending_bell = 0;
int off = 0;               // terminal row (from 0) of model row 0
int tcols = 80, trows = 24;
bool tknown = false;       // the terminal cursor is at shadow.x, shadow.y
int tattr = -1;            // the terminal's SGR as a PC attribute, -1 unknown
int tshape = -1;
bool shape_sent = false;   // a shape went to the terminal while the painter was off
bool tcol0 = true;         // the terminal cursor is at the start of a line (for the signal path)
bool utf8 = false;
char glyph[256][4];
unsigned char glyphlen[256];
unsigned calls = 0;
long long last_paint = 0;
char pbuf[32768];
std::size_t pn = 0;

// ---- the screen rules ----

inline void mark(int row) { rowmask |= 1u << row; }

void fill_row(screen &s, int row, unsigned char a) {
  unsigned char *p = s.cell + row * con_cols * 2;
  for (int i = 0; i < con_cols; i++) {
    p[2 * i] = ' ';
    p[2 * i + 1] = a;
  }
  mark(row);
}

void scroll_up(screen &s, unsigned char a) {
  memmove(s.cell, s.cell + con_cols * 2, (con_rows - 1) * con_cols * 2);
  fill_row(s, con_rows - 1, a);
  rowmask = all_rows;
}

void line_feed(screen &s, unsigned char a, bool console) {
  if (s.y < con_rows - 1) {
    s.y++;
  } else {
    scroll_up(s, a);
    if (console) pending_scroll++;
  }
}

inline void put_cell(screen &s, unsigned char ch, unsigned char a) {
  unsigned char *p = s.cell + (s.y * con_cols + s.x) * 2;
  p[0] = ch;
  p[1] = a;
  mark(s.y);
}

// 1 when one of the n bytes at p is below 14; eight bytes a step: (x - 0x0E..) & ~x & 0x80.. is
// non-zero exactly when some byte is below 14, since only such a byte starts a borrow.
inline bool any_below14(const unsigned char *p, std::size_t n) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  std::uint64_t acc = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    acc |= (x - ones * 14) & ~x & highs;
  }
  if (acc) return true;
  for (; i < n; i++)
    if (p[i] < 14) return true;
  return false;
}

// The bytes that console output does not store as a cell: BEL, BS, LF and CR.
inline bool con_special(unsigned char c) {
  return c < 14 && ((1u << c) & ((1u << 7) | (1u << 8) | (1u << 10) | (1u << 13)));
}

// One character of console output (cputs, cprintf, putch) onto the model.
void con_char(unsigned char c) {
  switch (c) {
    case 7: pending_bell++; break;
    case 8: if (model.x > 0) model.x--; break;
    case 10: line_feed(model, conattr, true); break;
    case 13: model.x = 0; break;
    default:
      put_cell(model, c, conattr);
      if (++model.x >= con_cols) {
        model.x = 0;
        line_feed(model, conattr, true);
      }
  }
}

void clear_screen(screen &s, unsigned char a) {
  for (int r = 0; r < con_rows; r++) fill_row(s, r, a);
}

// ANSI colour numbers run red, green, blue; the PC's attribute bits blue, green, red.
constexpr int bgr_rgb[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void sgr(screen &s, int p) {
  unsigned char &a = s.attr;
  if (p == 0) a = 0x07;
  else if (p == 1) a |= 0x08;
  else if (p == 5) a |= 0x80;
  else if (p == 7) a = static_cast<unsigned char>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
  else if (p == 22) a &= ~0x08;
  else if (p == 25) a &= ~0x80;
  else if (p >= 30 && p <= 37) a = static_cast<unsigned char>((a & 0xF8) | bgr_rgb[p - 30]);
  else if (p == 39) a = static_cast<unsigned char>((a & 0xF8) | 7);
  else if (p >= 40 && p <= 47) a = static_cast<unsigned char>((a & 0x8F) | (bgr_rgb[p - 40] << 4));
  else if (p == 49) a &= 0x8F;
}

// Flags of what a run of standard-output bytes did, for the painter.
constexpr int did_home = 1;   // absolute cursor placement or a full clear

int csi(screen &s, unsigned char fin) {
  int n = s.npar + 1;
  int p0 = s.par[0];
  int d = p0 > 0 ? p0 : 1;
  int flags = 0;
  if (s.priv) {
    if (p0 == 25 && (fin == 'h' || fin == 'l') && s.term) tshape = fin == 'h' ? cursor_normal : cursor_hidden;
    return 0;
  }
  switch (fin) {
    case 'H': case 'f': {
      int r = p0 > 0 ? p0 : 1, c = (n > 1 && s.par[1] > 0) ? s.par[1] : 1;
      s.y = r > con_rows ? con_rows - 1 : r - 1;
      s.x = c > con_cols ? con_cols - 1 : c - 1;
      flags |= did_home;
      break;
    }
    case 'A': s.y = s.y - d < 0 ? 0 : s.y - d; break;
    case 'B': s.y = s.y + d >= con_rows ? con_rows - 1 : s.y + d; break;
    case 'C': s.x = s.x + d >= con_cols ? con_cols - 1 : s.x + d; break;
    case 'D': s.x = s.x - d < 0 ? 0 : s.x - d; break;
    case 'J':
      if (p0 == 2) {
        clear_screen(s, s.attr);
        if (!s.term) s.x = s.y = 0;  // ANSI.SYS homes the cursor; a terminal does not
        flags |= did_home;
      } else if (p0 == 0 && s.term) {
        for (int i = s.x; i < con_cols; i++) {
          unsigned char *p = s.cell + (s.y * con_cols + i) * 2;
          p[0] = ' ';
          p[1] = s.attr;
        }
        mark(s.y);
        for (int r = s.y + 1; r < con_rows; r++) fill_row(s, r, s.attr);
      }
      break;
    case 'K': {
      int from = p0 == 0 ? s.x : 0, to = p0 == 1 ? s.x + 1 : con_cols;
      if (!s.term && p0 != 0) break;
      for (int i = from; i < to; i++) {
        unsigned char *p = s.cell + (s.y * con_cols + i) * 2;
        p[0] = ' ';
        p[1] = s.attr;
      }
      mark(s.y);
      break;
    }
    case 'm':
      for (int i = 0; i < n && i < 8; i++) sgr(s, s.par[i]);
      break;
    case 's': s.savex = s.x; s.savey = s.y; break;
    case 'u': s.x = s.savex; s.y = s.savey; break;
    default: break;
  }
  return flags;
}

int follow_byte(screen &s, unsigned char c) {
  if (s.state == 1) {
    if (c == '[') {
      s.state = 2;
      s.npar = 0;
      s.par[0] = 0;
      s.priv = false;
      return 0;
    }
    s.state = 0;  // ESC and something else: the ESC is dropped, the byte is text
  } else if (s.state == 2) {
    if (c >= '0' && c <= '9') {
      if (s.par[s.npar] < 10000) s.par[s.npar] = s.par[s.npar] * 10 + (c - '0');
      return 0;
    }
    if (c == ';') {
      if (s.npar < 7) s.par[++s.npar] = 0;
      return 0;
    }
    if (c >= 0x3C && c <= 0x3F) {
      s.priv = true;
      return 0;
    }
    if (c >= 0x20 && c <= 0x2F) return 0;
    s.state = 0;
    if (c >= 0x40 && c <= 0x7E) return csi(s, c);
    // A control character breaks the sequence off and counts as itself.
  }
  switch (c) {
    case 27: s.state = 1; break;
    case 13: s.x = 0; break;
    case 10:
      if (s.lfcr) s.x = 0;
      line_feed(s, s.attr, false);
      break;
    case 8: if (s.x > 0) s.x--; break;
    case 7: break;
    case 9: s.x = (s.x / 8 + 1) * 8; if (s.x >= con_cols) s.x = con_cols - 1; break;
    default:
      put_cell(s, c, s.attr);
      if (++s.x >= con_cols) {
        s.x = 0;
        line_feed(s, s.attr, false);
      }
  }
  return 0;
}

// Plain text for follow_byte in bulk: from p, the bytes that are stored as cells (32 and above)
// up to the end of the cursor's row, as follow_byte would store them one by one. Returns how many
// it took; 0 when the next byte needs follow_byte.
std::size_t follow_text(screen &s, const unsigned char *p, const unsigned char *end) {
  if (s.state != 0) return 0;
  int room = con_cols - s.x;
  unsigned char *cell = s.cell + (s.y * con_cols + s.x) * 2;
  int k = 0;
  while (k < room && p + k < end && p[k] >= 32) {
    cell[2 * k] = p[k];
    cell[2 * k + 1] = s.attr;
    k++;
  }
  if (k == 0) return 0;
  mark(s.y);
  s.x += k;
  if (s.x >= con_cols) {
    s.x = 0;
    line_feed(s, s.attr, false);
  }
  return static_cast<std::size_t>(k);
}

int follow_bytes(screen &s, const unsigned char *p, std::size_t n) {
  int flags = 0;
  const unsigned char *end = p + n;
  while (p < end) {
    std::size_t k = follow_text(s, p, end);
    if (k) {
      p += k;
      continue;
    }
    flags |= follow_byte(s, *p++);
  }
  return flags;
}

// ---- painting ----

void pflush() {
  if (pn == 0) return;
  if (out_follows())
    out_raw(pbuf, pn);
  else
    write_all(tty_fd(), pbuf, pn);
  pn = 0;
}

void emit(const char *s, std::size_t n) {
  if (pn + n > sizeof pbuf) pflush();
  memcpy(pbuf + pn, s, n);
  pn += n;
}

void emit_num(int v) {
  char t[12];
  int k = snprintf(t, sizeof t, "%d", v);
  emit(t, static_cast<std::size_t>(k));
}

void emit_sgr(int a) {
  if (a == 0x07) {
    emit("\x1b[0m", 4);
  } else {
    char t[24];
    int k = 0;
    t[k++] = '\x1b';
    t[k++] = '[';
    t[k++] = '0';
    if (a & 0x08) { t[k++] = ';'; t[k++] = '1'; }
    if (a & 0x80) { t[k++] = ';'; t[k++] = '5'; }
    t[k++] = ';'; t[k++] = '3'; t[k++] = static_cast<char>('0' + bgr_rgb[a & 7]);
    t[k++] = ';'; t[k++] = '4'; t[k++] = static_cast<char>('0' + bgr_rgb[(a >> 4) & 7]);
    t[k++] = 'm';
    emit(t, static_cast<std::size_t>(k));
  }
  tattr = a;
}

// Moves the terminal cursor to model cell (x, y).
void emit_move(int x, int y) {
  emit("\x1b[", 2);
  emit_num(y + off + 1);
  emit(";", 1);
  emit_num(x + 1);
  emit("H", 1);
  shadow.x = x;
  shadow.y = y;
  tknown = true;
  tcol0 = x == 0;
}

void make_glyphs() {
  for (int c = 0; c < 256; c++) {
    char *g = glyph[c];
    int k;
    if (c == 0 || c == 255) {
      g[0] = ' ';
      k = 1;
    } else if (utf8) {
      k = utf8_encode(cp437_uni[c], g);
    } else if (c < 32 || c == 127 || (c >= 128 && c < 160)) {
      g[0] = '?';  // these bytes would act as controls on a non-UTF-8 terminal
      k = 1;
    } else {
      g[0] = static_cast<char>(c);
      k = 1;
    }
    glyphlen[c] = static_cast<unsigned char>(k);
  }
}

// Asks the terminal where its cursor is ("ESC [ row ; col R"); keys typed meanwhile are kept.
bool query_cursor(int fd, int *row, int *col) {
  write_all(fd, "\x1b[6n", 4);
  unsigned char b[64];
  int n = 0;
  long long end = real_ms() + 100;
  for (;;) {
    // Look for a complete report in what has arrived.
    for (int i = 0; i + 1 < n; i++) {
      if (b[i] != 27 || b[i + 1] != '[') continue;
      int j = i + 2, r = 0, c = 0;
      bool semi = false;
      while (j < n && ((b[j] >= '0' && b[j] <= '9') || b[j] == ';')) {
        if (b[j] == ';') semi = true;
        else if (semi) c = c * 10 + (b[j] - '0');
        else r = r * 10 + (b[j] - '0');
        if (r > 10000 || c > 10000) break;
        j++;
      }
      if (j < n && b[j] == 'R' && semi) {
        key_unread(b, i);
        key_unread(b + j + 1, n - j - 1);
        *row = r;
        *col = c;
        return true;
      }
    }
    long long left = end - real_ms();
    if (left <= 0 || n >= static_cast<int>(sizeof b)) break;
    pollfd p{fd, POLLIN, 0};
    int pr = os_poll(&p, 1, static_cast<int>(left));
    if (pr <= 0) break;
    ssize_t r = os_read(fd, b + n, sizeof b - static_cast<std::size_t>(n));
    if (r <= 0) break;
    n += static_cast<int>(r);
  }
  key_unread(b, n);
  return false;
}

// `ask`: find the terminal's cursor row, so that console output starts on the current line.
// A clear screen takes the whole terminal from its top and needs no answer.
void activate(bool ask) {
  int fd = tty_fd();
  if (fd < 0) {
    activation = -1;
    return;
  }
  activation = 1;
  term_hooks();
  tty_raw(fd);
  utf8 = locale_utf8();
  make_glyphs();
  tty_size(&tcols, &trows);
  stdout_flush();  // so that the cursor report counts what standard output already wrote
  int r = 1, c = 1;
  if (ask && (!query_cursor(fd, &r, &c) || r < 1 || c < 1)) {
    r = trows;
    c = 1;
    write_all(fd, "\r", 1);
  }
  if (r > trows) r = trows;
  // The model's cursor row stands on the terminal's cursor row; the rest of the page follows.
  off = (r - 1) - model.y;
  model.x = c - 1 > con_cols - 1 ? con_cols - 1 : c - 1;
  shadow = model;
  shadow.term = true;
  shadow.lfcr = tty_onlcr();
  shadow.state = 0;
  tknown = false;
  tattr = -1;
  tshape = -1;
  rowmask = 0;
  pending_scroll = 0;
  last_paint = real_ms();
}

// Every console call that changes the page starts here.
inline void touch(bool ask = true) {
  if (activation == 0) activate(ask);
  dirty = true;
}

// ... and ends here: paint when the last paint is old enough, looking at the clock only now and
// then so that a burst of small writes costs no system calls.
inline void after() {
  if (activation == 1 && (++calls & 31) == 0) con_paint(false);
}

void paint() {
  if (tty_resized()) {
    tty_size(&tcols, &trows);
    rowmask = all_rows;
    tknown = false;
  }
  if (pending_clear) {
    emit_sgr(clear_attr);
    emit("\x1b[H\x1b[2J", 7);
    off = 0;
    shadow.x = shadow.y = 0;
    tknown = true;
    tcol0 = true;
    for (int r = 0; r < con_rows; r++) {
      unsigned char *p = shadow.cell + r * con_cols * 2;
      for (int i = 0; i < con_cols; i++) {
        p[2 * i] = ' ';
        p[2 * i + 1] = clear_attr;
      }
    }
    rowmask = all_rows;
    pending_clear = false;
    pending_scroll = 0;
  }
  // Output that runs below the terminal's last row scrolls the terminal, as far as the rows above
  // the page allow; the rows that come in are blank.
  int need = model.y + off - (trows - 1);
  if (need > 0 && off > 0) {
    int k = need < off ? need : off;
    emit("\x1b[", 2);
    emit_num(trows);
    emit(";1H", 3);
    emit_sgr(0x07);
    for (int i = 0; i < k; i++) emit("\n", 1);
    off -= k;
    tknown = false;
    for (int r = trows - k - off; r < trows - off; r++)
      if (r >= 0 && r < con_rows) fill_row(shadow, r, 0x07);
  }
  if (pending_scroll > 0) {
    // When the page's last row is the terminal's last row, let the terminal scroll itself.
    if (off + con_rows == trows) {
      int k = pending_scroll > con_rows ? con_rows : pending_scroll;
      emit_move(0, con_rows - 1);
      emit_sgr(0x07);
      for (int i = 0; i < k; i++) emit("\n", 1);
      tknown = false;
      for (int i = 0; i < k; i++) scroll_up(shadow, 0x07);
    }
    pending_scroll = 0;
    rowmask = all_rows;
  }
  int cols = tcols < con_cols ? tcols : con_cols;
  for (int r = 0; r < con_rows && rowmask; r++) {
    if (!(rowmask & (1u << r))) continue;
    rowmask &= ~(1u << r);
    int tr = r + off;
    if (tr < 0 || tr >= trows) continue;
    const unsigned char *m = model.cell + r * con_cols * 2;
    unsigned char *s = shadow.cell + r * con_cols * 2;
    for (int c = 0; c < cols; c++) {
      if (m[2 * c] == s[2 * c] && m[2 * c + 1] == s[2 * c + 1]) continue;
      if (!tknown || shadow.x != c || shadow.y != r) emit_move(c, r);
      if (tattr != m[2 * c + 1]) emit_sgr(m[2 * c + 1]);
      emit(glyph[m[2 * c]], glyphlen[m[2 * c]]);
      s[2 * c] = m[2 * c];
      s[2 * c + 1] = m[2 * c + 1];
      shadow.x = c + 1;
      tcol0 = false;
      if (shadow.x >= tcols) tknown = false;  // the terminal may hold the wrap pending
    }
  }
  rowmask = 0;
  for (; pending_bell > 0; pending_bell--) emit("\a", 1);
  if (shape != tshape) {
    emit(shape == cursor_hidden ? "\x1b[?25l" : "\x1b[?25h", 6);
    tshape = shape;
  }
  int cr = model.y + off;
  if (cr >= 0 && cr < trows && model.x < tcols && (!tknown || shadow.x != model.x || shadow.y != model.y))
    emit_move(model.x, model.y);
  // Plain text that standard output sends next takes the colour ANSI.SYS would give it.
  if (out_follows() && tattr != model.attr) emit_sgr(model.attr);
  pflush();
  dirty = false;
  last_paint = real_ms();
}

void con_text(const char *s, std::size_t n) {
  touch();
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  const unsigned char *end = p + n;
  while (p < end) {
    if (con_special(*p)) {
      con_char(*p++);
      continue;
    }
    // A run of cells to the end of the row, stored as con_char would store them one by one.
    std::size_t lim = static_cast<std::size_t>(con_cols - model.x);
    if (lim > static_cast<std::size_t>(end - p)) lim = static_cast<std::size_t>(end - p);
    // Rows of text seldom hold a control byte: look for one below 14 first, eight at a time.
    std::size_t k = lim;
    if (any_below14(p + 1, lim - 1)) {
      k = 1;
      while (k < lim && !con_special(p[k])) k++;
    }
    unsigned char *cell = model.cell + (model.y * con_cols + model.x) * 2;
    if constexpr (std::endian::native == std::endian::little) {
      // Whole cells at once, four a step: each character followed by its attribute.
      const std::uint64_t a4 = conattr * 0x0100010001000100ull;
      std::size_t i = 0;
      for (; i + 4 <= k; i += 4) {
        std::uint32_t x;
        std::memcpy(&x, p + i, 4);
        std::uint64_t v = x;
        v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
        v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
        v |= a4;
        std::memcpy(cell + 2 * i, &v, 8);
      }
      const unsigned a = static_cast<unsigned>(conattr) << 8;
      for (; i < k; i++) {
        auto w = static_cast<std::uint16_t>(p[i] | a);
        std::memcpy(cell + 2 * i, &w, 2);
      }
    } else {
      for (std::size_t i = 0; i < k; i++) {
        cell[2 * i] = p[i];
        cell[2 * i + 1] = conattr;
      }
    }
    mark(model.y);
    p += k;
    model.x += static_cast<int>(k);
    if (model.x >= con_cols) {
      model.x = 0;
      line_feed(model, conattr, true);
    }
  }
  after();
}

// The cursor shape on a terminal that the painter does not own (yet): sent in order with
// standard output when that is the same terminal.
void send_shape(int sh) {
  // A terminal shows its cursor until told otherwise.
  if (tty_fd() < 0 || sh == tshape || (tshape < 0 && sh == cursor_normal)) return;
  const char *seq = sh == cursor_hidden ? "\x1b[?25l" : "\x1b[?25h";
  term_hooks();
  if (out_follows())
    out_raw(seq, 6);
  else
    write_all(tty_fd(), seq, 6);
  tshape = sh;
  shape_sent = true;
}

}  // namespace

// ---- painter entry points ----

bool con_unpainted() { return activation == 1 && dirty; }

void con_paint(bool now) {
  if (activation != 1 || (!dirty && pending_bell == 0)) return;
  if (!now && real_ms() - last_paint < paint_gap_ms) return;
  paint();
  // A paint that is due reaches the terminal now, also when it went into standard output's
  // buffer; the callers of an immediate paint flush that buffer themselves.
  if (!now && out_follows()) stdout_flush();
}

void con_follow(const unsigned char *s, std::size_t n) {
  int flags = follow_bytes(model, s, n);
  if (activation != 1) return;
  unsigned keep = rowmask;
  follow_bytes(shadow, s, n);
  rowmask |= keep;
  tknown = false;
  tcol0 = false;
  tattr = shadow.attr;
  if ((flags & did_home) && off != 0) {
    // The program placed the cursor by the terminal's own rows: from now on they are the page's.
    off = 0;
    rowmask = all_rows;
  }
}

void con_exit() {
  if (activation != 1) {
    if (shape_sent) send_shape(cursor_normal);
    return;
  }
  paint();
  emit("\x1b[0m\x1b[?25h", 10);
  pflush();
  stdout_flush();
  activation = -1;
}

void con_signal_reset() {
  int fd = tty_fd();
  if (fd < 0) return;
  if (activation != 1) {
    if (shape_sent && tshape != cursor_normal) write_all(fd, "\x1b[?25h", 6);
    return;
  }
  static const char reset[] = "\x1b[0m\x1b[?25h";
  write_all(fd, reset, sizeof reset - 1);
  if (!tcol0) write_all(fd, "\r\n", 2);
}

// ---- conio ----

void gotoxy(int x, int y) {
  if (x < 1 || x > con_cols || y < 1 || y > con_rows) return;
  touch();
  model.x = x - 1;
  model.y = y - 1;
  after();
}

int wherex() { return model.x + 1; }
int wherey() { return model.y + 1; }

void textcolor(int c) { conattr = static_cast<unsigned char>((conattr & 0x70) | (c & 0x8F)); }
void textbackground(int c) {
  conattr = static_cast<unsigned char>((conattr & 0x8F) | ((c << 4) & 0x70));
}
void textattr(int a) { conattr = static_cast<unsigned char>(a); }
int gettextattr() { return conattr; }

int cprintf(const char *fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == 0) {
    // Every coloured row of console mode comes as "%s": no formatting to do.
    const char *s = va_arg(ap, const char *);
    va_end(ap);
    if (s) {
      std::size_t n = strlen(s);
      con_text(s, n);
      return static_cast<int>(n);
    }
    va_start(ap, fmt);
  }
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return n;
  if (static_cast<std::size_t>(n) < sizeof small) {
    con_text(small, static_cast<std::size_t>(n));
    return n;
  }
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  con_text(big.data(), static_cast<std::size_t>(n));
  return n;
}

void cputs(const char *s) {
  if (s) con_text(s, strlen(s));
}

void putch(int c) {
  char ch = static_cast<char>(c);
  con_text(&ch, 1);
}

void clrscr() {
  touch(false);
  clear_screen(model, conattr);
  model.x = model.y = 0;
  pending_clear = true;
  clear_attr = conattr;
  pending_scroll = 0;
  after();
}

// A shape alone does not start the painter (which would have to ask the terminal where its
// cursor is); the painter sends the shape with its first paint.
void setcursortype(int s) {
  shape = s == cursor_hidden ? cursor_hidden : s;
  if (activation == 1) {
    dirty = true;
    after();
  } else if (activation == 0) {
    send_shape(shape);
  }
}

int getcursortype() { return shape; }

char *cgets(char *buf) {
  int limit = static_cast<unsigned char>(buf[0]);
  if (limit > 254) limit = 254;
  int len = 0;
  for (;;) {
    int c = getch();
    if (c == 0) {
      c = getch();
      if (c != 75) continue;  // only the left arrow edits; other extended keys are ignored
      c = 8;
    }
    if (c == 8) {
      if (len > 0) {
        len--;
        con_text("\b \b", 3);
      }
      continue;
    }
    if (c == 13) break;
    if (len >= limit) continue;
    buf[2 + len++] = static_cast<char>(c);
    char ch = static_cast<char>(c);
    con_text(&ch, 1);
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
  if (seg != want || offset >= static_cast<unsigned>(page_bytes - 1)) return;
  touch();
  model.cell[offset] = static_cast<unsigned char>(word & 0xFF);
  model.cell[offset + 1] = static_cast<unsigned char>(word >> 8);
  mark(static_cast<int>(offset / (con_cols * 2)));
  mark(static_cast<int>((offset + 1) / (con_cols * 2)));
  after();
}

const unsigned char *video_page() { return model.cell; }

// ---- test hooks ----

void test_console_reset() {
  screen keep = shadow;
  model = blank_page;
  shadow = keep;
  conattr = 0x07;
  shape = cursor_normal;
  pending_scroll = 0;
  pending_clear = false;
  pending_bell = 0;
  rowmask = all_rows;
  keys_forget();
}
