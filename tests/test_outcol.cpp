// Text for the caller: colour codes inside text, and clearing the screen and the line, for a
// caller with ANSI, one without, and the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "colourint.h"
#include "doorlib.h"
#include "freshlib.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// What `body` sends to a caller without ANSI on standard output: a drop file read (emulation 0),
// console mode, in a child, so that the call stays there.
std::string to_plain_caller(const std::function<void()> &body) {
  tempdir t;
  writefile(t / "DOOR32.SYS", "2\r\n-1\r\n0\r\nB\r\n1\r\nJo\r\nJO\r\n5\r\n60\r\n0\r\n1\r\n");
  runresult r = inchild([&] {
    unsetenv("ANSI");
    readdropfile((t / "DOOR32.SYS").c_str());
    test_stdout_take();
    body();
    const std::string s = test_stdout_take();
    test_stdout_capture(false);
    std::fwrite(s.data(), 1, s.size(), stdout);
    return 0;
  });
  return r.out;
}

struct Outcol : freshconsole {
  void SetUp() override {
    freshconsole::SetUp();
    std::memset(thisuser.colors, 0, sizeof thisuser.colors);
  }
  void TearDown() override {
    std::memset(thisuser.colors, 0, sizeof thisuser.colors);
    freshconsole::TearDown();
  }
  static void ansi_caller() {
    setenv("ANSI", "1", 1);
    ansi_forget();
  }
};

int attr(int x, int y) { return video_page()[(y - 1) * 160 + (x - 1) * 2 + 1]; }
char cell(int x, int y) { return static_cast<char>(video_page()[(y - 1) * 160 + (x - 1) * 2]); }

TEST_F(Outcol, HeartAndPipeCodesBecomeColoursOrVanish) {
  const struct {
    const char *text, *ansi, *plain;
  } cases[] = {
      // Before any code: light grey; Ctrl-C 2 is yellow, 4 white on blue, 6 blinking light red.
      {"Hi \x03" "2there", "\x1b[0mHi \x1b[0m\x1b[0;1;33mthere\x1b[0m", "Hi there"},
      {"\x03" "4menu\x03" "6!", "\x1b[1;37;44mmenu\x1b[40m\x1b[44m\x1b[0m\x1b[0;1;5;31m!\x1b[0m",
       "menu!"},
      // Pipe codes: text colour and background each on their own.
      {"|14a|17b|07c", "\x1b[0;1;33ma\x1b[0m\x1b[1;33;44mb\x1b[40m\x1b[44m\x1b[0m"
                       "\x1b[0;37;44mc\x1b[40m\x1b[44m\x1b[0m", "abc"},
      // Not codes: a pipe with no two digits, past 23, a lone pipe at the end.
      {"a|b|24|9|", "\x1b[0ma|b|24|9|\x1b[0m", "a|b|24|9|"},
      // Ctrl-C takes the byte after it whatever it is; one at the very end goes alone.
      {"x\x03z\x03", "\x1b[0mx\x1b[0m", "x"},
      {"%d%%", "\x1b[0m7%\x1b[0m", "7%"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ansi_caller();
    outcol(c.text, 7);
    EXPECT_EQ(test_stdout_take(), c.ansi);
    EXPECT_EQ(to_plain_caller([&] { outcol(c.text, 7); }), c.plain);
  }
}

TEST_F(Outcol, TheCallersOwnColoursWhenTheDoorReadThem) {
  ansi_caller();
  thisuser.colors[2] = 0x0A;  // light green instead of yellow
  outcol("\x03" "2go");
  EXPECT_EQ(test_stdout_take(), "\x1b[0;1;32mgo\x1b[0m");
}

TEST_F(Outcol, OnTheConsoleTheCodesColourTheCells) {
  outcol("a\x03" "4b|12|16c");
  EXPECT_EQ(test_stdout_take(), "");
  EXPECT_EQ(std::string({cell(1, 1), cell(2, 1), cell(3, 1)}), "abc");
  EXPECT_EQ(attr(1, 1), 0x07);
  EXPECT_EQ(attr(2, 1), 0x1F);
  EXPECT_EQ(attr(3, 1), 0x0C);
}

TEST_F(Outcol, ALongTextIsShownWhole) {
  const std::string line(3000, 'x');
  EXPECT_EQ(to_plain_caller([&] { outcol("|14%s|07!", line.c_str()); }), line + "!");
}

TEST_F(Outcol, ClsAndClreolForEachKindOfCaller) {
  ansi_caller();
  cls();
  clreol();
  EXPECT_EQ(test_stdout_take(), "\x1b[2J\x1b[H\x1b[K");
  EXPECT_EQ(to_plain_caller([] {
              cls();
              clreol();
            }),
            "\f");
  // The console: its screen and the rest of its line.
  unsetenv("ANSI");
  ansi_forget();
  cprintf("0123456789");
  gotoxy(4, 1);
  clreol();
  EXPECT_EQ(std::string({cell(3, 1), cell(4, 1), cell(10, 1)}), "2  ");
  EXPECT_EQ(wherex(), 4);
  cls();
  EXPECT_EQ(cell(1, 1), ' ');
  EXPECT_EQ(wherex() * 100 + wherey(), 101);
  EXPECT_EQ(test_stdout_take(), "");
}

}  // namespace
