// Screens from files: the one for the caller's terminal, the SAUCE record left out, no escape
// sequence for a caller without ANSI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "doorlib.h"
#include "freshlib.h"
#include "testhooks.h"

namespace {

struct Printfile : freshconsole {
  void SetUp() override {
    freshconsole::SetUp();
    setenv("ANSI", "1", 1);
    rip = 0;
  }
  void TearDown() override {
    rip = 0;
    useransi[0] = 0;
    freshconsole::TearDown();
  }
  static void caller(const char *flag, int ripscrip = 0) {
    std::snprintf(useransi, sizeof useransi, "%s", flag);
    rip = ripscrip;
  }
  std::string show(const std::string &name, int want = 0) {
    test_stdout_take();
    EXPECT_EQ(printfile((t / name).c_str()), want) << name;
    return test_stdout_take();
  }
};

// A SAUCE record as drawing programs append it: "SAUCE00", the fields, the comment count at 104.
std::string sauce(int comments = 0) {
  std::string r = "SAUCE00Title";
  r.resize(128, ' ');
  r[104] = static_cast<char>(comments);
  return r;
}

TEST_F(Printfile, TheCallersTerminalPicksTheFile) {
  writefile(t / "MENU.RIP", "rip");
  writefile(t / "MENU.ANS", "\x1b[1;33mans\x1b[0m");
  writefile(t / "MENU.ASC", "asc");
  writefile(t / "ONLY.ANS", "\x1b[1;33mcolour\x1b[5Cart\x1b[0m");
  writefile(t / "NOTE.TXT", "txt");
  const struct {
    const char *flag;
    int ripscrip;
    std::string menu, only, note;
  } cases[] = {
      {"1", 0, "\x1b[1;33mans\x1b[0m", "\x1b[1;33mcolour\x1b[5Cart\x1b[0m", "txt"},
      {"0", 0, "asc", "colour     art", "txt"},  // ANSI art stripped, a cursor move as blanks
      {"1", 1, "rip", "\x1b[1;33mcolour\x1b[5Cart\x1b[0m", "txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.flag) + (c.ripscrip ? " rip" : ""));
    caller(c.flag, c.ripscrip);
    EXPECT_EQ(show("MENU"), c.menu);
    EXPECT_EQ(show("ONLY"), c.only);
    EXPECT_EQ(show("NOTE"), c.note);
    EXPECT_EQ(show("NONE", -1), "");
  }
  // A name with its extension is that file, stripped all the same for a caller without ANSI.
  caller("0");
  EXPECT_EQ(show("MENU.ANS"), "ans");
  EXPECT_EQ(show("MENU.TXT", -1), "");
}

TEST_F(Printfile, TheSauceRecordAndTheEndOfFileMarkAreNotShown) {
  caller("1");
  const std::string art = "\x1b[31mred\r\n";
  const struct {
    const char *what;
    std::string bytes, shown;
  } cases[] = {
      {"after the mark", art + "\x1a" + sauce(), art},
      {"without the mark", art + sauce(), art},
      {"with comments", art + "COMNT" + std::string(2 * 64, 'c') + sauce(2), art},
      {"comments counted but missing", art + sauce(3), art},
      {"text after a mark", "a\x1a" "b", "a"},
      {"too short for a record", "SAUCE", "SAUCE"},
      {"NUL bytes", std::string("a\0b", 3), "ab"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    writefile(t / "ART.ANS", c.bytes);
    EXPECT_EQ(show("ART"), c.shown);
  }
}

TEST_F(Printfile, ALargeFileIsShownWhole) {
  caller("0");
  std::string big;
  for (int i = 0; i < 3000; i++) big += "\x1b[1;3" + std::to_string(i % 8) + "m" + std::to_string(i);
  std::string plain;
  for (int i = 0; i < 3000; i++) plain += std::to_string(i);
  writefile(t / "BIG.ANS", big);
  EXPECT_EQ(show("BIG"), plain);
}

}  // namespace
