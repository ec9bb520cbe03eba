// The console model: attribute rules, console output (wrap, scroll, CR, LF, BS), clearing, the
// cursor, the line read, video memory and the glyph table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

#include "internal.h"
#include "platform.h"
#include "screen.h"
#include "testhooks.h"

namespace {

struct Console : ::testing::Test {
  void SetUp() override {
    test_console_reset();
  }
};

char ch_at(int x, int y) {
  return static_cast<char>(video_page()[((y - 1) * 80 + (x - 1)) * 2]);
}
int attr_at(int x, int y) { return video_page()[((y - 1) * 80 + (x - 1)) * 2 + 1]; }
std::string row_text(int y, int from = 1, int len = 80) {
  std::string s;
  for (int x = from; x < from + len; x++) s += ch_at(x, y);
  return s;
}

TEST_F(Console, StartsBlankWithGreyOnBlack) {
  for (int i = 0; i < 4000; i += 2) {
    ASSERT_EQ(video_page()[i], ' ');
    ASSERT_EQ(video_page()[i + 1], 0x07);
  }
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 1);
  EXPECT_EQ(gettextattr(), 0x07);
  EXPECT_EQ(getcursortype(), cursor_normal);
}

TEST_F(Console, AttributeRules) {
  struct step {
    int start;
    bool fore;  // textcolor, else textbackground
    int value;
    int want;
  } steps[] = {
      {0x07, true, 14, 0x0E},   {0x17, true, 14, 0x1E},  {0x17, true, 0x8C, 0x9C},
      {0x07, true, 16, 0x00},   {0x07, true, 0xFF, 0x8F}, {0x9E, true, 4, 0x14},
      {0x07, false, 1, 0x17},   {0x9E, false, 2, 0xAE},  {0x07, false, 9, 0x17},
      {0x8F, false, 0xFF, 0xFF}, {0x7F, false, 0, 0x0F},
  };
  for (const auto &s : steps) {
    textattr(s.start);
    if (s.fore)
      textcolor(s.value);
    else
      textbackground(s.value);
    EXPECT_EQ(gettextattr(), s.want) << std::hex << s.start << " " << s.fore << " " << s.value;
  }
  textcolor(14);
  textbackground(1);
  textcolor(14 | 0x80);
  cputs("X");
  EXPECT_EQ(attr_at(1, 1), 0x9E);
}

TEST_F(Console, OutputMovesTheCursorAndUsesTheAttribute) {
  textattr(0x1F);
  gotoxy(10, 3);
  EXPECT_EQ(cprintf("%s=%d%%", "n", 5), 4);
  EXPECT_EQ(row_text(3, 10, 4), "n=5%");
  EXPECT_EQ(attr_at(10, 3), 0x1F);
  EXPECT_EQ(attr_at(14, 3), 0x07);
  EXPECT_EQ(wherex(), 14);
  EXPECT_EQ(wherey(), 3);
  // Control characters other than CR, LF, BS and BEL are cells like any other.
  putch(0x1B);
  putch(0x01);
  EXPECT_EQ(ch_at(14, 3), 0x1B);
  EXPECT_EQ(ch_at(15, 3), 0x01);
}

TEST_F(Console, CrLfBs) {
  gotoxy(5, 2);
  cputs("ab\rX");
  EXPECT_EQ(row_text(2, 1, 7), "X   ab ");
  EXPECT_EQ(wherex(), 2);
  cputs("\ny");  // LF: one row down, same column
  EXPECT_EQ(ch_at(2, 3), 'y');
  EXPECT_EQ(wherex(), 3);
  EXPECT_EQ(wherey(), 3);
  cputs("\b\bZ");  // BS moves without erasing
  EXPECT_EQ(row_text(3, 1, 3), "Zy ");
  gotoxy(1, 4);
  cputs("\b\b");  // never past the left edge
  EXPECT_EQ(wherex(), 1);
  cputs("\a");  // the bell writes nothing and leaves the cursor
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(ch_at(1, 4), ' ');
}

TEST_F(Console, WrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  gotoxy(78, 5);
  cputs("abcde");
  EXPECT_EQ(row_text(5, 78, 3), "abc");
  EXPECT_EQ(row_text(6, 1, 2), "de");
  EXPECT_EQ(wherex(), 3);
  EXPECT_EQ(wherey(), 6);
  // Writing the last cell of the last row scrolls at once, as the PC's console does.
  gotoxy(1, 1);
  cputs("top");
  gotoxy(1, 2);
  cputs("second");
  textattr(0x20);
  gotoxy(80, 25);
  cputs("Z");
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 25);
  EXPECT_EQ(row_text(1, 1, 6), "second");
  EXPECT_EQ(ch_at(80, 24), 'Z');
  EXPECT_EQ(attr_at(80, 24), 0x20);
  EXPECT_EQ(attr_at(1, 25), 0x20);  // the new row takes the current attribute
  cputs("\n\n");
  EXPECT_EQ(wherey(), 25);
  EXPECT_EQ(ch_at(80, 22), 'Z');
}

TEST_F(Console, ClrscrAndGotoxyOutside) {
  cputs("junk");
  textattr(0x4E);
  clrscr();
  for (int i = 0; i < 4000; i += 2) {
    ASSERT_EQ(video_page()[i], ' ');
    ASSERT_EQ(video_page()[i + 1], 0x4E);
  }
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 1);
  gotoxy(7, 8);
  int bad[][2] = {{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}, {1000, 1}};
  for (auto &b : bad) {
    gotoxy(b[0], b[1]);
    EXPECT_EQ(wherex(), 7);
    EXPECT_EQ(wherey(), 8);
  }
  gotoxy(80, 25);
  EXPECT_EQ(wherex(), 80);
  EXPECT_EQ(wherey(), 25);
}

TEST_F(Console, CgetsEditsAndLimits) {
  struct tcase {
    const char *name;
    int limit;
    std::string keys;
    std::string want;
  } cases[] = {
      {"plain", 10, "abc\r", "abc"},
      {"backspace", 10, "abx\bc\r", "abc"},
      {"left arrow erases", 10, std::string("abx\0\x4b" "c\r", 7), "abc"},
      {"other extended keys ignored", 10, std::string("a\0\x48\0\x3b" "b\r", 7), "ab"},
      {"backspace at start", 10, "\b\bok\r", "ok"},
      {"control chars stored", 10, "a\x1b\x01\x7f\r", "a\x1b\x01\x7f"},
      {"limit drops the rest", 3, "abcdef\r", "abc"},
      {"limit then erase", 3, "abcd\bx\r", "abx"},
      {"limit zero", 0, "abc\r", ""},
      {"empty", 5, "\r", ""},
  };
  for (const auto &c : cases) {
    test_console_reset();
    char buf[260];
    memset(buf, 0x55, sizeof buf);
    buf[0] = static_cast<char>(c.limit);
    test_keys_feed(c.keys);
    char *r = cgets(buf);
    EXPECT_EQ(r, buf + 2) << c.name;
    EXPECT_EQ(static_cast<unsigned char>(buf[1]), c.want.size()) << c.name;
    EXPECT_EQ(std::string(buf + 2), c.want) << c.name;
    EXPECT_EQ(buf[2 + c.want.size()], 0) << c.name;
    EXPECT_EQ(buf[3 + c.limit], 0x55) << c.name;  // nothing past limit + 3 bytes
  }
}

TEST_F(Console, CgetsEchoesInTheCurrentAttribute) {
  textattr(0x1F);
  gotoxy(5, 5);
  char buf[10] = {8};
  test_keys_feed("abcd\b\r");
  cgets(buf);
  EXPECT_EQ(row_text(5, 5, 4), "abc ");
  EXPECT_EQ(attr_at(5, 5), 0x1F);
  EXPECT_EQ(wherex(), 8);
  // The long limit: 254 characters fit, the 255th is dropped.
  test_console_reset();
  char big[260];
  big[0] = static_cast<char>(254);
  test_keys_feed(std::string(300, 'x') + "\r");
  cgets(big);
  EXPECT_EQ(static_cast<unsigned char>(big[1]), 254);
  EXPECT_EQ(strlen(big + 2), 254u);
}

TEST_F(Console, GetchAndKbhitTakeFedKeys) {
  EXPECT_EQ(kbhit(), 0);
  test_keys_feed(std::string("a\0\x48", 3));
  EXPECT_EQ(kbhit(), 1);
  EXPECT_EQ(kbhit(), 1);  // the key stays waiting
  EXPECT_EQ(getch(), 'a');
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(getch(), 0x48);
  EXPECT_EQ(kbhit(), 0);
  EXPECT_EQ(getch(), 13);  // no terminal and nothing fed: Enter, never a wait
  test_keys_feed("z");
  test_console_reset();  // forgets fed keys
  EXPECT_EQ(kbhit(), 0);
}

TEST_F(Console, VideoPokeBoundsAndSegment) {
  unsetenv("DOSVIDEO");
  EXPECT_EQ(bios_videomode(), 3);
  video_poke(0xB800, 0, 0x0F41);
  EXPECT_EQ(ch_at(1, 1), 'A');
  EXPECT_EQ(attr_at(1, 1), 0x0F);
  video_poke(0xB800, 3998, 0x1E42);
  EXPECT_EQ(ch_at(80, 25), 'B');
  EXPECT_EQ(attr_at(80, 25), 0x1E);
  // Outside the page, the wrong segment, or the mono segment in colour mode: nothing.
  std::string before(reinterpret_cast<const char *>(video_page()), 4000);
  video_poke(0xB800, 3999, 0x7777);
  video_poke(0xB800, 4000, 0x7777);
  video_poke(0xB800, 0xFFFFFFFFu, 0x7777);
  video_poke(0xB000, 10, 0x7777);
  video_poke(0, 10, 0x7777);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(video_page()), 4000), before);
  EXPECT_EQ(wherex(), 1);  // the cursor never moves
  setenv("DOSVIDEO", "MONO", 1);
  EXPECT_EQ(bios_videomode(), 7);
  video_poke(0xB800, 2, 0x7777);
  EXPECT_EQ(ch_at(2, 1), ' ');
  video_poke(0xB000, 2, 0x0F43);
  EXPECT_EQ(ch_at(2, 1), 'C');
  unsetenv("DOSVIDEO");
}

TEST_F(Console, StdoutBytesDoNotTouchTheModelWithoutASharedTerminal) {
  test_stdout_capture(true);
  stdout_write("\x1b[2Jhello\r\n", 11);
  test_stdout_take();
  test_stdout_capture(false);
  EXPECT_EQ(ch_at(1, 1), ' ');
  EXPECT_EQ(wherex(), 1);
}

// Standard output's bytes onto the model, one write per step, each step from where the last
// left off. A cell check is its column, row, character (0: any) and attribute (-1: any).
TEST_F(Console, FollowingStandardOutputLikeAnsiSys) {
  struct cellcheck {
    int x, y;
    char ch;
    int attr;
  };
  struct step {
    const char *name;
    std::string bytes;
    int x, y;  // the cursor after, from 1
    std::vector<cellcheck> cells;
  } steps[] = {
      {"text, CR LF", "ab\r\nc", 2, 2, {{1, 1, 'a', 7}, {2, 1, 'b', 7}, {1, 2, 'c', 7}}},
      {"absolute place", "\x1b[5;10HX", 11, 5, {{10, 5, 'X', 0x07}}},
      {"SGR yellow (bright brown) on blue, then the reset", "\x1b[1;33;44mY\x1b[0mZ", 13, 5,
       {{11, 5, 'Y', 0x1E}, {12, 5, 'Z', 0x07}}},
      {"up 2, right 3", "\x1b[2A\x1b[3C", 16, 3, {}},
      {"down, left 10, BS", "\x1b[B\x1b[10D\b", 5, 4, {}},
      {"home", "\x1b[H", 1, 1, {}},
      {"clamped to the page", "\x1b[30;99H", 80, 25, {}},
      {"erase to the end of the row", "\x1b[5;10H\x1b[K", 10, 5,
       {{10, 5, ' ', -1}, {11, 5, ' ', -1}, {1, 2, 'c', -1}}},
      {"clear in the SGR's colour, cursor home (ANSI.SYS)", "\x1b[0;5;31m\x1b[2J", 1, 1,
       {{40, 12, ' ', 0x84}, {1, 2, ' ', 0x84}}},
      {"reset", "\x1b[0m", 1, 1, {}},
      {"a sequence split across writes: first part", "\x1b[", 1, 1, {}},
      {"second part", "3;", 1, 1, {}},
      {"last part", "4H*", 5, 3, {{4, 3, '*', 0x07}}},
      {"ESC and something else: the ESC is dropped", "\x1bq", 6, 3, {{5, 3, 'q', 0x07}}},
      {"TAB to the next stop of 8", "\t", 9, 3, {}},
      {"save, move, restore", "\x1b[s\x1b[20;20H\x1b[u", 9, 3, {}},
  };
  for (const auto &st : steps) {
    con_follow(reinterpret_cast<const unsigned char *>(st.bytes.data()), st.bytes.size());
    EXPECT_EQ(wherex(), st.x) << st.name;
    EXPECT_EQ(wherey(), st.y) << st.name;
    for (const auto &c : st.cells) {
      if (c.ch) {
        EXPECT_EQ(ch_at(c.x, c.y), c.ch) << st.name << ": cell " << c.x << "," << c.y;
      }
      if (c.attr >= 0) {
        EXPECT_EQ(attr_at(c.x, c.y), c.attr) << st.name << ": cell " << c.x << "," << c.y;
      }
    }
  }
  // The conio attribute is the console's own; standard output's colours do not change it.
  EXPECT_EQ(gettextattr(), 0x07);
}

// ---- the painter, in-process: a page, what the terminal shows, its size, and the bytes ----

struct paintcase {
  const char *name;
  void (*setup)(screen &m, view &v, termsize &ts, int &stdout_attr);
  std::string want;
};

void put(screen &m, int x, int y, const char *s, unsigned char a = 0x07) {
  m.x = x;
  m.y = y;
  scr_text(m, reinterpret_cast<const unsigned char *>(s), strlen(s), a);
}

// A terminal of 80 x 25 showing exactly the blank page, its cursor at the top left in 0x07.
void settled(screen &m, view &v) {
  m = scr_blank;
  m.dirty = 0;
  v = view{};
  v.shown = scr_blank;
  v.cols = 80;
  v.rows = 25;
  v.known = true;
  v.attr = 0x07;
  v.shape = cursor_normal;
}

const paintcase paint_cases[] = {
    {"nothing changed: nothing sent", [](screen &, view &, termsize &, int &) {}, ""},
    {"a run of cells: one move, then the text",
     [](screen &m, view &, termsize &, int &) { put(m, 5, 3, "abc"); }, "\x1b[4;6Habc"},
    {"a gap in the row: a move for each run",
     [](screen &m, view &, termsize &, int &) {
       put(m, 0, 0, "a");
       put(m, 5, 0, "b");
     },
     "a\x1b[1;6Hb"},
    {"an unchanged cell between two changes is skipped with a move",
     [](screen &m, view &v, termsize &, int &) {
       put(m, 0, 0, "xyz");
       v.shown.cell[2] = 'y';
     },
     "x\x1b[1;3Hz"},
    {"colour sent once per change of attribute",
     [](screen &m, view &, termsize &, int &) {
       put(m, 0, 0, "ab", 0x1E);
       put(m, 2, 0, "c", 0x07);
       put(m, 3, 0, "d", 0x8C);
     },
     "\x1b[0;1;33;44mab\x1b[0mc\x1b[0;1;5;31;40md"},
    {"the last column leaves a wrap pending: the next row is reached by a move",
     [](screen &m, view &, termsize &, int &) {
       put(m, 79, 0, "X");
       put(m, 0, 1, "Y");
     },
     "\x1b[1;80HX\x1b[2;1HY"},
    {"a narrower terminal gets its own columns only",
     [](screen &m, view &v, termsize &ts, int &) {
       v.cols = ts.cols = 40;
       put(m, 38, 0, "abcd");
     },
     "\x1b[1;39Hab"},
    {"a page ending on the terminal's last row lets the terminal scroll",
     [](screen &m, view &v, termsize &, int &) {
       v.shown.cell[160] = 'q';  // row 2 shows q
       m.cell[160] = 'q';
       m.dirty = 0;
       put(m, 0, 24, "\nZ");  // scrolls: q to row 1, Z on the last row
     },
     "\x1b[25;1H\x1b[0m\n\x1b[25;1HZ"},
    {"a page taller than the terminal is repainted, not scrolled",
     [](screen &m, view &v, termsize &ts, int &) {
       v.rows = ts.rows = 24;
       v.shown.cell[160] = 'q';
       m.cell[160] = 'q';
       m.dirty = 0;
       put(m, 0, 24, "\n");
     },
     "q\x1b[2;1H "},
    {"output below the terminal's last row scrolls it into the rows above the page",
     [](screen &m, view &v, termsize &, int &) {
       v.off = 2;
       v.shown.y = 0;
       put(m, 0, 24, "");
     },
     "\x1b[25;1H\x1b[0m\n\n\x1b[25;1H"},
    {"a page below the shell's lines is painted at its offset",
     [](screen &m, view &v, termsize &, int &) {
       v.off = 3;
       v.known = false;
       put(m, 0, 0, "a");
     },
     "\x1b[4;1Ha"},
    {"a clear screen: colour, home and clear, and nothing else for a blank page",
     [](screen &m, view &, termsize &, int &) {
       scr_clear(m, 0x4E);
       m.cleared = true;
       m.clear_attr = 0x4E;
     },
     "\x1b[0;1;33;41m\x1b[H\x1b[2J"},
    {"a clear then text: the text only after the clear",
     [](screen &m, view &, termsize &, int &) {
       put(m, 0, 0, "old");
       scr_clear(m, 0x07);
       m.cleared = true;
       put(m, 1, 1, "n");
     },
     "\x1b[0m\x1b[H\x1b[2J\x1b[2;2Hn"},
    {"a resize: cleared from the page down and every cell sent again",
     [](screen &m, view &v, termsize &ts, int &) {
       put(m, 0, 0, "ab");
       put(m, 0, 1, "c");
       v.shown = m;
       v.shape = cursor_hidden;
       m.shape = cursor_hidden;
       m.dirty = 0;
       ts.cols = 100;
     },
     "\x1b[0m\x1b[1;1H\x1b[Jab\x1b[2;1Hc\x1b[?25l"},
    {"a lost picture at the same size, with the page under the shell's lines",
     [](screen &m, view &v, termsize &ts, int &) {
       v.off = 4;
       put(m, 3, 0, "x");
       v.shown = m;
       m.dirty = 0;
       ts.redraw = true;
     },
     "\x1b[0m\x1b[5;1H\x1b[J\x1b[5;4Hx\x1b[?25h"},
    {"the cursor shape, once",
     [](screen &m, view &, termsize &, int &) { m.shape = cursor_hidden; }, "\x1b[?25l"},
    {"bells ring after the cells",
     [](screen &m, view &, termsize &, int &) { put(m, 0, 0, "\a!\a"); }, "!\a\a"},
    {"the cursor goes where the page has it",
     [](screen &m, view &, termsize &, int &) {
       m.x = 9;
       m.y = 4;
     },
     "\x1b[5;10H"},
    {"standard output's next text gets its colour",
     [](screen &, view &, termsize &, int &sa) { sa = 0x1F; }, "\x1b[0;1;37;44m"},
};

TEST(Painter, BytesForEachChange) {
  glyphs gl;
  glyphs_make(gl, true);
  for (const auto &c : paint_cases) {
    screen m;
    view v;
    settled(m, v);
    termsize ts{80, 25, false};
    int sa = -1;
    c.setup(m, v, ts, sa);
    std::string out;
    paint(m, v, ts, gl, sa, out);
    EXPECT_EQ(out, c.want) << c.name;
    // Afterwards the terminal shows the page wherever it can, and a second paint sends nothing.
    for (int r = 0; r < con_rows; r++) {
      if (r + v.off < 0 || r + v.off >= v.rows) continue;
      for (int x = 0; x < (v.cols < con_cols ? v.cols : con_cols); x++) {
        int i = (r * con_cols + x) * 2;
        ASSERT_TRUE(m.cell[i] == v.shown.cell[i] && m.cell[i + 1] == v.shown.cell[i + 1])
            << c.name << ": cell " << x << "," << r;
      }
    }
    std::string again;
    ts.redraw = false;
    paint(m, v, ts, gl, sa, again);
    EXPECT_EQ(again, "") << c.name;
  }
}

// A full row of text and then CR LF: ANSI.SYS has wrapped already and goes down a second row;
// a terminal holds the wrap until the next character, so the text after is on the next row.
TEST(Follower, AFullRowWrapsAtOnceUnderAnsiSysAndLateOnATerminal) {
  struct tcase {
    const char *name;
    std::string bytes;
    bool term;
    int x, y;  // cursor after, from 0
    int row;   // the row where 'y' ends up, -1 none
  } cases[] = {
      {"ANSI.SYS: row then CR LF", std::string(80, 'x') + "\r\ny", false, 1, 2, 2},
      {"terminal: row then CR LF", std::string(80, 'x') + "\r\ny", true, 1, 1, 1},
      {"terminal: row then text", std::string(80, 'x') + "y", true, 1, 1, 1},
      {"terminal: row, then a move drops the wrap", std::string(80, 'x') + "\x1b[1;5Hy", true, 5, 0, 0},
      {"terminal: a row left at the last column", std::string(80, 'x'), true, 79, 0, -1},
      {"terminal: row then BS", std::string(80, 'x') + "\by", true, 79, 0, 0},
      {"terminal: a row in pieces", std::string(50, 'x') + "\x1b[0m" + std::string(30, 'x') + "\r\ny",
       true, 1, 1, 1},
  };
  for (const auto &c : cases) {
    screen s = scr_blank;
    reader r;
    r.term = c.term;
    follow_bytes(s, r, reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(s.x, c.x) << c.name;
    EXPECT_EQ(s.y, c.y) << c.name;
    int row = -1;
    for (int i = 0; i < page_bytes; i += 2)
      if (s.cell[i] == 'y') row = i / 2 / con_cols;
    EXPECT_EQ(row, c.row) << c.name;
  }
}

// The painter's bytes, read back by a terminal (the follower under terminal rules), must show
// the page: random console work, then a paint, many times over. Printable bytes only, since the
// reader takes each byte for one cell, and nothing in the last cell, where a real terminal holds
// the wrap pending and the reader scrolls.
TEST(Painter, ATerminalReadingTheBytesShowsThePage) {
  glyphs gl;
  glyphs_make(gl, false);
  std::uint32_t seed = 12345;
  auto rnd = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
  };
  screen m = scr_blank;
  view v;
  v.shown = scr_blank;
  v.cols = 80;
  v.rows = 25;
  screen term = scr_blank;  // what the terminal shows
  reader rd;
  rd.term = true;
  for (int round = 0; round < 20000; round++) {
    for (int k = rnd(4); k >= 0; k--) {
      unsigned char a = static_cast<unsigned char>(rnd(256));
      switch (rnd(6)) {
        case 0: case 1: {
          std::string t;
          for (int n = rnd(120); n > 0; n--) {
            int c = rnd(40);
            t += c == 0 ? '\r' : c == 1 ? '\n' : c == 2 ? '\b' : c == 3 ? '\a'
                                                            : static_cast<char>(32 + rnd(95));
          }
          scr_text(m, reinterpret_cast<const unsigned char *>(t.data()), t.size(), a);
          break;
        }
        case 2: m.x = rnd(80); m.y = rnd(25); break;
        case 3:
          if (rnd(8) == 0) {
            scr_clear(m, a);
            m.x = m.y = 0;
            m.cleared = true;
            m.clear_attr = a;
            m.scrolls = 0;
          }
          break;
        case 4: {
          int cell = rnd(con_rows * con_cols - 1);
          m.cell[2 * cell] = static_cast<unsigned char>(32 + rnd(95));
          m.cell[2 * cell + 1] = a;
          scr_mark(m, cell / con_cols);
          break;
        }
        default: m.shape = rnd(2) ? cursor_hidden : cursor_normal;
      }
    }
    // The last cell holds a blank, as a console can leave it only by scrolling.
    m.cell[page_bytes - 2] = ' ';
    m.cell[page_bytes - 1] = m.cell[page_bytes - 3];
    scr_mark(m, con_rows - 1);
    std::string out;
    paint(m, v, termsize{80, 25, rnd(50) == 0}, gl, -1, out);
    follow_bytes(term, rd, reinterpret_cast<const unsigned char *>(out.data()), out.size());
    for (int i = 0; i < page_bytes; i++)
      ASSERT_EQ(term.cell[i], m.cell[i])
          << "round " << round << ", " << (i % 2 ? "attribute" : "character") << " of cell "
          << i / 2 % con_cols + 1 << "," << i / 2 / con_cols + 1 << " after " << out;
    ASSERT_EQ(term.x, m.x) << "round " << round;
    ASSERT_EQ(term.y, m.y) << "round " << round;
    ASSERT_EQ(v.shape, m.shape);
  }
}

// A paint that ends in the terminal's last column with its cursor left there (the page's cursor
// is below a 24-row terminal): standard output's next character takes the pending wrap, as the
// terminal does, and the picture's cursor stays on the page.
TEST(Painter, AWrapLeftPendingIsTakenByStandardOutput) {
  glyphs gl;
  glyphs_make(gl, false);
  screen m = scr_blank;
  m.dirty = 0;
  view v;
  v.shown = scr_blank;
  v.cols = 80;
  v.rows = 24;
  v.known = true;
  v.attr = 0x07;
  v.shape = cursor_normal;
  m.cell[(23 * con_cols + 79) * 2] = 'X';
  scr_mark(m, 23);
  m.y = 24;
  std::string out;
  paint(m, v, termsize{80, 24, false}, gl, -1, out);
  EXPECT_EQ(out, "\x1b[24;80HX");
  follow_bytes(v.shown, v.rd, reinterpret_cast<const unsigned char *>("ZW"), 2);
  EXPECT_EQ(v.shown.cell[(24 * con_cols) * 2], 'Z');
  EXPECT_EQ(v.shown.cell[(24 * con_cols + 1) * 2], 'W');
  EXPECT_EQ(v.shown.x, 2);
  EXPECT_EQ(v.shown.y, 24);
}

TEST(Painter, PageBytesAreGlyphsNeverControls) {
  // Every byte on the page, in both character sets: nothing below 32 and no DEL leaves the
  // painter but its own sequences' ESC, and without UTF-8 no C1 byte either.
  for (bool utf8 : {true, false}) {
    glyphs gl;
    glyphs_make(gl, utf8);
    screen m;
    view v;
    settled(m, v);
    for (int i = 0; i < 256; i++) m.cell[2 * (i + 80)] = static_cast<unsigned char>(i);
    m.dirty = all_rows;
    std::string out;
    paint(m, v, termsize{80, 25, false}, gl, -1, out);
    std::string text;  // the bytes outside the painter's CSI sequences
    for (std::size_t i = 0; i < out.size(); i++) {
      if (out[i] == 27) {
        while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E && out[i] != '[')) i++;
        continue;
      }
      text += out[i];
    }
    for (unsigned char c : text) {
      EXPECT_FALSE(c < 32 || c == 127) << utf8 << " " << int(c);
      if (!utf8) {
        EXPECT_FALSE(c >= 128 && c < 160) << int(c);
      }
    }
  }
}

// UTF-8 bytes to code points by the C library's converter, independent of utf8_encode.
std::u32string decode_utf8(const std::string &in) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return U"?";
  std::string src = in;
  char32_t buf[8] = {};
  char *ip = src.data(), *op = reinterpret_cast<char *>(buf);
  std::size_t il = src.size(), ol = sizeof buf;
  std::size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || il != 0) return U"?";
  return std::u32string(buf, (sizeof buf - ol) / sizeof(char32_t));
}

TEST(Glyphs, TableAgainstTheCLibrarysCodePage437) {
  // The bytes whose glyph the converter calls a control character, spot-checked instead.
  struct spot {
    int byte;
    unsigned cp;
  } spots[] = {{0x00, ' '},    {0x01, 0x263A}, {0x0A, 0x25D9}, {0x0D, 0x266A},
               {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x7F, 0x2302}};
  for (const auto &s : spots) EXPECT_EQ(cp437_uni[s.byte], s.cp) << std::hex << s.byte;
  for (int i = 0; i < 256; i++) {  // a glyph, never a control character
    unsigned cp = cp437_uni[i];
    EXPECT_FALSE(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) << i;
  }
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "the C library has no code page 437";
  for (int i = 0x20; i < 0x100; i++) {
    if (i == 0x7F) continue;
    char in = static_cast<char>(i);
    char32_t out = 0;
    char *ip = &in, *op = reinterpret_cast<char *>(&out);
    std::size_t il = 1, ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << i;
    EXPECT_EQ(cp437_uni[i], static_cast<unsigned>(out)) << std::hex << i;
  }
  iconv_close(cd);
}

TEST(Glyphs, Utf8EncodingDecodesBack) {
  struct edge {
    unsigned cp;
    const char *bytes;
  } edges[] = {{0x20, " "},          {0x7E, "~"},           {0x7F, "\x7f"},
               {0x80, "\xc2\x80"},   {0xA0, "\xc2\xa0"},    {0x7FF, "\xdf\xbf"},
               {0x800, "\xe0\xa0\x80"}, {0x2554, "\xe2\x95\x94"}, {0xFFFD, "\xef\xbf\xbd"}};
  for (const auto &e : edges) {
    char u[4];
    int k = utf8_encode(e.cp, u);
    EXPECT_EQ(std::string(u, static_cast<std::size_t>(k)), e.bytes) << std::hex << e.cp;
  }
  for (int i = 0; i < 256; i++) {
    char u[4];
    int k = utf8_encode(cp437_uni[i], u);
    EXPECT_EQ(decode_utf8(std::string(u, static_cast<std::size_t>(k))),
              std::u32string(1, static_cast<char32_t>(cp437_uni[i])))
        << std::hex << i;
  }
  // Every glyph distinct but the two blanks (0 and 32), so no byte is shown as another.
  for (int i = 1; i < 256; i++)
    for (int j = i + 1; j < 256; j++)
      if (cp437_uni[i] == cp437_uni[j]) ADD_FAILURE() << i << " and " << j;
}

}  // namespace
