// DOS path translation: drives, separators, case-insensitive names, wildcards, the path split and
// the listing cache seeing changes made behind its back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"
#include "doorlib.h"
#include "testutil.h"

namespace {

std::string dos(const std::string &host) {
  std::string s = host;
  for (char &c : s)
    if (c == '/') c = '\\';
  return s;
}

std::string readdos(const std::string &path) {
  int h = dos_open(path.c_str(), dos_o_rdonly | dos_o_binary, 0);
  if (h < 0) return "<fail>";
  std::string out;
  char buf[256];
  int n;
  while ((n = dos_read(h, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  dos_close(h);
  return out;
}

struct drive : ::testing::Test {
  tempdir t;
  void SetUp() override { setenv("DOSDRIVE_X", t.path.c_str(), 1); }
  void TearDown() override { unsetenv("DOSDRIVE_X"); }
};

TEST_F(drive, names_found_whatever_their_case) {
  mkdir((t / "Data").c_str(), 0755);
  writefile(t / "Data/User.Lst", "users");
  EXPECT_EQ(readdos("X:\\DATA\\USER.LST"), "users");
  EXPECT_EQ(readdos("x:/data/user.lst"), "users");
  EXPECT_EQ(readdos("X:\\Data\\User.Lst"), "users");
  EXPECT_EQ(readdos("X:/DATA\\.\\..\\DATA\\USER.LST"), "users");
  EXPECT_EQ(exist("X:\\DATA\\USER.LST"), 1);
  EXPECT_EQ(dos_exists("X:\\DATA"), 1);
  // ".." never climbs above the drive's root.
  writefile(t / "top", "top");
  EXPECT_EQ(readdos("X:\\..\\..\\TOP"), "top");
}

TEST_F(drive, exact_spelling_first_then_first_in_name_order) {
  writefile(t / "abc", "lower");
  writefile(t / "ABC", "upper");
  writefile(t / "aBc", "mixed");
  EXPECT_EQ(readdos("X:\\abc"), "lower");
  EXPECT_EQ(readdos("X:\\aBc"), "mixed");
  EXPECT_EQ(readdos("X:\\Abc"), "upper");  // "ABC" sorts before "aBc" and "abc"
}

TEST_F(drive, created_files_keep_their_spelling) {
  mkdir((t / "data").c_str(), 0755);
  int h = dos_open("X:\\DATA\\NewFile.Txt", dos_o_rdwr | dos_o_creat | dos_o_binary, 0x180);
  ASSERT_GE(h, 0);
  dos_close(h);
  EXPECT_TRUE(fileexists(t / "data/NewFile.Txt"));
  EXPECT_EQ(exist("X:\\DATA\\NEWFILE.TXT"), 1);
}

TEST_F(drive, unmapped_drive_names_nothing) {
  unsetenv("DOSDRIVE_Q");
  EXPECT_EQ(dos_open("Q:\\ANY.TXT", dos_o_rdwr | dos_o_creat, 0x180), -1);
  EXPECT_EQ(dos_errno(), ENOENT);
  EXPECT_EQ(exist("Q:\\*.*"), 0);
  EXPECT_EQ(dos_exists("Q:\\"), 0);
}

TEST_F(drive, drive_c_is_the_host_root_unless_mapped) {
  writefile(t / "here.txt", "here");
  const char *old = std::getenv("DOSDRIVE_C");
  std::string keep = old ? old : "";
  unsetenv("DOSDRIVE_C");
  EXPECT_EQ(readdos("C:" + dos(t / "HERE.TXT")), "here");
  EXPECT_EQ(readdos(dos(t / "HERE.TXT")), "here");  // rooted without a drive: drive C
  setenv("DOSDRIVE_C", t.path.c_str(), 1);
  EXPECT_EQ(readdos("C:\\HERE.TXT"), "here");
  EXPECT_EQ(readdos("\\here.txt"), "here");
  EXPECT_EQ(readdos("c:/Here.txt"), "here");
  if (old) setenv("DOSDRIVE_C", keep.c_str(), 1);
  else unsetenv("DOSDRIVE_C");
}

TEST_F(drive, relative_paths_follow_the_current_directory) {
  mkdir((t / "Work").c_str(), 0755);
  writefile(t / "Work/Config.Dat", "cfg");
  writefile(t / "up.txt", "up");
  mkdir((t / "Other").c_str(), 0755);
  mkdir((t / "Other/sub").c_str(), 0755);
  writefile(t / "Other/config.dat", "other");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir((t / "Work").c_str()) != 0) _exit(10);
    if (readdos("CONFIG.DAT") != "cfg") _exit(11);
    if (readdos(".\\config.dat") != "cfg") _exit(12);
    if (readdos("..\\UP.TXT") != "up") _exit(13);
    if (exist("..\\WORK\\CONFIG.DAT") != 1) _exit(14);
    if (readdos("..\\other\\CONFIG.DAT") != "other") _exit(15);
    // The same relative names after a change of directory name other files.
    if (chdir((t / "Other").c_str()) != 0) _exit(16);
    if (readdos("CONFIG.DAT") != "other") _exit(17);
    if (readdos(".\\Sub\\..\\..\\up.txt") != "up") _exit(18);
    std::string back = "..\\..\\" + std::string(std::strrchr(t.path.c_str(), '/') + 1);
    if (exist((back + "\\UP.TXT").c_str()) != 1) _exit(19);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(drive, wildcards_match_the_dos_way) {
  for (const char *f : {"README", "user.lst", "notes.txt", ".secret", "longname.html", "ab.c"})
    writefile(t / f, "x");
  mkdir((t / "subdir").c_str(), 0755);
  struct row {
    const char *pattern;
    int attrib;
    const char *found;  // null: no match
  } rows[] = {
      {"*.*", 0, "README"},  // name order: upper case sorts first
      {"*", 0, "README"},    // no extension only
      {"USER.*", 0, "user.lst"},
      {"*.LST", 0, "user.lst"},
      {"US?R.LST", 0, "user.lst"},
      {"USER?.LST", 0, "user.lst"},  // ? also matches the padding
      {"USER.L??", 0, "user.lst"},
      {"USER.LS", 0, nullptr},
      {"USER*", 0, nullptr},  // USER* has a blank extension
      {"README*", 0, "README"},
      {"READ?E", 0, "README"},
      {"N*.TXT", 0, "notes.txt"},
      {"R*.TXT", 0, nullptr},
      {"*A.TXT", 0, "notes.txt"},  // * fills the rest of the name field
      {"?.C", 0, nullptr},
      {"A?.C", 0, "ab.c"},
      {"AB.C?", 0, "ab.c"},
      {"*.HTML", 0, "longname.html"},  // a long name matched by its own parts
      {"LONGNAME.*", 0, "longname.html"},
      {"*.SECRET", 0, nullptr},  // hidden
      {"*.SECRET", dos_fa_hidden, ".secret"},
      {"SUB*", 0, nullptr},  // a directory
      {"SUB*", dos_fa_direc, "subdir"},
      {"SUBDIR", 0, nullptr},
      {"SUBDIR", dos_fa_direc, "subdir"},
      {"NOTES.TXT", 0, "notes.txt"},
  };
  for (const row &r : rows) {
    char found[20] = "junk";
    std::string p = std::string("X:\\") + r.pattern;
    int got = dos_findfirst(p.c_str(), r.attrib, found, sizeof found);
    EXPECT_EQ(got, r.found ? 1 : 0) << r.pattern << " " << r.attrib;
    if (r.found && got) {
      EXPECT_STREQ(found, r.found) << r.pattern;
    }
  }
  // The name is cut to the caller's buffer.
  char small[5];
  EXPECT_EQ(dos_findfirst("X:\\LONG*.*", 0, small, sizeof small), 1);
  EXPECT_STREQ(small, "long");
}

TEST_F(drive, a_folder_is_not_a_file_for_exist) {
  mkdir((t / "Sub").c_str(), 0755);
  EXPECT_EQ(exist("X:\\SUB"), 0);
  EXPECT_EQ(exist("X:\\SUB\\"), 0);
  EXPECT_EQ(dos_exists("X:\\SUB"), 1);
  writefile(t / ".hide", "x");
  EXPECT_EQ(exist("X:\\*.HID?"), 1);  // exist searches with the hidden attribute
}

TEST_F(drive, listing_cache_sees_changes_made_elsewhere) {
  mkdir((t / "dir").c_str(), 0755);
  EXPECT_EQ(exist("X:\\DIR\\LATER.TXT"), 0);
  runresult r = runprog({"/bin/sh", "-c", "echo > later.txt"}, t / "dir");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(exist("X:\\DIR\\LATER.TXT"), 1);
  r = runprog({"/bin/sh", "-c", "rm later.txt"}, t / "dir");
  EXPECT_EQ(exist("X:\\DIR\\LATER.TXT"), 0);
  // Changes quicker than the directory's timestamp tick are seen as well.
  for (int i = 0; i < 50; i++) {
    std::string n = "f" + std::to_string(i);
    writefile(t / ("dir/" + n), "");
    ASSERT_EQ(exist(("X:\\DIR\\" + n).c_str()), 1) << i;
    unlink((t / ("dir/" + n)).c_str());
    ASSERT_EQ(exist(("X:\\DIR\\" + n).c_str()), 0) << i;
  }
  // A resolved folder that goes away and comes back in another case.
  writefile(t / "dir/a.txt", "");
  EXPECT_EQ(exist("X:\\DIR\\A.TXT"), 1);
  ASSERT_EQ(rename((t / "dir").c_str(), (t / "Dir2").c_str()), 0);
  mkdir((t / "DIR").c_str(), 0755);
  EXPECT_EQ(exist("X:\\DIR\\A.TXT"), 0);
  writefile(t / "DIR/A.TXT", "");
  EXPECT_EQ(exist("X:\\DIR\\A.TXT"), 1);
}

TEST_F(drive, too_long_paths_are_refused) {
  std::string name77(77, 'n');
  std::string p80 = "X:\\" + name77;  // 80 characters: fits
  ASSERT_EQ(p80.size(), 80u);
  int h = dos_open(p80.c_str(), dos_o_rdwr | dos_o_creat, 0x180);
  ASSERT_GE(h, 0);
  dos_close(h);
  EXPECT_EQ(exist(p80.c_str()), 1);
  std::string p81 = p80 + "x";
  writefile(t / (name77 + "x"), "");
  EXPECT_EQ(dos_open(p81.c_str(), dos_o_rdonly, 0), -1);
  EXPECT_EQ(dos_errno(), ENAMETOOLONG);
  EXPECT_EQ(dos_open(p81.c_str(), dos_o_rdwr | dos_o_creat, 0x180), -1);
  EXPECT_EQ(exist(p81.c_str()), 0);
  EXPECT_EQ(dos_exists(p81.c_str()), 0);
  EXPECT_EQ(dos_findfirst(p81.c_str(), dos_fa_hidden | dos_fa_direc, nullptr, 0), 0);
}

TEST(fnsplit, parts_cut_to_their_buffers) {
  struct row {
    const char *path, *drive, *dir, *name, *ext;
  } rows[] = {
      {"C:\\BBS\\DATA\\USER.LST", "C:", "\\BBS\\DATA\\", "USER", ".LST"},
      {"USER.LST", "", "", "USER", ".LST"},
      {"d:/x/y/readme", "d:", "/x/y/", "readme", ""},
      {"C:\\LONGFILENAME.HTML", "C:", "\\", "LONGFILE", ".HTM"},
      {"A.B.C", "", "", "A.B", ".C"},
      {"C:\\DIR\\", "C:", "\\DIR\\", "", ""},
      {"..", "", "", "..", ""},
  };
  for (const row &r : rows) {
    char drive[3], dir[81], name[9], ext[5];
    dos_fnsplit(r.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, r.drive) << r.path;
    EXPECT_STREQ(dir, r.dir) << r.path;
    EXPECT_STREQ(name, r.name) << r.path;
    EXPECT_STREQ(ext, r.ext) << r.path;
  }
  std::string deep = "C:\\" + std::string(100, 'd') + "\\F.X";
  char dir[81];
  dos_fnsplit(deep.c_str(), nullptr, dir, nullptr, nullptr);
  EXPECT_EQ(std::string(dir).size(), 80u);
}

}  // namespace
