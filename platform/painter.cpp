// The painter: turns the console's page into the bytes that make a terminal show it. It keeps
// a picture of what the terminal shows (the view) and sends only the cells where the page
// differs, moving the cursor only where the next cell is not where the terminal's cursor stands.
// A pure function of the page, the view and the terminal's size: the console decides when.
#include <cstdio>
#include <cstring>
#include <string>

#include "quick.h"
#include "screen.h"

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


struct painter {
  view &v;
  std::string &out;

  void emit(const char *s, std::size_t n) { out.append(s, n); }

  void emit_num(int n) {
    char t[12];
    int k = snprintf(t, sizeof t, "%d", n);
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
      t[k++] = ';'; t[k++] = '3'; t[k++] = static_cast<char>('0' + pc_ansi_colour[a & 7]);
      t[k++] = ';'; t[k++] = '4'; t[k++] = static_cast<char>('0' + pc_ansi_colour[(a >> 4) & 7]);
      t[k++] = 'm';
      emit(t, static_cast<std::size_t>(k));
    }
    v.attr = a;
  }

  // The terminal's cursor to row `trow` (from 0), column 1.
  void emit_row(int trow) {
    emit("\x1b[", 2);
    emit_num(trow + 1);
    emit(";1H", 3);
    v.rd.pending = false;
  }

  // The terminal's cursor to page cell (x, y).
  void emit_move(int x, int y) {
    emit("\x1b[", 2);
    emit_num(y + v.off + 1);
    emit(";", 1);
    emit_num(x + 1);
    emit("H", 1);
    v.shown.x = x;
    v.shown.y = y;
    v.known = true;
    v.col0 = x == 0;
    v.rd.pending = false;
  }

  // The terminal cleared under the page, in `attr`, from page row `top` down.
  void forget_cells(int top, unsigned char attr) {
    for (int r = top; r < con_rows; r++) scr_fill_row(v.shown, r, attr);
  }
};

}  // namespace

void glyphs_make(glyphs &gl, bool utf8) {
  for (int c = 0; c < 256; c++) {
    char *g = gl.g[c];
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
    gl.n[c] = static_cast<unsigned char>(k);
  }
}

void paint(screen &m, view &v, const termsize &ts, const glyphs &gl, int stdout_attr,
           std::string &out) {
  painter p{v, out};
  if (ts.redraw || ts.cols != v.cols || ts.rows != v.rows) {
    // What the terminal shows is lost (a resize reflows it, a stop lets others write on it):
    // clear it from the page down and send every cell again, the cursor shape with them.
    v.cols = ts.cols;
    v.rows = ts.rows;
    int top = v.off > 0 ? v.off : 0;
    p.emit_sgr(0x07);
    p.emit_row(top);
    p.emit("\x1b[J", 3);
    p.forget_cells(0, 0x07);
    v.shown.x = 0;
    v.shown.y = top - v.off;
    v.known = true;
    v.col0 = true;
    v.shape = -1;
    m.dirty = all_rows;
  }
  if (m.cleared) {
    p.emit_sgr(m.clear_attr);
    p.emit("\x1b[H\x1b[2J", 7);
    v.off = 0;
    v.shown.x = v.shown.y = 0;
    v.known = true;
    v.col0 = true;
    p.forget_cells(0, m.clear_attr);
    m.dirty = all_rows;
    m.cleared = false;
    m.scrolls = 0;
  }
  // Output that runs below the terminal's last row scrolls the terminal, as far as the rows above
  // the page allow; the rows that come in are blank.
  int need = m.y + v.off - (v.rows - 1);
  if (need > 0 && v.off > 0) {
    int k = need < v.off ? need : v.off;
    p.emit_row(v.rows - 1);
    p.emit_sgr(0x07);
    for (int i = 0; i < k; i++) p.emit("\n", 1);
    v.off -= k;
    v.known = false;
    for (int r = v.rows - k - v.off; r < v.rows - v.off; r++)
      if (r >= 0 && r < con_rows) {
        scr_fill_row(v.shown, r, 0x07);
        scr_mark(m, r);
      }
  }
  if (m.scrolls > 0) {
    // When the page's last row is the terminal's last row, let the terminal scroll itself.
    if (v.off + con_rows == v.rows) {
      int k = m.scrolls > con_rows ? con_rows : m.scrolls;
      p.emit_move(0, con_rows - 1);
      p.emit_sgr(0x07);
      for (int i = 0; i < k; i++) p.emit("\n", 1);
      v.known = false;
      for (int i = 0; i < k; i++) scr_scroll_up(v.shown, 0x07);
    }
    m.scrolls = 0;
    m.dirty = all_rows;
  }
  int cols = v.cols < con_cols ? v.cols : con_cols;
  for (int r = 0; r < con_rows && m.dirty; r++) {
    if (!(m.dirty & (1u << r))) continue;
    m.dirty &= ~(1u << r);
    int tr = r + v.off;
    if (tr < 0 || tr >= v.rows) continue;
    const unsigned char *mc = m.cell + r * con_cols * 2;
    unsigned char *sc = v.shown.cell + r * con_cols * 2;
    for (int c = 0; c < cols; c++) {
      if (mc[2 * c] == sc[2 * c] && mc[2 * c + 1] == sc[2 * c + 1]) continue;
      if (!v.known || v.shown.x != c || v.shown.y != r) p.emit_move(c, r);
      if (v.attr != mc[2 * c + 1]) p.emit_sgr(mc[2 * c + 1]);
      p.emit(gl.g[mc[2 * c]], gl.n[mc[2 * c]]);
      sc[2 * c] = mc[2 * c];
      sc[2 * c + 1] = mc[2 * c + 1];
      v.col0 = false;
      if (c + 1 < v.cols) {
        v.shown.x = c + 1;
      } else {
        // The terminal's last column: its cursor stays there with the wrap pending, which
        // standard output's next character would take; the painter itself moves first.
        v.shown.x = c;
        v.rd.pending = true;
        v.known = false;
      }
    }
  }
  m.dirty = 0;
  v.shown.dirty = 0;
  for (; m.bells > 0; m.bells--) p.emit("\a", 1);
  if (m.shape != v.shape) {
    p.emit(m.shape == cursor_hidden ? "\x1b[?25l" : "\x1b[?25h", 6);
    v.shape = m.shape;
  }
  int cr = m.y + v.off;
  if (cr >= 0 && cr < v.rows && m.x < v.cols && (!v.known || v.shown.x != m.x || v.shown.y != m.y))
    p.emit_move(m.x, m.y);
  // Plain text that standard output sends next takes the colour ANSI.SYS would give it.
  if (stdout_attr >= 0 && v.attr != stdout_attr) p.emit_sgr(stdout_attr);
}
