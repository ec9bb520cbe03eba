// Line input: the key read, the line editor's key table and escape filter, the three branches
// of input and the painted field of mpl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "doorlib.h"
#include "platform.h"
#include "testhooks.h"
#include "keyfeed.h"

namespace {

class LineInput : public keyfeed {
 protected:
  void SetUp() override {
    keyfeed::SetUp();
    echo = 0;
  }
};

const std::string bs = "\b \b";

std::string times(const std::string &s, int n) {
  std::string r;
  for (int k = 0; k < n; ++k) r += s;
  return r;
}

int cell(int x, int y) { return video_page()[(y - 1) * 160 + (x - 1) * 2]; }
int attr(int x, int y) { return video_page()[(y - 1) * 160 + (x - 1) * 2 + 1]; }

}  // namespace

TEST_F(LineInput, GetkeyReturnsTheCallersKeyWithoutEcho) {
  test_stdin_feed(std::string("q\0", 2));
  EXPECT_EQ(getkey(), 'q');
  EXPECT_EQ(getkey(), 0);
  EXPECT_EQ(test_stdout_take(), "");
}

TEST_F(LineInput, GetkeyEndsTheProgramWhenTheCallerHasGone) {
  waiting_for_keys = false;
  EXPECT_EXIT(getkey(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LineInput, EditorKeyTable) {
  const struct {
    std::string keys;
    int maxlen, lc, crend;
    std::string s, out;
  } cases[] = {
      {"abcd\r", 3, 0, 1, "ABC", "ABC\r\n"},  // the full field drops d, no echo
      {"abcd\r", 3, 1, 1, "abc", "abc\r\n"},
      {"1\xe9z~\r", 10, 0, 0, "1\xe9Z~", "1\xe9Z~"},  // only a..z change
      // A terminal's Backspace sends DEL; an extended key (0 and its scan code) goes whole.
      {std::string("Synchronet\x7f\x7f\0K\r", 15), 12, 1, 0, "Synchron",
       "Synchronet" + times(bs, 2)},
      {"\x7f" "a\x7f\x7f" "b\r", 10, 1, 0, "b", "a" + bs + "b"},
      {"abcd\be\r", 3, 0, 0, "ABE", "ABC" + bs + "E"},
      {"\x1b[Ax\r", 10, 0, 0, "X", "X"},  // a cursor key swallowed whole
      {"\x1b[12;5Hx\r", 10, 0, 0, "X", "X"},
      {"\x1b" "x\r", 10, 0, 0, "X", "X"},  // a lone escape dropped, the key after it kept
      {"\x1b\x1b[Bx\r", 10, 0, 0, "X", "X"},
      {"\x1b[x\r", 10, 0, 0, "", ""},  // x ends the sequence
      {std::string("\0H\0\x4b" "a\r", 6), 10, 1, 0, "a", "a"},  // scan codes 72, 75
      {std::string("ab\0\0\0S" "c\r", 8), 10, 1, 0, "abc", "abc"},  // a 0 scan code too
      {"AB CD\x17\r", 10, 0, 0, "AB ", "AB CD" + times(bs, 2)},
      {"AB CD\x17\x17\r", 10, 0, 0, "", "AB CD" + times(bs, 5)},
      {"AB \x17\r", 10, 0, 0, "", "AB " + times(bs, 3)},  // the space and the word go
      {"\x17\b\x15\r", 10, 0, 0, "", ""},                  // nothing to erase: nothing sent
      {"abc\x15" "d\r", 10, 0, 0, "D", "ABC" + times(bs, 3) + "D"},
      {"abc\x18\r", 10, 0, 0, "", "ABC" + times(bs, 3)},
      {"a\x01\t\n\x0c\x1a\x1c\x1f" "b\r", 10, 0, 0, "AB", "AB"},  // other controls ignored
      {"ab\x0e", 10, 0, 1, "AB", "AB\r\n"},  // Ctrl-N ends the line like Enter
      {"\r", 0, 0, 1, "", "\r\n"},
  };
  for (const auto &c : cases) {
    char s[16];
    std::memset(s, 'Z', sizeof s);
    test_stdin_feed(c.keys);
    echo = 0;
    input1(s, c.maxlen, c.lc, c.crend);
    const std::string label = "keys " + ::testing::PrintToString(c.keys);
    EXPECT_STREQ(s, c.s.c_str()) << label;
    EXPECT_EQ(s[c.maxlen + 1], 'Z') << label << ": written past the field";
    EXPECT_EQ(test_stdout_take(), c.out) << label;
    EXPECT_EQ(echo, 1) << label;
    EXPECT_EQ(empty(), 1) << label << ": keys left over";
  }
}

TEST_F(LineInput, InputWithoutTheCallersAnsiFlagSendsNoColours) {
  setenv("ANSI", "", 1);
  for (const char *flag : {"", "0", "x"}) {
    std::strcpy(useransi, flag);
    char s[11];
    test_stdin_feed("hi\r");
    input(s, 10);
    EXPECT_STREQ(s, "HI") << flag;
    EXPECT_EQ(test_stdout_take(), "HI\r\n") << flag;
  }
}

TEST_F(LineInput, InputInAnsiModeTypesIntoTheFieldColours) {
  setenv("ANSI", "", 1);
  std::strcpy(useransi, "1");
  char s[4];
  test_stdin_feed("abcd\r");
  input(s, 3);
  EXPECT_STREQ(s, "ABC");
  EXPECT_EQ(test_stdout_take(), "\x1b[1;37;44mABC\r\n\x1b[40m\x1b[44m\x1b[0m");
}

TEST_F(LineInput, InputInConsoleModeUsesTheConsolesLineRead) {
  std::strcpy(useransi, "1");
  char s[11];
  gotoxy(5, 3);
  test_keys_feed("ab\x1b" "c\b\x01" "d\r");  // stored as typed: no upper case, no filter
  input(s, 10);
  EXPECT_STREQ(s, "ab\x1b\x01" "d");
  EXPECT_EQ(test_stdout_take(), "\r\n");
  EXPECT_EQ(cell(5, 3), 'a');
  EXPECT_EQ(attr(5, 3), 0x1F);  // bright white on blue
  EXPECT_EQ(cell(6, 3), 'b');
  EXPECT_EQ(gettextattr(), 0x07);
  EXPECT_EQ(empty(), 1) << "the console branch must not read the caller's input";
}

TEST_F(LineInput, InputInConsoleModeCutsAtItsLimit) {
  std::strcpy(useransi, "1");
  char s[4];
  test_keys_feed("abcde\r");
  input(s, 3);
  EXPECT_STREQ(s, "abc");

  // The console counts in one byte: a wider field takes 254 characters.
  char wide[301];
  test_keys_feed(std::string(260, 'w') + "\r");
  input(wide, 300);
  EXPECT_EQ(std::string(wide), std::string(254, 'w'));
}

TEST_F(LineInput, MplInAnsiModePaintsAndStepsBack) {
  setenv("ANSI", "", 1);
  mpl(5);
  EXPECT_EQ(test_stdout_take(), "\x1b[1;37;44m     \x1b[5D");
  mpl(0);
  EXPECT_EQ(test_stdout_take(), "\x1b[1;37;44m\x1b[0D");
}

TEST_F(LineInput, MplInConsoleModePaintsCellsAndReturnsTheCursor) {
  gotoxy(10, 5);
  mpl(3);
  EXPECT_EQ(test_stdout_take(), "");
  for (int x = 10; x < 13; ++x) {
    EXPECT_EQ(cell(x, 5), ' ');
    EXPECT_EQ(attr(x, 5), 0x1F) << x;
  }
  EXPECT_EQ(attr(13, 5), 0x07);
  EXPECT_EQ(wherex(), 10);
  EXPECT_EQ(wherey(), 5);
  EXPECT_EQ(gettextattr(), 0x07);
}
