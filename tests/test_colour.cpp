// Colour output and ANSI detection: the exact ANSI bytes, the console attribute, the mode test.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "colourint.h"
#include "doorlib.h"
#include "freshlib.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// Checks that coloured text comes out right both ways prt can send it: as escape sequences on
// standard output when ANSI mode is on, and as characters with an attribute byte in the video page
// when it is not. The ANSI tests switch the mode on through the environment, take the captured
// bytes and compare them with a hand-written table, which in turn vouches for the rule used to
// sweep the 256 combinations. The console tests position the cursor, print, and read the cells
// back.
class Colour : public freshconsole {
 protected:
  // The lower-case name is a separate variable that one test sets, so it is cleared on both sides
  // of each test to keep it from reaching the next.
  void SetUp() override {
    unsetenv("ansi");
    freshconsole::SetUp();
  }
  void TearDown() override {
    freshconsole::TearDown();
    unsetenv("ansi");
  }
  static void ansi_on() { setenv("ANSI", "", 1); }
  static std::string ansi_prt(int fore, int back, int blink, const char *s) {
    // Output left from earlier calls is thrown away first, so the result holds the bytes of this
    // one prt.
    test_stdout_take();
    prt(fore, back, blink, s);
    return test_stdout_take();
  }
};

// Only the first %s is replaced and the inserted text is not scanned again. The format must
// contain one: without it find gives npos and replace throws.
std::string with_text(const std::string &format, const std::string &text) {
  std::string out = format;
  out.replace(out.find("%s"), 2, text);
  return out;
}

// The text and background codes as the colour table gives them, by PC colour number.
const int text_code[8] = {30, 34, 32, 36, 31, 35, 33, 37};
// Each entry is the text code plus 10. PC numbers carry blue in bit 0 and red in bit 2, the
// reverse of ANSI, so 1 gives 44 and 4 gives 41.
const int back_code[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// The format for one combination, written from the rule and its exceptions.
std::string expected_format(int fore, int back, int blink) {
  const std::string esc = "\x1b[";
  // The mask drops the bright bit, which is sent as a separate 1: 12 becomes 4, so code 31. The
  // background is not masked and must be 0 to 7.
  const std::string t = std::to_string(text_code[fore & 7]);
  const std::string g = std::to_string(back_code[back]);
  // On black no background code is sent, and colours 7 and 15 leave out the text code too: 15/0/1
  // gives 0;1;5 and 4/0/1 gives 0;5;31.
  if (back == 0) {
    std::string p = "0";
    if (fore >= 8) p += ";1";
    if (blink) p += ";5";
    if (fore != 7 && fore != 15) p += ";" + t;
    return esc + p + "m%s" + esc + "0m";
  }
  // On a coloured background the leading 0 depends on the case: 14/1/0 gives 1;33;44 without it,
  // 9/1/1 gives 0;1;5;34;44 with it, and 8/1/1 gives 1;5;30;44 without it again.
  std::string p;
  if (fore < 8)
    p = std::string(blink ? "0;5;" : "0;") + t + ";" + g;
  else if (!blink)
    p = "1;" + t + ";" + g;
  else if (fore == 8)
    p = "1;5;" + t + ";" + g;
  else
    p = "0;1;5;" + t + ";" + g;
  return esc + p + "m%s" + esc + "40m" + esc + g + "m" + esc + "0m";
}

struct fmtcase {
  int fore, back, blink;
  const char *format;
};

// The examples and every exception, written out byte for byte.
const fmtcase written[] = {
    {4, 0, 1, "\x1b[0;5;31m%s\x1b[0m"},
    {12, 0, 0, "\x1b[0;1;31m%s\x1b[0m"},
    {8, 0, 0, "\x1b[0;1;30m%s\x1b[0m"},
    {1, 1, 0, "\x1b[0;34;44m%s\x1b[40m\x1b[44m\x1b[0m"},
    {0, 7, 1, "\x1b[0;5;30;47m%s\x1b[40m\x1b[47m\x1b[0m"},
    {14, 1, 0, "\x1b[1;33;44m%s\x1b[40m\x1b[44m\x1b[0m"},
    {15, 2, 1, "\x1b[0;1;5;37;42m%s\x1b[40m\x1b[42m\x1b[0m"},
    {7, 0, 0, "\x1b[0m%s\x1b[0m"},
    {7, 0, 1, "\x1b[0;5m%s\x1b[0m"},
    {15, 0, 0, "\x1b[0;1m%s\x1b[0m"},
    {15, 0, 1, "\x1b[0;1;5m%s\x1b[0m"},
    {8, 1, 1, "\x1b[1;5;30;44m%s\x1b[40m\x1b[44m\x1b[0m"},
    {8, 2, 1, "\x1b[1;5;30;42m%s\x1b[40m\x1b[42m\x1b[0m"},
    {8, 3, 1, "\x1b[1;5;30;46m%s\x1b[40m\x1b[46m\x1b[0m"},
    {8, 4, 1, "\x1b[1;5;30;41m%s\x1b[40m\x1b[41m\x1b[0m"},
    {8, 5, 1, "\x1b[1;5;30;45m%s\x1b[40m\x1b[45m\x1b[0m"},
    {8, 6, 1, "\x1b[1;5;30;43m%s\x1b[40m\x1b[43m\x1b[0m"},
    {8, 7, 1, "\x1b[1;5;30;47m%s\x1b[40m\x1b[47m\x1b[0m"},
    // Neighbours of the exceptions that follow the plain rule.
    {8, 1, 0, "\x1b[1;30;44m%s\x1b[40m\x1b[44m\x1b[0m"},
    {9, 1, 1, "\x1b[0;1;5;34;44m%s\x1b[40m\x1b[44m\x1b[0m"},
    {7, 1, 0, "\x1b[0;37;44m%s\x1b[40m\x1b[44m\x1b[0m"},
    {15, 4, 0, "\x1b[1;37;41m%s\x1b[40m\x1b[41m\x1b[0m"},
    {0, 0, 0, "\x1b[0;30m%s\x1b[0m"},
    {6, 0, 0, "\x1b[0;33m%s\x1b[0m"},
    {11, 0, 1, "\x1b[0;1;5;36m%s\x1b[0m"},
    {5, 6, 1, "\x1b[0;5;35;43m%s\x1b[40m\x1b[43m\x1b[0m"},
};

}  // namespace

TEST_F(Colour, WrittenFormatsByteForByte) {
  ansi_on();
  for (const auto &c : written) {
    EXPECT_EQ(ansi_prt(c.fore, c.back, c.blink, "Hi"), with_text(c.format, "Hi"))
        << c.fore << "/" << c.back << "/" << c.blink;
    // The test's own rule agrees with the written table, so the sweep below means something.
    EXPECT_EQ(expected_format(c.fore, c.back, c.blink), c.format)
        << c.fore << "/" << c.back << "/" << c.blink;
  }
}

TEST_F(Colour, AllCombinationsFollowTheRule) {
  ansi_on();
  std::size_t longest = 0;
  for (int fore = 0; fore < 16; ++fore)
    for (int back = 0; back < 8; ++back)
      for (int blink = 0; blink < 2; ++blink) {
        std::string got = ansi_prt(fore, back, blink, "text");
        EXPECT_EQ(got, with_text(expected_format(fore, back, blink), "text"))
            << fore << "/" << back << "/" << blink;
        // The shortest result, 7/0/0, has 12 bytes. Stopping here on a shorter one keeps the
        // unsigned subtractions below from wrapping round.
        ASSERT_GE(got.size(), 4u + 4u);
        EXPECT_EQ(got.substr(got.size() - 4), "\x1b[0m");
        longest = std::max(longest, got.size() - 4);
      }
  // The sample text takes 4 bytes, so this counts sequences alone. For 15/2/1 they are 14 before
  // the text and 5 + 5 + 4 after it.
  EXPECT_EQ(longest, 28u);
}

TEST_F(Colour, GetAnsiWritesTheSameAsPrtInAnsiMode) {
  ansi_on();
  get_ansi(4, 0, 1, "SHARING ERROR!");
  EXPECT_EQ(test_stdout_take(), "\x1b[0;5;31mSHARING ERROR!\x1b[0m");
  // get_ansi asks no questions of the environment.
  unsetenv("ANSI");
  get_ansi(14, 1, 0, "x");
  EXPECT_EQ(test_stdout_take(), "\x1b[1;33;44mx\x1b[40m\x1b[44m\x1b[0m");
}

// In ANSI mode a bad number drops the text as well as the colour, unlike console mode, which masks
// the number and still prints.
TEST_F(Colour, OutOfRangeInAnsiModeWritesNothing) {
  ansi_on();
  const int bad[][3] = {{16, 0, 0}, {0, 8, 0}, {0, 0, 2}, {-1, 0, 0},
                        {0, -1, 0}, {0, 0, -1}, {16, 8, 2}, {1000, 3, 1}};
  for (const auto &b : bad) {
    EXPECT_EQ(ansi_prt(b[0], b[1], b[2], "lost"), "") << b[0] << "/" << b[1] << "/" << b[2];
    get_ansi(b[0], b[1], b[2], "lost");
    EXPECT_EQ(test_stdout_take(), "");
  }
}

TEST_F(Colour, PercentAndEmptyTextInAnsiMode) {
  ansi_on();
  // Percent signs in the text must come through untouched, so the text may never be treated as a
  // format itself.
  EXPECT_EQ(ansi_prt(7, 0, 0, "100%s %d%%"), "\x1b[0m100%s %d%%\x1b[0m");
  EXPECT_EQ(ansi_prt(4, 0, 1, ""), "\x1b[0;5;31m\x1b[0m");
  EXPECT_EQ(ansi_prt(1, 1, 0, ""), "\x1b[0;34;44m\x1b[40m\x1b[44m\x1b[0m");
}

TEST_F(Colour, LongTextInAnsiModeIsSentWhole) {
  ansi_on();
  // With the 28 bytes of sequences for 15/2/1, the first two lengths make totals of 511 and 512,
  // one on each side of that boundary.
  for (std::size_t n : {483u, 484u, 600u, 5000u}) {
    std::string text(n, 'z');
    EXPECT_EQ(ansi_prt(15, 2, 1, text.c_str()),
              "\x1b[0;1;5;37;42m" + text + "\x1b[40m\x1b[42m\x1b[0m")
        << n;
  }
}

namespace {

// The characters and attributes of `n` cells of row `row` (from 0), starting at column `col`.
std::string cells(int col, int row, int n) {
  const unsigned char *page = video_page();
  std::string out;
  // A cell is two bytes, the character and then its attribute, with 80 cells to a row.
  for (int i = 0; i < n; ++i) out += static_cast<char>(page[(row * 80 + col + i) * 2]);
  return out;
}
int attr_at(int col, int row) { return video_page()[(row * 80 + col) * 2 + 1]; }

}  // namespace

TEST_F(Colour, ConsoleModeUsesTheAttributeAndLeaves07) {
  // Starting from something other than 0x07 shows that prt sets 0x07 afterwards instead of
  // restoring the earlier attribute.
  textattr(0x4E);
  gotoxy(3, 2);
  prt(14, 1, 1, "Hi");
  // gotoxy counts from 1 and these helpers from 0, so position 3,2 is read back as 2,1.
  EXPECT_EQ(cells(2, 1, 2), "Hi");
  // Text 14 is 0x0E, background 1 adds 0x10 and blink adds 0x80.
  EXPECT_EQ(attr_at(2, 1), 0x9E);
  EXPECT_EQ(attr_at(3, 1), 0x9E);
  EXPECT_EQ(gettextattr(), 0x07);
  EXPECT_EQ(wherex(), 5);
  EXPECT_EQ(wherey(), 2);
  EXPECT_EQ(test_stdout_take(), "");  // nothing on standard output in console mode

  prt(2, 0, 0, "g");
  EXPECT_EQ(attr_at(4, 1), 0x02);
  EXPECT_EQ(gettextattr(), 0x07);
}

TEST_F(Colour, ConsoleModeMasksOutOfRangeNumbers) {
  struct {
    int fore, back, blink, attr;
  } cases[] = {
      {16, 0, 0, 0x00},   // 16 & 0x8F: black
      {7, 9, 0, 0x17},    // back 9: blue
      {7, 0, 2, 0x87},    // any non-zero blink blinks
      {12, 3, -1, 0xBC},
      {-1, 0, 0, 0x8F},   // -1 & 0x8F
  };
  int col = 1;
  for (const auto &c : cases) {
    gotoxy(col, 1);
    prt(c.fore, c.back, c.blink, "X");
    EXPECT_EQ(cells(col - 1, 0, 1), "X") << "no text is dropped";
    // For -1 the mask keeps bit 7, so the cell blinks although the blink argument is 0.
    EXPECT_EQ(attr_at(col - 1, 0), c.attr) << c.fore << "/" << c.back << "/" << c.blink;
    EXPECT_EQ(gettextattr(), 0x07);
    ++col;
  }
}

TEST_F(Colour, ConsoleModeShowsPercent) {
  gotoxy(1, 5);
  prt(7, 0, 0, "50%d %s%%");
  EXPECT_EQ(cells(0, 4, 9), "50%d %s%%");
}

// The mode is decided at the first ansi_ok, by exact names, whatever their values; a change the
// program makes to its environment itself is seen once the mode is decided again.
TEST_F(Colour, AnsiOkDecidesTheModeFromTheEnvironmentOnce) {
  struct {
    const char *ansi, *bbs, *lower;  // null: not set
    int want;
  } cases[] = {
      {nullptr, nullptr, nullptr, 0}, {nullptr, nullptr, "1", 0}, {nullptr, "WWIV", nullptr, 1},
      {"", nullptr, nullptr, 1},      {"", "", nullptr, 1},        {"1", nullptr, "1", 1},
  };
  for (const auto &c : cases) {
    for (auto [name, value] : {std::pair{"ANSI", c.ansi}, {"BBS", c.bbs}, {"ansi", c.lower}})
      value ? setenv(name, value, 1) : unsetenv(name);
    ansi_forget();
    EXPECT_EQ(ansi_ok(), c.want) << (c.ansi ? c.ansi : "-") << " " << (c.bbs ? c.bbs : "-");
  }
  unsetenv("ANSI");
  unsetenv("BBS");
  unsetenv("ansi");
  ansi_forget();
  gotoxy(1, 1);
  prt(7, 0, 0, "c");
  EXPECT_EQ(test_stdout_take(), "");
  setenv("BBS", "", 1);
  EXPECT_EQ(ansi_ok(), 0) << "decided already";
  prt(7, 0, 0, "b");
  EXPECT_EQ(test_stdout_take(), "");
  ansi_forget();
  prt(7, 0, 0, "a");
  EXPECT_EQ(test_stdout_take(), "\x1b[0ma\x1b[0m");
}

// add_env cannot be undone in a process, so it runs in a child.
TEST_F(Colour, AddEnvTurnsAnsiModeOnForTheRun) {
  test_stdout_capture(false);
  runresult r = inchild([] {
    // Each failed check sets its own bit, so the exit status names them all: 5 means the first and
    // third failed. The highest sum, 63, fits in an exit status.
    int fails = 0;
    if (ansi_ok() != 0) fails |= 1;
    add_env();
    if (ansi_ok() != 1) fails |= 2;
    const char *v = env_get("ANSI");
    if (!v || std::strcmp(v, "ENABLED") != 0) fails |= 4;
    const char *h = std::getenv("ANSI");  // programs started later see it too
    if (!h || std::strcmp(h, "ENABLED") != 0) fails |= 8;
    // Capture goes back on inside the child, so the bytes of the prt below are taken and compared
    // there.
    test_stdout_capture(true);
    prt(12, 0, 0, "on");
    if (test_stdout_take() != "\x1b[0;1;31mon\x1b[0m") fails |= 16;
    add_env();  // a second call changes nothing
    if (ansi_ok() != 1) fails |= 32;
    return fails;
  });
  EXPECT_EQ(r.status, 0) << "failed checks (bits): " << r.status;
  EXPECT_EQ(ansi_ok(), 0) << "the parent's environment is untouched";
}
