// The painter: turns the console's page into the bytes that make a terminal show it. It keeps
// a picture of what the terminal shows (the view) and sends only the cells where the page
// differs, moving the cursor only where the next cell is not where the terminal's cursor stands.
// A pure function of the page, the view and the terminal's size: the console decides when.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "quick.h"
#include "screen.h"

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
      k = pc_utf8(static_cast<unsigned char>(c), g);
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
