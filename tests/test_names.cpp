// Case and name formatting: proper case, upper case, blank trimming and thinning.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doorlib.h"

namespace {

std::string proper_of(const std::string &in) {
  char buf[300];
  std::snprintf(buf, sizeof buf, "%s", in.c_str());
  proper(buf);
  return buf;
}

struct pair {
  const char *in;
  const char *out;
};

}  // namespace

TEST(Proper, Table) {
  const pair cases[] = {
      {"", ""},
      {"JOHN SMITH", "John Smith"},
      {"mary-jane o'neil", "Mary-Jane O'Neil"},
      {"ronald mcdonald", "Ronald McDonald"},
      {"the ibm bbs", "The IBM BBS"},
      {"my wwiv board", "My WWIV Board"},
      {"on pc-board", "On PC-Board"},
      {"a tag system", "A TAG System"},
      {"a tagline", "A Tagline"},
      {"a tag", "A Tag"},  // "tag" counts only when a blank follows
      {"N/A", "N/a"},
      {"j.r.r. tolkien", "J.r.r. Tolkien"},
      {"the mc", "The Mc"},
      {"the o'", "The O'"},
      {"a  b", "A  B"},
      {"mcdonald", "Mcdonald"},  // the first word never gets the word tests
      {"ibm pc", "Ibm Pc"},
      {"wwivnet hub", "Wwivnet Hub"},
      {"the wwivnet hub", "The WWIVnet Hub"},
      {"big bbsland", "Big BBSland"},
      {"x", "X"},
      {"-a", "-a"},          // the scan starts at the second character
      {"a -b", "A -B"},
      {"a 1b 2c", "A 1b 2c"},  // a digit starts no word
      {"dr.who x.y", "Dr.who X.y"},
      {"a 'b", "A 'b"},
      {"a -", "A -"},
      {"ab  ", "Ab  "},
      {"a mc-b", "A Mc-b"},  // p jumps past the character after "mc"
  };
  for (const auto &c : cases) EXPECT_EQ(proper_of(c.in), c.out) << "input: \"" << c.in << "\"";
}

TEST(Proper, HighBytesUnchanged) {
  // 0x82 is e acute and 0x9A U umlaut in the PC set; neither is a letter to the case rule.
  EXPECT_EQ(proper_of("\x82t\x82 \x9A" "ber"), "\x82t\x82 \x9A" "ber");
  EXPECT_EQ(proper_of("JOS\x90 \xE1LVAREZ"), "Jos\x90 \xE1lvarez");
}

TEST(Properize, CopiesAndKeepsArgument) {
  const char arg[] = "ronald mcdonald";
  char *r1 = properize(arg);
  EXPECT_STREQ(r1, "Ronald McDonald");
  EXPECT_STREQ(arg, "ronald mcdonald");
  char *r2 = properize("JOHN SMITH");
  EXPECT_EQ(r1, r2);
  EXPECT_STREQ(r2, "John Smith");
}

TEST(Allcaps, CopiesAndKeepsArgument) {
  const char arg[] = "c:\\wwiv\\data\\";
  char *r1 = allcaps(arg);
  EXPECT_STREQ(r1, "C:\\WWIV\\DATA\\");
  EXPECT_STREQ(arg, "c:\\wwiv\\data\\");
  char *r2 = allcaps("abc-1\x82");
  EXPECT_EQ(r1, r2);
  EXPECT_STREQ(r2, "ABC-1\x82");
}

TEST(Bounded, LongArgumentsAreCutToTheBuffer) {
  std::string longtext(300, 'x');
  longtext[150] = ' ';
  EXPECT_EQ(std::string(properize(longtext.c_str())), "X" + std::string(79, 'x'));
  EXPECT_EQ(std::string(allcaps(longtext.c_str())), std::string(80, 'X'));
  std::string blanks(300, ' ');
  EXPECT_EQ(std::strlen(remspace(blanks.c_str())), 128u);
  EXPECT_EQ(std::strlen(remspace(longtext.c_str())), 128u);
  // Exactly at the limits nothing is lost.
  std::string eighty(80, 'q');
  EXPECT_EQ(std::string(allcaps(eighty.c_str())), std::string(80, 'Q'));
  std::string full(128, 'r');
  EXPECT_EQ(std::string(remspace(full.c_str())), full);
}

TEST(Caps, InPlace) {
  char s[] = "abc-1\x82 xyz";
  caps(s);
  EXPECT_STREQ(s, "ABC-1\x82 XYZ");
  char e[] = "";
  caps(e);
  EXPECT_STREQ(e, "");
}

TEST(Trimstr, Table) {
  const pair cases[] = {
      {"abc   ", "abc"}, {"   ", ""}, {"", ""}, {"a b  c ", "a b  c"},
      {"  abc", "  abc"}, {"abc\t", "abc\t"},  // only the blank counts
  };
  for (const auto &c : cases) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s", c.in);
    trimstr(buf);
    EXPECT_STREQ(buf, c.out) << "input: \"" << c.in << "\"";
  }
}

TEST(Remspace, Table) {
  const pair cases[] = {
      {"a  b", "a b"},
      {"a   b", "a  b"},
      {"a    b", "a  b"},
      {"a     b", "a   b"},
      {"  a", "  a"},    // the first blank does not pair
      {"   a", "  a"},   // blanks 2 and 3 pair
      {"", ""},
      {" ", " "},
      {"a", "a"},
      {"ab ", "ab "},
      {"ab  ", "ab "},
      {"a b c", "a b c"},
      {"Yes  ", "Yes "},
      {"a\t\tb", "a\t\tb"},
  };
  for (const auto &c : cases) EXPECT_STREQ(remspace(c.in), c.out) << "input: \"" << c.in << "\"";
}

TEST(Remspace, KeepsArgumentAndReusesBuffer) {
  const char arg[] = "x  y";
  char *r1 = remspace(arg);
  EXPECT_STREQ(arg, "x  y");
  char *r2 = remspace("p    q");
  EXPECT_EQ(r1, r2);
  EXPECT_STREQ(r2, "p  q");
}
