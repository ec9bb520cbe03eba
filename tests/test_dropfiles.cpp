// The drop-file writers: CHAIN.TXT back through the reader, CALLINFO.BBS and DORINFO1.DEF whole
// for remote and local calls, the speed codes, the password setting, minutes left and age.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "colourint.h"
#include "doorlib.h"
#include "helpers/holdfile.h"
#include "platform.h"
#include "sysfault.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// Cuts text that does not fit and ends it with a zero; bytes past that zero keep their old
// contents.
void set(char *dst, std::size_t cap, const char *s) { std::snprintf(dst, cap, "%s", s); }
// The argument g must be an array, since sizeof of a pointer would give the pointer's size as the
// capacity.
#define SET(g, s) set(g, sizeof g, s)

// A remote caller at 2400 on COM1, as readchain would leave the globals with alias 1.
void remote_caller() {
  usernumber = 7;
  SET(useralias, "JOHN SMITH");
  SET(userrealname, "John Q Smith");
  SET(usercallsign, "N0CALL");
  SET(userage, "32");
  SET(usersex, "M");
  SET(usergold, "100");
  SET(userlaston, "03/14/95");
  SET(usercolums, "80");
  SET(userwidth, "25");
  usersl = 50;
  SET(usercosys, "0");
  SET(usersysop, "1");
  SET(useransi, "0");
  SET(userremote, "1");
  SET(userseconds, "5400");
  SET(sysgfilesdir, "C:\\WWIV\\GFILES\\");
  SET(sysdatadir, "C:\\WWIV\\DATA\\");
  SET(syslog, "950315.LOG");
  SET(sysbaud, "2400");
  SET(syscomport, "1");
  SET(sysname, "The Quixote BBS");
  SET(syssysop, "Sancho Panza");
  SET(timefrommid, "36000");
  SET(timeon, "120");
  SET(useruploadk, "10");
  SET(usernumupload, "3");
  SET(userdownloadk, "20");
  SET(usernumdownload, "4");
  SET(userparity, "8N1");
  SET(comspeed, "2400");
  SET(netsysnum, "1234");
  SET(citystate, "SMALLTOWN, USA");
  incom = 1;
}

// The last line gets its CR LF too, so {"a", "b"} becomes "a\r\nb\r\n".
std::string crlf(const std::vector<std::string> &lines) {
  std::string s;
  for (const auto &l : lines) s += l + "\r\n";
  return s;
}

// Tests copy this list and change entries by index from 0, so an inserted line shifts those
// indexes. Entry 4 is userseconds in minutes, 5400 / 60 = 90, and entry 0 is useralias in proper
// case.
std::vector<std::string> callinfo_remote() {
  return {"John Smith", "0",  "SMALLTOWN, USA", "50", "90", "MONO", "QUIXOTEBRAND", "7",
          "0",          "0",  "0",              "ABCDE", "0", "0",  "0",            "0",
          "555-555-0100", "03/14/95 00:01", "NOVICE", "Z", "03/14/95", "1", "80", "1",
          "3",          "4",  "8N1",            "REMOTE", "COM1", "32", "2400"};
}

// The two entries of one blank are lines holding a space, not empty lines. Entry 9 is the ANSI
// flag and entry 4 joins the speed with userparity.
std::vector<std::string> dorinfo_remote() {
  return {"The Quixote BBS", "Sancho Panza", " ",  "COM1", "2400 BAUD,8,N,1", "0",
          "John Smith",      " ",            "SMALLTOWN, USA", "0", "50", "90"};
}

// The writers work from process-wide globals and the environment, so each test starts from the
// same caller and its own temporary folder.
class Drop : public ::testing::Test {
 protected:
  tempdir dir;
  void SetUp() override {
    // Values inherited from the shell would change the expected lines, for instance MONO to COLOR
    // when ANSI is set.
    unsetenv("ANSI");
    unsetenv("BBS");
    unsetenv("QUILLOMAT_CALLINFO_PW");
    remote_caller();
    // A speed without a code of its own keeps the previous baudcode, so a value left by an earlier
    // test would show up in the next one.
    baudcode = 0;
  }
  void TearDown() override {
    unsetenv("ANSI");
    unsetenv("QUILLOMAT_CALLINFO_PW");
  }
  // Writes the file anew from the current globals and environment on each call, so a test can
  // change a setting and call again. The call also updates globals such as modem_speed and
  // baudcode.
  std::string callinfo() {
    create_callinfo(dir.path.c_str());
    return readfile(dir / "CALLINFO.BBS");
  }
  std::string dorinfo() {
    create_dorinfo1(dir.path.c_str());
    return readfile(dir / "DORINFO1.DEF");
  }
  // Splits at CR LF alone; a lone LF stays inside its entry, and empty lines are kept, so indexes
  // match the file's lines. "a\r\n\r\n" gives "a" and "".
  std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t at = 0, e;
    while ((e = text.find("\r\n", at)) != std::string::npos) {
      out.push_back(text.substr(at, e - at));
      at = e + 2;
    }
    // An ASSERT would not compile here, because it returns without a value from a function that
    // must return one.
    EXPECT_EQ(at, text.size()) << "text after the last CR LF";
    return out;
  }
};

}  // namespace

TEST_F(Drop, ChainRoundTripGivesBackEveryGlobal) {
  auto before = chain_texts();
  create_chain(dir.path.c_str());
  std::string text = readfile(dir / "CHAIN.TXT");
  auto l = lines(text);
  ASSERT_EQ(l.size(), 32u);
  EXPECT_EQ(l[0], "7");
  EXPECT_EQ(l[1], "JOHN SMITH");  // as held, not proper-cased
  EXPECT_EQ(l[10], "50");
  EXPECT_EQ(l[19], "2400");
  EXPECT_EQ(l[31], "1234");

  for (char *t : {useralias, usersex, sysname, comspeed}) t[0] = 0;
  usernumber = usersl = 0;
  readchain((dir / "CHAIN.TXT").c_str(), 1);
  EXPECT_EQ(chain_texts(), before);
  EXPECT_EQ(usernumber, 7);
  EXPECT_EQ(usersl, 50);
  EXPECT_STREQ(useralias, "JOHN SMITH");
}

// After readchain with alias 0 the globals hold the traded names padded to 40 characters; the
// file gets them as the board writes them, without the blanks, which a reader that takes only
// the first 34 characters of a line would otherwise leave on the next line.
TEST_F(Drop, ChainWritesTradedNamesWithoutTrailingBlanks) {
  create_chain(dir.path.c_str());
  readchain((dir / "CHAIN.TXT").c_str(), 0);
  // The real name has 12 characters, and 28 blanks bring it to 40.
  EXPECT_EQ(std::string(useralias), "John Q Smith" + std::string(28, ' '));
  create_chain(dir.path.c_str());
  auto l = lines(readfile(dir / "CHAIN.TXT"));
  ASSERT_EQ(l.size(), 32u);
  EXPECT_EQ(l[1], "John Q Smith");
  EXPECT_EQ(l[2], "JOHN SMITH");
  EXPECT_EQ(std::string(useralias), "John Q Smith" + std::string(28, ' '));  // globals kept
  // With alias 1 the names are not traded back, so they stay in the order of the file. The checks
  // on usersl and syscomport show that the lines after the names did not shift.
  readchain((dir / "CHAIN.TXT").c_str(), 1);
  EXPECT_STREQ(useralias, "John Q Smith");
  EXPECT_STREQ(userrealname, "JOHN SMITH");
  EXPECT_EQ(usersl, 50);
  EXPECT_STREQ(syscomport, "1");
}

TEST_F(Drop, EmptyPathWritesIntoTheCurrentFolder) {
  // The current folder belongs to the whole process, so the change is made in a child. Status 2
  // tells a failed chdir from the writers' own exit code 1.
  runresult r = inchild([&] {
    if (chdir(dir.path.c_str()) != 0) return 2;
    create_chain("");
    create_callinfo("");
    create_dorinfo1("");
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fileexists(dir / "CHAIN.TXT"));
  EXPECT_TRUE(fileexists(dir / "CALLINFO.BBS"));
  EXPECT_TRUE(fileexists(dir / "DORINFO1.DEF"));
}

TEST_F(Drop, RemoteCallAt2400OnCom1) {
  EXPECT_EQ(callinfo(), crlf(callinfo_remote()));
  EXPECT_EQ(dorinfo(), crlf(dorinfo_remote()));
  EXPECT_EQ(modem_speed, 2400);
  EXPECT_EQ(baudcode, 0);
  EXPECT_STREQ(where, "REMOTE");
  // The global holds the bare number, while the files carry it as COM1.
  EXPECT_STREQ(port, "1");
  EXPECT_STREQ(baud, "2400");
  EXPECT_STREQ(level, "NOVICE");
  EXPECT_STREQ(useralias, "JOHN SMITH");  // the proper case goes to the files only

  // A file of the same name is replaced whole.
  writefile(dir / "CALLINFO.BBS", std::string(5000, 'z'));
  // The old 5000 bytes are longer than the new text, so overwriting without cutting the file would
  // leave a tail of z's.
  EXPECT_EQ(callinfo(), crlf(callinfo_remote()));
}

TEST_F(Drop, LocalCallOnTheKeyboard) {
  SET(syscomport, "KB");
  // For a local call the files say 9600, with code 3, whatever comspeed holds; modem_speed still
  // takes the 14400.
  SET(comspeed, "14400");
  auto ci = callinfo_remote();
  ci[1] = "3";
  ci[27] = "LOCAL";
  ci[28] = "COM0";
  ci[30] = "9600";
  EXPECT_EQ(callinfo(), crlf(ci));
  EXPECT_EQ(modem_speed, 14400);
  auto di = dorinfo_remote();
  di[3] = "COM0";
  di[4] = "9600 BAUD,8,N,1";
  EXPECT_EQ(dorinfo(), crlf(di));
  EXPECT_STREQ(port, "0");
  EXPECT_STREQ(baud, "9600");
}

TEST_F(Drop, SpeedCodesAndTheKeptValue) {
  // The order of the cases matters, because baudcode carries over. 600 has no code: it gives 0 at
  // first, but 2 after 1200. In the same way 38400 keeps the 3 of 9600, while 2400 sets the code
  // back to 0 after 19200 made it 4.
  struct speedcase {
    const char *speed;
    int code;
    const char *line31;
  } seq[] = {
      {"600", 0, "600"},    {"1200", 2, "1200"},   {"600", 2, "600"},     {"300", 1, "300"},
      {"9600", 3, "9600"},  {"38400", 3, "38400"}, {"19200", 4, "19200"}, {"2400", 0, "2400"},
      {"", 0, "0"},
  };
  for (const auto &c : seq) {
    SET(comspeed, c.speed);
    auto l = lines(callinfo());
    ASSERT_EQ(l.size(), 31u);
    EXPECT_EQ(l[1], std::to_string(c.code)) << c.speed;
    EXPECT_EQ(l[30], c.line31) << c.speed;
    EXPECT_EQ(baudcode, c.code);
  }
}

TEST_F(Drop, AnsiModeGivesColour) {
  setenv("ANSI", "", 1);
  ansi_forget();
  auto l = lines(callinfo());
  ASSERT_EQ(l.size(), 31u);
  EXPECT_EQ(l[5], "COLOR");
  EXPECT_STREQ(mode, "COLOR");
  auto d = lines(dorinfo());
  ASSERT_EQ(d.size(), 12u);
  EXPECT_EQ(d[9], "1");
  EXPECT_EQ(modetype, 1);

  unsetenv("ANSI");
  ansi_forget();
  EXPECT_EQ(lines(callinfo())[5], "MONO");
  EXPECT_EQ(lines(dorinfo())[9], "0");
  EXPECT_EQ(modetype, 0);
}

TEST_F(Drop, PasswordLineComesFromTheSetting) {
  EXPECT_EQ(lines(callinfo())[6], "QUIXOTEBRAND");
  setenv("QUILLOMAT_CALLINFO_PW", "WINDMILL", 1);
  auto l = lines(callinfo());
  ASSERT_EQ(l.size(), 31u);
  EXPECT_EQ(l[6], "WINDMILL");
  // The user number still follows, so a password of another length does not move the later lines.
  EXPECT_EQ(l[7], "7");
  // Set but empty is not the same as unset: the line stays in the file as an empty one and the
  // default is not used.
  setenv("QUILLOMAT_CALLINFO_PW", "", 1);
  EXPECT_EQ(lines(callinfo())[6], "");
}

TEST_F(Drop, ShortParityIsCompletedFrom8N1) {
  // Missing characters are filled in by position from 8N1: "7" keeps its 7 and takes N and 1, "7E"
  // takes just the 1.
  struct paritycase {
    const char *parity, *line5;
  } cases[] = {
      {"7E1", "2400 BAUD,7,E,1"},
      {"7E", "2400 BAUD,7,E,1"},
      {"7", "2400 BAUD,7,N,1"},
      {"", "2400 BAUD,8,N,1"},
  };
  for (const auto &c : cases) {
    // Whatever lies in the global past the text must not show.
    std::memset(userparity, 'Q', sizeof userparity);
    // This writes the text and its zero and leaves the Q's behind, so a writer that read three
    // characters without heeding the zero would print them.
    SET(userparity, c.parity);
    auto l = lines(dorinfo());
    ASSERT_EQ(l.size(), 12u);
    EXPECT_EQ(l[4], c.line5) << c.parity;
  }
}

TEST_F(Drop, UnopenableFileEndsTheProgramInBlinkingRed) {
  std::string missing = dir / "NODIR";
  // A path whose file name runs past 80 characters is refused before any open.
  std::string base = dir.path + "/";
  // Also keeps the subtractions below from wrapping around, as they are unsigned.
  if (base.size() > 60) GTEST_SKIP() << "temporary folder too deep for an 80-character path";
  std::string longdir = base + std::string(75 - base.size(), 'd');  // + "\CHAIN.TXT" is 85
  ASSERT_EQ(mkdir(longdir.c_str(), 0755), 0);
  struct failcase {
    // The name is the path as the message shows it, with a DOS backslash before the file name.
    std::string path, file, name;
    void (*writer)(const char *);
  } cases[] = {
      {missing, "CHAIN.TXT", missing + "\\CHAIN.TXT", create_chain},
      {missing, "CALLINFO.BBS", missing + "\\CALLINFO.BBS", create_callinfo},
      {missing, "DORINFO1.DEF", missing + "\\DORINFO1.DEF", create_dorinfo1},
      {longdir, "CHAIN.TXT", longdir + "\\CHAIN.TXT", create_chain},
  };
  for (const auto &c : cases) {
    // The writer ends the process, so it runs in a child; the return of 0 is reached only if it
    // wrongly comes back, which the status check then catches.
    runresult r = inchild([&] {
      setenv("ANSI", "", 1);  // so that the message reaches standard output
      c.writer(c.path.c_str());
      return 0;
    });
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "\x1b[0;5;31mCould not open '" + c.name + "'!\x1b[0m");
  }
  // This folder exists, so an open would have created the file; its absence shows that the length
  // was checked first.
  EXPECT_FALSE(fileexists(longdir + "/CHAIN.TXT"));

  // 80 characters exactly still open.
  std::string fits = base + std::string(80 - base.size() - 10, 'f');
  // The folder path has 70 characters, and the separator with CHAIN.TXT adds 10.
  ASSERT_EQ(mkdir(fits.c_str(), 0755), 0);
  create_chain(fits.c_str());
  EXPECT_TRUE(fileexists(fits + "/CHAIN.TXT"));
}

TEST(Ctimremain, WholeMinutesTowardZero) {
  // The fraction is dropped toward zero: 3599 / 60 = 59.98 gives 59, and -90 / 60 = -1.5 gives -1,
  // not -2. Text after the number is ignored, so "1e3x" is 1000 / 60 = 16. Results too large are
  // held to nine characters, the minus sign included.
  struct tcase {
    const char *in, *out;
  } cases[] = {
      {"3600", "60"}, {"3599", "59"}, {"59", "0"},      {"", "0"},       {"-90", "-1"},
      {"5400", "90"}, {" 120.9", "2"}, {"1e3x", "16"},  {"abc", "0"},    {"-59", "0"},
      {"nan", "0"},   {"99999999", "1666666"}, {"1e99", "999999999"}, {"-1e99", "-99999999"},
  };
  for (const auto &c : cases) EXPECT_STREQ(ctimremain(c.in), c.out) << "'" << c.in << "'";
  char *a = ctimremain("60");
  char *b = ctimremain("120");
  // Both calls return the same buffer, so the second result overwrites the first; a caller that
  // needs a value longer must copy it.
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "2");
}

TEST(YearsOld, AgeOnASetDate) {
  test_date_set(1995, 3, 15);
  // The year counts from 1900. On March 15, 1995 a birthday that day already counts, 95 - 70 = 25,
  // and one a day later gives 24. Birth dates still to come give 0, not a negative age.
  struct agecase {
    int m, d, y, age;
  } cases[] = {
      {3, 15, 70, 25}, {3, 16, 70, 24}, {4, 1, 70, 24}, {1, 1, 96, 0},  {6, 1, 95, 0},
      {3, 14, 70, 25}, {2, 28, 94, 1},  {3, 15, 95, 0}, {1, 1, 95, 0},  {12, 31, 0, 94},
  };
  for (const auto &c : cases)
    EXPECT_EQ(years_old(static_cast<unsigned char>(c.m), static_cast<unsigned char>(c.d),
                        static_cast<unsigned char>(c.y)),
              c.age)
        << c.m << "/" << c.d << "/" << c.y;
  test_date_set(2024, 2, 29);
  // Year 100 is 2000, so the count runs on past 99: 24 on the leap day itself, 23 for a birthday
  // one day later.
  EXPECT_EQ(years_old(2, 29, 100), 24);
  EXPECT_EQ(years_old(3, 1, 100), 23);
  test_date_set(0, 0, 0);
}

// A write that fails is an open that fails: the message, exit code 1, a line on standard error
// naming the host file and the cause, and the old file left whole for the next door.
TEST_F(Drop, FailedWriteLeavesTheOldFileWhole) {
  const std::string old = "the last door's CHAIN.TXT\r\n";
  struct failcase {
    const char *why;
    // Runs in the child just before the write; a null pointer selects the /dev/full case.
    void (*limit)();
    const char *cause;
  } cases[] = {
      {"file-size limit", [] {
         // By default this signal kills the process at the limit; ignored, it lets the write fail
         // with an error the writer can report.
         signal(SIGXFSZ, SIG_IGN);
         rlimit rl{40, 40};
         setrlimit(RLIMIT_FSIZE, &rl);
       }, "File too large"},
      {"full device", nullptr, "No space left on device"},
  };
  for (const auto &c : cases) {
    const std::string chain = dir / "CHAIN.TXT";
    int errpipe[2];
    ASSERT_EQ(pipe(errpipe), 0);  // not a file: the size limit must not cut the message
    // The second case needs the name free, since symlink fails on an existing file.
    unlink(chain.c_str());
    if (c.limit) {
      writefile(chain, old);
    } else {
      ASSERT_EQ(symlink("/dev/full", chain.c_str()), 0);
    }
    runresult r = inchild([&] {
      dup2(errpipe[1], 2);
      setenv("ANSI", "", 1);
      if (c.limit) c.limit();
      create_chain(dir.path.c_str());
      return 0;
    });
    EXPECT_EQ(r.status, 1) << c.why;
    EXPECT_EQ(r.out, "\x1b[0;5;31mCould not open '" + dir.path + "\\CHAIN.TXT'!\x1b[0m") << c.why;
    // The parent's copy of the write end must be closed before the read, or a child that printed
    // nothing would leave the read waiting forever.
    close(errpipe[1]);
    std::string line(4096, '\0');
    const ssize_t got = read(errpipe[0], line.data(), line.size());
    // A failed read returns -1, which would become a huge size without the floor of 0.
    line.resize(static_cast<std::size_t>(std::max<ssize_t>(0, got)));
    close(errpipe[0]);
    EXPECT_NE(line.find(" " + chain), std::string::npos) << line;
    EXPECT_NE(line.find(c.cause), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    // In the other case the name leads to /dev/full, which gives zero bytes without end when read.
    if (c.limit) {
      EXPECT_EQ(readfile(chain), old) << c.why;
    }
  }
  // Nothing half-written is left beside the file either.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path)) ++entries;
  // The one entry is the CHAIN.TXT link from the second case.
  EXPECT_EQ(entries, 1u);
}

// A door still reading the old file keeps reading it whole; the next open sees the new one.
TEST_F(Drop, ReaderOfTheOldFileKeepsItWhole) {
  create_chain(dir.path.c_str());
  const std::string first = readfile(dir / "CHAIN.TXT");
  std::FILE *reader = std::fopen((dir / "CHAIN.TXT").c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  // Makes the new file differ from its first line on and four bytes longer than the old one.
  usernumber = 12345;
  create_chain(dir.path.c_str());
  // Ten spare bytes let the read show any text beyond the old length.
  std::string seen(first.size() + 10, '\0');
  seen.resize(std::fread(seen.data(), 1, seen.size(), reader));
  std::fclose(reader);
  // The open handle still refers to the old contents, which holds only if the writer puts a new
  // file under the name instead of rewriting the old one in place.
  EXPECT_EQ(seen, first);
  EXPECT_EQ(readfile(dir / "CHAIN.TXT").substr(0, 7), "12345\r\n");
}

// The first write into a file on disk raises `sig`: the door stopped in the middle of a drop file.
template <int sig>
struct signal_mid_write {
  static bool raised(int fd) {
    static bool once = false;
    if (once || !disk_full::regular(fd)) return false;
    once = true;
    raise(sig);
    return true;
  }
  static ssize_t wr(int fd, const void *p, size_t n) {
    raised(fd);
    return sys_real.write(fd, p, n);
  }
  static ssize_t pwr(int fd, const void *p, size_t n, off_t off) {
    raised(fd);
    return sys_real.pwrite(fd, p, n, off);
  }
  sys_swap<ssize_t (*)(int, const void *, size_t)> w{&syscall_table::write, wr};
  sys_swap<ssize_t (*)(int, const void *, size_t, off_t)> pw{&syscall_table::pwrite, pwr};
};

// Interrupted while the new file is written, the door leaves the old one and nothing beside it,
// whether the new file has a name of its own yet or not.
TEST_F(Drop, SignalMidWriteLeavesOnlyTheOldFile) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed new file" : "named new file");
    writefile(dir / "CHAIN.TXT", "the last door's\r\n");
    runresult r = inchild([&] {
      test_stage_unnamed(unnamed);
      signal_mid_write<SIGINT> stop;
      create_chain(dir.path.c_str());
      return 0;
    });
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(readfile(dir / "CHAIN.TXT"), "the last door's\r\n");
    EXPECT_EQ(names(dir.path), std::vector<std::string>{"CHAIN.TXT"});
  }
}

// The old file is waited for while another door holds it, as any shared open waits, and the
// writer gives up once the waits are over; a link to it stays a link.
TEST_F(Drop, HeldFileIsWaitedForAndALinkStaysALink) {
  std::filesystem::create_directory(dir / "real");
  writefile(dir / "real/CHAIN.TXT", "old");
  std::filesystem::create_symlink("real/CHAIN.TXT", dir / "CHAIN.TXT");
  const std::string name = dir / "CHAIN.TXT";
  {
    holder h;
    ASSERT_TRUE(h.start({name, "sh", "300"}));
    const long long t0 = mono_ms();
    runresult r = inchild([&] {
      create_chain(dir.path.c_str());
      return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(mono_ms() - t0, 200);
    EXPECT_EQ(h.wait(), 0);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "CHAIN.TXT"));
  EXPECT_EQ(readfile(dir / "real/CHAIN.TXT").substr(0, 3), "7\r\n");
  EXPECT_EQ(names(dir / "real"), std::vector<std::string>{"CHAIN.TXT"});

  writefile(dir / "real/CHAIN.TXT", "old");
  holder h;
  ASSERT_TRUE(h.start({name, "ex"}));
  runresult r = inchild([&] {
    setenv("ANSI", "", 1);
    create_chain(dir.path.c_str());
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\x1b[0;5;31mCould not open '" + dir.path + "\\CHAIN.TXT'!\x1b[0m");
  EXPECT_EQ(h.release(), 0);
  EXPECT_EQ(readfile(dir / "real/CHAIN.TXT"), "old");
  EXPECT_EQ(names(dir / "real"), std::vector<std::string>{"CHAIN.TXT"});
}
