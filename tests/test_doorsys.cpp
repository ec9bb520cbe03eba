// Today's drop files: DOOR32.SYS, DOOR.SYS and DORINFO1.DEF into the door globals, the folder
// search, and the two writers read back.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "doorlib.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// Writes drop files into a temporary folder, has the library read them into the door's global
// variables, and compares those globals with what the lines should give. Most inputs are line
// lists that a case alters or cuts before lines() joins them, ending the last line too. The
// globals outlive a case, so a value left by the previous one shows up as a mismatch, while ANSI
// and rip are put back by hand. The writer tests go round in a circle: set the globals, write the
// file, take a snapshot, read the file back and compare a second snapshot.
std::string lines(const std::vector<std::string> &v, const char *end = "\r\n") {
  std::string s;
  for (const auto &l : v) s += l + end;
  return s;
}

class DoorSys : public ::testing::Test {
 protected:
  tempdir dir;
  void SetUp() override {
    unsetenv("ANSI");
    unsetenv("BBS");
    // Ages are worked out against today, so the date is pinned: on 15 June 2026 a birth date of
    // 06/16/1980 gives 45 and 06-15-1980 gives 46.
    test_date_set(2026, 6, 15);
  }
  void TearDown() override {
    unsetenv("ANSI");
    test_date_set(0, 0, 0);
  }
  // Returns the full path, so a call can sit inside a reader's argument list; the temporary string
  // lives until that reader returns.
  std::string put(const std::string &name, const std::string &bytes) {
    writefile(dir / name, bytes);
    return dir / name;
  }
};

// In order: comm type, handle, speed, board software, user number, real name, alias, security
// level, minutes left, emulation, node. The tests change lines by position, so this order must
// stay.
const std::vector<std::string> door32 = {"0", "0", "38400", "Mystic BBS 1.12", "7",
                                         "John Q Smith", "DOC", "50", "90", "1", "3"};

TEST_F(DoorSys, Door32CompleteFile) {
  const std::string crlf = lines(door32), lf = lines(door32, "\n");
  for (const std::string &file : {crlf, lf, crlf.substr(0, crlf.size() - 2)}) {
    SCOPED_TRACE(file == lf ? "LF" : file == crlf ? "CR LF" : "no line end after the last line");
    std::strcpy(sysname, "left over");
    readdoor32(put("DOOR32.SYS", file).c_str());
    EXPECT_EQ(commtype, 0);
    EXPECT_EQ(commhandle, -1);
    EXPECT_STREQ(comspeed, "38400");
    EXPECT_STREQ(sysbaud, "38400");
    EXPECT_STREQ(sysname, "");  // line 4 is the board's software
    EXPECT_EQ(usernumber, 7);
    EXPECT_STREQ(userrealname, "John Q Smith");
    EXPECT_STREQ(useralias, "DOC");
    EXPECT_EQ(usersl, 50);
    EXPECT_STREQ(userseconds, "5400");
    EXPECT_STREQ(useransi, "1");
    EXPECT_EQ(ansi_ok(), 1);
    EXPECT_EQ(nodenumber, 3);
    EXPECT_STREQ(syscomport, "KB");  // comm type 0 is a local logon
    EXPECT_EQ(incom, 0);
    EXPECT_STREQ(citystate, "SMALLTOWN, USA");
    unsetenv("ANSI");
  }
}

// Each case changes one line of the complete file (or cuts the file) and names what follows.
TEST_F(DoorSys, Door32LinesThatAreNotWhatTheyShouldBe) {
  struct tcase {
    const char *what;
    int line;          // 1-based; 0: the file is cut after `keep` lines
    std::string text;  // the line's new text
    int keep;
    int number, sl, node;
    const char *alias, *seconds, *ansi, *speed;
  };
  const std::string longname(200, 'N'), kept(49, 'N');
  const tcase cases[] = {
      {"short file", 0, "", 5, 7, 0, 0, "", "", "", "38400"},
      {"empty file", 0, "", 0, 0, 0, 0, "", "", "", ""},
      {"over-long name", 7, longname, 11, 7, 50, 3, kept.c_str(), "5400", "1",
       "38400"},
      {"letters for security", 8, "fifty", 11, 7, 0, 3, "DOC", "5400", "1", "38400"},
      {"security out of range", 8, "256", 11, 7, 0, 3, "DOC", "5400", "1", "38400"},
      {"negative minutes", 9, "-5", 11, 7, 50, 3, "DOC", "", "1", "38400"},
      {"digits then letters", 5, "7x", 11, 0, 50, 3, "DOC", "5400", "1", "38400"},
      {"a speed above 57600", 3, "115200", 11, 7, 50, 3, "DOC", "5400", "1", "115200"},
      {"a speed of eleven digits", 3, "12345678901", 11, 7, 50, 3, "DOC", "5400", "1", ""},
      {"blanks around numbers", 5, "  7 ", 11, 7, 50, 3, "DOC", "5400", "1", "38400"},
      {"emulation out of range", 10, "9", 11, 7, 50, 3, "DOC", "5400", "", "38400"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> v = door32;
    if (c.line) v[c.line - 1] = c.text;
    v.resize(c.keep);
    readdoor32(put("door32.sys", lines(v)).c_str());
    EXPECT_EQ(usernumber, c.number);
    EXPECT_EQ(usersl, c.sl);
    EXPECT_EQ(nodenumber, c.node);
    EXPECT_STREQ(useralias, c.alias);
    EXPECT_STREQ(userseconds, c.seconds);
    EXPECT_STREQ(useransi, c.ansi);
    EXPECT_STREQ(comspeed, c.speed);
    unsetenv("ANSI");
  }
  EXPECT_STREQ(sysbaud, "38400");
}

TEST_F(DoorSys, Door32EmulationGivesAnsiAndRip) {
  const struct {
    const char *emu, *ansi;
    int rip, mode;
  } cases[] = {{"0", "0", 0, 0}, {"1", "1", 0, 1}, {"2", "1", 0, 1}, {"3", "1", 1, 1},
               {"4", "1", 0, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.emu);
    std::vector<std::string> v = door32;
    v[9] = c.emu;
    readdoor32(put("DOOR32.SYS", lines(v)).c_str());
    EXPECT_STREQ(useransi, c.ansi);
    EXPECT_EQ(rip, c.rip);
    EXPECT_EQ(ansi_ok(), c.mode);
    unsetenv("ANSI");
  }
  rip = 0;
}

// Comm type 2 with handle -1 is a caller on standard input and output, not an error; the handle
// of a plain file is named on standard error and the door stays on standard input and output.
TEST_F(DoorSys, Door32HandleThatIsNoSocket) {
  std::vector<std::string> v = door32;
  v[0] = "2";
  v[1] = "-1";
  readdoor32(put("DOOR32.SYS", lines(v)).c_str());
  EXPECT_EQ(commtype, 2);
  EXPECT_EQ(commhandle, -1);
  EXPECT_STREQ(syscomport, "1");
  EXPECT_EQ(incom, 1);
  unsetenv("ANSI");
}

// A DOOR.SYS as today's boards write it, 52 lines.
std::vector<std::string> doorsys52() {
  return {"COM2:",       "38400",      "8",          "4",         "115200",   "Y",
          "N",           "Y",          "Y",          "John Q Smith", "Springfield, OR",
          "541-555-0100", "541-555-0199", "SECRET",  "60",        "120",      "03/14/95",
          "5400",        "90",         "GR",         "24",        "N",        "1,2",
          "1",           "12/31/99",   "7",          "Z",         "12",       "34",
          "100",         "9999",       "06/16/1980", "C:\\WWIV\\DATA\\", "C:\\WWIV\\GFILES\\",
          "Sancho Panza", "DOC",       "none",       "Y",         "N",        "Y",
          "7",           "0",          "03/14/95",   "10:00",     "09:00",    "9999",
          "0",           "1200",       "3400",       "a comment", "5",        "6"};
}

TEST_F(DoorSys, DoorSysCompleteFile) {
  readdoorsys(put("DOOR.SYS", lines(doorsys52())).c_str());
  EXPECT_STREQ(syscomport, "2");
  EXPECT_EQ(incom, 1);
  EXPECT_STREQ(userremote, "1");
  EXPECT_STREQ(comspeed, "38400");
  EXPECT_STREQ(userparity, "8N1");
  EXPECT_EQ(nodenumber, 4);
  EXPECT_STREQ(userrealname, "John Q Smith");
  EXPECT_STREQ(citystate, "Springfield, OR");
  EXPECT_EQ(usersl, 60);
  EXPECT_STREQ(userlaston, "03/14/95");
  EXPECT_STREQ(userseconds, "5400");
  EXPECT_STREQ(useransi, "1");
  EXPECT_STREQ(userwidth, "24");
  EXPECT_EQ(usernumber, 7);
  EXPECT_STREQ(usernumupload, "12");
  EXPECT_STREQ(usernumdownload, "34");
  EXPECT_STREQ(userage, "45");  // born 16 June 1980, a day short of 46 on 15 June 2026
  EXPECT_STREQ(sysdatadir, "C:\\WWIV\\DATA\\");
  EXPECT_STREQ(sysgfilesdir, "C:\\WWIV\\GFILES\\");
  EXPECT_STREQ(syssysop, "Sancho Panza");
  EXPECT_STREQ(useralias, "DOC");
  EXPECT_STREQ(useruploadk, "1200");
  EXPECT_STREQ(userdownloadk, "3400");
}

TEST_F(DoorSys, DoorSysVariants) {
  struct tcase {
    const char *what;
    std::vector<std::pair<int, std::string>> change;
    int keep;
    const char *alias, *age, *laston, *seconds, *port, *parity, *ansi;
    int rip;
  };
  const tcase cases[] = {
      {"31 lines, as old boards wrote", {}, 31, "John Q Smith", "", "03/14/95", "5400", "2",
       "8N1", "1", 0},
      {"four-digit years", {{17, "03-14-1995"}, {32, "06-15-1980"}}, 52, "DOC", "46",
       "03/14/95", "5400", "2", "8N1", "1", 0},
      {"two-digit birth year of this century", {{32, "01/01/10"}}, 52, "DOC", "16",
       "03/14/95", "5400", "2", "8N1", "1", 0},
      {"no date at all", {{17, "yesterday"}, {32, "13/01/80"}}, 52, "DOC", "", "", "5400", "2",
       "8N1", "1", 0},
      {"seconds refused, minutes kept", {{18, "lots"}}, 52, "DOC", "45", "03/14/95", "5400",
       "2", "8N1", "1", 0},
      // OpenDoors' own sample file: 0 seconds beside 60 minutes.
      {"seconds 0, minutes 60", {{18, "0"}, {19, "60"}}, 52, "DOC", "45", "03/14/95", "3600",
       "2", "8N1", "1", 0},
      {"no seconds, minutes 60", {{18, ""}, {19, "60"}}, 52, "DOC", "45", "03/14/95", "3600",
       "2", "8N1", "1", 0},
      {"seconds 0, minutes 0", {{18, "0"}, {19, "0"}}, 52, "DOC", "45", "03/14/95", "0", "2",
       "8N1", "1", 0},
      {"seconds 0, minutes none", {{18, "0"}, {19, ""}}, 52, "DOC", "45", "03/14/95", "0", "2",
       "8N1", "1", 0},
      {"local logon", {{1, "COM0:"}, {3, "7"}}, 52, "DOC", "45", "03/14/95", "5400", "KB",
       "7E1", "1", 0},
      {"graphics NG", {{20, "NG"}}, 52, "DOC", "45", "03/14/95", "5400", "2", "8N1", "0", 0},
      {"graphics RIP", {{20, "RIP"}}, 52, "DOC", "45", "03/14/95", "5400", "2", "8N1", "1", 1},
      {"graphics 7E", {{20, "7E"}}, 52, "DOC", "45", "03/14/95", "5400", "2", "8N1", "0", 0},
      {"graphics unknown", {{20, "XX"}}, 52, "DOC", "45", "03/14/95", "5400", "2", "8N1", "", 0},
      {"graphics in any letter case", {{20, "rIp"}}, 52, "DOC", "45", "03/14/95", "5400", "2",
       "8N1", "1", 1},
      // A control byte that differs from the 7 in one bit only, as a letter's case does.
      {"graphics near 7E", {{20, "\x17" "E"}}, 52, "DOC", "45", "03/14/95", "5400", "2", "8N1",
       "", 0},
      {"port not COMn", {{1, "TELNET"}}, 52, "DOC", "45", "03/14/95", "5400", "", "8N1", "1", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto v = doorsys52();
    for (const auto &[no, t] : c.change) v[no - 1] = t;
    v.resize(c.keep);
    readdoorsys(put("door.sys", lines(v, "\n")).c_str());
    EXPECT_STREQ(useralias, c.alias);
    EXPECT_STREQ(userage, c.age);
    EXPECT_STREQ(userlaston, c.laston);
    EXPECT_STREQ(userseconds, c.seconds);
    EXPECT_STREQ(syscomport, c.port);
    EXPECT_STREQ(userparity, c.parity);
    EXPECT_STREQ(useransi, c.ansi);
    EXPECT_EQ(rip, c.rip);
    unsetenv("ANSI");
  }
  rip = 0;
}

// A two-digit year is of this century unless that lies in the future (today is 15 June 2026).
TEST_F(DoorSys, TwoDigitYearsOfThisCenturyUnlessInTheFuture) {
  const struct {
    const char *born, *age;
  } cases[] = {
      {"06/15/26", "0"},  {"06/16/26", "0"},  {"01/01/25", "1"},   {"01/01/00", "26"},
      {"01/01/27", "99"}, {"06/15/99", "27"}, {"06/16/27", "98"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.born);
    auto v = doorsys52();
    v[31] = c.born;
    readdoorsys(put("DOOR.SYS", lines(v)).c_str());
    EXPECT_STREQ(userage, c.age);
    unsetenv("ANSI");
  }
}

TEST_F(DoorSys, DorinfoAsTheWriterLeavesIt) {
  std::strcpy(sysname, "The Quixote BBS");
  std::strcpy(syssysop, "Sancho Panza");
  std::strcpy(syscomport, "1");
  std::strcpy(comspeed, "2400");
  std::strcpy(userparity, "7E1");
  std::strcpy(useralias, "JOHN SMITH");
  std::strcpy(citystate, "SMALLTOWN, USA");
  std::strcpy(userseconds, "5400");
  usersl = 50;
  create_dorinfo1(dir.path.c_str());
  readdorinfo1((dir / "dorinfo1.def").c_str());
  EXPECT_STREQ(sysname, "The Quixote BBS");
  EXPECT_STREQ(syssysop, "Sancho Panza");
  EXPECT_STREQ(syscomport, "1");
  EXPECT_STREQ(comspeed, "2400");
  EXPECT_STREQ(userparity, "7E1");
  EXPECT_STREQ(useralias, "John Smith");
  EXPECT_STREQ(userrealname, "John Smith");
  EXPECT_EQ(usersl, 50);
  EXPECT_STREQ(userseconds, "5400");
  EXPECT_STREQ(useransi, "0");

  // First and last names on two lines, as other boards write them.
  readdorinfo1(put("DORINFO1.DEF", lines({"Board", "SANCHO", "PANZA", "COM0", "0 BAUD,8,N,1",
                                          "0", "JOHN", "SMITH", "Toledo", "1", "20", "15",
                                          "-1"}))
                   .c_str());
  EXPECT_STREQ(syssysop, "SANCHO PANZA");
  EXPECT_STREQ(useralias, "JOHN SMITH");
  EXPECT_STREQ(syscomport, "KB");
  EXPECT_STREQ(citystate, "Toledo");
  EXPECT_STREQ(useransi, "1");
  EXPECT_STREQ(userseconds, "900");
}

TEST_F(DoorSys, DropFileFoundInAFolderWhateverItsCase) {
  const std::string chain = lines({"9", "CHAINED"});
  const struct {
    const char *what;
    std::vector<std::pair<const char *, std::string>> files;
    int kind;
    const char *alias;
  } cases[] = {
      {"door32.sys alone", {{"door32.sys", lines(door32)}}, drop_door32, "DOC"},
      {"Door.Sys alone", {{"Door.Sys", lines(doorsys52())}}, drop_doorsys, "DOC"},
      {"dorinfo1.def alone", {{"dorinfo1.def", lines({"B", "S", "", "COM1", "", "", "ED"})}},
       drop_dorinfo, "ED"},
      {"chain.txt before door32.sys",
       {{"door32.sys", lines(door32)}, {"chain.txt", chain}}, drop_chain, "CHAINED"},
      {"door32.sys before door.sys",
       {{"DOOR.SYS", lines(doorsys52())}, {"door32.sys", lines({"0", "0", "0", "", "1", "R",
                                                                "THIRTYTWO"})}},
       drop_door32, "THIRTYTWO"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tempdir folder;
    for (const auto &[name, bytes] : c.files) writefile(folder / name, bytes);
    EXPECT_EQ(readdropfile(folder.path.c_str()), c.kind);
    EXPECT_STREQ(useralias, c.alias);
    EXPECT_EQ(readdropfile((folder.path + "/").c_str()), c.kind);
    unsetenv("ANSI");
  }
  // A file is read by its name.
  EXPECT_EQ(readdropfile(put("DOOR.SYS", lines(doorsys52())).c_str()), drop_doorsys);
  EXPECT_EQ(readdropfile(put("door32.sys", lines(door32)).c_str()), drop_door32);
  unsetenv("ANSI");
}

// A CHAIN.TXT has no comm type, handle or node: read after a DOOR32.SYS, it leaves them as a door
// that read nothing else would have them.
TEST_F(DoorSys, ChainFileAfterDoor32LeavesNoCommTypeHandleOrNode) {
  std::vector<std::string> v = door32;
  v[0] = "1";  // serial, handle 5: no socket to take over
  v[1] = "5";
  EXPECT_EQ(readdropfile(put("DOOR32.SYS", lines(v)).c_str()), drop_door32);
  ASSERT_EQ(commtype, 1);
  ASSERT_EQ(commhandle, 5);
  ASSERT_EQ(nodenumber, 3);
  EXPECT_EQ(readdropfile(put("chain.txt", lines({"9", "CHAINED"})).c_str()), drop_chain);
  EXPECT_STREQ(useralias, "CHAINED");
  EXPECT_EQ(commtype, 0);
  EXPECT_EQ(commhandle, -1);
  EXPECT_EQ(nodenumber, 0);
  unsetenv("ANSI");
}

TEST_F(DoorSys, NoDropFileEndsTheDoor) {
  tempdir empty;
  setenv("ANSI", "1", 1);  // the message reaches standard output
  runresult r = inchild([&] { return readdropfile(empty.path.c_str()) + 100; });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("No drop file in '" + empty.path + "'!"), std::string::npos) << r.out;
  r = inchild([&] {
    readdoor32((empty / "DOOR32.SYS").c_str());
    return 100;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Can't Open"), std::string::npos) << r.out;
  // A name too long for the drop-file texts is refused whole, never cut to another file's name.
  std::string dir = empty.path + "/";
  while (dir.size() < 73) dir += "d";
  std::filesystem::create_directories(dir);
  const std::string longname = dir + "/DOOR32.SYS";  // 84 characters
  writefile(longname, lines(door32));
  writefile(longname.substr(0, 80), lines(door32));  // what its first 80 characters name
  r = inchild([&] { return readdropfile(longname.c_str()) + 100; });
  EXPECT_EQ(r.status, 1) << longname;
  EXPECT_NE(r.out.find("Can't Open"), std::string::npos) << r.out;
}

// Must be called before every pass, as the readers overwrite these globals. 5400 seconds is a
// whole 90 minutes, so nothing is lost in a format that stores minutes. userremote and incom are
// not set here.
void remote_caller() {
  usernumber = 7;
  std::strcpy(useralias, "DOC");
  std::strcpy(userrealname, "John Q Smith");
  usersl = 50;
  std::strcpy(userseconds, "5400");
  std::strcpy(useransi, "1");
  std::strcpy(syscomport, "2");
  std::strcpy(comspeed, "38400");
  std::strcpy(userlaston, "03/14/95");
  std::strcpy(userwidth, "24");
  std::strcpy(usernumupload, "12");
  std::strcpy(usernumdownload, "34");
  std::strcpy(userage, "45");
  std::strcpy(sysdatadir, "C:\\WWIV\\DATA\\");
  std::strcpy(sysgfilesdir, "C:\\WWIV\\GFILES\\");
  std::strcpy(syssysop, "Sancho Panza");
  std::strcpy(citystate, "Springfield, OR");
  std::strcpy(useruploadk, "1200");
  std::strcpy(userdownloadk, "3400");
  std::strcpy(userparity, "7E1");
  nodenumber = 4;
  commtype = 2;
  commhandle = -1;
  rip = 0;
}

// Holds copies, so a later read of a drop file cannot change it. The defaulted comparison goes
// through both vectors element by element.
struct snapshot {
  std::vector<std::string> texts;
  std::vector<int> numbers;
  bool operator==(const snapshot &) const = default;
};

// The tests pick entries by position, such as texts[6] for userremote and numbers[2] for incom. A
// new global belongs at the end of its list, or those indexes must change too.
snapshot take() {
  return {{useralias, userrealname, userage, userlaston, userwidth, useransi, userremote,
           userseconds, sysgfilesdir, sysdatadir, syscomport, syssysop, useruploadk,
           usernumupload, userdownloadk, usernumdownload, userparity, comspeed, citystate},
          {usernumber, usersl, incom, nodenumber, commtype, commhandle, rip}};
}

// The brackets make empty texts and trailing blanks visible in the output of a failed comparison.
void show(const snapshot &s) {
  for (const auto &t : s.texts) std::printf("[%s] ", t.c_str());
  for (int n : s.numbers) std::printf("%d ", n);
  std::printf("\n");
}

TEST_F(DoorSys, DoorSysWrittenAndReadBack) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "remote");
    remote_caller();
    if (local) {
      std::strcpy(syscomport, "KB");
      commtype = 0;
    }
    create_doorsys(dir.path.c_str());
    const std::string file = readfile(dir / "DOOR.SYS");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 52);
    EXPECT_EQ(file.find("\r\r"), std::string::npos);
    // The writer fills what the format has; the reader must give it back.
    snapshot before = take();
    before.texts[6] = local ? "0" : "1";  // userremote follows the port
    before.numbers[2] = local ? 0 : 1;
    readdoorsys((dir / "door.sys").c_str());
    snapshot after = take();
    if (!(after == before)) show(after);
    EXPECT_TRUE(after == before);
    unsetenv("ANSI");
  }
}

TEST_F(DoorSys, Door32WrittenAndReadBack) {
  // A caller on standard input and output is written as Synchronet writes one, comm type 0 and
  // handle -1: other kits would take comm type 2 with handle -1 for a socket numbered -1.
  const struct {
    const char *what;
    const char *port;
    int type, handle, rip;
    const char *ansi;
    int written;  // the comm type written, and so read back
  } cases[] = {
      {"stdio caller", "1", 2, -1, 0, "1", 0},
      {"local", "KB", 0, -1, 0, "0", 0},
      {"RIPscrip", "1", 2, -1, 1, "1", 0},
      {"serial", "1", 1, 5, 0, "1", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    remote_caller();
    std::strcpy(syscomport, c.port);
    commtype = c.type;
    commhandle = c.handle;
    rip = c.rip;
    std::strcpy(useransi, c.ansi);
    std::strcpy(userrealname, "John Q Smith      ");  // padded, as readchain with alias 0 leaves it
    create_door32(dir.path.c_str());
    EXPECT_EQ(readfile(dir / "DOOR32.SYS"),
              lines({std::to_string(c.written), c.port[0] == 'K' ? "0" : std::to_string(c.handle),
                     "38400", "Quillomat", "7",
                     "John Q Smith", "DOC", "50", "90", c.rip ? "3" : c.ansi, "4"}));
    std::strcpy(userrealname, "John Q Smith");
    snapshot before = take();
    readdoor32((dir / "DOOR32.SYS").c_str());
    snapshot after = take();
    // What DOOR32.SYS carries comes back; the rest is the reader's defaults.
    for (int i : {0, 1, 5, 7, 10, 17}) EXPECT_EQ(after.texts[i], before.texts[i]) << i;
    for (int i : {0, 1, 3, 5, 6}) EXPECT_EQ(after.numbers[i], before.numbers[i]) << i;
    EXPECT_EQ(commtype, c.written);
    unsetenv("ANSI");
  }
  rip = 0;
}

// Line `no` (from 1) of a file's text of CR LF lines.
std::string nth(const std::string &f, std::size_t no) {
  std::size_t at = 0;
  for (std::size_t i = 1; i < no && at != std::string::npos; i++) {
    at = f.find("\r\n", at);
    if (at != std::string::npos) at += 2;
  }
  if (at == std::string::npos) return "(no such line)";
  return f.substr(at, f.find("\r\n", at) - at);
}

// Boards number their DORINFO files by node, each in its own way; a folder is searched for any,
// and a named file of any such name is read as DORINFO, its node taken from the name.
TEST_F(DoorSys, DorinfoOfAnyNode) {
  const std::string body = lines({"Board", "SYS", "OP", "COM1", "2400 BAUD,8,N,1", "0", "INFO",
                                  "USER", "Town", "1", "10", "5"});
  const struct {
    const char *name;
    int node;
  } cases[] = {{"DORINFO1.DEF", 1},   {"DORINFO2.DEF", 2},  {"DORINFO0.DEF", 10},
               {"DORINFOA.DEF", 10},  {"DORINFOF.DEF", 15}, {"DORINFOa.DEF", 11},
               {"DORINFO10.DEF", 16}, {"dorinfo9.def", 9}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tempdir node;
    writefile(node / c.name, body);
    EXPECT_EQ(readdropfile(node.path.c_str()), drop_dorinfo);
    EXPECT_EQ(nodenumber, c.node);
    EXPECT_STREQ(useralias, "INFO USER");
    nodenumber = 0;
    EXPECT_EQ(readdropfile((node / c.name).c_str()), drop_dorinfo);
    EXPECT_EQ(nodenumber, c.node);
    unsetenv("ANSI");
  }
  // A DORINFO file of no node's name is none.
  tempdir odd;
  writefile(odd / "DORINFOXY.DEF", body);
  writefile(odd / "DORINFO.DEF", body);
  runresult r = inchild([&] { return readdropfile(odd.path.c_str()) + 100; });
  EXPECT_EQ(r.status, 1);
  // Nor does it hide a node's file beside it.
  writefile(odd / "DORINFO3.DEF", body);
  EXPECT_EQ(readdropfile(odd.path.c_str()), drop_dorinfo);
  EXPECT_EQ(nodenumber, 3);
  unsetenv("ANSI");
}

// The speed line of DORINFO in the orders boards write it: parity first, data bits first, or the
// bare number; what comes is passed on as the chain file has it (8N1).
TEST_F(DoorSys, TheSpeedLineInAnyOrder) {
  const struct {
    const char *line, *speed, *parity;
  } cases[] = {
      {"38400 BAUD,N,8,1", "38400", "8N1"}, {"38400 BAUD,8,N,1", "38400", "8N1"},
      {"19200 BAUD,E,7,1", "19200", "7E1"}, {"19200 BAUD,7,E,1", "19200", "7E1"},
      {"9600 BAUD, 8, N, 2", "9600", "8N2"}, {"38400", "38400", "8N1"},
      {"2400BAUD,n,8,1", "2400", "8N1"},     {"baud", "", "8N1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    readdorinfo1(put("DORINFO1.DEF", lines({"Board", "SYS", "OP", "COM1", c.line, "0", "INFO",
                                            "USER", "Town", "1", "10", "5"}))
                     .c_str());
    EXPECT_STREQ(comspeed, c.speed);
    EXPECT_STREQ(userparity, c.parity);
    // Passed on in the DORINFO and CALLINFO.BBS written next.
    tempdir out;
    create_dorinfo1(out.path.c_str());
    create_callinfo(out.path.c_str());
    const std::string p = c.parity;
    EXPECT_EQ(nth(readfile(out / "DORINFO1.DEF"), 5),
              std::string(c.speed) + " BAUD," + p[0] + "," + p[1] + "," + p[2]);
    EXPECT_EQ(nth(readfile(out / "CALLINFO.BBS"), 27), p);
    unsetenv("ANSI");
  }
}

// A caller above 57600 (DOOR32.SYS at 115200): every file written next carries the speed.
TEST_F(DoorSys, SpeedsAbove57600ArePassedOn) {
  std::vector<std::string> v = door32;
  v[0] = "1";
  v[1] = "5";
  v[2] = "115200";
  readdoor32(put("DOOR32.SYS", lines(v)).c_str());
  EXPECT_STREQ(comspeed, "115200");
  tempdir out;
  create_dorinfo1(out.path.c_str());
  create_callinfo(out.path.c_str());
  create_chain(out.path.c_str());
  create_doorsys(out.path.c_str());
  auto line = [&](const char *file, std::size_t no) { return nth(readfile(out / file), no); };
  EXPECT_EQ(line("DORINFO1.DEF", 5), "115200 BAUD,8,N,1");
  EXPECT_EQ(line("CALLINFO.BBS", 31), "115200");
  EXPECT_EQ(line("CHAIN.TXT", 20), "115200");
  EXPECT_EQ(line("CHAIN.TXT", 31), "115200");
  EXPECT_EQ(line("DOOR.SYS", 2), "115200");
  unsetenv("ANSI");
}

// A writer given the drop file's own name in the path writes that spelling: a board that starts
// doors looking for lower-case names gets them. Given a folder, the names stay upper case.
TEST_F(DoorSys, WritersTakeTheLetterCaseOfANamedFile) {
  const struct {
    void (*write)(const char *);
    const char *name;
  } cases[] = {{create_chain, "chain.txt"},     {create_door32, "door32.sys"},
               {create_doorsys, "door.sys"},    {create_dorinfo1, "dorinfo1.def"},
               {create_dorinfo1, "dorinfoa.def"}, {create_callinfo, "callinfo.bbs"},
               {create_bbsdev, "bbsdev.drp"},   {create_door32, "Door32.Sys"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tempdir out;
    c.write((out / c.name).c_str());
    EXPECT_EQ(names(out.path), std::vector<std::string>{c.name});
    tempdir folder;
    c.write(folder.path.c_str());
    const std::string upper = names(folder.path).at(0);
    EXPECT_TRUE(std::none_of(upper.begin(), upper.end(), ::islower)) << upper;
  }
  unsetenv("ANSI");
}

// A drop file that is a pipe or a link to a device is refused at once by every reader, by name or
// found in a folder: a message names the file and why, and the door ends with status 1.
TEST_F(DoorSys, DropFilesThatAreNotFilesAreRefusedAtOnce) {
  const struct {
    const char *what;
    void (*read)(const char *);
    const char *name;
  } readers[] = {
      {"readchain", [](const char *p) { readchain(p, 1); }, "CHAIN.TXT"},
      {"readdoor32", readdoor32, "DOOR32.SYS"},
      {"readdoorsys", readdoorsys, "DOOR.SYS"},
      {"readdorinfo1", readdorinfo1, "DORINFO1.DEF"},
      {"readbbsdev", readbbsdev, "BBSDEV.DRP"},
      {"readdropfile by name", [](const char *p) { readdropfile(p); }, "door32.sys"},
      {"readdropfile in a folder", [](const char *p) { readdropfile(p); }, "door.sys"},
  };
  for (bool fifo : {true, false}) {
    for (const auto &r : readers) {
      SCOPED_TRACE(std::string(r.what) + (fifo ? ", a FIFO" : ", a link to /dev/zero"));
      tempdir t;
      const std::string file = t / r.name;
      if (fifo)
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
      else
        ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0);
      const std::string arg = std::string(r.what).find("folder") != std::string::npos ? t.path : file;
      const std::string err = t / "err.txt";
      runresult res = inchild([&] {
        alarm(5);  // a reader that waits on the pipe fails the test rather than hanging it
        if (!std::freopen(err.c_str(), "w", stderr)) return 10;
        r.read(arg.c_str());
        return 11;
      });
      EXPECT_EQ(res.status, 1);
      const std::string said = readfile(err);
      EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
      EXPECT_NE(said.find(r.name), std::string::npos) << said;
    }
  }
}

}  // namespace
