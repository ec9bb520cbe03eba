// Standard output's bytes onto a page: the console model follows them by ANSI.SYS's rules so that
// the cursor stays where a PC would have it, and the painter's picture of the terminal follows
// them by the terminal's rules, since those bytes reach the terminal without the painter.
#include "quick.h"
#include "screen.h"

namespace {


void sgr(reader &r, int p) {
  unsigned char &a = r.attr;
  if (p == 0) a = 0x07;
  else if (p == 1) a |= 0x08;
  else if (p == 5) a |= 0x80;
  else if (p == 7) a = static_cast<unsigned char>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
  else if (p == 22) a &= ~0x08;
  else if (p == 25) a &= ~0x80;
  else if (p >= 30 && p <= 37) a = static_cast<unsigned char>((a & 0xF8) | pc_ansi_colour[p - 30]);
  else if (p == 39) a = static_cast<unsigned char>((a & 0xF8) | 7);
  else if (p >= 40 && p <= 47) a = static_cast<unsigned char>((a & 0x8F) | (pc_ansi_colour[p - 40] << 4));
  else if (p == 49) a &= 0x8F;
}

void blank_cells(screen &s, int from, int to, unsigned char attr) {
  for (int i = from; i < to; i++) {
    unsigned char *p = s.cell + (s.y * con_cols + i) * 2;
    p[0] = ' ';
    p[1] = attr;
  }
  scr_mark(s, s.y);
}

int csi(screen &s, reader &r, unsigned char fin) {
  int n = r.npar + 1;
  int p0 = r.par[0];
  int d = p0 > 0 ? p0 : 1;
  if (r.priv) {
    if (p0 == 25 && r.term && fin == 'h') return did_show_cursor;
    if (p0 == 25 && r.term && fin == 'l') return did_hide_cursor;
    return 0;
  }
  switch (fin) {
    case 'H': case 'f': {
      int row = p0 > 0 ? p0 : 1, col = (n > 1 && r.par[1] > 0) ? r.par[1] : 1;
      s.y = row > con_rows ? con_rows - 1 : row - 1;
      s.x = col > con_cols ? con_cols - 1 : col - 1;
      return did_home;
    }
    case 'A': s.y = s.y - d < 0 ? 0 : s.y - d; break;
    case 'B': s.y = s.y + d >= con_rows ? con_rows - 1 : s.y + d; break;
    case 'C': s.x = s.x + d >= con_cols ? con_cols - 1 : s.x + d; break;
    case 'D': s.x = s.x - d < 0 ? 0 : s.x - d; break;
    case 'J':
      if (p0 == 2) {
        scr_clear(s, r.attr);
        if (!r.term) s.x = s.y = 0;  // ANSI.SYS homes the cursor; a terminal does not
        return did_home;
      }
      if (p0 == 0 && r.term) {
        blank_cells(s, s.x, con_cols, r.attr);
        for (int row = s.y + 1; row < con_rows; row++) scr_fill_row(s, row, r.attr);
      }
      break;
    case 'K':
      if (!r.term && p0 != 0) break;
      blank_cells(s, p0 == 0 ? s.x : 0, p0 == 1 ? s.x + 1 : con_cols, r.attr);
      break;
    case 'm':
      for (int i = 0; i < n && i < 8; i++) sgr(r, r.par[i]);
      break;
    case 's': r.savex = s.x; r.savey = s.y; break;
    case 'u': s.x = r.savex; s.y = r.savey; break;
    default: break;
  }
  return 0;
}

void line_feed(screen &s, reader &r) {
  if (s.y == con_rows - 1) r.scrolled++;
  scr_line_feed(s, r.attr);
}

// Past the last column: ANSI.SYS wraps at once, a terminal when the next character comes.
void next_column(screen &s, reader &r) {
  if (++s.x < con_cols) return;
  if (r.term) {
    s.x = con_cols - 1;
    r.pending = true;
    return;
  }
  s.x = 0;
  line_feed(s, r);
}

void put_text(screen &s, reader &r, unsigned char c) {
  if (r.pending) {
    r.pending = false;
    s.x = 0;
    line_feed(s, r);
  }
  unsigned char *p = s.cell + (s.y * con_cols + s.x) * 2;
  p[0] = c;
  p[1] = r.attr;
  scr_mark(s, s.y);
  next_column(s, r);
}

int follow_byte(screen &s, reader &r, unsigned char c) {
  if (r.state == 1) {
    if (c == '[') {
      r.state = 2;
      r.npar = 0;
      r.par[0] = 0;
      r.priv = false;
      return 0;
    }
    r.state = 0;  // ESC and something else: the ESC is dropped, the byte is text
  } else if (r.state == 2) {
    if (c >= '0' && c <= '9') {
      if (r.par[r.npar] < 10000) r.par[r.npar] = r.par[r.npar] * 10 + (c - '0');
      return 0;
    }
    if (c == ';') {
      if (r.npar < 7) r.par[++r.npar] = 0;
      return 0;
    }
    if (c >= 0x3C && c <= 0x3F) {
      r.priv = true;
      return 0;
    }
    if (c >= 0x20 && c <= 0x2F) return 0;
    r.state = 0;
    if (c >= 0x40 && c <= 0x7E) {
      r.pending = false;
      return csi(s, r, c);
    }
    // A control character breaks the sequence off and counts as itself.
  }
  if (c < 32 && c != 27 && c != 7) r.pending = false;
  switch (c) {
    case 27: r.state = 1; break;
    case 13: s.x = 0; break;
    case 10:
      if (r.lfcr) s.x = 0;
      line_feed(s, r);
      break;
    case 8: if (s.x > 0) s.x--; break;
    case 7: break;
    case 9: s.x = (s.x / 8 + 1) * 8; if (s.x >= con_cols) s.x = con_cols - 1; break;
    default: put_text(s, r, c);
  }
  return 0;
}

// Plain text in bulk: from p, the bytes that are stored as cells (32 and above) up to the end of
// the cursor's row, as follow_byte would store them one by one. Returns how many it took; 0 when
// the next byte needs follow_byte.
std::size_t follow_text(screen &s, reader &r, const unsigned char *p, const unsigned char *end) {
  if (r.state != 0 || r.pending) return 0;
  int room = con_cols - s.x;
  unsigned char *cell = s.cell + (s.y * con_cols + s.x) * 2;
  int k = 0;
  while (k < room && p + k < end && p[k] >= 32) {
    cell[2 * k] = p[k];
    cell[2 * k + 1] = r.attr;
    k++;
  }
  if (k == 0) return 0;
  scr_mark(s, s.y);
  s.x += k - 1;
  next_column(s, r);
  return static_cast<std::size_t>(k);
}

}  // namespace

int follow_bytes(screen &s, reader &r, const unsigned char *p, std::size_t n) {
  int flags = 0;
  const unsigned char *end = p + n;
  while (p < end) {
    std::size_t k = follow_text(s, r, p, end);
    if (k) {
      p += k;
      continue;
    }
    flags |= follow_byte(s, r, *p++);
  }
  return flags;
}
