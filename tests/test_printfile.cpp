// Screens from files: the one for the caller's terminal, the SAUCE record left out, no escape
// sequence for a caller without ANSI, and a pause after each screenful of the caller's rows. Each
// call runs in a child that has read a drop file for its kind of caller, so the call stays there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "doorlib.h"
#include "freshlib.h"
#include "testhooks.h"

namespace {

enum kind { ansi = 1, plain = 0, ripscrip = 3 };  // DOOR32.SYS's emulations

struct Printfile : freshconsole {
  // What printfile(name) sent to the caller, with "=-1" after it when it found no file. The
  // caller presses `keys` at the pauses.
  std::string show(kind k, const std::string &name, const std::string &keys = "") {
    writefile(t / "DOOR32.SYS", "2\r\n-1\r\n0\r\nB\r\n1\r\nJo\r\nJO\r\n5\r\n60\r\n" +
                                    std::to_string(k) + "\r\n1\r\n");
    runresult r = inchild([&] {
      unsetenv("ANSI");
      readdropfile((t / "DOOR32.SYS").c_str());
      test_stdin_feed(keys);
      test_stdin_eof(true);
      test_stdout_take();
      const int got = printfile((t / name).c_str());
      const std::string s = test_stdout_take() + (got == 0 ? "" : "=" + std::to_string(got));
      test_stdout_capture(false);
      std::fwrite(s.data(), 1, s.size(), stdout);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << name;
    return r.out;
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
    kind caller;
    std::string menu, only, note;
  } cases[] = {
      {ansi, "\x1b[1;33mans\x1b[0m", "\x1b[1;33mcolour\x1b[5Cart\x1b[0m", "txt"},
      {plain, "asc", "colour     art", "txt"},  // ANSI art stripped, a cursor move as blanks
      {ripscrip, "rip", "\x1b[1;33mcolour\x1b[5Cart\x1b[0m", "txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.caller);
    EXPECT_EQ(show(c.caller, "MENU"), c.menu);
    EXPECT_EQ(show(c.caller, "ONLY"), c.only);
    EXPECT_EQ(show(c.caller, "NOTE"), c.note);
    EXPECT_EQ(show(c.caller, "NONE"), "=-1");
  }
  // A name with its extension is that file, stripped all the same for a caller without ANSI.
  EXPECT_EQ(show(plain, "MENU.ANS"), "ans");
  EXPECT_EQ(show(plain, "MENU.TXT"), "=-1");
}

TEST_F(Printfile, TheSauceRecordAndTheEndOfFileMarkAreNotShown) {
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
    EXPECT_EQ(show(ansi, "ART"), c.shown);
  }
}

const std::string plainpause = "[PAUSE]\b \b\b \b\b \b\b \b\b \b\b \b\b \b";
const std::string ansipause = "\x1b[0;35m[PAUSE]\x1b[0m\x1b[7D       \x1b[7D";

std::string without(std::string s, const std::string &part) {
  const std::size_t at = s.find(part);
  if (at != std::string::npos) s.erase(at, part.size());
  return s;
}

std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; i++) s += "L" + std::to_string(i) + "\r\n";
  return s;
}

// The caller's screen here is 80 x 24 (no terminal, nothing said): a pause after 23 lines.
TEST_F(Printfile, APausePerScreenfulThatTheCallerCanStopOrTurnOff) {
  writefile(t / "LONG.TXT", lines(1, 50));
  const std::string &pause = plainpause;
  const struct {
    const char *keys;
    std::string shown;
  } cases[] = {
      {"  ", lines(1, 23) + pause + lines(24, 46) + pause + lines(47, 50)},
      {"q", lines(1, 23) + pause},
      {"\x1b", lines(1, 23) + pause},
      {"C", lines(1, 23) + pause + lines(24, 50)},  // non-stop from there
      {"\x1b[A ", lines(1, 23) + pause + lines(24, 46) + pause + lines(47, 50)},  // an arrow: on
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(show(plain, "LONG", c.keys), c.shown);
  }
  // Lines longer than the screen count as the rows they take; a cleared screen starts again.
  writefile(t / "WIDE.ANS", std::string(80 * 23, 'w') + "x\x1b[2J" + lines(1, 22) + "y");
  const std::string got = show(ansi, "WIDE", "  ");
  EXPECT_EQ(got.find("[PAUSE]"), 80 * 23 + 7) << got.substr(80 * 23);  // after its colour
  EXPECT_EQ(got.rfind("[PAUSE]"), got.find("[PAUSE]"));
}

TEST_F(Printfile, ALargeFileIsShownWhole) {
  std::string big, text;
  for (int i = 0; i < 3000; i++) {
    big += "\x1b[1;3" + std::to_string(i % 8) + "m" + std::to_string(i);
    text += std::to_string(i);
  }
  writefile(t / "BIG.ANS", big);
  // Its one line fills a screen many times over: on without pausing after the first.
  EXPECT_EQ(without(show(plain, "BIG", "C"), plainpause), text);
  EXPECT_EQ(without(show(ansi, "BIG", "C"), ansipause), big);
}

}  // namespace
