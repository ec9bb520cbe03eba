// The text page: cells, cursor and the PC console's rules for writing on it (wrap at the right
// edge, scroll at the bottom, CR, LF, BS, BEL). The page notes what changed for the painter but
// knows nothing of terminals.
#include <bit>
#include <cstdint>
#include <cstring>

#include "quick.h"
#include "screen.h"

namespace {

constexpr screen blank_screen() {
  screen s{};
  for (int i = 0; i < page_bytes; i += 2) {
    s.cell[i] = ' ';
    s.cell[i + 1] = 0x07;
  }
  s.dirty = all_rows;
  return s;
}

// The bytes that console output does not store as a cell: BEL, BS, LF and CR.
inline bool special(unsigned char c) {
  return c < 14 && ((1u << c) & ((1u << 7) | (1u << 8) | (1u << 10) | (1u << 13)));
}

// k cells of text at the cursor, which the caller has made sure fit on the row.
inline void store_run(screen &s, const unsigned char *p, std::size_t k, unsigned char attr) {
  unsigned char *cell = s.cell + (s.y * con_cols + s.x) * 2;
  if constexpr (std::endian::native == std::endian::little) {
    // Whole cells at once, four a step: each character followed by its attribute.
    const std::uint64_t a4 = attr * 0x0100010001000100ull;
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
    const unsigned a = static_cast<unsigned>(attr) << 8;
    for (; i < k; i++) {
      auto w = static_cast<std::uint16_t>(p[i] | a);
      std::memcpy(cell + 2 * i, &w, 2);
    }
  } else {
    for (std::size_t i = 0; i < k; i++) {
      cell[2 * i] = p[i];
      cell[2 * i + 1] = attr;
    }
  }
  scr_mark(s, s.y);
}

}  // namespace

constexpr screen scr_blank = blank_screen();

void scr_fill_row(screen &s, int row, unsigned char attr) {
  unsigned char *p = s.cell + row * con_cols * 2;
  for (int i = 0; i < con_cols; i++) {
    p[2 * i] = ' ';
    p[2 * i + 1] = attr;
  }
  scr_mark(s, row);
}

void scr_clear(screen &s, unsigned char attr) {
  for (int r = 0; r < con_rows; r++) scr_fill_row(s, r, attr);
}

void scr_scroll_up(screen &s, unsigned char attr) {
  memmove(s.cell, s.cell + con_cols * 2, (con_rows - 1) * con_cols * 2);
  scr_fill_row(s, con_rows - 1, attr);
  s.dirty = all_rows;
}

void scr_line_feed(screen &s, unsigned char attr) {
  if (s.y < con_rows - 1)
    s.y++;
  else
    scr_scroll_up(s, attr);
}

void scr_text(screen &s, const unsigned char *p, std::size_t n, unsigned char attr) {
  const unsigned char *end = p + n;
  while (p < end) {
    if (special(*p)) {
      switch (*p++) {
        case 7: s.bells++; break;
        case 8: if (s.x > 0) s.x--; break;
        case 13: s.x = 0; break;
        default:
          if (s.y == con_rows - 1) s.scrolls++;
          scr_line_feed(s, attr);
      }
      continue;
    }
    // A run of cells to the end of the row, stored as they would be one by one.
    std::size_t lim = static_cast<std::size_t>(con_cols - s.x);
    if (lim > static_cast<std::size_t>(end - p)) lim = static_cast<std::size_t>(end - p);
    // Rows of text seldom hold a control byte: look for one below 14 first, eight at a time.
    std::size_t k = lim;
    if (any_below(p + 1, lim - 1, 14)) {  // only BEL, BS, LF and CR are not cells
      k = 1;
      while (k < lim && !special(p[k])) k++;
    }
    store_run(s, p, k, attr);
    p += k;
    s.x += static_cast<int>(k);
    if (s.x >= con_cols) {
      s.x = 0;
      if (s.y == con_rows - 1) s.scrolls++;
      scr_line_feed(s, attr);
    }
  }
}
