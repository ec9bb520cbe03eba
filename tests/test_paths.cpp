// DOS path translation: the rules without a disk (parse, drive mapping, padding, wildcards), then
// drives, separators, case-insensitive and padded names, wildcards, the path split and the
// listing cache seeing changes made behind its back, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "doorlib.h"
#include "dospath.h"
#include "platform.h"
#include "syscalls.h"
#include "sysfault.h"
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

// ---- The rules alone, no disk ----------------------------------------------------------------

TEST(DosPath, PaddingIsNoPartOfAn83Name) {
  struct row {
    const char *name, *plain;
  } rows[] = {
      {"PKZ204G .EXE", "PKZ204G.EXE"},
      {"README  .   ", "README"},
      {"ABC.", "ABC"},
      {"ABC     .   ", "ABC"},
      {"ABC     ", "ABC"},
      {"A.B  ", "A.B"},
      {"abc.txt", "abc.txt"},
      {"ABCDEFGH.TXT", "ABCDEFGH.TXT"},
      // Not 8.3: looked up as it stands.
      {"MY FILE.TXT", "MY FILE.TXT"},
      {"ABCDEFGHI .TXT", "ABCDEFGHI .TXT"},
      {"ABC.TEXT ", "ABC.TEXT "},
      {"A.B.C ", "A.B.C "},
      {" ABC.TXT", " ABC.TXT"},
      {".profile ", ".profile "},
      {"   .TXT", "   .TXT"},
      {".", "."},
      {"..", ".."},
      {"", ""},
  };
  for (const row &r : rows) {
    char buf[32];
    EXPECT_EQ(dos_unpad(r.name, buf), r.plain) << '"' << r.name << '"';
    char out[32];
    dos_plainname(r.name, out, sizeof out);
    EXPECT_STREQ(out, r.plain) << '"' << r.name << '"';
  }
  char small[6];
  dos_plainname("PKZ204G .EXE", small, sizeof small);
  EXPECT_STREQ(small, "PKZ20");
}

TEST(DosPath, ParseAndDriveMapping) {
  struct row {
    const char *path;
    char drive;
    bool rooted, host;
    const char *dir, *last;
  } rows[] = {
      {"C:\\BBS\\DATA\\USER.LST", 'C', true, false, "\\BBS\\DATA\\", "USER.LST"},
      {"x:files/a.zip", 'X', false, false, "files/", "a.zip"},
      {"\\ROOT.TXT", 0, true, false, "\\", "ROOT.TXT"},
      {"/srv/bbs\\DATA\\USER.LST", 0, true, true, "/srv/bbs\\DATA\\", "USER.LST"},
      {"C:/BBS", 'C', true, false, "/", "BBS"},
      {"FILES\\UTIL\\", 0, false, false, "FILES\\UTIL\\", ""},
      {"..\\..", 0, false, false, "..\\..", ""},
      {"SUB\\.", 0, false, false, "SUB\\.", ""},
      {"README", 0, false, false, "", "README"},
      {"1:NAME", 0, false, false, "", "1:NAME"},  // not a drive
      {"D:", 'D', false, false, "", ""},
  };
  for (const row &r : rows) {
    dosparts p = dos_parse(r.path);
    EXPECT_EQ(p.drive, r.drive) << r.path;
    EXPECT_EQ(p.rooted, r.rooted) << r.path;
    EXPECT_EQ(p.host, r.host) << r.path;
    EXPECT_EQ(p.dir, r.dir) << r.path;
    EXPECT_EQ(p.last, r.last) << r.path;
  }
  auto env = [](const char *n) -> const char * {
    if (!std::strcmp(n, "DOSDRIVE_X")) return "/srv/x";
    if (!std::strcmp(n, "DOSDRIVE_E")) return "";
    return nullptr;
  };
  EXPECT_STREQ(drive_root('X', env), "/srv/x");
  EXPECT_STREQ(drive_root('C', env), "/");
  EXPECT_EQ(drive_root('E', env), nullptr);  // empty counts as unset
  EXPECT_EQ(drive_root('Q', env), nullptr);
}

TEST(DosPath, WildcardsAgainstPaddedFields) {
  struct row {
    const char *pattern, *name;
    bool match;
  } rows[] = {
      {"AB?     .   ", "ABC", true},  // padding in the pattern
      {"AB?     .   ", "AB", true},
      {"AB?     .   ", "ABC.TXT", false},
      {"ABC     .T??", "abc.txt", true},
      {"*.*", "README", true},
      {"*", "README.TXT", false},
      {"?????????", "LONGNAME", true},
      {"*.ZIP", "longname.zip", true},
      {"PKZ*.EXE", "pkz204g.exe", true},
      {"PKZ*.EX", "pkz204g.exe", false},
  };
  for (const row &r : rows)
    EXPECT_EQ(wild_match(r.pattern, r.name), r.match) << r.pattern << " " << r.name;
}

struct Drive : ::testing::Test {
  tempdir t;
  void SetUp() override { setenv("DOSDRIVE_X", t.path.c_str(), 1); }
  void TearDown() override { unsetenv("DOSDRIVE_X"); }
};

TEST_F(Drive, NamesFoundWhateverTheirCase) {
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

TEST_F(Drive, ExactSpellingFirstThenFirstInNameOrder) {
  writefile(t / "abc", "lower");
  writefile(t / "ABC", "upper");
  writefile(t / "aBc", "mixed");
  EXPECT_EQ(readdos("X:\\abc"), "lower");
  EXPECT_EQ(readdos("X:\\aBc"), "mixed");
  EXPECT_EQ(readdos("X:\\Abc"), "upper");  // "ABC" sorts before "aBc" and "abc"
}

TEST_F(Drive, CreatedFilesKeepTheirSpelling) {
  mkdir((t / "data").c_str(), 0755);
  int h = dos_open("X:\\DATA\\NewFile.Txt", dos_o_rdwr | dos_o_creat | dos_o_binary, 0x180);
  ASSERT_GE(h, 0);
  dos_close(h);
  EXPECT_TRUE(fileexists(t / "data/NewFile.Txt"));
  EXPECT_EQ(exist("X:\\DATA\\NEWFILE.TXT"), 1);
}

// A record's name in the aligned form, a file on disk: what exist, the walk's test and an open
// make of it. Each row has a folder of its own.
TEST_F(Drive, AlignedNamesAreTheDosNames) {
  struct row {
    const char *record;  // the name as the program appends it to the folder
    const char *disk;    // the file in the folder
    bool found;
  } rows[] = {
      {"PKZ204G .EXE", "pkz204g.exe", true},
      {"README  .   ", "README", true},
      {"ABC.", "ABC", true},
      {"ABC     .   ", "ABC", true},
      {"abc", "ABC", true},
      {"NOTES   .TXT", "Notes.txt", true},
      {"SUB     \\A.TXT", "sub/a.txt", true},  // a folder named in the aligned form
      {"MY FILE.TXT", "MY FILE.TXT", true},   // not 8.3: as it stands
      {"MY FILE.TXT", "MYFILE.TXT", false},
      {"ABCDEFGHI .TXT", "ABCDEFGHI.TXT", false},
      {"PKZ204G .EXE", "pkz204g.zip", false},
  };
  int k = 0;
  for (const row &r : rows) {
    std::string d = "r" + std::to_string(k++);
    mkdir((t / d).c_str(), 0755);
    if (std::strchr(r.disk, '/')) mkdir((t / (d + "/sub")).c_str(), 0755);
    writefile(t / (d + "/" + r.disk), r.disk);
    std::string p = "X:\\" + d + "\\" + r.record;
    EXPECT_EQ(exist(p.c_str()), r.found ? 1 : 0) << r.record;
    EXPECT_EQ(dos_exists(p.c_str()), r.found ? 1 : 0) << r.record;
    dos_visit();
    EXPECT_EQ(dos_present(p.c_str()), r.found ? 1 : 0) << r.record;
    int h = sh_open(p.c_str(), O_RDONLY | O_BINARY, S_IREAD);
    EXPECT_EQ(h >= 0, r.found) << r.record;
    if (h >= 0) {
      char buf[32] = {};
      EXPECT_GT(sh_read(h, buf, sizeof buf - 1), 0);
      EXPECT_STREQ(buf, r.disk) << r.record;  // the very file
      sh_close(h);
    }
  }
  // A wildcard keeps its own rule: the padding of the pattern matches the end of a name.
  writefile(t / "ABC", "");
  EXPECT_EQ(exist("X:\\AB?     .   "), 1);
  EXPECT_EQ(exist("X:\\AB?     .TXT"), 0);
}

TEST_F(Drive, ACreatedFileGetsNoPadding) {
  mkdir((t / "new").c_str(), 0755);
  for (const char *n : {"NEW     .TXT", "BARE.", "PAD     .   ", "MY FILE.TXT"}) {
    std::string p = std::string("X:\\NEW\\") + n;
    int h = sh_open(p.c_str(), O_RDWR | O_CREAT | O_BINARY, S_IREAD | S_IWRITE);
    ASSERT_GE(h, 0) << n;
    sh_close(h);
    EXPECT_EQ(exist(p.c_str()), 1) << n;
  }
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(t / "new"))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BARE", "MY FILE.TXT", "NEW.TXT", "PAD"}));
}

// ---- The walk's existence test: one reading of a folder per visit -----------------------------

// Counts the calls that ask the file system about names and folders.
struct fscount {
  static inline int n = 0;
  static int st(const char *p, struct stat *s) { return ++n, sys_real.stat(p, s); }
  static int od(const char *p) { return ++n, sys_real.diropen(p); }
  static int op(const char *p, int f, mode_t m) { return ++n, sys_real.open(p, f, m); }
  fscount() { n = 0; }
  sys_swap<int (*)(const char *, struct stat *)> a{&syscall_table::stat, st};
  sys_swap<int (*)(const char *)> b{&syscall_table::diropen, od};
  sys_swap<int (*)(const char *, int, mode_t)> c{&syscall_table::open, op};
};

// A folder read as a file system without entry types gives it: every record DT_UNKNOWN.
ssize_t untyped_dents(int fd, void *buf, size_t n) {
  std::vector<char> typed(n);
  ssize_t r = sys_real.getdents(fd, typed.data(), n);
  std::size_t used = 0;
  dent e;
  for (std::size_t at = 0; r > 0 && dent_next(typed.data(), std::size_t(r), &at, &e) > 0;)
    used += dent_put(static_cast<char *>(buf), n, used, at, e.name, e.len, DT_UNKNOWN);
  return r > 0 ? ssize_t(used) : r;
}

struct Visit : Drive {
  // A folder with every kind of name the test must tell apart.
  void SetUp() override {
    Drive::SetUp();
    mkdir((t / "files").c_str(), 0755);
    mkdir((t / "files/sub").c_str(), 0755);
    for (const char *f : {"a.zip", "B.ZIP", ".hidden", "ro.txt"}) writefile(t / ("files/" + std::string(f)), "x");
    chmod((t / "files/ro.txt").c_str(), 0444);
    EXPECT_EQ(symlink("a.zip", (t / "files/link.zip").c_str()), 0);
    EXPECT_EQ(symlink("gone.zip", (t / "files/dead.zip").c_str()), 0);
    EXPECT_EQ(symlink("sub", (t / "files/dirlink").c_str()), 0);
  }
  struct row {
    const char *name;
    int found;
  };
  static constexpr row rows[] = {
      {"A.ZIP", 1},   {"b.zip", 1},    {".HIDDEN", 1},  {"RO.TXT", 1},      {"SUB", 0},
      {"LINK.ZIP", 1}, {"DEAD.ZIP", 0}, {"DIRLINK", 0}, {"MISSING.ZIP", 0}, {"A       .ZIP", 1},
  };
  static std::string at(const char *name) { return std::string("X:\\FILES\\") + name; }
  // Every row through the walk's test in one visit, checked against exist; returns the calls
  // made after the visit's first test.
  static int check_rows() {
    for (const row &r : rows) EXPECT_EQ(exist(at(r.name).c_str()), r.found) << r.name;
    dos_visit();
    EXPECT_EQ(dos_present(at("A.ZIP").c_str()), 1);
    fscount c;
    for (const row &r : rows) EXPECT_EQ(dos_present(at(r.name).c_str()), r.found) << r.name;
    return fscount::n;
  }
};

TEST_F(Visit, AnswersAsExistDoesFromOneReading) {
  // Only the three links are asked about: what they point to may change without the folder.
  EXPECT_EQ(check_rows(), 3);
}

// The names apart from their folder (as the walk has them) answer as the whole paths do, with
// no more calls: plain names from the listing, and any other name (a wildcard, "..", a path
// below the folder) the whole DOS way.
TEST_F(Visit, NamesApartFromTheirFolderAnswerAsTheWholePathsDo) {
  int whole = check_rows();
  dos_visit_folder("X:\\FILES\\");
  EXPECT_EQ(dos_present_in("A.ZIP", 5), 1);
  {
    fscount c;
    for (const row &r : rows) EXPECT_EQ(dos_present_in(r.name, std::strlen(r.name)), r.found) << r.name;
    EXPECT_EQ(fscount::n, whole);
  }
  for (const char *name : {"*.ZIP", "..", "SUB\\..\\A.ZIP", "SUB", "?.ZIP", ""}) {
    dos_visit();
    int want = dos_present(at(name).c_str());
    dos_visit_folder("X:\\FILES\\");
    EXPECT_EQ(dos_present_in(name, std::strlen(name)), want) << name;
  }
}

// What dos_present_in found is spelled as its folder spells it, the first name of a visit too.
TEST_F(Visit, TheNameFoundIsTheDisksSpelling) {
  struct {
    const char *name, *disk;
  } cases[] = {{"A.ZIP", "a.zip"}, {"b.zip", "B.ZIP"}, {"A       .ZIP", "a.zip"}, {"MISSING.ZIP", ""}, {"*.ZIP", ""}};
  for (bool first : {true, false}) {
    dos_visit_folder("X:\\FILES\\");
    if (!first) dos_present_in("RO.TXT", 6);
    for (const auto &c : cases) {
      dos_present_in(c.name, std::strlen(c.name));
      char out[14];
      EXPECT_EQ(dos_present_found(out, sizeof out), c.disk[0] ? 1 : 0) << c.name;
      EXPECT_STREQ(out, c.disk) << c.name;
      dos_visit_folder("X:\\FILES\\");
    }
  }
}

TEST_F(Visit, FoldersMadeWhereTheirParentIs) {
  EXPECT_EQ(dos_mkdir("X:\\FILES\\NEW"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(t / "files/NEW"));
  EXPECT_EQ(dos_mkdir("X:\\FILES\\new"), -1);  // there already, in another case
  EXPECT_EQ(dos_errno(), EEXIST);
  EXPECT_EQ(dos_mkdir("X:\\FILES\\A.ZIP"), -1);
  EXPECT_EQ(dos_errno(), EEXIST);
  EXPECT_EQ(dos_mkdir("X:\\NOWHERE\\SUB"), -1);
  EXPECT_EQ(dos_errno(), ENOENT);
}

TEST_F(Visit, AFolderWithoutEntryTypesAsksAboutTheNamesWantedOnly) {
  for (int i = 0; i < 40; i++) writefile(t / ("files/f" + std::to_string(i)), "");
  sys_swap<ssize_t (*)(int, void *, size_t)> untyped(&syscall_table::getdents, untyped_dents);
  // Each name asked about that the folder holds costs one stat, however many names it holds:
  // nine rows (the missing name costs nothing).
  EXPECT_EQ(check_rows(), 9);
}

TEST_F(Visit, AChangeIsSeenAtTheNextVisit) {
  dos_visit();
  EXPECT_EQ(dos_present(at("NEW.ZIP").c_str()), 0);
  writefile(t / "files/new.zip", "");
  unlink((t / "files/a.zip").c_str());
  EXPECT_EQ(dos_present(at("NEW.ZIP").c_str()), 0);  // the folder is checked once a visit
  EXPECT_EQ(dos_present(at("A.ZIP").c_str()), 1);
  dos_visit();
  EXPECT_EQ(dos_present(at("NEW.ZIP").c_str()), 1);
  EXPECT_EQ(dos_present(at("A.ZIP").c_str()), 0);
  EXPECT_EQ(dos_present(at("LINK.ZIP").c_str()), 0);  // its target went
  // Between visits, and for every other caller, each test checks the folder as ever.
  writefile(t / "files/later.zip", "");
  EXPECT_EQ(exist(at("LATER.ZIP").c_str()), 1);
  // The folder itself gone: nothing in it, and no stale answer.
  std::filesystem::remove_all(t / "files");
  dos_visit();
  EXPECT_EQ(dos_present(at("B.ZIP").c_str()), 0);
}

// A board of more folders than the cache keeps listings of (1,024): the ones used longest ago
// go, the one in use all along stays, and every answer is the folder's.
TEST_F(Visit, ABoardOfManyFoldersKeepsTheListingsUsedLast) {
  constexpr int folders = 1100;
  // Folders changed long ago: a listing read a second time, dated, is trusted from then on.
  auto past = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10);
  std::filesystem::last_write_time(t / "files", past);
  for (int i = 0; i < folders; i++) {
    std::string d = "D" + std::to_string(i);
    mkdir((t / d).c_str(), 0755);
    writefile(t / (d + "/f.zip"), "");
    std::filesystem::last_write_time(t / d, past);
  }
  std::filesystem::last_write_time(t.path, past);
  // The readings of FILES and of the first folder.
  static int files, first;
  files = first = 0;
  sys_swap<int (*)(const char *)> count(&syscall_table::diropen, [](const char *p) {
    std::string_view v(p);
    files += v.ends_with("/files");
    first += v.ends_with("/D0");
    return sys_real.diropen(p);
  });
  auto in = [](int i, const char *name) { return "X:\\D" + std::to_string(i) + "\\" + name; };
  for (int i = 0; i < folders; i++) {
    dos_visit();
    EXPECT_EQ(dos_present(in(i, "F.ZIP").c_str()), 1) << i;
    EXPECT_EQ(dos_present(in(i, "G.ZIP").c_str()), 0) << i;
    EXPECT_EQ(dos_present(at("A.ZIP").c_str()), 1) << i;  // FILES, asked about all along
    if (i == 0) {
      dos_visit();  // the first folder's listing read again, dated
      EXPECT_EQ(dos_present(in(0, "F.ZIP").c_str()), 1);
    }
  }
  // FILES read twice, the second time dated, and never again: it never went.
  EXPECT_EQ(files, 2);
  EXPECT_EQ(first, 2);
  dos_visit();
  EXPECT_EQ(dos_present(at("B.ZIP").c_str()), 1);
  EXPECT_EQ(files, 2);
  EXPECT_EQ(dos_present(in(0, "F.ZIP").c_str()), 1);
  EXPECT_EQ(first, 3);  // the first folder had gone, and is read again
}

TEST_F(Drive, UnmappedDriveNamesNothing) {
  unsetenv("DOSDRIVE_Q");
  EXPECT_EQ(dos_open("Q:\\ANY.TXT", dos_o_rdwr | dos_o_creat, 0x180), -1);
  EXPECT_EQ(dos_errno(), ENOENT);
  EXPECT_EQ(exist("Q:\\*.*"), 0);
  EXPECT_EQ(dos_exists("Q:\\"), 0);
}

TEST_F(Drive, DriveCIsTheHostRootUnlessMapped) {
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

// With drive C mapped (a board copied from DOS), a path that begins with "/" is still the host's
// own, in every routine that takes a path; a backslash or a drive letter makes a DOS path.
TEST_F(Drive, ASlashFirstIsAHostPathWhateverDriveCMapsTo) {
  tempdir c;
  std::filesystem::create_directories(t / "Nodes/1");
  writefile(t / "Nodes/1/door32.sys", "host");
  std::filesystem::create_directories(c / "WWIV");
  writefile(c / "WWIV/door32.sys", "drive c");
  const char *old = std::getenv("DOSDRIVE_C");
  const std::string keep = old ? old : "";
  setenv("DOSDRIVE_C", c.path.c_str(), 1);
  const std::string host = t.path + "/Nodes/1/door32.sys";
  const std::string upper = t.path + "/NODES/1/DOOR32.SYS";  // the folders differ only in case
  const struct {
    std::string path, want;
  } cases[] = {
      {host, "host"},
      {upper, "host"},
      {t.path + "/Nodes\\1\\door32.sys", "host"},  // a host folder joined DOS-fashion
      {"\\WWIV\\DOOR32.SYS", "drive c"},
      {"C:/WWIV/door32.sys", "drive c"},
      {"/WWIV/door32.sys", "<fail>"},  // not on drive C: the host has no /WWIV
  };
  for (const auto &k : cases) {
    EXPECT_EQ(readdos(k.path), k.want) << k.path;
    EXPECT_EQ(exist(k.path.c_str()), k.want != "<fail>") << k.path;
  }
  const int h = sh_open1(upper.c_str(), O_RDONLY | O_BINARY);
  EXPECT_GE(h, 0);
  sh_close(h);
  FILE *f = fsh_open(upper.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fsh_close(f);
  // A door handed its drop file by the board's full path finds it.
  writefile(t / "Nodes/1/door32.sys", "0\r\n0\r\n0\r\nBBS\r\n1\r\nJohn Doe\r\nJD\r\n10\r\n60\r\n1\r\n1\r\n");
  runresult r = inchild([&] { return readdropfile(upper.c_str()) == drop_door32 ? 0 : 2; });
  EXPECT_EQ(r.status, 0) << r.out;
  if (old) setenv("DOSDRIVE_C", keep.c_str(), 1);
  else unsetenv("DOSDRIVE_C");
}

TEST_F(Drive, RelativePathsFollowTheCurrentDirectory) {
  mkdir((t / "Work").c_str(), 0755);
  writefile(t / "Work/Config.Dat", "cfg");
  writefile(t / "up.txt", "up");
  mkdir((t / "Other").c_str(), 0755);
  mkdir((t / "Other/sub").c_str(), 0755);
  writefile(t / "Other/config.dat", "other");
  runresult r = inchild([&] {
    if (chdir((t / "Work").c_str()) != 0) return 10;
    if (readdos("CONFIG.DAT") != "cfg") return 11;
    if (readdos(".\\config.dat") != "cfg") return 12;
    if (readdos("..\\UP.TXT") != "up") return 13;
    if (exist("..\\WORK\\CONFIG.DAT") != 1) return 14;
    if (readdos("..\\other\\CONFIG.DAT") != "other") return 15;
    // The same relative names after a change of directory name other files.
    if (chdir((t / "Other").c_str()) != 0) return 16;
    if (readdos("CONFIG.DAT") != "other") return 17;
    if (readdos(".\\Sub\\..\\..\\up.txt") != "up") return 18;
    std::string back = "..\\..\\" + std::string(std::strrchr(t.path.c_str(), '/') + 1);
    if (exist((back + "\\UP.TXT").c_str()) != 1) return 19;
    return 0;
  });
  EXPECT_EQ(r.status, 0);
}

TEST_F(Drive, WildcardsMatchTheDosWay) {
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

TEST_F(Drive, AFolderIsNotAFileForExist) {
  mkdir((t / "Sub").c_str(), 0755);
  EXPECT_EQ(exist("X:\\SUB"), 0);
  EXPECT_EQ(exist("X:\\SUB\\"), 0);
  EXPECT_EQ(dos_exists("X:\\SUB"), 1);
  writefile(t / ".hide", "x");
  EXPECT_EQ(exist("X:\\*.HID?"), 1);  // exist searches with the hidden attribute
}

TEST_F(Drive, ListingCacheSeesChangesMadeElsewhere) {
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

// An open takes the listings it holds without checking the folder first; what it opens must
// still be what the folder holds now.
TEST_F(Drive, OpensSeeChangesMadeElsewhere) {
  mkdir((t / "data").c_str(), 0755);
  writefile(t / "data/a.txt", "one");
  EXPECT_EQ(readdos("X:\\DATA\\A.TXT"), "one");
  unlink((t / "data/a.txt").c_str());
  writefile(t / "data/A.TXT", "two");  // the same name in another case
  EXPECT_EQ(readdos("X:\\DATA\\A.TXT"), "two");
  ASSERT_EQ(rename((t / "data").c_str(), (t / "old").c_str()), 0);
  mkdir((t / "Data").c_str(), 0755);
  writefile(t / "Data/a.TXT", "three");
  EXPECT_EQ(readdos("X:\\DATA\\A.TXT"), "three");
  unlink((t / "Data/a.TXT").c_str());
  EXPECT_EQ(readdos("X:\\DATA\\A.TXT"), "<fail>");
  EXPECT_EQ(dos_errno(), ENOENT);
  writefile(t / "Data/b.txt", "four");  // made since the folder was read
  EXPECT_EQ(readdos("X:\\DATA\\B.TXT"), "four");
  int h = dos_open("X:\\DATA\\A.TXT", dos_o_rdwr | dos_o_creat | dos_o_binary, 0x180);
  ASSERT_GE(h, 0);
  dos_close(h);
  EXPECT_TRUE(fileexists(t / "Data/A.TXT"));
}

// A folder whose reading fails part way is no listing: its names are asked about one by one
// rather than taken for missing.
TEST_F(Drive, AFolderReadCutShortIsNotTakenForItsListing) {
  mkdir((t / "part").c_str(), 0755);
  for (int i = 0; i < 30; i++) writefile(t / ("part/f" + std::to_string(i) + ".zip"), "");
  static int reads = 0;
  reads = 0;
  // The first batch of names comes; the read that would find the end fails.
  sys_swap<ssize_t (*)(int, void *, size_t)> failing(&syscall_table::getdents,
                                                      [](int fd, void *b, size_t n) -> ssize_t {
    if (++reads > 1) return errno = EIO, -1;
    return sys_real.getdents(fd, b, n);
  });
  for (int i = 0; i < 30; i++) {
    reads = 0;
    EXPECT_EQ(exist(("X:\\PART\\F" + std::to_string(i) + ".ZIP").c_str()), 0) << i;  // not as named
    reads = 0;
    EXPECT_EQ(exist(("X:\\part\\f" + std::to_string(i) + ".zip").c_str()), 1) << i;
    reads = 0;
    dos_visit();
    EXPECT_EQ(dos_present(("X:\\part\\f" + std::to_string(i) + ".zip").c_str()), 1) << i;
  }
}

// A folder of more names than one read of it brings (2,500 names of 9 characters are 80 KB of
// records): every name is found in a visit, and a change to the folder is seen at the next one.
TEST_F(Drive, AFolderLargerThanOneRead) {
  mkdir((t / "big").c_str(), 0755);
  auto name = [](int i) {
    char b[16];
    std::snprintf(b, sizeof b, "f%04d.zip", i);
    return std::string(b);
  };
  auto dosname = [&](const std::string &n) {
    std::string u = "X:\\BIG\\" + n;
    for (char &c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  };
  for (int i = 0; i < 2500; i++) writefile(t / ("big/" + name(i)), "");
  {
    fail_call<&syscall_table::getdents> reads(1 << 30, 0);  // counts only
    dos_visit();
    for (int i = 0; i < 2500; i++) ASSERT_EQ(dos_present(dosname(name(i)).c_str()), 1) << i;
    EXPECT_GE(fail_call<&syscall_table::getdents>::calls, 3);  // two batches or more, and the end
  }
  writefile(t / "big/new.zip", "");
  unlink((t / ("big/" + name(0))).c_str());
  unlink((t / ("big/" + name(2499))).c_str());
  dos_visit();
  EXPECT_EQ(dos_present(dosname("new.zip").c_str()), 1);
  EXPECT_EQ(dos_present(dosname(name(0)).c_str()), 0);
  EXPECT_EQ(dos_present(dosname(name(2499)).c_str()), 0);
  EXPECT_EQ(dos_present(dosname(name(1700)).c_str()), 1);
}

// A folder that cannot be opened or read is no listing, so a name is asked about as written
// (found with its exact spelling only) rather than taken for missing. (An interrupted open or
// read is retried by its wrapper.)
template <auto Slot>
void folder_fault(const std::filesystem::path &dir) {
  std::filesystem::create_directory(dir);
  writefile(dir / "Mixed.zip", "");
  std::string d = "X:\\" + dir.filename().string() + "\\";
  fail_call<Slot> f(1, EIO, -1);
  EXPECT_EQ(exist((d + "Mixed.zip").c_str()), 1);
  EXPECT_EQ(exist((d + "MIXED.ZIP").c_str()), 0);
  EXPECT_GE(f.calls, 1);
}

TEST_F(Drive, FoldersThatCannotBeOpenedOrRead) {
  {
    SCOPED_TRACE("open fails");
    folder_fault<&syscall_table::diropen>(t / "c");
  }
  {
    SCOPED_TRACE("first read fails");
    folder_fault<&syscall_table::getdents>(t / "d");
  }
}

TEST_F(Drive, TooLongPathsAreRefused) {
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

// The lister on a board whose records hold aligned names lists the same files as the same board
// with plain names; the listing shows each name as its record stores it.
TEST(Walk, AnAlignedBoardListsWhatThePlainOneDoes) {
  struct row {
    const char *aligned, *plain, *disk;  // disk: null when the file is not there
    bool listed;
  } rows[] = {
      {"PKZ204G .EXE", "PKZ204G.EXE", "pkz204g.exe", true},
      {"README  .   ", "README", "README", true},
      {"UNZIP   .   ", "UNZIP", "unzip", true},
      {"DOC     .TXT", "DOC.TXT", "Doc.Txt", true},
      {"GONE    .ZIP", "GONE.ZIP", nullptr, false},
      {"MY FILE.TXT", "MY FILE.TXT", "MYFILE.TXT", false},  // not 8.3: as it stands
      {"ODD FILE.TXT", "ODD FILE.TXT", "ODD FILE.TXT", true},
  };
  tempdir t;
  auto board = [&](bool aligned) {
    std::string desc =
        "config systemname=\"Test BBS\" datadir=\"DATA\\\"\n"
        "dir name=Util filename=UTIL path=\"FILES\\UTIL\\\"\n";
    for (const row &r : rows) {
      desc += std::string("file name=\"") + (aligned ? r.aligned : r.plain) + "\" desc=d bytes=1";
      desc += r.disk ? std::string(" diskname=\"") + r.disk + "\"\n" : std::string(" disk=no\n");
    }
    std::string name = aligned ? "aligned" : "plain";
    runresult q = lister(mkboard(t, desc, name), {});
    EXPECT_EQ(q.status, 0) << q.err;
    return readfile(t / (name + "/ALLFILES.TXT"));
  };
  std::string plain = board(false), padded = board(true);
  for (const row &r : rows) {
    char col[16];
    std::snprintf(col, sizeof col, "%-12s ", r.plain);
    EXPECT_EQ(plain.find(col) != std::string::npos, r.listed) << r.plain;
    std::size_t at = plain.find(col);
    if (at != std::string::npos) plain.replace(at, 13, std::string(r.aligned) + " ");
  }
  EXPECT_NE(plain.find("Files Listed: 5"), std::string::npos);
  EXPECT_EQ(padded, plain);
}

TEST(Fnsplit, PartsCutToTheirBuffers) {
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
