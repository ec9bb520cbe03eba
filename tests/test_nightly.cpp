// The lister as a sysop's nightly job: run from cron on a board copied from DOS, it fails
// honestly (status and a message on standard error), keeps the last good listing, never writes
// the board's files and prints nothing when all is well.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

namespace fs = std::filesystem;

// setpriv(1), which runs a program as another user; empty when it is not installed.
std::string setpriv() {
  for (const char *p : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

// A copy of the lister that any user may run: the build folder may lie under a home folder that
// only root may enter (as a CI checkout in /root does).
std::string nobody_bin() {
  static tempdir t;  // removed when the test program ends
  if (!fileexists(t / "quillomat")) {
    chmod(t.path.c_str(), 0755);
    fs::copy_file(QUILLOMAT_BIN, t / "quillomat");
    chmod((t / "quillomat").c_str(), 0755);
  }
  return t / "quillomat";
}

// The lister in `cwd` in console mode, as cron starts it: no terminal, standard input empty.
// With `nobody` it runs as an unprivileged user (the tests run as root in CI, and root reads
// everything).
runresult quillomat(const std::string &cwd, const std::vector<std::string> &args,
                    std::map<std::string, std::string> env = {}, bool nobody = false) {
  std::vector<std::string> argv;
  if (nobody && getuid() == 0) {
    argv = {setpriv(), "--reuid=65534", "--regid=65534", "--clear-groups", nobody_bin()};
  } else {
    argv.push_back(QUILLOMAT_BIN);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  env.emplace("ANSI", "");
  env.emplace("BBS", "");
  return runprog(argv, cwd, env);
}

// Every path below dir, sorted.
std::vector<std::string> tree(const std::string &dir) {
  std::vector<std::string> v;
  for (const auto &e : fs::recursive_directory_iterator(dir)) v.push_back(e.path().string());
  std::sort(v.begin(), v.end());
  return v;
}

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// A board that lived as C:\BBS on DOS and was copied into a folder of the host.
const std::string moved =
    "config systemname=\"Moved\" datadir=\"C:\\BBS\\DATA\\\"\n"
    "dir name=\"Uploads\" filename=UP path=\"C:\\BBS\\FILES\\UP\\\"\n"
    "file name=A.ZIP desc=\"first\" bytes=1000\n"
    "dir name=\"Games\" filename=GAMES path=\"C:\\BBS\\FILES\\GAMES\\\"\n"
    "file name=B.ZIP desc=\"second\" bytes=3000\n";

const std::string old = "the last good listing\r\n";

struct movedboard {
  tempdir t;
  std::string root;  // drive C
  movedboard() {
    mkboard(t, moved, "c", {"--drive", "C=" + t.path + "/c"});
    root = t / "c";
    writefile(root + "/ALLFILES.TXT", old);
    // Readable to every user, as a board's folder usually is.
    chmod(t.path.c_str(), 0755);
  }
  std::map<std::string, std::string> mapped() const { return {{"DOSDRIVE_C", root}}; }
};

bool unprivileged_ok() { return getuid() != 0 || !setpriv().empty(); }

}  // namespace

// The forgotten mapping: drive C left at the host's root. No listing, the old one kept byte
// for byte, and the sysop told which variable to set.
TEST(Nightly, ForgottenMappingKeepsTheOldListing) {
  movedboard m;
  std::vector<std::string> before = tree(m.root);
  runresult r = quillomat(m.root, {}, {{"DOSDRIVE_C", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readfile(m.root + "/ALLFILES.TXT"), old);
  EXPECT_EQ(tree(m.root), before);
  EXPECT_TRUE(has(r.err, "C:\\BBS\\DATA\\DIRS.DAT (host /BBS/DATA/DIRS.DAT)")) << r.err;
  EXPECT_TRUE(has(r.err, "No such file or directory")) << r.err;
  EXPECT_TRUE(has(r.err, "set DOSDRIVE_C to the folder that holds the board")) << r.err;
  EXPECT_FALSE(has(r.err, "SHARING ERROR")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one plain line
  // On a screen of its own (ANSI mode) the hint is shown under the message.
  r = quillomat(m.root, {"/A"}, {{"DOSDRIVE_C", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "C:\\BBS\\DATA\\DIRS.DAT NOT FOUND!")) << r.out;
  EXPECT_TRUE(has(r.out, "\x1b[8;1H\x1b[0;31mdrive C is /; set DOSDRIVE_C to the folder that holds the board"))
      << r.out;
  EXPECT_EQ(readfile(m.root + "/ALLFILES.TXT"), old);

  // Mapped, the same board lists cleanly, in silence.
  r = quillomat(m.root, {}, m.mapped());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::string l = readfile(m.root + "/ALLFILES.TXT");
  EXPECT_TRUE(has(l, "A.ZIP") && has(l, "B.ZIP") && has(l, "Total Files Listed: 2\r\n")) << l;
}

// The board's files are only ever read: read-only files, and files of the board's own user that
// the sysop may only read, list in full; nothing of the board is created or changed.
TEST(Nightly, ReadOnlyBoardListsFully) {
  if (!unprivileged_ok()) GTEST_SKIP() << "setpriv is not installed";
  movedboard m;
  runresult ref = quillomat(m.root, {}, m.mapped());
  ASSERT_EQ(ref.status, 0);
  std::string full = readfile(m.root + "/ALLFILES.TXT");
  for (const char *f : {"/CONFIG.DAT", "/BBS/DATA/DIRS.DAT", "/BBS/DATA/UP.DIR", "/BBS/DATA/GAMES.DIR"})
    chmod((m.root + f).c_str(), 0444);
  std::remove((m.root + "/ALLFILES.TXT").c_str());
  runresult r = quillomat(m.root, {}, m.mapped());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(m.root + "/ALLFILES.TXT"), full);

  // Another user's board, readable to us, with the listing in a folder of our own.
  fs::create_directory(m.t / "out");
  chmod((m.t / "out").c_str(), 0777);
  for (const char *f : {"/CONFIG.DAT", "/BBS/DATA/DIRS.DAT", "/BBS/DATA/UP.DIR", "/BBS/DATA/GAMES.DIR"})
    chmod((m.root + f).c_str(), 0644);
  r = quillomat(m.root, {"/O" + m.t.path + "/out"}, m.mapped(), true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(m.t / "out/ALLFILES.TXT"), full);
  EXPECT_EQ(r.err, "");
}

// No listing replaces one of the board's own files, however its path is spelt: the run is
// refused before anything is written, with the reason, and every byte of the board stays.
TEST(Nightly, ListingNamedAfterABoardFileIsRefused) {
  movedboard m;
  fs::create_symlink(m.root + "/BBS/DATA", m.t / "data-link");
  fs::create_directory(m.t / "out");
  fs::create_hard_link(m.root + "/BBS/DATA/UP.DIR", m.t / "out/UPCOPY.TXT");
  std::string s = m.t.path;
  struct {
    std::vector<std::string> args;
    std::string says;  // the board file named
  } cases[] = {
      {{"/TCONFIG.DAT"}, "'CONFIG.DAT' is the board's own CONFIG.DAT (CONFIG.DAT)"},
      {{"/Tconfig.dat", "/O."}, "'.\\CONFIG.DAT' is the board's own CONFIG.DAT"},
      {{"/O\\BBS\\DATA", "/TGAMES.DIR"}, "'\\BBS\\DATA\\GAMES.DIR' is the board's own C:\\BBS\\DATA\\GAMES.DIR "
                                      "(the files of directory 1, Games)"},
      {{"/O" + s + "/data-link", "/Wdirs.dat"}, "is the board's own DIRS.DAT (C:\\BBS\\DATA\\DIRS.DAT)"},
      {{"/O" + s + "/out", "/TUPCOPY.TXT"}, "is the board's own C:\\BBS\\DATA\\UP.DIR (the files of directory 0"},
      // Left out of this run, but still the board's.
      {{"/N1", "/O\\BBS\\DATA", "/Jgames.dir"}, "C:\\BBS\\DATA\\GAMES.DIR (the files of directory 1"},
  };
  std::map<std::string, std::string> before;
  for (const auto &f : tree(m.root))
    if (fs::is_regular_file(f)) before[f] = readfile(f);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.back());
    for (bool check : {false, true}) {
      std::vector<std::string> args = c.args;
      if (check) args.push_back("/V");
      runresult r = quillomat(m.root, args, m.mapped());
      EXPECT_EQ(r.status, 1);
      if (check) {
        EXPECT_TRUE(has(r.out, "would be refused")) << r.out;
        EXPECT_TRUE(has(r.out, "No listing would be made.")) << r.out;
      } else {
        EXPECT_TRUE(has(r.out, c.says) && has(r.out, ": no listing is made.\r\n")) << r.out;
        EXPECT_TRUE(has(r.err, "quillomat: ") && has(r.err, c.says)) << r.err;
        EXPECT_FALSE(has(r.out, "File Write Error")) << r.out;  // refused before the screen
      }
      for (const auto &[f, bytes] : before) EXPECT_EQ(readfile(f), bytes) << f;
      EXPECT_EQ(tree(m.t / "out"), std::vector<std::string>{s + "/out/UPCOPY.TXT"});
    }
  }
  // A name that is no board file's, in the same folder, is made as ever.
  runresult r = quillomat(m.root, {"/O\\BBS\\DATA", "/TLIST.TXT"}, m.mapped());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fileexists(m.root + "/BBS/DATA/LIST.TXT"));
}

// Files that cannot be read fail at once, with the cause; DIRS.DAT means no listing, one .DIR
// file a listing of the rest with its own status.
TEST(Nightly, UnreadableAndIrregularBoardFiles) {
  if (!unprivileged_ok()) GTEST_SKIP() << "setpriv is not installed";
  struct {
    const char *name;
    std::string file;  // under drive C
    std::string kind;  // "000" no permissions, "fifo", "zero" a link to /dev/zero
    int status;
    std::string says;
  } cases[] = {
      {"unreadable DIRS.DAT", "/BBS/DATA/DIRS.DAT", "000", 1, "DIRS.DAT: C:\\BBS\\DATA\\DIRS.DAT"},
      {"FIFO as DIRS.DAT", "/BBS/DATA/DIRS.DAT", "fifo", 1, "not a regular file"},
      {"/dev/zero as DIRS.DAT", "/BBS/DATA/DIRS.DAT", "zero", 1, "not a regular file"},
      {"FIFO as CONFIG.DAT", "/CONFIG.DAT", "fifo", 1, "CONFIG.DAT: CONFIG.DAT"},
      {"unreadable CONFIG.DAT", "/CONFIG.DAT", "000", 1, "Permission denied"},
      {"unreadable .DIR", "/BBS/DATA/GAMES.DIR", "000", 2, "directory 1 (Games): C:\\BBS\\DATA\\GAMES.DIR"},
      {"FIFO as .DIR", "/BBS/DATA/GAMES.DIR", "fifo", 2, "not a regular file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    movedboard m;
    fs::create_directory(m.t / "out");
    chmod((m.t / "out").c_str(), 0777);
    writefile(m.t / "out/ALLFILES.TXT", old);
    chmod((m.t / "out/ALLFILES.TXT").c_str(), 0666);
    std::string path = m.root + c.file;
    if (c.kind == "000") {
      chmod(path.c_str(), 0);
    } else {
      std::remove(path.c_str());
      if (c.kind == "fifo") ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      else fs::create_symlink("/dev/zero", path);
    }
    auto t0 = std::chrono::steady_clock::now();
    runresult r = quillomat(m.root, {"/O" + m.t.path + "/out"}, m.mapped(), c.kind == "000");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_LT(ms.count(), 1000);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
    EXPECT_TRUE(has(r.err, "(host " + path + ")")) << r.err;
    std::string l = readfile(m.t / "out/ALLFILES.TXT");
    if (c.status == 1) {
      EXPECT_EQ(l, old);
    } else {
      // The rest is listed; the directory that failed shows with no entries.
      EXPECT_TRUE(has(l, "A.ZIP") && !has(l, "B.ZIP") && has(l, " 1. Games:")) << l;
      EXPECT_TRUE(has(r.err, "the listing") && has(r.err, "1 directory could not be read")) << r.err;
    }
  }
}

// A files' folder that the lister may not read (another user's, mode 700) is a directory that
// could not be read, not one whose files are all gone: status 2, its line on standard error, and
// the check does not call the board clean. A folder that holds a file found is not asked about.
TEST(Nightly, UnreadableFilesFolder) {
  if (!unprivileged_ok()) GTEST_SKIP() << "setpriv is not installed";
  movedboard m;
  fs::create_directory(m.t / "out");
  chmod((m.t / "out").c_str(), 0777);
  std::string games = m.root + "/BBS/FILES/GAMES";
  chmod(games.c_str(), 0700);
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"/X"}}) {
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    args.push_back("/O" + m.t.path + "/out");
    runresult r = quillomat(m.root, args, m.mapped(), true);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(has(r.err, "quillomat: directory 1 (Games): the files' folder C:\\BBS\\FILES\\GAMES\\ (host " +
                               games + "): Permission denied")) << r.err;
    EXPECT_TRUE(has(r.err, "1 directory could not be read")) << r.err;
    std::string l = readfile(m.t / "out/ALLFILES.TXT");
    EXPECT_TRUE(has(l, "A.ZIP") && has(l, " 1. Games:")) << l;
  }
  runresult v = quillomat(m.root, {"/V", "/O" + m.t.path + "/out"}, m.mapped(), true);
  EXPECT_EQ(v.status, 2) << v.out;
  EXPECT_TRUE(has(v.out, "C:\\BBS\\FILES\\GAMES\\ -> " + games + ": cannot be read")) << v.out;
  EXPECT_FALSE(has(v.out, "The board would list cleanly.")) << v.out;
  EXPECT_TRUE(has(v.out, "Some directories could not be read.")) << v.out;
  // Readable again, it lists as ever.
  chmod(games.c_str(), 0755);
  runresult r = quillomat(m.root, {"/O" + m.t.path + "/out"}, m.mapped(), true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(readfile(m.t / "out/ALLFILES.TXT"), "B.ZIP"));
}

// A directory's name and the paths in its record reach the sysop's terminal and cron's mail as
// text: their control bytes are shown as the ANSI screen shows them, as dots, so a record can
// neither retitle nor clear the terminal nor fake a line of the log.
TEST(Nightly, BoardTextsShownHarmlessly) {
  tempdir t;
  std::string b = mkboard(t, "config systemname=\"S\" datadir=\"DATA\\\"\n"
                             "dir name=\"\\x1b]0;pwned\\x07\\rquillomat: ok\\n\" filename=D "
                             "path=\"D:\\x1b[2J\\\"\n"
                             "file name=A.ZIP desc=a bytes=1\n",
                          "b", {"--drive", "D=" + t.path + "/d"});
  auto clean = [](const std::string &s) {
    for (char c : s)
      if ((static_cast<unsigned char>(c) < 32 && c != '\n') || c == 127) return false;
    return true;
  };
  runresult r = quillomat(b, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(clean(r.err)) << r.err;
  EXPECT_TRUE(has(r.err, "quillomat: directory 0 (.]0;pwned..quillomat: ok.): the files' folder D:.[2J\\ (host none)"))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // its line and the result's
  runresult v = quillomat(b, {"/V"});
  EXPECT_EQ(v.status, 2);
  EXPECT_TRUE(clean(v.out)) << v.out;
  EXPECT_TRUE(has(v.out, "directory 0    .]0;pwned..quillomat: ok.\n")) << v.out;
  EXPECT_TRUE(has(v.out, "  files        D:.[2J\\ -> (none): its drive is not mapped")) << v.out;
}

// A missing .DIR file is a new directory's: it lists nothing, fails nothing and is not created.
// A directory whose files lie on a drive that is not mapped is the sysop's to hear about.
TEST(Nightly, MissingDirFileAndUnmappedDrive) {
  tempdir t;
  std::string b = mkboard(t,
                          "config systemname=\"S\" datadir=\"DATA\\\"\n"
                          "dir name=\"New\" filename=NEWDIR path=\"FILES\\\" nodirfile=1\n"
                          "dir name=\"CD\" filename=CD path=\"D:\\CDROM\\\"\n"
                          "file name=B.ZIP desc=\"on cd\" bytes=1000\n",
                          "b", {"--drive", "D=" + t.path + "/cd"});
  runresult r = quillomat(b, {"/Tnew.txt", "/N1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fileexists(b + "/DATA/NEWDIR.DIR"));
  r = quillomat(b, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "directory 1 (CD): the files' folder D:\\CDROM\\ (host none): drive D is not "
                         "mapped; set DOSDRIVE_D")) << r.err;
  r = quillomat(b, {}, {{"DOSDRIVE_D", t.path + "/cd"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(readfile(b + "/ALLFILES.TXT"), "B.ZIP"));

  // The data folder itself on a drive that is not mapped: no listing, and the drive named.
  std::string d = mkboard(t, "config systemname=\"S\" datadir=\"D:\\DATA\\\"\n"
                             "dir name=\"One\" filename=ONE path=\"D:\\FILES\\\"\n",
                          "d", {"--drive", "D=" + t.path + "/ddrive"});
  r = quillomat(d, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fileexists(d + "/ALLFILES.TXT"));
  EXPECT_TRUE(has(r.err, "D:\\DATA\\DIRS.DAT (host none)")) << r.err;
  EXPECT_TRUE(has(r.err, "drive D is not mapped; set DOSDRIVE_D")) << r.err;
}

// Paths from the records longer than the board's 80-character texts are not opened: a DIRS.DAT
// whose path is too long means no listing, a .DIR file's a directory that could not be read.
TEST(Nightly, RecordPathsTooLong) {
  tempdir t;
  const std::string d71(71, 'D');
  std::string b = mkboard(t, "config systemname=\"S\" datadir=\"" + d71 + "\\\\\"\n"
                             "dir name=\"Long\" filename=LONGNAME path=\"F\\\\\"\n"
                             "file name=A.ZIP desc=a bytes=1\n",
                          "b");
  runresult r = quillomat(b, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "directory 0 (Long): " + d71 + "\\LONGNAME.DIR (host none)")) << r.err;
  EXPECT_TRUE(has(r.err, "File name too long")) << r.err;
  EXPECT_FALSE(has(r.err, "DOSDRIVE")) << r.err;  // no mapping would help
  EXPECT_TRUE(has(readfile(b + "/ALLFILES.TXT"), " 0. Long:"));
  fs::rename(b + "/" + d71, b + "/" + d71 + "DDD");
  std::string cfg = readfile(b + "/CONFIG.DAT");
  std::size_t at = cfg.find(d71);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(cfg.substr(at + 71, 4), std::string("\\\0\0\0", 4));
  cfg.replace(at, 75, d71 + "DDD\\");  // in place, datadir of 75: DIRS.DAT's path is 83 long
  writefile(b + "/CONFIG.DAT", cfg);
  writefile(b + "/ALLFILES.TXT", old);
  r = quillomat(b, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "DIRS.DAT: " + d71 + "DDD\\DIRS.DAT (host none)")) << r.err;
  EXPECT_TRUE(has(r.err, "File name too long")) << r.err;
  EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), old);
}

// A listing folder that may not be written, or is missing, is reported as ever, and named with
// its host path and cause on standard error.
TEST(Nightly, ListingFolderMissingOrNotWritable) {
  // Folders and files of another user: root's, and the lister run as nobody.
  if (getuid() != 0 || setpriv().empty()) GTEST_SKIP() << "needs root and setpriv";
  movedboard m;
  fs::create_directory(m.t / "locked");
  chmod((m.t / "locked").c_str(), 0755);  // root's: not nobody's to write
  for (auto [folder, nobody, cause] : {std::tuple{std::string("/locked"), true, "its folder may not be written"},
                                       {std::string("/nowhere"), false, "No such file or directory"}}) {
    SCOPED_TRACE(folder);
    runresult r = quillomat(m.root, {"/O" + m.t.path + folder, "/A"}, m.mapped(), nobody);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "File Write Error!!!") && has(r.out, "or may be invalid.")) << r.out;
    std::string typed = m.t.path + folder + "/ALLFILES.TXT";
    EXPECT_TRUE(has(r.err, "the listing " + typed + " (host " + typed + ")") && has(r.err, cause)) << r.err;
    EXPECT_EQ(tree(m.t / "locked"), std::vector<std::string>{});
    // The check says the same, line by line: no file of the set would be made there.
    runresult v = quillomat(m.root, {"/V", "/W", "/O" + m.t.path + folder}, m.mapped(), nobody);
    EXPECT_EQ(v.status, 1);
    std::string why = nobody ? "its folder may not be written" : "its folder is missing";
    EXPECT_TRUE(has(v.out, ": " + std::string(nobody ? "may not be written" : "missing") + "\n")) << v.out;
    EXPECT_TRUE(has(v.out, "/ALLFILES.TXT: would not be made: " + why + "\n")) << v.out;
    EXPECT_TRUE(has(v.out, "/ALLFILES.HTM: would not be made: " + why + "\n")) << v.out;
    EXPECT_FALSE(has(v.out, ": would be made\n")) << v.out;
    EXPECT_TRUE(has(v.out, "No listing would be made.")) << v.out;
  }
  // Another user's listing in a folder we may write: not ours to replace, as it was not ours
  // to write.
  fs::create_directory(m.t / "shared");
  chmod((m.t / "shared").c_str(), 0777);
  writefile(m.t / "shared/ALLFILES.TXT", old);
  chmod((m.t / "shared/ALLFILES.TXT").c_str(), 0644);
  runresult r = quillomat(m.root, {"/O" + m.t.path + "/shared"}, m.mapped(), true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readfile(m.t / "shared/ALLFILES.TXT"), old);
  EXPECT_EQ(tree(m.t / "shared"), std::vector<std::string>{m.t.path + "/shared/ALLFILES.TXT"});
}

// /I and /O values that begin with "/" are host paths whatever drive C stands for; the paths in
// the board's records stay DOS paths. An unknown switch does not stop the run but is named.
TEST(Nightly, HostPathsAndUnknownSwitches) {
  movedboard m;
  fs::create_directories(m.t / "elsewhere/Out");
  runresult r = quillomat(m.t / "elsewhere", {"/I" + m.root, "/O" + m.t.path + "/elsewhere/Out", "/Q"},
                          m.mapped());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(readfile(m.t / "elsewhere/Out/ALLFILES.TXT"), "Total Files Listed: 2\r\n"));
  EXPECT_EQ(readfile(m.root + "/ALLFILES.TXT"), old);
  EXPECT_EQ(r.err, "quillomat: unknown switch '/Q' ignored\n");
  // The DOS form still means drive C.
  r = quillomat(m.t / "elsewhere", {"/IC:\\", "/O\\BBS"}, m.mapped());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fileexists(m.root + "/BBS/ALLFILES.TXT"));
}

// The check mode names every file and folder as it resolves, writes nothing and answers with
// the status a listing run would give.
TEST(Nightly, CheckMode) {
  movedboard m;
  std::vector<std::string> before = tree(m.root);
  runresult r = quillomat(m.root, {"/V"}, m.mapped());
  EXPECT_EQ(r.status, 0);
  for (std::string part : {"CONFIG.DAT -> " + m.root + "/CONFIG.DAT: ok",
                           "C:\\BBS\\DATA\\ -> " + m.root + "/BBS/DATA: ok",
                           "C:\\BBS\\DATA\\DIRS.DAT -> " + m.root + "/BBS/DATA/DIRS.DAT: ok",
                           "C:\\BBS\\DATA\\GAMES.DIR -> " + m.root + "/BBS/DATA/GAMES.DIR: ok",
                           "C:\\BBS\\FILES\\UP\\ -> " + m.root + "/BBS/FILES/UP: ok",
                           "drive C:       " + m.root + " (DOSDRIVE_C)",
                           std::string("The board would list cleanly.")})
    EXPECT_TRUE(has(r.out, part)) << part << "\n" << r.out;
  EXPECT_EQ(readfile(m.root + "/ALLFILES.TXT"), old);
  EXPECT_EQ(tree(m.root), before);

  r = quillomat(m.root, {"/V"}, {{"DOSDRIVE_C", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "DIRS.DAT -> /BBS/DATA/DIRS.DAT: missing")) << r.out;
  EXPECT_TRUE(has(r.out, "set DOSDRIVE_C to the folder that holds the board")) << r.out;
  EXPECT_TRUE(has(r.out, "drive C:       / (DOSDRIVE_C is not set)")) << r.out;

  chmod((m.root + "/BBS/DATA/UP.DIR").c_str(), 0);
  std::remove((m.root + "/BBS/DATA/GAMES.DIR").c_str());
  fs::create_directory(m.t / "out");
  chmod((m.t / "out").c_str(), 0777);
  r = quillomat(m.root, {"/V", "/O" + m.t.path + "/out"}, m.mapped(), unprivileged_ok());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.out, "UP.DIR -> " + m.root + "/BBS/DATA/UP.DIR: cannot be read")) << r.out;
  EXPECT_TRUE(has(r.out, "GAMES.DIR -> " + m.root + "/BBS/DATA/GAMES.DIR: missing (a new directory")) << r.out;
  EXPECT_EQ(readfile(m.root + "/ALLFILES.TXT"), old);
}

// The check and the run agree on which paths go through a drive: a digit before the colon, or an
// empty path, names no drive, so neither counts such a directory as unread.
TEST(Nightly, CheckModeAgreesWithTheRunOnDrives) {
  tempdir t;
  std::string b = mkboard(t, "config systemname=\"S\" datadir=\"DATA\\\"\n"
                             "dir name=A filename=A path=\"1:\\X\\\"\n"
                             "dir name=B filename=B path=\"\"\n");
  runresult v = quillomat(b, {"/V"}, {});
  runresult r = quillomat(b, {}, {});
  EXPECT_EQ(v.status, r.status) << v.out;
  EXPECT_EQ(r.status, 0);
}

// The manual page goes where man finds it, with the program, and reads without a warning.
TEST(Nightly, ManualPageInstalled) {
  tempdir t;
  runresult inst = runprog({"/bin/sh", "-c", "cmake --install '" + std::string(BINARY_DIR) + "' --prefix '" +
                                                 t.path + "/prefix'"});
  ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
  EXPECT_TRUE(fileexists(t / "prefix/bin/quillomat"));
  std::string page = t / "prefix/share/man/man1/quillomat.1";
  ASSERT_TRUE(fileexists(page));
  EXPECT_EQ(readfile(page), readfile(std::string(SOURCE_DIR) + "/docs/quillomat.1"));
  if (access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "groff is not installed";
  runresult r = runprog({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-P", "-bcou", page}, "", {{"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char *section : {"SYNOPSIS", "OPTIONS", "ENVIRONMENT", "EXIT STATUS", "FILES", "EXAMPLES"})
    EXPECT_NE(r.out.find(section), std::string::npos) << section;
}
