// Keys taken whole: the hot keys of a menu and the editing field, with the cursor keys of the
// PC's keyboard and the escape sequences of a caller's terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "doorlib.h"
#include "keyfeed.h"

namespace {

using Fields = keyfeed;

// What a terminal sends for the cursor keys, each an Escape, a bracket and a tail. Cases add them
// to other keys with +, so one string holds a whole typing session.
const std::string up = "\x1b[A", left = "\x1b[D", right = "\x1b[C", home = "\x1b[H",
                  end = "\x1b[F", del = "\x1b[3~";

// Strings holding a zero byte carry an explicit length, since a plain literal would end at that
// byte. "\x1b" "Ay" is split because a hex escape would otherwise take the A as another digit.
TEST_F(Fields, HotkeyIgnoresEveryKeyNotGivenAndReturnsTheLetterUpperCased) {
  const struct {
    std::string keys;
    const char *set;
    char got;
    std::string shown, left;  // left: what the next getkey finds
  } cases[] = {
      {"xq", "YNQ", 'Q', "Q", ""},
      // An arrow's sequence holds an A and a [: neither answers.
      {up + "\x1b" "Ay", "YNQ", 'Y', "Y", ""},
      {std::string("\0\x48n", 3), "YN", 'N', "N", ""},  // the PC's Up arrow is 0, 'H'
      {"a\r", "Q\r", '\r', "", ""},                      // Enter, not shown
      {"\r2x", "123", '2', "2", "x"},
      {"z", "", 'Z', "Z", ""},  // no keys given: any key
  };
  // The "!" fed last proves that hotkey took neither too few keys nor too many. For "\r2x" with
  // the set "123", Enter is passed over, 2 answers, and getkey must then find x and "!".
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    test_stdin_feed(c.keys + "!");
    EXPECT_EQ(hotkey(c.set), c.got);
    EXPECT_EQ(test_stdout_take(), c.shown);
    for (char k : c.left) EXPECT_EQ(getkey(), k);
    EXPECT_EQ(getkey(), '!');
  }
}

// The output is compared byte for byte, as the cursor is moved with backspaces alone. Typing X two
// places left in "hello" sends X, the tail "lo" again, then two backspaces to return behind the X.
// A deletion also sends a space to blank the cell left over at the end.
TEST_F(Fields, TheFieldsKeysAndFlags) {
  const struct {
    const char *what;
    std::string keys, start;
    int len, flags;
    std::string s, out;
  } cases[] = {
      {"typed", "abc\r", "", 10, 0, "abc", "abc\r\n"},
      {"full", "abcd\r", "", 3, 0, "abc", "abc\r\n"},
      {"no field_edit: the old text goes", "x\r", "old", 10, 0, "x", "x\r\n"},
      {"inserted in the middle", left + left + "X\r", "hello", 10, field_edit, "helXlo",
       "hello\b\bXlo\b\b\r\n"},
      {"Home, Delete, End, Backspace", home + del + end + "\x7f\r", "abc", 10, field_edit, "b",
       "abc\b\b\bbc \b\b\bbc\b \b\r\n"},
      {"the PC's arrows", std::string("ab\0K\0M\r", 7), "", 10, 0, "ab", "ab\bb\r\n"},
      {"nothing to move or erase", left + "\x7f" + right + del + "a\r", "", 10, 0, "a", "a\r\n"},
      {"Ctrl-U", "abc\x15" "d\r", "", 10, 0, "d", "abc\b\b\b   \b\b\bd\r\n"},
      {"password", "pw\r", "", 10, field_password, "pw", "**\r\n"},
      {"password edited", left + "\x7f\r", "abc", 10, field_edit | field_password, "ac",
       "***\b\b* \b\b\r\n"},
      {"digits", "1a2" + left + "3\r", "", 10, field_digits, "132", "12\b32\b\r\n"},
      {"upper", "aB\xe9\r", "", 10, field_upper, "AB\xe9", "AB\xe9\r\n"},
      {"old text longer than the field", "\r", "toolong", 3, field_edit, "too", "too\r\n"},
      {"Escape, then a key", "\x1bx\r", "", 10, 0, "x", "x\r\n"},
      {"a cursor report is no key", "a\x1b[12;5Rb\r", "", 10, 0, "ab", "ab\r\n"},
      {"control keys ignored", "a\x01\t\x1a" "b\r", "", 10, 0, "ab", "ab\r\n"},
  };
  // The buffer is larger than any len in the table, so "toolong" reaches inputfield uncut and the
  // cut to three characters is its own work.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char s[16] = {};
    std::snprintf(s, sizeof s, "%s", c.start.c_str());
    test_stdin_feed(c.keys);
    inputfield(s, c.len, c.flags);
    EXPECT_EQ(std::string(s), c.s);
    EXPECT_EQ(test_stdout_take(), c.out);
  }
}

// The field is painted as four spaces, and ESC [4D steps back to its start before the old text is
// shown. The colours are reset before the closing line end.
TEST_F(Fields, AnAnsiCallersFieldIsPaintedInTheFieldColours) {
  setenv("ANSI", "1", 1);
  useransi[0] = '1';
  useransi[1] = 0;
  char s[8] = "ok";
  test_stdin_feed(left + "!\r");
  inputfield(s, 4, field_edit);
  EXPECT_STREQ(s, "o!k");
  EXPECT_EQ(test_stdout_take(),
            "\x1b[1;37;44m    \x1b[4Dok\b!k\b\x1b[40m\x1b[44m\x1b[0m\r\n");
}

}  // namespace
