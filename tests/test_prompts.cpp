// The yes/no prompt and the screen pause in their three forms: RIPscrip, colour, plain text.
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

class Prompts : public keyfeed {
 protected:
  void SetUp() override {
    keyfeed::SetUp();
    rip = 0;
  }
  void TearDown() override {
    keyfeed::TearDown();
    rip = 0;
  }
};

// The question in yellow and the answer in light red, as ANSI mode writes them.
std::string yellow(const std::string &s) { return "\x1b[0;1;33m" + s + "\x1b[0m"; }
std::string red(const std::string &s) { return "\x1b[0;1;31m" + s + "\x1b[0m"; }

const std::string save =
    "\x01|1\x1b" "0000$SAVE$|1\x1b" "0000$STW$|1\x1b" "0000$SCB$|1\x1b" "0000$SMF$|1\x1b"
    "0000$COFF$\r";
const std::string restore =
    "\x01|1\x1b" "0000$RESTORE$|1\x1b" "0000$RTW$|1\x1b" "0000$RCB$|1\x1b" "0000$RMF$|1\x1b"
    "0000$CON$\r";

int ask(const std::string &a, const std::string &b, const std::string &keys) {
  char s[400];
  char s1[400];
  std::snprintf(s, sizeof s, "%s", a.c_str());
  std::snprintf(s1, sizeof s1, "%s", b.c_str());
  test_stdin_feed(keys);
  return yn(s, s1);
}

std::string chars(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

}  // namespace

TEST_F(Prompts, YnLayouts) {
  const struct {
    std::string s, s1;
    std::string plain;                      // the prompt as plain text
    std::string colour;                     // the same in ANSI mode, piece by piece
  } cases[] = {
      {"Delete this file?", "", "Delete this file? ", yellow("Delete this file? ")},
      {"You have mail.", "Read it now", "You have mail.\r\nRead it now? ",
       yellow("You have mail.") + "\r\n" + yellow("Read it now? ")},
      {"Are you", "sure", "Are you sure? ", yellow("Are you sure? ")},
      {"   ", "Continue", " Continue? ", yellow(" Continue? ")},
      {"Are  you   ", "sure?  Really?", "Are you sure? ", yellow("Are you sure? ")},
      {"100% sure", "", "100% sure? ", yellow("100% sure? ")},
      // The one-line prompt at 78 characters still fits; at 79 it takes two lines.
      {chars('a', 38), chars('b', 37), chars('a', 38) + " " + chars('b', 37) + "? ",
       yellow(chars('a', 38) + " " + chars('b', 37) + "? ")},
      {chars('a', 39), chars('b', 37), chars('a', 39) + "\r\n" + chars('b', 37) + "? ",
       yellow(chars('a', 39)) + "\r\n" + yellow(chars('b', 37)) + yellow("? ")},
      // Parts longer than 80 characters are cut to 80.
      {chars('a', 200), chars('b', 300), chars('a', 80) + "\r\n" + chars('b', 80) + "? ",
       yellow(chars('a', 80)) + "\r\n" + yellow(chars('b', 80)) + yellow("? ")},
  };
  for (const auto &c : cases) {
    unsetenv("ANSI");
    useransi[0] = 0;
    EXPECT_EQ(ask(c.s, c.s1, "\r"), 0);
    EXPECT_EQ(test_stdout_take(), c.plain + "No\r\n\r\n") << c.s << " / " << c.s1;
    setenv("ANSI", "", 1);
    std::strcpy(useransi, "1");
    EXPECT_EQ(ask(c.s, c.s1, "y"), 1);
    EXPECT_EQ(test_stdout_take(), c.colour + red("Yes") + "\r\n\r\n") << c.s << " / " << c.s1;
  }
}

TEST_F(Prompts, YnTakesYNAndEnterOnly) {
  const struct {
    std::string keys;
    int result;
    const char *echo;
  } cases[] = {
      {"y", 1, "Yes"}, {"Y", 1, "Yes"}, {"n", 0, "No"}, {"N", 0, "No"},
      {"\r", 0, "No"}, {"XQ \x1b" "y", 1, "Yes"}, {"q\nn", 0, "No"},
      // An extended key goes whole: Shift-F6 (scan code 89, "Y") and Shift-F3 (86) answer
      // nothing; Enter's scan code would be 28.
      {std::string("\0Yn", 3), 0, "No"}, {std::string("\0\x56\0\rY", 5), 1, "Yes"},
  };
  for (const auto &c : cases) {
    const std::string label = ::testing::PrintToString(c.keys);
    EXPECT_EQ(ask("Go on", "", c.keys), c.result) << label;
    EXPECT_EQ(test_stdout_take(), std::string("Go on? ") + c.echo + "\r\n\r\n") << label;
    EXPECT_EQ(empty(), 1) << label;
  }
  test_stdin_feed("yz");  // the key after the answer stays for the next read
  char s[] = "Go on";
  char s1[] = "";
  yn(s, s1);
  EXPECT_EQ(getkey(), 'z');
}

TEST_F(Prompts, YnCutsTheCallersTextsAtTheQuestionMark) {
  char s[] = "Delete this file? Really";
  char s1[] = "sure?yes";
  test_stdin_feed("n");
  yn(s, s1);
  EXPECT_STREQ(s, "Delete this file");
  EXPECT_STREQ(s1, "sure");
  EXPECT_EQ(test_stdout_take(), "Delete this file sure? No\r\n\r\n");
  // Texts that may not be changed (string literals here) are cut in copies.
  test_stdin_feed("y");
  EXPECT_EQ(yn("Delete this file? Really", "sure?yes"), 1);
  EXPECT_EQ(test_stdout_take(), "Delete this file sure? Yes\r\n\r\n");
}

TEST_F(Prompts, YnWithTheCallersAnsiFlagButNoAnsiModeWritesOnTheConsole) {
  std::strcpy(useransi, "1");
  EXPECT_EQ(ask("Ok", "", "n"), 0);
  EXPECT_EQ(test_stdout_take(), "\r\n\r\n");  // only the line ends go to standard output
  const unsigned char *page = video_page();
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(page), 1), "O");
  EXPECT_EQ(page[1], 0x0E);  // yellow on black
  EXPECT_EQ(page[8], 'N');   // "Ok? " then the answer
  EXPECT_EQ(page[9], 0x0C);  // light red on black
  EXPECT_EQ(gettextattr(), 0x07);
}

TEST_F(Prompts, YnAsARipDialog) {
  rip = 1;
  char s[] = "Continue?";
  char s1[] = "";
  test_stdin_feed("xY");
  EXPECT_EQ(yn(s, s1), 1);
  EXPECT_STREQ(s, "Continue");
  const std::string out = test_stdout_take();

  test_stdout_take();
  ripyn("Continue", "");
  const std::string dialog = test_stdout_take();
  // The dialog, no text prompt, no echo; mouse fields killed (led by "!", its line feed as the
  // host's text stream sent it) and the screen restored.
  EXPECT_EQ(out, dialog + "!|1K|#|#|#\r\r\n" + restore);
  EXPECT_NE(dialog.find("\x01|@5W3YContinue?\r"), std::string::npos);
}

TEST_F(Prompts, YnAsARipDialogCutsALongQuestion) {
  rip = 1;
  EXPECT_EQ(ask(chars('a', 300), chars('b', 300), "n"), 0);
  const std::string out = test_stdout_take();
  EXPECT_NE(out.find("\x01|@5W3Y" + chars('a', 128) + "?\r"), std::string::npos);
}

TEST_F(Prompts, PausePlain) {
  std::strcpy(useransi, "1");  // the caller's flag does not count for the pause
  test_stdin_feed("xz");
  pausescr();
  std::string bs;
  for (int k = 0; k < 7; ++k) bs += "\b \b";
  EXPECT_EQ(test_stdout_take(), "[PAUSE]" + bs);
  EXPECT_EQ(getkey(), 'z');
}

TEST_F(Prompts, PauseInAnsiMode) {
  setenv("ANSI", "", 1);
  test_stdin_feed(" ");
  pausescr();
  EXPECT_EQ(test_stdout_take(), "\x1b[0;35m[PAUSE]\x1b[0m\x1b[7D       \x1b[7D");
}

TEST_F(Prompts, PauseAsARipButton) {
  rip = 1;
  setenv("ANSI", "", 1);
  test_stdin_feed("P");
  pausescr();
  EXPECT_EQ(test_stdout_take(),
            save +
                "\x01|1K|1B280P0201EA0400000B010300020403000000|Y00000100|1UEU8WH99K2800"
                "<>Pause<>P|#|#|#\r" +
                "\x01|1K|#|#|#\r" + restore);
}
