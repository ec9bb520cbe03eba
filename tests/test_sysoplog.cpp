// The sysop's log: the day's file name and where it is looked for, whole lines and entries joined
// up to 78 characters, the Ctrl-Z overwrite, the printer copy, and texts and paths too long.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "doorlib.h"
#include "freshlib.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

std::size_t count(const std::string &s, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

// What `fn` writes to standard error.
std::string stderrof(const std::function<void()> &fn, const std::string &file) {
  std::fflush(stderr);
  const int keep = dup(2);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 2);
  close(fd);
  fn();
  std::fflush(stderr);
  dup2(keep, 2);
  close(keep);
  return readfile(file);
}

struct SysopLog : freshboard {
  void SetUp() override {
    freshboard::SetUp();
    if (HasFatalFailure()) return;
    setenv("ANSI", "1", 1);  // messages to standard output, where the test reads them
    unsetenv("DOSPRN");
    test_stdout_capture(true);
    // The log's state lives for the process: point it at nowhere and end any unfinished line.
    std::strcpy(syscfg.gfilesdir, "\\NOWHERE\\");
    stderrof([] {
      sl1(2, const_cast<char *>("01/01/90"));
      sl1(0, const_cast<char *>(""));
      sl1(1, nullptr);
    }, t / "stderr");
    test_stdout_take();
    shareerr = 0;
    std::strcpy(syscfg.gfilesdir, "GFILES\\");
    ASSERT_EQ(mkdir("GFILES", 0755), 0);
  }
  void TearDown() override {
    sl1(1, nullptr);
    unsetenv("ANSI");
    unsetenv("DOSPRN");
    freshboard::TearDown();
  }
  std::string log() { return readfile(t / "GFILES/930427.LOG"); }
  // The day's log made beforehand, so that command 2 finds it under gfilesdir.
  void today(const std::string &bytes = "") {
    writefile(t / "GFILES/930427.LOG", bytes);
    sl1(2, const_cast<char *>("04/27/93"));
  }
};

void cmd(int c, const std::string &s) {
  std::vector<char> b(s.begin(), s.end());
  b.push_back(0);
  sl1(c, b.data());
}

TEST_F(SysopLog, ANewDayIsMadeUnderTheMainDirectory) {
  if (t.path.size() > 55) GTEST_SKIP() << "temporary folder too deep for an 80-character path";
  std::snprintf(cpath, sizeof cpath, "%s", t.path.c_str());
  cmd(2, "04/27/93");
  sysoplog("T");
  char name[81];
  sl1(3, name);
  EXPECT_EQ(log(), "   T\r\n");
  // The name given back is the path less as many characters as gfilesdir has.
  std::string f = std::string(allcaps(t.path.c_str())) + "\\GFILES\\930427.LOG";
  EXPECT_EQ(std::string(name), f.substr(7));
  EXPECT_EQ(test_stdout_take(), "");
}

TEST_F(SysopLog, ADayFoundUnderGfilesdirIsAppendedToAndNamed) {
  today("old\r\n");
  sysoplog("new");
  char name[81];
  sl1(3, name);
  EXPECT_STREQ(name, "930427.LOG");
  EXPECT_EQ(log(), "old\r\n   new\r\n");
  // A text that may not be changed is written from a copy.
  sl1(0, "   newer");
  sl1(1, nullptr);
  EXPECT_EQ(log(), "old\r\n   new\r\n   newer\r\n");
}

TEST_F(SysopLog, EntriesJoinUpTo78Characters) {
  const std::string a10(10, 'a'), b70(70, 'b'), c63(63, 'c'), d76(76, 'd');
  const struct {
    const char *what;
    std::vector<std::pair<int, std::string>> steps;
    std::string want;
  } cases[] = {
      {"A, B then C", {{4, "A"}, {4, "B"}, {0, "C"}}, "   A, B\r\nC\r\n"},
      {"10 then 70", {{4, a10}, {4, b70}}, "   " + a10 + "\r\n   " + b70},
      {"10 then 63", {{4, a10}, {4, c63}}, "   " + a10 + ", " + c63},
      {"76 then 1", {{4, d76}, {4, "x"}}, "   " + d76 + "\r\n   x"},
      {"whole lines", {{0, "one"}, {0, "two"}}, "one\r\ntwo\r\n"},
      {"line then entries", {{0, "one"}, {4, "A"}, {4, "B"}}, "one\r\n   A, B"},
      {"unfinished line across a close", {{4, "A"}, {1, ""}, {0, "B"}}, "   A\r\nB\r\n"},
      {"commands outside 0 to 4", {{4, "A"}, {5, "X"}, {-1, "X"}, {4, "B"}}, "   A, B"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    today();
    for (auto &s : c.steps) cmd(s.first, s.second);
    sl1(1, nullptr);
    EXPECT_EQ(log(), c.want);
    cmd(0, "");  // end the line for the next case
  }
  EXPECT_EQ(test_stdout_take(), "");
}

TEST_F(SysopLog, ACtrlZAtTheEndIsWrittenOver) {
  const struct {
    std::string before, want;
  } cases[] = {
      {"old\r\n\x1A", "old\r\n   T\r\n"},
      {"\x1A", "   T\r\n"},
      {"old\x1A\r\n", "old\x1A\r\n   T\r\n"},
      {"old", "old   T\r\n"},
  };
  for (auto &c : cases) {
    today(c.before);
    sysoplog("T");
    sl1(1, nullptr);
    EXPECT_EQ(log(), c.want);
  }
}

TEST_F(SysopLog, ThePrinterGetsACopyWhenTheBoardAsks) {
  std::string prn = t / "PRN.TXT";
  setenv("DOSPRN", prn.c_str(), 1);
  today();
  cmd(4, "A");
  cmd(4, "B");
  cmd(0, "C");
  cmd(4, std::string(76, 'd'));
  cmd(4, "x");
  EXPECT_FALSE(fileexists(prn));  // bit 0x40 is off
  syscfg.sysconfig = 0x40;
  cmd(4, "y");
  cmd(0, "line");
  sysoplog("T");
  sl1(1, nullptr);
  EXPECT_EQ(log(), "   A, B\r\nC\r\n   " + std::string(76, 'd') + "\r\n   x, y\r\nline\r\n   T\r\n");
  // The CR LF that ends an unfinished line goes to the file only.
  EXPECT_EQ(readfile(prn), ", yline\r\n   T\r\n");
}

TEST_F(SysopLog, TextsLongerThanTheLineAreCut) {
  const std::string big(300, 'z');
  today();
  cmd(0, big);
  cmd(4, big);
  cmd(4, "x");
  cmd(0, big);
  sysoplog(big.c_str());
  sl1(1, nullptr);
  std::string z175(175, 'z');
  EXPECT_EQ(log(), z175 + "\r\n" + "   " + std::string(174, 'z') + "\r\n   x" + "\r\n" + z175 + "\r\n" +
                       "   " + std::string(172, 'z') + "\r\n");
}

TEST_F(SysopLog, ADateNotMmDdYyKeepsTheDay) {
  today();
  cmd(0, "first");
  for (const char *bad : {"4/27/93", "04-27-93", "04/27/9", "", "ab/cd/ef", "04/27/9x", "0427/93/"}) {
    cmd(2, bad);
    // The log was closed all the same: another open gets it at once.
    int h = dos_open("GFILES\\930427.LOG", dos_o_rdwr | dos_sh_denyrw | dos_o_binary, 0);
    EXPECT_GE(h, 0) << bad;
    dos_close(h);
    cmd(0, bad);
  }
  sl1(2, nullptr);
  sl1(1, nullptr);
  EXPECT_EQ(log(), "first\r\n4/27/93\r\n04-27-93\r\n04/27/9\r\n\r\nab/cd/ef\r\n04/27/9x\r\n0427/93/\r\n");
  // A longer text is fine: only its first eight characters count.
  writefile(t / "GFILES/951231.LOG", "");
  cmd(2, "12/31/95 and more");
  cmd(0, "late");
  sl1(1, nullptr);
  EXPECT_EQ(readfile(t / "GFILES/951231.LOG"), "late\r\n");
}

// A gfilesdir that names its own drive or root holds the day's log, new or not: the main folder
// is put before a relative gfilesdir only.
TEST_F(SysopLog, AnAbsoluteGfilesdirIsKeptAsItIs) {
  const std::string host = t / "hostlogs/";
  if (host.size() > 60) GTEST_SKIP() << "temporary folder too deep for an 80-character path";
  for (const char *d : {"x/LOGS", "c/LOGS", "hostlogs"}) std::filesystem::create_directories(t / d);
  setenv("DOSDRIVE_X", (t / "x").c_str(), 1);
  const char *old = std::getenv("DOSDRIVE_C");
  const std::string keep = old ? old : "";
  setenv("DOSDRIVE_C", (t / "c").c_str(), 1);
  std::strcpy(cpath, "MAIN");
  ASSERT_EQ(mkdir("MAIN", 0755), 0);
  const struct {
    std::string gfilesdir, file;
  } cases[] = {
      {"X:\\LOGS\\", t / "x/LOGS/930427.LOG"},
      {"\\LOGS\\", t / "c/LOGS/930427.LOG"},
      {host, host + "930427.LOG"},
  };
  for (const auto &c : cases) {
    std::snprintf(syscfg.gfilesdir, sizeof syscfg.gfilesdir, "%s", c.gfilesdir.c_str());
    cmd(2, "04/27/93");
    sysoplog("T");
    char name[81];
    sl1(3, name);
    EXPECT_STREQ(name, "930427.LOG") << c.gfilesdir;
    EXPECT_EQ(readfile(c.file), "   T\r\n") << c.gfilesdir;
  }
  EXPECT_TRUE(std::filesystem::is_empty("MAIN"));
  EXPECT_EQ(test_stdout_take(), "");
  unsetenv("DOSDRIVE_X");
  if (old) setenv("DOSDRIVE_C", keep.c_str(), 1);
  else unsetenv("DOSDRIVE_C");
}

// A name that does not fit in 80 characters is not cut into another file's: the day's path
// stays empty, every write shows the sharing error, and nothing is written anywhere. The door's
// log (standard error) names the file and the cause, for that and for a log that cannot be
// opened.
TEST_F(SysopLog, ALogThatCannotBeNamedOrOpenedIsNamedOnStandardError) {
  std::string longdir(70, 'G');
  ASSERT_EQ(mkdir(longdir.c_str(), 0755), 0);
  const struct {
    std::string gfilesdir, cpath, err;
  } cases[] = {
      // 71 + 10 characters
      {longdir + "\\", "", "cannot name the sysop log " + longdir + "\\930427.LOG: File name too long"},
      // 64 + 1 + 7 + 10, the day not found under GFILES
      {"GFILES\\", std::string(64, 'C'),
       "cannot name the sysop log " + std::string(64, 'C') + "\\GFILES\\930427.LOG: File name too long"},
      // The folder is not there: the open fails.
      {"GONE\\", "MAIN", "cannot open the sysop log ./MAIN/GONE/930427.LOG: No such file or directory"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.gfilesdir);
    std::snprintf(syscfg.gfilesdir, sizeof syscfg.gfilesdir, "%s", c.gfilesdir.c_str());
    std::snprintf(cpath, sizeof cpath, "%s", c.cpath.c_str());
    const std::string err = stderrof([] {
      cmd(2, "04/27/93");
      cmd(0, "x");
    }, t / "stderr");
    EXPECT_NE(err.find("test_sysoplog: " + c.err + "\n"), std::string::npos) << err;
    char name[81] = "unchanged";
    sl1(3, name);
    if (c.cpath != "MAIN") {
      EXPECT_STREQ(name, "");
    }
    std::string out = test_stdout_take();
    EXPECT_EQ(count(out, "SHARING ERROR!"), 3u) << out;  // seek, read and write
    EXPECT_EQ(shareerr, 1);
    shareerr = 0;
  }
  // Nothing reached a file under a cut name.
  for (auto &e : std::filesystem::recursive_directory_iterator(t.path))
    EXPECT_EQ(e.path().filename().string().find(".LOG"), std::string::npos) << e.path();
}

// The platform's first handle is 0, and a log open on it is open: the second line must not try
// to open it again (which would meet its own lock).
TEST_F(SysopLog, ALogOnHandle0StaysOpen) {
  int probe = dos_open("GFILES\\probe", dos_o_rdwr | dos_o_creat | dos_o_binary, 0x180);
  ASSERT_EQ(probe, 0);
  dos_close(probe);
  today();
  test_clock_fake(true);
  cmd(0, "A");
  cmd(0, "B");
  test_clock_fake(false);
  sl1(1, nullptr);
  EXPECT_EQ(log(), "A\r\nB\r\n");
  EXPECT_EQ(test_stdout_take(), "");
}

}  // namespace
