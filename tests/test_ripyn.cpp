// The RIPscrip yes/no dialog: its exact command lines and the way the question is broken into
// four rows.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "doorlib.h"
#include "platform.h"
#include "testhooks.h"

namespace {

const std::string blip = "\x01|1\x1b" "0000$BLIP$\r";
const std::string save =
    "\x01|1\x1b" "0000$SAVE$|1\x1b" "0000$STW$|1\x1b" "0000$SCB$|1\x1b" "0000$SMF$|1\x1b"
    "0000$COFF$\r";
const std::string panel =
    "\x01|1K|1B00000200LK050F000B010300000003000000|1U522JCN6V0000\r"
    "\x01|1B00000206JK000E0000000200000000000000|Y00000100\r"
    "\x01|1U5D2RCC340000<>Yes or No?<>|Y00000100|=00000001|c01|L5B35CD35|c0B\r"
    "\x01|L5B36CD36|c00\r";
const std::string buttons =
    "\x01|1K|1B280P0201EA0400000B010300020403000000|Y00000100|1U6B5N280P2H00<>Yes<>Y\r"
    "\x01|1U985N280P2620<>No<>N|#|#|#\r";

class RipYn : public ::testing::Test {
 protected:
  void SetUp() override {
    rip = 1;
    test_stdout_capture(true);
    test_stdout_take();
  }
  void TearDown() override {
    rip = 0;
    test_stdout_capture(false);
  }
};

// The four row texts as they go out, each between its placing command and the carriage return.
std::array<std::string, 4> rows(const std::string &out) {
  const char *at[4] = {"\x01|@5W3Y", "\x01|@5W49", "\x01|@5W4K", "\x01|@5W4V"};
  std::array<std::string, 4> r;
  for (int k = 0; k < 4; ++k) {
    const auto p = out.find(at[k]);
    if (p == std::string::npos) {
      r[k] = "<missing>";
      continue;
    }
    const auto from = p + 7;
    r[k] = out.substr(from, out.find('\r', from) - from);
  }
  return r;
}

std::array<std::string, 4> dialog(const char *s, const char *s1) {
  test_stdout_take();
  ripyn(s, s1);
  return rows(test_stdout_take());
}

std::string words(int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += k ? " abcd" : "abcd";
  return s;
}

using Rows = std::array<std::string, 4>;

}  // namespace

TEST_F(RipYn, ContinueAloneIsTheWholeDialogByteForByte) {
  ripyn("Continue", "");
  EXPECT_EQ(test_stdout_take(), blip + save + panel + "\x01|@5W3YContinue?\r" +
                                    "\x01|@5W49 \r" + "\x01|@5W4K \r" + "\x01|@5W4V \r" +
                                    buttons);
}

TEST_F(RipYn, WithoutRipTheDialogGoesOutWithoutBlipAndSave) {
  rip = 0;
  ripyn("Continue", "");
  EXPECT_EQ(test_stdout_take(), panel + "\x01|@5W3YContinue?\r" + "\x01|@5W49 \r" +
                                    "\x01|@5W4K \r" + "\x01|@5W4V \r" + buttons);
}

TEST_F(RipYn, QuestionsBreakIntoRows) {
  const std::string many = words(25);
  const struct {
    const char *s, *s1;
    Rows want;
  } cases[] = {
      // The count passes 28 inside "information": the word moves down.
      {"Is this the correct information for your account record", "",
       {"Is this the correct", "information for your account", "record?", " "}},
      // Count 22 at the blank: the line ends there.
      {"You have mail.", "Read it now", {"You have mail. Read it", "now?", " ", " "}},
      {"", "", {"?", " ", " ", " "}},
      // One long word stays whole.
      {"Supercalifragilisticexpialidocious", "",
       {"Supercalifragilisticexpialidocious?", " ", " ", " "}},
      // Runs of blanks are thinned (a run of three keeps two), trailing blanks go.
      {"You  have   mail.  ", "Read it now   ", {"You have  mail.  Read", "it now?", " ", " "}},
      // A last word passed down onto an empty line keeps the blank that stood for the break.
      {"aaa ccccccccccccccccccccccccc ddd", "",
       {"aaa", "ccccccccccccccccccccccccc", "ddd ?", " "}},
      // Lines 1 to 3 break; line 4 takes all the rest.
      {many.c_str(), "",
       {words(5), words(5), words(5), words(10) + "?"}},
  };
  for (const auto &c : cases) EXPECT_EQ(dialog(c.s, c.s1), c.want) << c.s << " / " << c.s1;
}

TEST_F(RipYn, TheQuestionIsCutAt128Characters) {
  const std::string one = words(20);  // 99 characters each: 199 joined
  const std::string two = words(20);
  const std::string q = (one + " " + two).substr(0, 128);
  const Rows r = dialog(one.c_str(), two.c_str());
  EXPECT_EQ(r[0], words(5));
  EXPECT_EQ(r[3], q.substr(75) + "?");  // three rows of 24 characters and their blanks
  EXPECT_EQ(r[0] + " " + r[1] + " " + r[2] + " " + r[3], q + "?");
}

TEST_F(RipYn, TheCallersTextsAreNotChanged) {
  char s[] = "Delete  this file";
  char s1[] = "now ";
  ripyn(s, s1);
  EXPECT_STREQ(s, "Delete  this file");
  EXPECT_STREQ(s1, "now ");
}
