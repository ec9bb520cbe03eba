// The one PC console: its page, the conio attribute, and when and where the painter's bytes go.
//
// The painter sends what changed at most every ~30 ms during bursts and always before a key wait,
// before standard output's bytes reach the same terminal, and at exit. It starts only once the
// program draws on the console, so a program that never does leaves the terminal alone: a cursor
// shape set before that is sent to the terminal by itself.
#include <poll.h>

#include <new>

#include "internal.h"
#include "platform.h"
#include "screen.h"
#include "syscalls.h"

console con;

namespace {

constexpr int paint_gap_ms = 30;

void send(const char *s, std::size_t n) {
  if (out_follows())
    out_raw(s, n);
  else
    os_write_all(tty_fd(), s, n);
}

// Asks the terminal where its cursor is ("ESC [ row ; col R"); keys typed meanwhile are kept.
bool query_cursor(int fd, int *row, int *col) {
  os_write_all(fd, "\x1b[6n", 4);
  unsigned char b[64];
  int n = 0;
  long long end = mono_ms(1) + 100;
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
    long long left = end - mono_ms(1);
    if (left <= 0 || n >= static_cast<int>(sizeof b)) break;
    pollfd p{fd, POLLIN, 0};
    if (os_poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t r = os_read(fd, b + n, sizeof b - static_cast<std::size_t>(n));
    if (r <= 0) break;
    n += static_cast<int>(r);
  }
  key_unread(b, n);
  return false;
}

void paint_now() {
  // The door's bytes still in standard output's buffer came after what the console changed so
  // far: handing them on paints those changes first. When that left nothing to paint, done.
  if (out_sync() && !con.changed && con.model.bells == 0 && !tty_redraw(false)) return;
  view &v = con.term;
  termsize ts{v.cols, v.rows, tty_redraw(true) || con.repaint};
  if (ts.redraw) tty_size(&ts.cols, &ts.rows);
  con.out.clear();
  try {
    paint(con.model, v, ts, con.gl, out_follows() ? con.modelrd.attr : -1, con.out);
  } catch (const std::bad_alloc &) {
    // No memory for the paint's bytes: nothing is sent, and the terminal, whose picture the
    // painter has lost track of, gets the whole page at the next paint.
    nomem_seen();
    con.out.clear();
    con.repaint = true;
    return;
  }
  con.repaint = false;
  if (!con.out.empty()) send(con.out.data(), con.out.size());
  con.changed = false;
  con.last_paint = mono_ms(1);
}

void start_painter(int fd) {
  con.painter = paint_on;
  term_hooks();
  tty_raw(fd);
  glyphs_make(con.gl, locale_utf8());
  tty_size(&con.term.cols, &con.term.rows);
}

// The terminal shows the page `off` rows down, as far as anyone knows.
void take_picture(int off) {
  view &v = con.term;
  screen &m = con.model;
  v.off = off;
  v.shown = m;
  v.rd = con.modelrd;
  v.rd.term = true;
  v.rd.lfcr = tty_onlcr();
  v.rd.state = 0;
  v.rd.scrolled = 0;
  v.known = false;
  v.attr = -1;
  v.shape = -1;
  m.dirty = 0;
  m.scrolls = 0;
  try {
    con.out.reserve(32768);  // a whole page's bytes without growing; only a saving
  } catch (const std::bad_alloc &) {
  }
  con.last_paint = mono_ms(1);
}

// Standard output drew a whole screen by absolute places (a door, the lister in ANSI mode) and
// the terminal lost it to a resize or a stop: the model that followed those bytes is painted
// back from the terminal's top, and the painter stays on from now.
void take_over() {
  int fd = tty_fd();
  if (fd < 0) return;
  start_painter(fd);
  take_picture(0);
  paint_now();
  stdout_flush();
}

}  // namespace

void con_activate(bool ask) {
  int fd = tty_fd();
  if (fd < 0) {
    con.painter = paint_none;
    return;
  }
  start_painter(fd);
  tty_redraw(true);  // the picture starts now
  stdout_flush();  // so that the cursor report counts what standard output already wrote
  int r = 1, c = 1;
  if (ask && (!query_cursor(fd, &r, &c) || r < 1 || c < 1)) {
    r = con.term.rows;
    c = 1;
    os_write_all(fd, "\r", 1);
  }
  if (r > con.term.rows) r = con.term.rows;
  screen &m = con.model;
  // The model's cursor row stands on the terminal's cursor row; the rest of the page follows.
  m.x = c - 1 > con_cols - 1 ? con_cols - 1 : c - 1;
  take_picture((r - 1) - m.y);
}

void con_send_shape(int sh) {
  view &v = con.term;
  // A terminal shows its cursor until told otherwise.
  if (tty_fd() < 0 || sh == v.shape || (v.shape < 0 && sh == cursor_normal)) return;
  term_hooks();
  send(sh == cursor_hidden ? "\x1b[?25l" : "\x1b[?25h", 6);
  v.shape = sh;
  con.shape_sent = true;
}

bool con_unpainted() { return con.painter == paint_on && con.changed; }

void con_paint(bool now) {
  if (con.painter == paint_untried && con.placed && tty_redraw(false) && out_follows()) take_over();
  if (con.painter != paint_on || (!con.changed && con.model.bells == 0 && !tty_redraw(false))) return;
  if (!now && mono_ms(1) - con.last_paint < paint_gap_ms) return;
  paint_now();
  // A paint that is due reaches the terminal now, also when it went into standard output's
  // buffer; the callers of an immediate paint flush that buffer themselves.
  if (!now && out_follows()) stdout_flush();
}

void con_follow(const unsigned char *s, std::size_t n) {
  int flags = follow_bytes(con.model, con.modelrd, s, n);
  con.modelrd.scrolled = 0;
  if (flags & did_home) con.placed = true;
  if (con.painter != paint_on) return;
  view &v = con.term;
  int shown = follow_bytes(v.shown, v.rd, s, n);
  // A line feed on the page's last row scrolls the page, as on a PC; a terminal with rows below
  // the page only moves its cursor down, so the page now stands that much lower on it.
  const int room = v.rows - (v.off + con_rows);
  if (v.rd.scrolled > 0 && room > 0) v.off += v.rd.scrolled < room ? v.rd.scrolled : room;
  v.rd.scrolled = 0;
  if (shown & did_show_cursor) v.shape = cursor_normal;
  if (shown & did_hide_cursor) v.shape = cursor_hidden;
  // Rows that the bytes changed on the terminal may now differ from the page.
  con.model.dirty |= v.shown.dirty;
  v.shown.dirty = 0;
  v.known = false;
  v.col0 = false;
  v.attr = v.rd.attr;
  if ((flags & did_home) && v.off != 0) {
    // The program placed the cursor by the terminal's own rows: from now on they are the page's.
    v.off = 0;
    con.model.dirty = all_rows;
  }
}

void con_exit() {
  out_sync();
  out_detach();  // what the door prints after this goes to the terminal alone
  if (con.painter != paint_on) {
    if (con.shape_sent) con_send_shape(cursor_normal);
    return;
  }
  paint_now();
  send("\x1b[0m\x1b[?25h", 10);
  stdout_flush();
  con.painter = paint_none;
}

void con_door_bytes(const unsigned char *s, std::size_t n) {
  if (con_unpainted()) paint_now();
  // A DOS program's stdout is in text mode: its "\n" reaches the screen as CR LF.
  const bool keep = con.modelrd.lfcr;
  con.modelrd.lfcr = true;
  con_follow(s, n);
  con.modelrd.lfcr = keep;
}

void con_signal_reset() {
  int fd = tty_fd();
  if (fd < 0) return;
  if (con.painter != paint_on) {
    if (con.shape_sent && con.term.shape != cursor_normal) os_write_all(fd, "\x1b[?25h", 6);
    return;
  }
  static const char reset[] = "\x1b[0m\x1b[?25h";
  os_write_all(fd, reset, sizeof reset - 1);
  if (!con.term.col0) os_write_all(fd, "\r\n", 2);
}

void con_signal_resume() {
  // A painter repaints everything, the shape too; without one, only the shape was sent.
  if (con.painter != paint_on && con.shape_sent && con.term.shape == cursor_hidden)
    os_write_all(tty_fd(), "\x1b[?25l", 6);
}

// ---- the start state again (the tests' hooks call this) ----

void con_reset() {
  con.model = scr_blank;
  con.modelrd = reader{};
  con.attr = 0x07;
  con.placed = false;
  keys_forget();
}
