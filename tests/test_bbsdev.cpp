// BBSDEV.DRP: read into the door globals, read before any other drop file when the board names
// it, refused whole when it breaks a rule of the format, written and read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// The format's own example, for a stdio door.
std::vector<std::string> example() {
  return {"1.0",    "stdio",  "",         "ZedCool", "42",  "80",  "24",
          "Y",      "N",      "",         "",        "IBM437", "en-US", "Night Owl BBS 1.0",
          "Night Owl BBS", "nightowl", "30", "3", "N"};
}

std::string lines(const std::vector<std::string> &v, const char *end = "\r\n") {
  std::string s;
  for (const auto &l : v) s += l + end;
  return s;
}

// A door global by its name: a text of the table, or one of the numbers.
std::string global(const std::string &name) {
  if (name == "usersl") return std::to_string(usersl);
  if (name == "rip") return std::to_string(rip);
  for (const doortext &t : doortexts)
    if (name == t.name) return t.text;
  return "(no such global)";
}

class Bbsdev : public ::testing::Test {
 protected:
  tempdir dir;
  void SetUp() override {
    unsetenv("ANSI");
    unsetenv("BBS");
    unsetenv("BBSDEV_DRP");
  }
  void TearDown() override {
    unsetenv("ANSI");
    unsetenv("BBSDEV_DRP");
    stdout_utf8(0);
  }
  std::string put(const std::vector<std::string> &v, const char *end = "\r\n") {
    writefile(dir / "BBSDEV.DRP", lines(v, end));
    return dir / "BBSDEV.DRP";
  }
};

TEST_F(Bbsdev, TheFormatsExampleFillsTheGlobals) {
  for (const char *end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
    std::strcpy(sysname, "left over");
    readbbsdev(put(example(), end).c_str());
    EXPECT_STREQ(useralias, "ZedCool");
    EXPECT_STREQ(userrealname, "ZedCool");  // the only name the file gives
    EXPECT_EQ(usernumber, 42);
    EXPECT_STREQ(usercolums, "80");
    EXPECT_STREQ(userwidth, "24");
    EXPECT_STREQ(useransi, "1");
    EXPECT_EQ(ansi_ok(), 1);
    EXPECT_EQ(rip, 0);
    EXPECT_STREQ(userseconds, "");  // no forced log-off
    EXPECT_STREQ(sysname, "Night Owl BBS");
    EXPECT_STREQ(syssysop, "nightowl");
    EXPECT_EQ(usersl, 30);
    EXPECT_EQ(nodenumber, 3);
    EXPECT_STREQ(syscomport, "1");  // stdio is a remote caller on standard input and output
    EXPECT_EQ(incom, 1);
    EXPECT_EQ(commhandle, -1);
    EXPECT_EQ(stdout_utf8_on(), 0);
    unsetenv("ANSI");
  }
}

// Each case changes lines of the example and names what follows.
TEST_F(Bbsdev, EachLineAsTheFormatHasIt) {
  const long long now = utc_now();
  char in90[32];
  {
    const long long t = now + 90 * 60;  // 90 minutes from now, as YYYY-MM-DDTHH:MM:SSZ
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    std::strftime(in90, sizeof in90, "%Y-%m-%dT%H:%M:%SZ", &tm);
  }
  const struct {
    const char *what;
    std::vector<std::pair<int, std::string>> set;
    const char *check;  // which global
    std::string want;
  } cases[] = {
      {"a local logon", {{2, "local"}}, "syscomport", "KB"},
      {"the sysop", {{17, "sysop"}}, "usersl", "255"},
      {"the sysop's flag", {{17, "sysop"}}, "usersysop", "1"},
      {"a co-sysop", {{17, "cosysop"}}, "usercosys", "1"},
      {"no ANSI", {{8, "N"}}, "useransi", "0"},
      {"RIPscrip", {{9, "Y"}}, "rip", "1"},
      {"a later 1.x with more lines", {{1, "1.3"}, {20, "more"}, {21, "and more"}}, "useralias",
       "ZedCool"},
      {"a log-off time: the seconds left", {{11, in90}}, "userseconds", "5400"},
      {"a log-off time gone by", {{11, "2001-01-01T00:00:00Z"}}, "userseconds", "0"},
      {"an alias in UTF-8", {{4, "Zo\xc3\xab \xe2\x82\xac"}}, "useralias", "Zo\x89 ?"},
      {"a wide screen", {{6, "132"}, {7, "60"}}, "usercolums", "132"},
      {"a screen too wide for the chain file's place", {{6, "1000"}}, "usercolums", "80"},
      {"a FOSSIL port", {{2, "fossil"}, {3, "1"}}, "syscomport", "2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> v = example();
    for (const auto &[no, text] : c.set) {
      if (static_cast<std::size_t>(no) > v.size()) v.resize(static_cast<std::size_t>(no));
      v[static_cast<std::size_t>(no) - 1] = text;
    }
    readbbsdev(put(v).c_str());
    const std::string got = global(c.check);
    if (std::string(c.check) == "userseconds" && c.want != "0")  // the clocks may tick between
      EXPECT_LE(std::abs(std::atol(got.c_str()) - std::atol(c.want.c_str())), 2) << got;
    else
      EXPECT_EQ(got, c.want);
    unsetenv("ANSI");
  }
}

// A file that breaks a rule ends the door, naming the line; nothing is read from it, and no other
// drop file is tried.
TEST_F(Bbsdev, AFileThatBreaksARuleEndsTheDoorNamingTheLine) {
  const std::vector<std::string> ex = example();
  const std::string good = lines(ex);
  const struct {
    const char *what;
    std::string bytes;
    int line;
  } cases[] = {
      {"a byte-order mark", "\xef\xbb\xbf" + good, 1},
      {"a lone CR", lines({"1.0", "stdio", "", "ZedCool\r42"}) + good, 4},
      {"18 lines", lines(std::vector<std::string>(ex.begin(), ex.end() - 1)), 19},
      {"version 2.0", "2.0\r\n" + good.substr(5), 1},
      {"no version", "one\r\n" + good.substr(5), 1},
      {"an unknown connection", "1.0\r\nmodem\r\n" + good.substr(12), 2},
      {"a socket without its descriptor", "1.0\r\nsocket\r\n" + good.substr(12), 3},
      {"no alias", lines({"1.0", "stdio", "", ""}) + good.substr(good.find("42")), 4},
      {"a blank around the alias", lines({"1.0", "stdio", "", "ZedCool "}) +
                                       good.substr(good.find("42")), 4},
      {"a control character", lines({"1.0", "stdio", "", "Zed\tCool"}) +
                                  good.substr(good.find("42")), 4},
      {"not UTF-8", lines({"1.0", "stdio", "", "Zo\xeb"}) + good.substr(good.find("42")), 4},
      {"a width of 0", lines({"1.0", "stdio", "", "ZedCool", "42", "0"}) +
                           good.substr(good.find("24")), 6},
      {"ANSI as a word", lines({"1.0", "stdio", "", "ZedCool", "42", "80", "24", "yes"}) +
                             good.substr(good.find("N\r\n")), 8},
      {"a log-off time without its zone", lines({"1.0", "stdio", "", "ZedCool", "42", "80", "24",
                                                 "Y", "N", "", "2027-01-31T23:59:00"}) +
                                              good.substr(good.find("IBM437")),
       11},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tempdir t;
    writefile(t / "BBSDEV.DRP", c.bytes);
    writefile(t / "DOOR32.SYS", "0\r\n0\r\n0\r\nB\r\n1\r\nReal\r\nDOC\r\n10\r\n5\r\n1\r\n1\r\n");
    runresult r = runprog({std::string(BINARY_DIR) + "/sampledoor", "-D", t.path}, t.path,
                          {{"ANSI", "1"}, {"BBS", ""}, {"BBSDEV_DRP", t / "BBSDEV.DRP"}}, "",
                          30);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("BBSDEV.DRP: line " + std::to_string(c.line) + " "), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("at line " + std::to_string(c.line) + "!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Welcome"), std::string::npos) << r.out;
  }
}

// The board that writes BBSDEV.DRP names it in the environment: it is read first, wherever the
// door was told to look, and a DOOR32.SYS beside it is left alone.
TEST_F(Bbsdev, TheFileTheBoardNamesIsReadBeforeAnyOther) {
  tempdir node, elsewhere;
  writefile(node / "DOOR32.SYS", "0\r\n0\r\n0\r\nB\r\n1\r\nReal\r\nTHIRTYTWO\r\n10\r\n5\r\n1\r\n1\r\n");
  writefile(elsewhere / "bbsdev.drp", lines(example()));
  setenv("BBSDEV_DRP", (elsewhere / "bbsdev.drp").c_str(), 1);
  EXPECT_EQ(readdropfile(node.path.c_str()), drop_bbsdev);
  EXPECT_STREQ(useralias, "ZedCool");
  EXPECT_EQ(readdropfile((node / "DOOR32.SYS").c_str()), drop_bbsdev);
  EXPECT_STREQ(useralias, "ZedCool");
  // Without the board's word, the folder's DOOR32.SYS comes first; BBSDEV.DRP is known by name.
  unsetenv("BBSDEV_DRP");
  writefile(node / "BBSDEV.DRP", lines(example()));
  EXPECT_EQ(readdropfile(node.path.c_str()), drop_door32);
  EXPECT_STREQ(useralias, "THIRTYTWO");
  EXPECT_EQ(readdropfile((node / "BBSDEV.DRP").c_str()), drop_bbsdev);
  EXPECT_STREQ(useralias, "ZedCool");
  unsetenv("ANSI");
}

// The screen and the character set are the caller's: caller_size gives the file's size where
// nothing live says it, and UTF-8 turns the translation of the library's PC bytes on.
TEST_F(Bbsdev, TheCallersScreenAndCharacterSet) {
  for (const char *charset : {"UTF-8", "IBM437"}) {
    SCOPED_TRACE(charset);
    std::vector<std::string> v = example();
    v[5] = "132";
    v[6] = "50";
    v[11] = charset;
    const std::string file = put(v);
    runresult r = inchild([&] {
      const int nul = open("/dev/null", O_RDWR);
      dup2(nul, 0);  // no terminal on standard input or output to ask
      test_stdout_capture(true);
      readbbsdev(file.c_str());
      int cols = 0, rows = 0;
      caller_size(&cols, &rows);
      if (cols != 132 || rows != 50) return 10;
      outstr("\x81");  // the PC's u with two dots
      const std::string out = test_stdout_take();
      return out == (charset[0] == 'U' ? "\xc3\xbc" : "\x81") ? 0 : 11;
    });
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Bbsdev, WrittenAndReadBack) {
  const struct {
    const char *what, *port;
    int type, handle;
    const char *sysop, *cosys, *ansi;
    int sl, rip;
    const char *access, *connection;
  } cases[] = {
      {"a stdio caller", "1", 2, -1, "0", "0", "1", 50, 0, "50", "stdio"},
      {"the sysop, local", "KB", 0, -1, "1", "0", "0", 255, 0, "sysop", "local"},
      {"a co-sysop with RIPscrip", "1", 2, -1, "0", "1", "1", 254, 1, "cosysop", "stdio"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::strcpy(useralias, "Zo\x89  ");  // CP437, padded as readchain leaves it
    std::strcpy(userrealname, "Zoe Q");
    usernumber = 7;
    std::strcpy(syscomport, c.port);
    commtype = c.type;
    commhandle = c.handle;
    std::strcpy(usersysop, c.sysop);
    std::strcpy(usercosys, c.cosys);
    std::strcpy(useransi, c.ansi);
    usersl = c.sl;
    rip = c.rip;
    std::strcpy(userseconds, "5400");
    std::strcpy(sysname, "The Quixote BBS");
    std::strcpy(syssysop, "Sancho Panza");
    nodenumber = 4;
    create_bbsdev(dir.path.c_str());
    const std::string file = readfile(dir / "BBSDEV.DRP");
    const std::vector<std::string> l = [&] {
      std::vector<std::string> out;
      for (std::size_t at = 0, e; (e = file.find("\r\n", at)) != std::string::npos; at = e + 2)
        out.push_back(file.substr(at, e - at));
      return out;
    }();
    ASSERT_EQ(l.size(), 19u) << file;
    EXPECT_EQ(file.find('\n'), file.find("\r\n") + 1);  // CR LF, and no BOM before line 1
    EXPECT_EQ(l[0], "1.0");
    EXPECT_EQ(l[1], c.connection);
    EXPECT_EQ(l[3], "Zo\xc3\xab");
    EXPECT_EQ(l[16], c.access);
    EXPECT_EQ(l[17], "4");
    readbbsdev((dir / "BBSDEV.DRP").c_str());
    EXPECT_STREQ(useralias, "Zo\x89");
    EXPECT_EQ(usernumber, 7);
    EXPECT_STREQ(syscomport, c.port);
    EXPECT_STREQ(usersysop, c.sysop);
    EXPECT_STREQ(usercosys, c.cosys);
    EXPECT_STREQ(useransi, c.ansi);
    EXPECT_EQ(usersl, c.sl);
    EXPECT_EQ(rip, c.rip);
    EXPECT_LE(std::abs(std::atol(userseconds) - 5400), 2) << userseconds;
    EXPECT_STREQ(sysname, "The Quixote BBS");
    EXPECT_STREQ(syssysop, "Sancho Panza");
    EXPECT_EQ(nodenumber, 4);
    unsetenv("ANSI");
  }
}

}  // namespace
