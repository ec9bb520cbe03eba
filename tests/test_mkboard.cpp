// The board builder: records at their byte offsets, files on disk, the user base, raw bytes and
// the messages for a faulty description.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "records.h"
#include "testutil.h"

namespace {

// Writes the description to b.txt, runs the builder on it with t/out as the output folder, and
// puts any extra arguments after the two paths. The result is returned unchecked, so the same
// helper serves the tests that expect status 0 and the one that expects 2.
runresult build(const tempdir &t, const std::string &desc, std::vector<std::string> extra = {}) {
  writefile(t / "b.txt", desc);
  std::vector<std::string> argv = {MKBOARD_BIN, t / "b.txt", t / "out"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return runprog(argv);
}

// Copies the n-th fixed-size record out of a file's bytes; n counts from 0, so n = 1 needs at
// least 2 * sizeof(R) bytes. The memcpy avoids any demand on the alignment of the string's data.
template <class R>
R record(const std::string &bytes, std::size_t n) {
  R r;
  EXPECT_GE(bytes.size(), (n + 1) * sizeof(R));
  std::memcpy(&r, bytes.data() + n * sizeof(R), sizeof(R));
  return r;
}

TEST(Mkboard, ConfigDirsEntriesAndFiles) {
  tempdir t;
  runresult r = build(t,
                      "# a comment\n"
                      "config systemname=\"Marrowvale BBS\" datadir=\"DATA\\\" userreclen=1024 sysconfig=0x40\n"
                      "config ramdrive=\"D\" req_ratio=0.5 comport=1,2 baudrate[4]=19200  # later adds\n"
                      "dir name=\"\\x031Games\" filename=GAMES path=\"FILES\\GAMES\\\" dsl=10 maxfiles=500 type=0xFFFF\n"
                      "file name=\"DOOM.ZIP\" desc=\"The game \\\"Doom\\\"\\xB0\" bytes=1234 gold=-5 date=01/02/95\n"
                      "file name=GONE.ZIP disk=no\n"
                      "file name=FOUR.ZIP disk=4 diskname=four.zip\n"
                      "dir name=None filename=NONE path=\"FILES\\\" nodirfile=1\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto cfg = record<configrec>(readfile(t / "out/CONFIG.DAT"), 0);
  EXPECT_EQ(readfile(t / "out/CONFIG.DAT").size(), sizeof(configrec));
  EXPECT_STREQ(cfg.systemname, "Marrowvale BBS");
  EXPECT_STREQ(cfg.datadir, "DATA\\");
  // The unary plus hands the macro a promoted copy instead of a reference to the record's field,
  // and makes a char-sized field compare and print as a number.
  EXPECT_EQ(+cfg.userreclen, 1024);
  EXPECT_EQ(+cfg.sysconfig, 0x40);
  EXPECT_EQ(+cfg.ramdrive, 'D');
  EXPECT_FLOAT_EQ(+cfg.req_ratio, 0.5f);
  // A comma list fills the array from element 0, while baudrate[4] sets that one element.
  EXPECT_EQ(+cfg.comport[0], 1);
  EXPECT_EQ(+cfg.comport[1], 2);
  EXPECT_EQ(+cfg.baudrate[4], 19200);
  // A field the description leaves out stays zero.
  EXPECT_EQ(cfg.msgsdir[0], 0);

  std::string dirs = readfile(t / "out/DATA/DIRS.DAT");
  ASSERT_EQ(dirs.size(), 2 * sizeof(directoryrec));
  auto d = record<directoryrec>(dirs, 0);
  // The literal is split because C++ would otherwise read the 1 as a further hex digit. The
  // builder's own \x escape stops after two digits, so \x031Games is byte 3 followed by "1Games".
  EXPECT_STREQ(d.name, "\x03" "1Games");
  EXPECT_STREQ(d.filename, "GAMES");
  EXPECT_STREQ(d.path, "FILES\\GAMES\\");
  EXPECT_EQ(+d.dsl, 10);
  EXPECT_EQ(+d.maxfiles, 500);
  EXPECT_EQ(+d.type, 0xFFFF);

  std::string games = readfile(t / "out/DATA/GAMES.DIR");
  // Three file statements give four records, since record 0 is kept blank and entries start at 1.
  // GONE.ZIP counts too: disk=no drops the file on disk, not its entry.
  ASSERT_EQ(games.size(), 4 * sizeof(uploadsrec));
  EXPECT_EQ(games.substr(0, sizeof(uploadsrec)), std::string(sizeof(uploadsrec), '\0'));
  auto f = record<uploadsrec>(games, 1);
  EXPECT_STREQ(f.filename, "DOOM.ZIP");
  EXPECT_STREQ(f.description, "The game \"Doom\"\xB0");
  EXPECT_STREQ(f.date, "01/02/95");
  EXPECT_EQ(+f.numbytes, 1234u);
  EXPECT_EQ(+f.gold, -5);
  EXPECT_TRUE(fileexists(t / "out/FILES/GAMES/DOOM.ZIP"));
  EXPECT_FALSE(fileexists(t / "out/FILES/GAMES/GONE.ZIP"));
  // disk=4 makes a file of 4 bytes, and diskname replaces the record's name on the host only.
  EXPECT_EQ(readfile(t / "out/FILES/GAMES/four.zip").size(), 4u);
  EXPECT_FALSE(fileexists(t / "out/FILES/GAMES/FOUR.ZIP"));
  EXPECT_FALSE(fileexists(t / "out/DATA/NONE.DIR"));
  EXPECT_FALSE(fileexists(t / "out/DATA/USER.LST"));  // no user base asked for
}

TEST(Mkboard, UserBaseAndRawBytes) {
  tempdir t;
  runresult r = build(t,
                      "config datadir=\"C:\\WWIV\\DATA\\\" userreclen=700\n"
                      "user number=2 name=\"SYSOP\" realname=\"Joe Sysop\" sl=255 sysstatus=0x20 macros[1]=\"m1\"\n"
                      "user number=1 name=\"" + std::string(31, 'N') + "\" noindex=1\n"
                      "user number=4 name=GONE inact=3\n"
                      "user number=3 name=ANN gold=1.5\n"
                      "smw tosys=0 touser=2 message=\"Hi\"\n"
                      "smw free\n"
                      "raw path=\"C:\\WWIV\\DATA\\SMW.DAT\" hex=\"01 02 ff\" append=1\n"
                      "raw path=\"C:\\X.BIN\" hex=\"4142\"\n",
                      {"--drive", "C=" + (t / "c")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string users = readfile(t / "c/WWIV/DATA/USER.LST");
  // The highest user number is 4 and slot 0 is unused, so slots 0 to 4 of 700 bytes make 3500.
  ASSERT_EQ(users.size(), 5u * 700);
  EXPECT_EQ(users.substr(0, 700), std::string(700, '\0'));
  // Users lie userreclen bytes apart, 700 here, so record<userrec>, which steps by sizeof, is not
  // used. userrec must hold at least 700 bytes for this copy.
  userrec u{};
  std::memcpy(&u, users.data() + 2 * 700, 700);
  EXPECT_STREQ(u.name, "SYSOP");
  EXPECT_STREQ(u.realname, "Joe Sysop");
  EXPECT_EQ(+u.sl, 255);
  EXPECT_STREQ(u.macros[1], "m1");
  EXPECT_EQ(users.substr(700, 31), std::string(31, 'N'));  // a full-width text, no NUL
  std::string names = readfile(t / "c/WWIV/DATA/NAMES.LST");
  ASSERT_EQ(names.size(), 2 * sizeof(smalrec));  // in the order given; not noindex, not inact
  EXPECT_STREQ(record<smalrec>(names, 0).name, "SYSOP");
  EXPECT_EQ(+record<smalrec>(names, 0).number, 2);
  EXPECT_STREQ(record<smalrec>(names, 1).name, "ANN");
  EXPECT_EQ(+record<smalrec>(names, 1).number, 3);
  std::string smw = readfile(t / "c/WWIV/DATA/SMW.DAT");
  // The message and the free slot are 85 bytes each, and the appended raw bytes follow at 170,
  // giving 173.
  ASSERT_EQ(smw.size(), 2 * sizeof(shortmsgrec) + 3);
  EXPECT_STREQ(record<shortmsgrec>(smw, 0).message, "Hi");
  EXPECT_EQ(+record<shortmsgrec>(smw, 0).touser, 2);
  EXPECT_EQ(smw.substr(85, 85), std::string(85, '\0'));
  EXPECT_EQ(smw.substr(170), "\x01\x02\xff");
  EXPECT_EQ(readfile(t / "c/X.BIN"), "AB");
  EXPECT_EQ(readfile(t / "c/WWIV/DATA/DIRS.DAT"), "");

  // config users=1: the three files, empty.
  tempdir t2;
  ASSERT_EQ(build(t2, "config users=1\n").status, 0);
  for (const char *f : {"USER.LST", "NAMES.LST", "SMW.DAT"}) EXPECT_EQ(readfile(t2 / (std::string("out/") + f)), "");
}

TEST(Mkboard, FaultsAreReportedWithTheirLine) {
  struct {
    std::string desc, err;
  } cases[] = {
      {"\nbogus x=1\n", "b.txt:2: unknown statement 'bogus'"},
      {"config nosuch=1\n", "b.txt:1: config has no field 'nosuch'"},
      {"file name=A\n", "b.txt:1: file before any dir"},
      {"dir dsl=256\n", "b.txt:1: dsl: 256 is out of range"},
      {"dir dsl=-1\n", "b.txt:1: dsl: -1 is out of range"},
      {"dir name=\"" + std::string(42, 'x') + "\"\n", "b.txt:1: name: text of 42 bytes is longer than the field (41)"},
      {"config systemname=\"open\n", "b.txt:1: quoted text not closed"},
      {"config userreclen=12z\n", "b.txt:1: userreclen: '12z' is not a number"},
      {"raw path=X hex=\"0\"\n", "b.txt:1: hex: odd number of digits"},
      {"config datadir=\"D:\\DATA\\\"\n", "b.txt:1: path 'D:\\DATA\\DIRS.DAT' is on drive D: but no --drive D=HOSTDIR was given"},
      {"user name=X\n", "b.txt:1: user needs number="},
  };
  for (const auto &c : cases) {
    tempdir t;
    runresult r = build(t, c.desc);
    EXPECT_EQ(r.status, 2) << c.desc;
    // The whole of standard error is compared, so a second message or a missing newline fails the
    // case.
    EXPECT_EQ(r.err, t.path + "/" + c.err + "\n");
  }
}

}  // namespace
