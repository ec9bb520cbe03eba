// The user list and name index: records by number past the end and in part, whole-record
// pass-through, odd record lengths, finduser by number and by name, nam's display form, and the
// data-file path rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datapath.h"
#include "doorlib.h"
#include "freshlib.h"
#include "helpers/holdfile.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// Offsets of the last byte of the ten text fields that fix_user_rec terminates.
const std::size_t fixed[] = {30, 51, 58, 71, 173, 182, 252, 333, 414, 495};

struct Userbase : freshboard {
  // Reads the file itself, not the library's view of it, so a test can compare the stored bytes
  // with what read_user and write_user claim.
  std::string userlst() { return readfile(t / "DATA/USER.LST"); }
};

// mt19937 gives the same sequence for a seed everywhere, so a failing case fails again with the
// same bytes. The bytes cover the full range, NULs and values above 127 included.
std::string randombytes(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(g());
  return s;
}

// Compares as raw memory, so a change to a reserved or unnamed byte of the record shows up as well
// as one to a named field.
std::string bytesof(const userrec &u) { return std::string(reinterpret_cast<const char *>(&u), sizeof u); }

// What fix_user_rec leaves of a record's bytes.
std::string fixedbytes(std::string rec) {
  // The last offset is 495, so rec must be at least 496 bytes long; callers pass 1024.
  for (std::size_t o : fixed) rec[o] = 0;
  return rec;
}

// The description reads datadir="DATA\" here: mkboard takes a backslash before a closing quote as
// part of the path. Users 1 and 2 leave record 0 zeroed.
const char *twousers =
    "config datadir=\"DATA\\\" userreclen=1024\n"
    "user number=1 name=\"SYSOP\" realname=\"Joe Sysop\" sl=255\n"
    "user number=2 name=\"MARY\" note=\"hello\"\n";

TEST_F(Userbase, ThreeRecordsHoldUsersOneAndTwo) {
  board(twousers);
  EXPECT_EQ(userlst().size(), 3u * 1024);
  EXPECT_EQ(number_userrecs(), 2);
  EXPECT_NE(userfile, -1);  // left open
  userrec u;
  read_user(2, &u);
  EXPECT_STREQ(u.name, "MARY");
  EXPECT_STREQ(u.note, "hello");
  EXPECT_EQ(u.inact, 0);
  read_user(1, &u);
  EXPECT_STREQ(u.realname, "Joe Sysop");
  EXPECT_EQ(u.sl, 255);
}

TEST_F(Userbase, PastTheEndGivesADeletedRecordThatKeepsTheRest) {
  board(twousers);
  userrec u;
  std::memset(&u, 'x', sizeof u);
  read_user(3, &u);
  std::string want(sizeof u, 'x');
  want[offsetof(userrec, inact)] = 1;
  EXPECT_EQ(bytesof(u), fixedbytes(want));
  EXPECT_EQ(shareerr, 0);
}

TEST_F(Userbase, PartRecordAndListsWithoutAWholeRecordHoldNoUser) {
  board("config datadir=\"DATA\\\" userreclen=1024 users=1\n");
  struct {
    std::size_t len;
    int count;
  } cases[] = {{0, -1}, {500, -1}, {1023, -1}, {1024, 0}, {2 * 1024 + 100, 1}};
  for (auto c : cases) {
    SCOPED_TRACE(c.len);
    close_user();
    std::string data = randombytes(c.len, 7);
    writefile(t / "DATA/USER.LST", data);
    EXPECT_EQ(number_userrecs(), c.count);
    for (unsigned un : {0u, 1u, 2u}) {
      userrec u;
      std::memset(&u, 0, sizeof u);
      read_user(un, &u);
      int want = static_cast<int>(un) <= c.count ? static_cast<unsigned char>(data[un * 1024 + 576]) : 1;
      EXPECT_EQ(u.inact, want) << un;
    }
  }
}

TEST_F(Userbase, WholeRecordPassesThroughByteForByte) {
  board("config datadir=\"DATA\\\" userreclen=1024 users=1\n");
  std::string orig = randombytes(4 * 1024, 42);
  writefile(t / "DATA/USER.LST", orig);
  userrec u;
  read_user(2, &u);
  EXPECT_EQ(bytesof(u), fixedbytes(orig.substr(2048, 1024)));
  write_user(2, &u);
  close_user();
  std::string want = orig.substr(0, 2048) + fixedbytes(orig.substr(2048, 1024)) + orig.substr(3072);
  EXPECT_EQ(userlst(), want);
}

TEST_F(Userbase, ShortRecordsMoveExactlyUserreclenBytes) {
  board("config datadir=\"DATA\\\" userreclen=700 users=1\n");
  std::string orig = randombytes(3 * 700, 5);
  writefile(t / "DATA/USER.LST", orig);
  EXPECT_EQ(number_userrecs(), 2);
  userrec u;
  std::memset(&u, 'q', sizeof u);
  read_user(1, &u);
  std::string got = bytesof(u);
  EXPECT_EQ(got.substr(0, 700), fixedbytes(orig.substr(700, 700).append(324, 'q')).substr(0, 700));
  EXPECT_EQ(got.substr(700), std::string(324, 'q'));
  std::memset(&u, 'w', sizeof u);
  write_user(1, &u);
  close_user();
  EXPECT_EQ(userlst(), orig.substr(0, 700) + std::string(700, 'w') + orig.substr(1400));
}

// A new user goes one past the last record; a number beyond that (a CHAIN.TXT saying -1 is
// enough for 4294967295) writes nothing, so the list cannot grow into a sparse giant.
TEST_F(Userbase, WriteAppendsOnePastTheEndAndRefusesAnythingFurther) {
  board(twousers);
  userrec u;
  std::memset(&u, 0, sizeof u);
  std::strcpy(u.name, "NEWBIE");
  const std::string before = userlst();
  for (unsigned un : {5u, 4u, 0xFFFFFFFFu, 0x80000000u, 4194304u}) {
    write_user(un, &u);
    EXPECT_EQ(dos_filelength(userfile), 3 * 1024) << un;
  }
  EXPECT_EQ(shareerr, 0);
  write_user(3, &u);
  EXPECT_EQ(number_userrecs(), 3);
  close_user();
  std::string l = userlst();
  ASSERT_EQ(l.size(), 4u * 1024);
  EXPECT_EQ(l.substr(0, 3 * 1024), before);
  EXPECT_EQ(l.substr(3 * 1024), bytesof(u));
}

// Lengths a userrec cannot hold: no record is read, nothing is written, and nothing divides by 0.
TEST_F(Userbase, RecordLengthOutsideOneTo1024ReadsDeletedAndWritesNothing) {
  board(twousers);
  std::string before = userlst();
  for (int len : {0, -5, 1025, 4000}) {
    SCOPED_TRACE(len);
    syscfg.userreclen = static_cast<std::int16_t>(len);
    EXPECT_EQ(number_userrecs(), -1);
    userrec u;
    std::memset(&u, 'x', sizeof u);
    read_user(1, &u);
    std::string want(sizeof u, 'x');
    want[offsetof(userrec, inact)] = 1;
    EXPECT_EQ(bytesof(u), fixedbytes(want));
    write_user(1, &u);
    write_user(7, &u);
    EXPECT_EQ(shareerr, 0);  // no seek or write was tried
  }
  close_user();
  EXPECT_EQ(userlst(), before);
}

TEST_F(Userbase, ListHeldElsewhereReadsDeletedAndWritesShowSharingErrors) {
  board(twousers);
  setenv("ANSI", "1", 1);
  holder h;
  ASSERT_TRUE(h.start({t / "DATA/USER.LST", "ex"}));
  test_clock_fake(true);  // the waits need not take real time
  test_stdout_capture(true);
  test_stdout_take();
  userrec u;
  std::memset(&u, 0, sizeof u);
  read_user(1, &u);
  EXPECT_EQ(u.inact, 1);
  EXPECT_EQ(userfile, -1);
  EXPECT_EQ(shareerr, 0);
  write_user(1, &u);
  std::string out = test_stdout_take();
  std::size_t n = 0;
  for (std::size_t p = 0; (p = out.find("SHARING ERROR!", p)) != std::string::npos; ++p) ++n;
  EXPECT_EQ(n, 2u);  // the seek and the write
  EXPECT_EQ(h.release(), 0);
  EXPECT_EQ(userlst().substr(1024, 4), "SYSO");
}

// A want of 0 means that no user is found.
struct findcase {
  const char *s;
  unsigned want;
};

TEST_F(Userbase, FinduserByNumberAndByExactName) {
  board(
      "config datadir=\"DATA\\\" userreclen=1024\n"
      "user number=1 name=\"SYSOP\"\n"
      "user number=2 name=\"MARY\"\n"
      "user number=3 name=\"GONE\"\n"
      "user number=4 name=\"OLD\" inact=1\n"  // deleted: not in the index
      "user number=5 name=\"0\"\n"
      "user number=6 name=\"-3\"\n"
      "user number=7 name=\"65535\"\n");
  // User 3 is deleted after the index was made, so its entry still points at it.
  userrec u;
  read_user(3, &u);
  u.inact = 1;
  write_user(3, &u);
  close_user();

  // Nothing else is open, so the name index gets handle 0, which must count as open.
  int probe = dos_open("DATA\\NAMES.LST", dos_o_rdonly | dos_o_binary, 0);
  ASSERT_EQ(probe, 0);
  dos_close(probe);

  const findcase cases[] = {
      {"MARY", 2},   {"1", 1},     {"2", 2},      {"  2", 2},     {"+2 apples", 2}, {"3", 0},
      {"4", 0},      {"8", 0},     {"65538", 2},  {"SYSOP", 1},   {"sysop", 0},     {"Mary", 0},
      {"MAR", 0},    {"MARYS", 0}, {"GONE", 0},   {"OLD", 0},     {"NOBODY", 0},    {"", 0},
      {"0", 5},      {"-3", 6},    {"65535", 7},  {"00", 0},
  };
  for (const findcase &c : cases) {
    EXPECT_EQ(finduser(c.s), c.want) << '"' << c.s << '"';
    EXPECT_EQ(userfile, -1) << c.s;
  }
}

// A long index is read in blocks: names are found wherever they lie, a part entry at its end is
// no entry.
TEST_F(Userbase, FinduserSearchesALongIndexToItsLastWholeEntry) {
  board(twousers);
  std::string index;
  for (int i = 0; i < 600; ++i) {
    smalrec r{};
    std::snprintf(r.name, sizeof r.name, "U%d", i);
    r.number = static_cast<std::uint16_t>(1 + i % 2);
    index.append(reinterpret_cast<const char *>(&r), sizeof r);
  }
  smalrec part{};
  std::strcpy(part.name, "PART");
  part.number = 1;
  index.append(reinterpret_cast<const char *>(&part), sizeof part - 1);
  writefile(t / "DATA/NAMES.LST", index);
  const findcase cases[] = {{"U0", 1}, {"U255", 2}, {"U256", 1}, {"U300", 1}, {"U599", 2}, {"PART", 0}};
  for (const findcase &c : cases) EXPECT_EQ(finduser(c.s), c.want) << c.s;
}

TEST_F(Userbase, FinduserClosesAListHeldOpenBefore) {
  board(twousers);
  EXPECT_EQ(number_userrecs(), 2);
  ASSERT_NE(userfile, -1);
  EXPECT_EQ(finduser("MARY"), 2u);
  EXPECT_EQ(userfile, -1);
  userrec u;
  read_user(1, &u);  // opens it again by itself
  EXPECT_STREQ(u.name, "SYSOP");
}

TEST_F(Userbase, FinduserFindsNothingWhileTheIndexIsHeld) {
  board(twousers);
  holder h;
  ASSERT_TRUE(h.start({t / "DATA/NAMES.LST", "ex"}));
  test_clock_fake(true);
  EXPECT_EQ(finduser("MARY"), 0u);
  EXPECT_EQ(h.release(), 0);
  EXPECT_EQ(finduser("MARY"), 2u);
}

TEST_F(Userbase, MissingFilesEndTheProgramWithTheirMessage) {
  struct {
    const char *desc;
    std::vector<std::string> args;
    const char *msg;
  } cases[] = {
      {"config datadir=\"DATA\\\"\n", {"find", "5"}, "User List not found!"},
      {"config datadir=\"DATA\\\"\nraw path=\"DATA\\USER.LST\" hex=\"\"\n", {"find", "MARY"},
       "NAMES.LST not found!"},
      // The index names user 2, but there is no list to read it from.
      {"config datadir=\"DATA\\\"\nraw path=\"DATA\\NAMES.LST\" hex=\"4D 41 52 59 "
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 00\"\n",
       {"find", "MARY"}, "User List not found!"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.msg);
    tempdir b;
    writefile(b / "board.txt", c.desc);
    ASSERT_EQ(runprog({MKBOARD_BIN, b / "board.txt", b.path}).status, 0);
    std::vector<std::string> argv = {std::string(HELPER_DIR) + "/ssmwriter", b.path};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    runresult r = runprog(argv, "", {{"ANSI", "1"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.msg), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("fails"), std::string::npos);
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
    // The door's log: one line with both places looked in and the cause.
    const std::string file = std::string(c.msg).substr(0, std::string(c.msg).find(' ')) == "User"
                                 ? "USER.LST" : "NAMES.LST";
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(std::string(c.msg) + " neither DATA\\" + file + " nor "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("/DATA/" + file + ": No such file or directory\n"), std::string::npos)
        << r.err;
  }
}

TEST_F(Userbase, DataFilesAreFoundUnderTheMainDirectoryToo) {
  board(twousers);
  if (t.path.size() + 20 > 80) GTEST_SKIP() << "temporary folder too deep for an 80-character path";
  ASSERT_EQ(chdir("DATA"), 0);  // DATA\USER.LST is not here
  std::snprintf(cpath, sizeof cpath, "%s", t.path.c_str());
  char path[81];
  ASSERT_EQ(datapath_find("USER.LST", path, sizeof path), 1);
  EXPECT_EQ(std::string(path), std::string(allcaps(t.path.c_str())) + "\\DATA\\USER.LST");
  EXPECT_EQ(finduser("MARY"), 2u);
  cpath[0] = 0;
  EXPECT_EQ(datapath_find("USER.LST", path, sizeof path), 0);
  EXPECT_STREQ(path, "");
}

TEST_F(Userbase, PathsOver80CharactersAreNotFoundRatherThanCut) {
  board("config datadir=\"DATA\\\" users=1\n");
  // datadir + name is 81 characters; its first 80 name a file that does exist.
  std::string dir(72, 'D');
  ASSERT_EQ(mkdir((t / dir).c_str(), 0755), 0);
  writefile(t / (dir + "/USER.LS"), "decoy");
  std::snprintf(syscfg.datadir, sizeof syscfg.datadir, "%s\\", dir.c_str());
  char path[81];
  EXPECT_EQ(datapath_find("USER.LST", path, sizeof path), 0);
  writefile(t / (dir + "/SMW.DAT"), "");
  EXPECT_EQ(datapath_find("SMW.DAT", path, sizeof path), 1);  // 80 fits
  EXPECT_EQ(std::string(path), dir + "\\SMW.DAT");
}

// readconfig: the board's folder, DOS or host, with or without its closing separator, read
// while the running board reads it too; the user base then works from any current folder.
TEST_F(Userbase, ReadconfigLoadsTheBoardFromItsFolderAndSetsCpath) {
  board(twousers);
  if (t.path.size() > 60) GTEST_SKIP() << "temporary folder too deep for an 80-character path";
  holder reader;  // the board has CONFIG.DAT open for reading
  ASSERT_TRUE(reader.start({t / "CONFIG.DAT", "sh"}));
  setenv("DOSDRIVE_X", t.path.c_str(), 1);
  ASSERT_EQ(mkdir("ELSEWHERE", 0755), 0);
  ASSERT_EQ(chdir("ELSEWHERE"), 0);
  const struct {
    std::string dir, cpath;
  } cases[] = {
      {t.path, t.path},
      {t.path + "/", t.path},
      {"X:\\", "X:\\"},
      {"..", ".."},
  };
  for (const auto &c : cases) {
    std::memset(&syscfg, 0, sizeof syscfg);
    readconfig(c.dir.c_str());
    EXPECT_STREQ(syscfg.datadir, "DATA\\") << c.dir;
    EXPECT_STREQ(cpath, c.cpath.c_str()) << c.dir;
    EXPECT_EQ(finduser("MARY"), 2u) << c.dir;  // DATA\ is not here: found under cpath
  }
  unsetenv("DOSDRIVE_X");
  EXPECT_EQ(reader.release(), 0);
}

void hook_why(int why) { outs("[hook %d]", why); }

// It ends the door as the library's other fatal errors do: its exit hooks told so.
TEST_F(Userbase, ReadconfigThatCannotReadEndsTheProgramNamingTheFile) {
  board(twousers);
  ASSERT_EQ(mkdir((t / "SHORT").c_str(), 0755), 0);
  writefile(t / "SHORT/CONFIG.DAT", std::string(100, 'x'));
  const std::string toolong(75, 'L');
  const struct {
    std::string dir, shown, err;
  } cases[] = {
      {"GONE", "GONE\\CONFIG.DAT", "cannot read the board's configuration ./GONE/CONFIG.DAT: No such file or directory"},
      {"SHORT", "SHORT\\CONFIG.DAT", "the board's configuration is 100 bytes, not 5660: ./SHORT/CONFIG.DAT"},
      {toolong, toolong + "\\CONFIG.DAT", "cannot read the board's configuration " + toolong + "\\CONFIG.DAT: File name too long"},
  };
  setenv("ANSI", "1", 1);
  for (const auto &c : cases) {
    std::memset(&syscfg, 0, sizeof syscfg);
    runresult r = inchild([&] {
      const int fd = open((t / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      door_atexit(hook_why);
      readconfig(c.dir.c_str());
      return 0;
    });
    EXPECT_EQ(r.status, 1) << c.dir;
    EXPECT_NE(r.out.find("Can't Open '" + c.shown + "'!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[hook 4]"), std::string::npos) << r.out;
    EXPECT_EQ(readfile(t / "stderr"), "test_userfile: " + c.err + "\n");
  }
  unsetenv("ANSI");
}

TEST_F(Userbase, NamCapitalisesEachWordAndAddsTheNumber) {
  const struct {
    const char *name;
    unsigned un;
    const char *want;
  } cases[] = {
      {"MARY-ANN VAN DYKE", 12, "Mary-Ann Van Dyke #12"},
      {"JOHN O'BRIEN-SMITH", 5, "John O'Brien-Smith #5"},
      {"3RD", 1, "3Rd #1"},
      {"mcDONALD", 2, "mcDonald #2"},
      {"A.B.C", 3, "A.B.C #3"},
      {"X/Y:Z", 4, "X/Y:z #4"},
      {"\x8E" "KE", 6, "\x8E" "Ke #6"},
      {"SYSOP", 32767, "Sysop #32767"},
      {"SYSOP", 40000, "Sysop #-25536"},
      {"SYSOP", 65535, "Sysop #-1"},
      {"", 9, " #9"},
  };
  for (auto &c : cases) {
    userrec u;
    std::memset(&u, 0, sizeof u);
    std::strcpy(u.name, c.name);
    EXPECT_STREQ(nam(&u, c.un), c.want) << c.name;
  }
  userrec u;
  std::memset(&u, 0, sizeof u);
  std::memset(u.name, 'W', sizeof u.name);  // no NUL: stops at the field's end
  std::memset(u.realname, 'R', sizeof u.realname);
  EXPECT_EQ(std::string(nam(&u, 1)), "W" + std::string(30, 'w') + " #1");
}

TEST_F(Userbase, FixUserRecEndsTheTenTextsAndTouchesNothingElse) {
  userrec u;
  std::memset(&u, 'A', sizeof u);
  fix_user_rec(&u);
  EXPECT_EQ(bytesof(u), fixedbytes(std::string(sizeof u, 'A')));
  EXPECT_EQ(std::strlen(u.name), 30u);
}

}  // namespace
