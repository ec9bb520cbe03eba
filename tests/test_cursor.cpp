// Cursor and line output: placement in both modes, line ends, centring, formatted output to
// standard output, and direct writes into the video page.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doorlib.h"
#include "freshlib.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// Runs the library's cursor and text output and checks it from two sides: the bytes sent to
// standard output, which test_stdout_take hands over and empties, and the console state seen
// through video_page, wherex and wherey. With ANSI in the environment goxy sends escape sequences;
// without it goxy moves the console cursor. my_putchar and my_printf skip standard output and
// store character and attribute pairs straight into the page at the segment in VSEG, which vmode
// sets.
class Cursor : public freshconsole {};

// 80 columns by 25 rows at 2 bytes a cell make 4000 bytes. The length is given because a zero byte
// may stand in the page, and the copy keeps its contents when the page is written later.
std::string page_copy() { return std::string(reinterpret_cast<const char *>(video_page()), 4000); }

}  // namespace

TEST_F(Cursor, GoxyInAnsiModeSendsRowThenColumn) {
  // The variable only has to exist; an empty value already selects ANSI mode.
  setenv("ANSI", "", 1);
  goxy(10, 3);
  EXPECT_EQ(test_stdout_take(), "\x1b[3;10H");
  goxy(1, 1);
  EXPECT_EQ(test_stdout_take(), "\x1b[1;1H");
  goxy(0, -4);  // whatever it is given goes to the terminal
  EXPECT_EQ(test_stdout_take(), "\x1b[-4;0H");
  goxy(200, 99);
  EXPECT_EQ(test_stdout_take(), "\x1b[99;200H");
}

TEST_F(Cursor, GoxyInConsoleModeMovesTheCursorInsideTheWindowOnly) {
  goxy(5, 7);
  EXPECT_EQ(wherex(), 5);
  EXPECT_EQ(wherey(), 7);
  // The window is 1..80 by 1..25. A position outside it is ignored whole, not clamped, so the
  // cursor stays at 5,7.
  const int outside[][2] = {{0, 7}, {81, 7}, {5, 0}, {5, 26}, {-1, -1}, {INT_MAX, INT_MIN}};
  for (const auto &p : outside) {
    goxy(p[0], p[1]);
    EXPECT_EQ(wherex(), 5) << p[0] << "," << p[1];
    EXPECT_EQ(wherey(), 7) << p[0] << "," << p[1];
  }
  goxy(80, 25);
  EXPECT_EQ(wherex(), 80);
  EXPECT_EQ(wherey(), 25);
  goxy(1, 1);
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 1);
  EXPECT_EQ(test_stdout_take(), "");
}

TEST_F(Cursor, NlWritesLineEndsInBothModes) {
  // The console pass must come first, as nothing in the loop takes ANSI out again.
  for (bool ansi : {false, true}) {
    if (ansi) setenv("ANSI", "", 1);
    nl(0);
    nl(-3);
    EXPECT_EQ(test_stdout_take(), "");
    nl(1);
    EXPECT_EQ(test_stdout_take(), "\r\n");
    nl(2);
    EXPECT_EQ(test_stdout_take(), "\r\n\r\n");
    nl(5);
    EXPECT_EQ(test_stdout_take(), "\r\n\r\n\r\n\r\n\r\n");
  }
}

TEST(Center, Table) {
  const struct {
    std::size_t len;
    int col;
  } cases[] = {{0, 40}, {1, 39}, {23, 28}, {79, 0}, {80, 0}, {81, 0}, {82, -1}, {83, -1},
               {160, -40}, {1000, -460}};
  // The table follows (80 - length) / 2 in signed arithmetic, rounding towards zero: 23 gives 57 /
  // 2 = 28, 81 gives 0 and 83 gives -1. Unsigned arithmetic would break the rows past 80.
  for (const auto &c : cases) {
    std::string s(c.len, 'w');
    EXPECT_EQ(center(s.c_str()), c.col) << c.len << " characters";
  }
}

TEST_F(Cursor, UpSendsItsSequenceInBothModes) {
  up(3);
  EXPECT_EQ(test_stdout_take(), "\x1b[3A");
  setenv("BBS", "", 1);
  up(3);
  EXPECT_EQ(test_stdout_take(), "\x1b[3A");
  up(12);
  EXPECT_EQ(test_stdout_take(), "\x1b[12A");
}

TEST_F(Cursor, BackspaceSendsBackBlankBackAndRestoresEcho) {
  for (int was : {0, 1, 7}) {
    // The 7 shows that the old value itself is put back, not just a 1 for "on".
    echo = was;
    backspace();
    EXPECT_EQ(test_stdout_take(), std::string("\x08\x20\x08", 3));
    EXPECT_EQ(echo, was);
  }
  echo = 0;
}

TEST_F(Cursor, OutsFormatsAndSendsWholeResults) {
  outs("%d%% of %s", 50, "files");
  EXPECT_EQ(test_stdout_take(), "50% of files");
  outs("%s", "");
  EXPECT_EQ(test_stdout_take(), "");
  // Around the 512-byte buffer and well past it: nothing is cut.
  for (std::size_t n : {510u, 511u, 512u, 513u, 4096u, 70000u}) {
    std::string text(n, 'k');
    // The brackets add two characters, so n = 510 already makes 512, or 513 bytes with the closing
    // zero. The final 'E' and '>' show a lost tail.
    text.back() = 'E';
    outs("<%s>", text.c_str());
    EXPECT_EQ(test_stdout_take(), "<" + text + ">") << n;
  }
  // Arguments are read once even when the result has to be formatted twice.
  std::string big(600, 'b');
  // The number and "tail" come after 600 characters, so an argument list used up by a first
  // formatting pass would spoil exactly these two.
  outs("%s|%d|%s", big.c_str(), 42, "tail");
  EXPECT_EQ(test_stdout_take(), big + "|42|tail");
}

TEST_F(Cursor, OutstrAndOutcSendBytesAsTheyAre) {
  // No argument goes with the %s: outstr must not treat its text as a format.
  outstr("a%sb\x1b[0m\xDB");
  EXPECT_EQ(test_stdout_take(), "a%sb\x1b[0m\xDB");
  outc('\xE9');
  outc('\r');
  outc('Z');
  EXPECT_EQ(test_stdout_take(), "\xE9\rZ");
  outstr("");
  EXPECT_EQ(test_stdout_take(), "");
}

TEST_F(Cursor, StandardOutputLeavesTheConsoleAlone) {
  // Without a terminal, bytes sent to standard output do not touch the console page.
  std::string before = page_copy();
  goxy(4, 4);
  outs("visible?");
  nl(1);
  backspace();
  EXPECT_EQ(page_copy(), before);
}

TEST_F(Cursor, VmodeInColourTextMode) {
  VSEG = 0;
  vmode();
  EXPECT_EQ(VSEG, 0xB800);
}

TEST(VmodeProcess, MonochromeAndColourFromTheEnvironment) {
  // A process of its own gives the probe fresh globals and its own DOSVIDEO.
  const std::string probe = std::string(HELPER_DIR) + "/vmode_probe";
  runresult mono = runprog({probe}, "", {{"DOSVIDEO", "MONO"}});
  EXPECT_EQ(mono.status, 0) << mono.err;
  EXPECT_EQ(mono.out, "before 0\nlazy B000\nvseg B000\ncells 41 0F 4D 0F\n");
  runresult colour = runprog({probe}, "", {{"DOSVIDEO", ""}});
  EXPECT_EQ(colour.status, 0) << colour.err;
  EXPECT_EQ(colour.out, "before 0\nlazy B800\nvseg B800\ncells 41 0F 4D 0F\n");
}

TEST_F(Cursor, MyPutcharStoresCharacterAndWhiteOnBlack) {
  vmode();
  const unsigned char *page = video_page();
  my_putchar('A', 0, 0);
  EXPECT_EQ(page[0], 0x41);
  EXPECT_EQ(page[1], 0x0F);
  // Columns and rows count from 0 here, unlike goxy: (24 * 80 + 79) * 2 = 3998, the last cell.
  my_putchar('A', 79, 24);
  EXPECT_EQ(page[3998], 0x41);
  EXPECT_EQ(page[3999], 0x0F);
  my_putchar(0x1DB, 10, 2);  // only the low byte counts
  EXPECT_EQ(page[2 * 160 + 20], 0xDB);
  EXPECT_EQ(page[2 * 160 + 21], 0x0F);
  my_putchar('q', 80, 3);  // row order: column 80 is the next row's first cell
  EXPECT_EQ(page[4 * 160], 'q');
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 1);
  EXPECT_EQ(test_stdout_take(), "");
}

TEST_F(Cursor, MyPutcharOutsideThePageWritesNothing) {
  vmode();
  std::string before = page_copy();
  // The limit is on the cell number, not the column: 80,24 is cell 2000, the first past the page,
  // and -1,0 is cell -1. The INT_MAX and INT_MIN pairs would overflow an int in row * 80 + column.
  const int outside[][2] = {{80, 24}, {0, 25}, {-1, 0}, {0, -1},  {-81, 0},
                            {INT_MAX, 0}, {0, INT_MAX}, {INT_MIN, 0}, {0, INT_MIN},
                            {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {2000, 0}};
  for (const auto &p : outside) {
    my_putchar('X', p[0], p[1]);
    EXPECT_EQ(page_copy(), before) << p[0] << "," << p[1];
  }
}

TEST_F(Cursor, MyPutcharBeforeVmodeFindsTheSegment) {
  VSEG = 0;
  my_putchar('B', 2, 0);
  EXPECT_EQ(VSEG, 0xB800);
  EXPECT_EQ(video_page()[4], 'B');
  EXPECT_EQ(video_page()[5], 0x0F);
}

TEST_F(Cursor, MyPrintfWritesUnderTheCursorWithoutMovingIt) {
  vmode();
  const unsigned char *page = video_page();
  gotoxy(1, 1);
  my_printf("A%dB%s", 7, "\r\n");
  // The literals are split because a hex escape takes every hex digit after it: "\x0F7" would be
  // one escape. CR and LF fill cells like letters.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(page), 10),
            std::string("A\x0F" "7\x0F" "B\x0F" "\r\x0F" "\n\x0F", 10));
  EXPECT_EQ(wherex(), 1);
  EXPECT_EQ(wherey(), 1);

  gotoxy(10, 5);
  my_printf("%s", "hi");
  EXPECT_EQ(page[(4 * 80 + 9) * 2], 'h');
  EXPECT_EQ(page[(4 * 80 + 10) * 2], 'i');
  EXPECT_EQ(wherex(), 10);
  EXPECT_EQ(wherey(), 5);

  // Past column 80 the text runs on into the next row.
  gotoxy(79, 2);
  my_printf("xyz");
  EXPECT_EQ(page[(1 * 80 + 78) * 2], 'x');
  EXPECT_EQ(page[(1 * 80 + 79) * 2], 'y');
  EXPECT_EQ(page[(2 * 80 + 0) * 2], 'z');
  EXPECT_EQ(test_stdout_take(), "");
}

TEST_F(Cursor, MyPrintfStopsAtThePageAndAtItsLine) {
  vmode();
  const unsigned char *page = video_page();
  gotoxy(80, 25);
  std::string before = page_copy();
  my_printf("%s", "abc");
  std::string after = page_copy();
  // Nothing before the last cell changes, so 'b' and 'c' neither wrap to the top nor scroll the
  // page.
  EXPECT_EQ(after.substr(0, 3998), before.substr(0, 3998));
  EXPECT_EQ(page[3998], 'a');
  EXPECT_EQ(page[3999], 0x0F);

  // A line holds 99 characters; the rest is cut.
  test_console_reset();
  vmode();
  gotoxy(1, 10);
  std::string text(150, 'm');
  my_printf("%s", text.c_str());
  int written = 0;
  for (int i = 0; i < 4000; i += 2) written += page[i] == 'm';
  // From column 1 of row 10 the 99 characters fill that row and 19 cells of the next.
  EXPECT_EQ(written, 99);
  EXPECT_EQ(page[(9 * 80 + 98) * 2], 'm');
  EXPECT_EQ(page[(9 * 80 + 99) * 2], ' ');
}
