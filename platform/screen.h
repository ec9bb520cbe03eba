// The console's pieces, apart: the text page (screen), the reader that follows standard output's
// bytes onto a page, the painter that turns a page into terminal bytes, and the one console that
// holds them together. Internal to the platform layer; the tests reach the pieces through here.
//
// The console and standard output (stdout.cpp) call each other, on purpose. Where both reach one
// terminal, its bytes must leave in the order the program made them: the console hands on the
// door's bytes still in stdout's buffer before it changes the page (out_sync) and sends its
// paint through stdout (out_raw), and stdout hands what it writes to the console to follow
// (con_follow, con_door_bytes) after painting what the console changed (con_paint). Each needs
// the other's state at every write; a layer between them would only pass the same calls on.
#pragma once

#include <cstddef>
#include <string>

#include "internal.h"
#include "platform.h"

inline constexpr int page_bytes = con_rows * con_cols * 2;
inline constexpr unsigned all_rows = (1u << con_rows) - 1;

// ---- screen.cpp: the text page ----

// An 80 x 25 page of cells (character, attribute), its cursor, and what changed on it since the
// painter last looked. The window is the whole page: no program narrows it.
struct screen {
  unsigned char cell[page_bytes];
  int x = 0, y = 0;           // cursor, from 0
  int shape = cursor_normal;  // cursor shape
  unsigned dirty = 0;         // rows changed since the last paint
  int scrolls = 0;            // scrolls by console output since the last paint
  bool cleared = false;       // cleared by console output since the last paint
  unsigned char clear_attr = 0x07;
  int bells = 0;
};

// Blank cells in 0x07, cursor at the top left, every row dirty. Copy it to reset a page: built at
// run time the compiler unrolls it into thousands of stores.
extern const screen scr_blank;

inline void scr_mark(screen &s, int row) { s.dirty |= 1u << row; }
void scr_fill_row(screen &s, int row, unsigned char attr);
void scr_clear(screen &s, unsigned char attr);  // every cell; the cursor stays
void scr_scroll_up(screen &s, unsigned char attr);
void scr_line_feed(screen &s, unsigned char attr);  // down a row, or scroll at the bottom
// Console output by the PC's rules: BEL rings, BS backs up, LF goes down (scrolling counted in
// `scrolls`), CR to column 1, every other byte is a cell; wraps at the right edge.
void scr_text(screen &s, const unsigned char *p, std::size_t n, unsigned char attr);

// ---- follow.cpp: standard output's bytes onto a page ----

// A small ANSI.SYS-like reader: text, CR, LF, BS, TAB, cursor movement, erase and SGR.
struct reader {
  unsigned char attr = 0x07;  // attribute of plain text (set by ESC[...m)
  bool term = false;          // terminal rules: LF per onlcr, ESC[2J keeps the cursor
  bool lfcr = false;
  int state = 0;              // 0 text, 1 after ESC, 2 in ESC [
  int par[8] = {};
  int npar = 0;
  bool priv = false;
  int savex = 0, savey = 0;
  // Terminal rules: the last column was written and the wrap waits for the next character, as
  // terminals do (so 80 characters and CR LF are one row, not two as under ANSI.SYS).
  bool pending = false;
  int scrolled = 0;  // line feeds on the page's last row, which scrolled it (the caller resets)
};

// What a run of bytes did, beyond the cells and the cursor.
inline constexpr int did_home = 1;         // absolute cursor placement or a full clear
inline constexpr int did_show_cursor = 2;  // ESC[?25h, under terminal rules
inline constexpr int did_hide_cursor = 4;  // ESC[?25l, under terminal rules

int follow_bytes(screen &s, reader &r, const unsigned char *p, std::size_t n);

// ---- painter.cpp: a page onto a terminal ----

// The bytes that show each cell's character: UTF-8, or the PC byte itself where that is safe.
struct glyphs {
  char g[256][4];
  unsigned char n[256];
};
void glyphs_make(glyphs &gl, bool utf8);

// What the terminal shows, as far as the painter knows.
struct view {
  screen shown;         // the terminal's cells under the page, and its cursor
  reader rd;            // follows standard output's bytes onto `shown`, by terminal rules
  int off = 0;          // terminal row (from 0) of page row 0
  int cols = 80, rows = 24;
  bool known = false;   // the terminal cursor is at shown.x, shown.y
  int attr = -1;        // the terminal's SGR as a PC attribute, -1 unknown
  int shape = -1;       // -1 unknown
  bool col0 = true;     // the terminal cursor is at the start of a line (for the signal path)
};

struct termsize {
  int cols, rows;
  bool redraw;  // the terminal's picture is lost (a resize, a return from a stop): paint it all
};

// Appends to `out` the bytes that make the terminal show the page `m`, and takes `m`'s change
// marks. `stdout_attr` is the colour that standard output's next plain text must have on this
// terminal, or -1 when standard output goes elsewhere.
void paint(screen &m, view &v, const termsize &ts, const glyphs &gl, int stdout_attr,
           std::string &out);

// ---- console.cpp: the one console ----

// Whether the page is painted onto a terminal: not tried yet (the program has not drawn on the
// console), painting, or there is no terminal to paint on.
enum painter_state { paint_untried, paint_on, paint_none };

struct console {
  screen model = scr_blank;
  reader modelrd;              // standard output onto the model, by ANSI.SYS rules
  unsigned char attr = 0x07;   // the conio attribute
  painter_state painter = paint_untried;
  bool changed = false;        // console calls changed the model since the last paint
  bool placed = false;         // standard output placed the cursor by the terminal's own rows
  view term;
  bool shape_sent = false;     // a shape went to the terminal while the painter was off
  bool repaint = false;        // a paint failed for memory: the next one sends the whole page
  unsigned calls = 0;
  long long last_paint = 0;
  glyphs gl;
  std::string out;
};
extern console con;

void con_activate(bool ask);  // starts the painter, or finds that there is no terminal

// Every console call that changes the page starts here (`ask`: find the terminal's cursor row
// when the painter starts; a clear screen needs no answer) ...
inline void con_touch(bool ask = true) {
  out_sync();
  if (con.painter == paint_untried) con_activate(ask);
  con.changed = true;
}

// ... and ends here: paint when the last paint is old enough, looking at the clock only now and
// then so that a burst of small writes costs no system calls.
inline void con_after() {
  if (con.painter == paint_on && (++con.calls & 31) == 0) con_paint(false);
}

void con_send_shape(int shape);  // the shape alone, while the painter is off
