// The chain file reader: every line into its global, both line-end styles, the alias trade, the
// ANSI flag, long lines, short files, and the end of the program when the file is missing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// The 32 lines of a chain file for a remote caller, as a board writes them.
std::vector<std::string> caller() {
  return {" 12",         "DOC",        "JOHN SMITH", "N0CALL",        "32",
          "M",           "100",        "03/14/95",   "80",            "25",
          "50",          "0",          "1",          "0",             "1",
          "5400",        "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "950315.LOG", "2400",
          "1",           "The Quixote BBS", "Sancho Panza", "36000", "120",
          "10",          "3",          "20",         "4",             "8N1",
          "2400",        "1234"};
}

std::string join(const std::vector<std::string> &lines, const char *eol) {
  std::string s;
  for (const auto &l : lines) s += l + eol;
  return s;
}

void fill_globals(const char *with) {
  for (const doortext &t : doortexts) std::snprintf(t.text, 2, "%s", with);
  usernumber = usersl = incom = 99;
  citystate[0] = 0;
}

class Chain : public ::testing::Test {
 protected:
  tempdir dir;
  std::string file = dir / "CHAIN.TXT";
  void SetUp() override { fill_globals("?"); }
  void read(const std::string &text, int alias = 1) {
    writefile(file, text);
    readchain(file.c_str(), alias);
  }
};

}  // namespace

TEST_F(Chain, EveryLineIntoItsGlobalWithEitherLineEnd) {
  auto lines = caller();
  auto expected = lines;
  expected.erase(expected.begin() + 10);  // line 11 is usersl
  expected.erase(expected.begin());       // line 1 is usernumber
  for (const char *eol : {"\r\n", "\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
    fill_globals("?");
    // Lines after the 32nd are never looked at.
    read(join(lines, eol) + "extra" + eol + "more" + eol);
    EXPECT_EQ(chain_texts(), expected);
    EXPECT_EQ(usernumber, 12);
    EXPECT_EQ(usersl, 50);
    EXPECT_EQ(incom, 1);
    EXPECT_STREQ(citystate, "SMALLTOWN, USA");
  }
}

TEST_F(Chain, NumbersReadTheWayAtolDoes) {
  struct numcase {
    const char *l1, *l11, *l15;
    int number, sl, com;
  } cases[] = {
      {" 12", "255", "1", 12, 255, 1},
      {"A", "", "0", 0, 0, 0},
      {"-3x", " 7", "", -3, 7, 0},
  };
  for (const auto &c : cases) {
    auto lines = caller();
    lines[0] = c.l1;
    lines[10] = c.l11;
    lines[14] = c.l15;
    read(join(lines, "\r\n"));
    EXPECT_EQ(usernumber, c.number) << c.l1;
    EXPECT_EQ(usersl, c.sl) << c.l11;
    EXPECT_EQ(incom, c.com) << c.l15;
  }
}

TEST_F(Chain, AliasZeroTradesTheNamesPaddedToForty) {
  read(join(caller(), "\r\n"), 0);
  EXPECT_EQ(std::string(useralias), "JOHN SMITH" + std::string(30, ' '));
  EXPECT_EQ(std::string(userrealname), "DOC" + std::string(37, ' '));

  // A name longer than 40 is not cut.
  auto lines = caller();
  lines[1] = std::string(45, 'A');
  read(join(lines, "\n"), 0);
  EXPECT_EQ(std::string(userrealname), std::string(45, 'A'));

  read(join(caller(), "\n"), 1);
  EXPECT_STREQ(useralias, "DOC");
  EXPECT_STREQ(userrealname, "JOHN SMITH");
}

TEST_F(Chain, LongLinesKeepWhatFitsAndTheNextLineStaysInPlace) {
  auto lines = caller();
  lines[0] = "123456789";                 // charusernumber holds 4
  lines[1] = std::string(100, 'x');       // useralias holds 49
  lines[5] = "MF";                        // usersex holds 1
  lines[20] = "KB";                       // syscomport holds the local marker
  lines[21] = std::string(300, 'n');      // sysname holds 80
  lines[29] = "8N1X";                     // userparity holds 3
  lines[31] = "123456789";                // netsysnum holds 5, and is the last line
  read(join(lines, "\r\n"));
  EXPECT_EQ(usernumber, 1234);
  EXPECT_EQ(std::string(useralias), std::string(49, 'x'));
  EXPECT_STREQ(userrealname, "JOHN SMITH");
  EXPECT_STREQ(usersex, "M");
  EXPECT_STREQ(usergold, "100");
  EXPECT_STREQ(syscomport, "KB");
  EXPECT_EQ(std::string(sysname), std::string(80, 'n'));
  EXPECT_STREQ(syssysop, "Sancho Panza");
  EXPECT_STREQ(userparity, "8N1");
  EXPECT_STREQ(comspeed, "2400");
  EXPECT_STREQ(netsysnum, "12345");
}

TEST_F(Chain, ShortFileLeavesTheRestEmpty) {
  // Five lines, the last without a line end; the globals of lines 6 to 32 were full before.
  read("7\r\nDOC\r\nJOHN SMITH\r\nN0CALL\r\n32");
  EXPECT_EQ(usernumber, 7);
  EXPECT_STREQ(usercallsign, "N0CALL");
  EXPECT_STREQ(userage, "32");
  auto g = chain_texts();
  for (std::size_t i = 4; i < g.size(); i++) EXPECT_EQ(g[i], "") << "global " << i;
  EXPECT_EQ(usersl, 0);
  EXPECT_EQ(incom, 0);

  read("");
  for (const auto &t : chain_texts()) EXPECT_EQ(t, "");
  EXPECT_EQ(usernumber, 0);
  EXPECT_STREQ(citystate, "SMALLTOWN, USA");
}

TEST_F(Chain, AnsiFlagTurnsAnsiModeOn) {
  for (const char *flag : {"1", "0", ""}) {
    auto lines = caller();
    lines[13] = flag;
    writefile(file, join(lines, "\r\n"));
    runresult r = inchild([&] {
      unsetenv("ANSI");
      unsetenv("BBS");
      if (ansi_ok()) return 2;
      readchain(file.c_str(), 1);
      return ansi_ok() ? 1 : 0;
    });
    EXPECT_EQ(r.status, flag[0] == '1' ? 1 : 0) << "flag '" << flag << "'";
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Chain, MissingFileEndsTheProgramInRed) {
  std::string missing = dir / "NOCHAIN.TXT";
  runresult r = inchild([&] {
    setenv("ANSI", "", 1);  // so that the red message reaches standard output
    readchain(missing.c_str(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\x1b[0;31mCan't Open '" + missing + "'!\x1b[0m");
  // The door's log gets the host path and the cause on standard error.
  r = runprog({std::string(BINARY_DIR) + "/cdoor", "-D", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cdoor: Can't Open the chain file " + file + ": No such file or directory\n");
}

TEST_F(Chain, TooLongPathIsRefusedNotCut) {
  // The first 80 characters of the path name a chain file that exists; the path is longer.
  std::string base = dir.path + "/";
  if (base.size() > 70) GTEST_SKIP() << "temporary folder too deep for an 80-character path";
  std::string name = base + std::string(80 - base.size(), 'c');
  ASSERT_EQ(name.size(), 80u);
  writefile(name, join(caller(), "\r\n"));
  std::string longer = name + "X";
  runresult r = inchild([&] {
    setenv("ANSI", "", 1);
    readchain(longer.c_str(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\x1b[0;31mCan't Open '" + longer + "'!\x1b[0m");

  // Exactly 80 characters are still read.
  readchain(name.c_str(), 1);
  EXPECT_STREQ(useralias, "DOC");
}
