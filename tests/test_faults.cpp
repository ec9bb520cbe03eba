// Faults from outside: a full disk, a board folder that vanishes during the walk, files held by
// another process, a lister killed in a terminal, a door killed while it holds the user list.
// The real quillomat and real second processes throughout.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "doorlib.h"
#include "helpers/holdfile.h"
#include "internal.h"
#include "lister.h"
#include "platform.h"
#include "sysfault.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

// Five directories D0 to D4 of three entries each, every file on disk.
std::string fivedirs(const tempdir &t) {
  std::string d = "config systemname=\"Faults\" datadir=\"DATA\\\"\n";
  for (int i = 0; i < 5; ++i) {
    std::string n = "D" + std::to_string(i);
    d += "dir name=\"Dir " + n + "\" filename=" + n + " path=\"FILES\\" + n + "\\\"\n";
    for (int j = 1; j <= 3; ++j)
      d += "file name=\"F" + std::to_string(j) + ".ZIP\" desc=\"File " + std::to_string(j) +
           "\" bytes=2048 gold=0\n";
  }
  return mkboard(t, d, "b");
}

// A .DIR file of n entries (record 0 zeroed), none of them on disk: listed with /X.
void bigdir(const std::string &path, int n) {
  std::string s(static_cast<std::size_t>(n + 1) * sizeof(uploadsrec), '\0');
  for (int j = 1; j <= n; ++j) {
    uploadsrec u{};
    std::snprintf(u.filename, sizeof u.filename, "F%07u.ZIP", static_cast<unsigned>(j) % 10000000u);
    std::snprintf(u.description, sizeof u.description, "Entry %d", j);
    u.numbytes = static_cast<std::uint32_t>(j);
    std::memcpy(s.data() + static_cast<std::size_t>(j) * sizeof u, &u, sizeof u);
  }
  writefile(path, s);
}

std::map<std::string, std::string> listerenv(const std::string &b, bool ansi = true) {
  return {{"ANSI", ansi ? "1" : ""}, {"BBS", ""}, {"DOSDRIVE_C", b}};
}

// Whether process pid has a file open whose path ends in `tail`.
bool has_open(pid_t pid, const std::string &tail) {
  std::string d = "/proc/" + std::to_string(pid) + "/fd";
  DIR *dir = opendir(d.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent *e = readdir(dir)) {
    char buf[4096];
    ssize_t n = readlink((d + "/" + e->d_name).c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    std::string p(buf, static_cast<std::size_t>(n));
    if (p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0)
      found = true;
  }
  closedir(dir);
  return found;
}


// The per-directory counts of a listing, then its two totals; empty when it has no totals.
std::vector<long> counts(const std::string &l) {
  std::vector<long> c;
  const std::string fl = "\r\n   Files Listed: ";
  for (std::size_t p = l.find(fl); p != std::string::npos; p = l.find(fl, p + 1))
    c.push_back(std::atol(l.c_str() + p + fl.size()));
  std::size_t d = l.find("\r\nTotal Directories Listed: "), f = l.find("Total Files Listed: ");
  if (d == std::string::npos || f == std::string::npos) return {};
  c.push_back(std::atol(l.c_str() + d + 28));
  c.push_back(std::atol(l.c_str() + f + 20));
  // The listing ends right after the second total.
  if (l.size() < 2 || l.compare(l.size() - 2, 2, "\r\n") != 0 || l.find("\r\n", f) != l.size() - 2)
    return {};
  return c;
}

}  // namespace

// A listing that cannot be written whole is no listing: the failed-write rows, exit status 1,
// and no "has been made", whether the disk fills early in the walk or only at the close.
TEST(Faults, ListingOnAFullDisk) {
  tempdir t;
  std::string b = fivedirs(t);
  bigdir(b + "/DATA/D1.DIR", 3000);  // some 300 KB of listing: the writes fail during the walk
  fs::create_symlink("/dev/full", b + "/ALLFILES.TXT");
  struct cse {
    std::vector<std::string> args;
    bool hostroot;  // drive C is the host's root, so that \DEV is /dev
  } cases[] = {{{"/X"}, false}, {{"/X", "/O/dev", "/Tfull"}, true}, {{"/N1", "/N2"}, false}};
  for (const auto &c : cases) {
    runresult r = lister(b, c.args, listerenv(c.hostroot ? "" : b));
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("File Write Error!!!"), std::string::npos);
    EXPECT_NE(r.out.find("could not be written completely:"), std::string::npos);
    EXPECT_NE(r.out.find(std::strerror(ENOSPC)), std::string::npos);
    EXPECT_EQ(r.out.find("has been made"), std::string::npos);
    EXPECT_NE(r.out.find("and a floppy to:"), std::string::npos);  // the run still ends in order
  }
}

// While the lister waits for D2.DIR (held by another process), the files of D3, or the whole
// data folder, go away. The walk goes on: what is gone lists nothing, the totals are written,
// and a .DIR file that went away while it was waited for makes the listing a partial one.
TEST(Faults, BoardFolderVanishesMidWalk) {
  struct cse {
    const char *what;
    std::function<void(const std::string &)> act;
    std::vector<long> want;  // per directory, then directories and files listed
    int status;
  } cases[] = {
      {"files of D3 renamed",
       [](const std::string &b) { fs::rename(b + "/FILES/D3", b + "/FILES/D3.GONE"); },
       {3, 3, 3, 0, 3, 5, 12}, 0},
      {"files of D3 removed", [](const std::string &b) { fs::remove_all(b + "/FILES/D3"); },
       {3, 3, 3, 0, 3, 5, 12}, 0},
      {"data folder renamed", [](const std::string &b) { fs::rename(b + "/DATA", b + "/OLD"); },
       {3, 3, 0, 0, 0, 5, 6}, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tempdir t;
    std::string b = fivedirs(t);
    holder h;
    ASSERT_TRUE(h.start({b + "/DATA/D2.DIR", "ex", "5000"}));
    spawned q({QUILLOMAT_BIN}, b, listerenv(b), t / "out.txt");
    // In the walk: DIRS.DAT is open, D0 and D1 are done, D2.DIR is being waited for.
    ASSERT_TRUE(wait_for([&] { return has_open(q.pid, "/DATA/DIRS.DAT"); }));
    usleep(20000);
    ASSERT_TRUE(q.running());
    c.act(b);
    h.release();
    EXPECT_EQ(q.reap(), c.status) << q.out();
    std::string l = readfile(b + "/ALLFILES.TXT");
    EXPECT_EQ(counts(l), c.want) << l;
  }
}

// CONFIG.DAT, DIRS.DAT and a .DIR file held by another process: for about 200 ms the lister
// waits and succeeds; for the whole run it gives up on that file and says it is busy: without
// CONFIG.DAT or DIRS.DAT there is no listing, without a .DIR file a listing of the rest.
TEST(Faults, FilesHeldByAnotherProcess) {
  tempdir t0;
  std::string ref;
  {
    std::string b = fivedirs(t0);
    runresult r = lister(b, {}, listerenv(b));
    ASSERT_EQ(r.status, 0) << r.out;
    ref = readfile(b + "/ALLFILES.TXT");
    ASSERT_EQ(counts(ref), (std::vector<long>{3, 3, 3, 3, 3, 5, 15}));
  }
  struct cse {
    const char *file;
    bool whole;
    int status;
    std::vector<long> want;  // empty: the clean listing, byte for byte
  } cases[] = {
      {"CONFIG.DAT", false, 0, {}},
      {"DATA/DIRS.DAT", false, 0, {}},
      {"DATA/D1.DIR", false, 0, {}},
      {"CONFIG.DAT", true, 1, {}},
      {"DATA/DIRS.DAT", true, 1, {}},
      {"DATA/D1.DIR", true, 2, {3, 0, 3, 3, 3, 5, 12}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.whole ? " for the whole run" : " for 200 ms"));
    tempdir t;
    std::string b = fivedirs(t);
    holder h;
    ASSERT_TRUE(h.start({b + "/" + c.file, "ex", c.whole ? "15000" : "200"}));
    auto t1 = clk::now();
    runresult r = lister(b, {}, listerenv(b));
    double secs = std::chrono::duration<double>(clk::now() - t1).count();
    h.release();
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_LT(secs, 5.0);
    if (c.whole) {
      std::string busy = std::string(c.file[0] == 'C' ? "" : "DATA\\") +
                         (c.file + (c.file[0] == 'C' ? 0 : 5)) + " IS BUSY!";
      EXPECT_NE(r.out.find(busy), std::string::npos) << r.out;
    }
    if (c.status == 1) {
      EXPECT_FALSE(fileexists(b + "/ALLFILES.TXT"));
      continue;
    }
    std::string l = readfile(b + "/ALLFILES.TXT");
    if (c.want.empty()) {
      EXPECT_EQ(l, ref);
    } else {
      EXPECT_EQ(counts(l), c.want) << l;
    }
  }
}

// SIGTERM in the middle of a long walk on a real terminal: the lister dies, and the terminal is
// left usable: the cursor shown, echo and line editing back on.
TEST(Faults, SigtermMidWalkRestoresTheTerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tempdir t;
  std::string b = mkboard(t, "config systemname=\"Long\" datadir=\"DATA\\\"\n"
                             "dir name=\"Long\" filename=LONG path=\"FILES\\LONG\\\"\n", "b");
  bigdir(b + "/DATA/LONG.DIR", 400000);
  // The inner shell writes its pid and becomes the lister; the outer one then looks at the
  // terminal the lister left behind.
  std::string inner = "echo $$ > " + shquote(t / "pid") + "; exec " + QUILLOMAT_BIN + " /X";
  std::string cmd = "cd " + shquote(b) + " && env -u ANSI -u BBS DOSDRIVE_C=" + shquote(b) +
                    " sh -c " + shquote(inner) + "; stty -a > " + shquote(t / "stty.txt") +
                    "; sleep 30";
  tmuxpane pane(cmd);

  ASSERT_TRUE(wait_for([&] { return fileexists(t / "pid"); }));
  pid_t pid = std::atoi(readfile(t / "pid").c_str());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return has_open(pid, "/DATA/LONG.DIR"); })) << "never walked";
  usleep(200000);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(wait_for([&] { return fileexists(t / "stty.txt") && !readfile(t / "stty.txt").empty(); }));
  usleep(50000);
  // It was mid-walk: the listing has no totals.
  EXPECT_TRUE(counts(readfile(b + "/ALLFILES.TXT")).empty());
  std::string st = " " + readfile(t / "stty.txt");
  for (char &c : st)
    if (c == '\n' || c == ';') c = ' ';
  EXPECT_NE(st.find(" echo "), std::string::npos) << st;
  EXPECT_NE(st.find(" icanon "), std::string::npos) << st;
  EXPECT_EQ(pane.show("#{cursor_flag}"), "1");
}

// A door killed (SIGKILL, no clean-up of its own) while it holds the user list: the next door
// gets the list at once, not after the wait for a busy file.
TEST(Faults, DoorKilledWhileHoldingTheUserList) {
  tempdir t;
  std::string b = mkboard(t, "config datadir=\"DATA\\\" userreclen=1024\n"
                             "user number=1 name=\"SYSOP\"\nuser number=2 name=\"CALLER\"\n", "b");
  spawned door({std::string(HELPER_DIR) + "/fault_door", b}, b, {}, t / "door.out");
  ASSERT_TRUE(wait_for([&] { return door.out().find('\n') != std::string::npos; }, 10000));
  ASSERT_EQ(door.out(), "held\n");
  std::string list = b + "/DATA/USER.LST";
  // Held: another opener is refused.
  EXPECT_EQ(dos_open(list.c_str(), dos_o_rdwr | dos_sh_denyrw | dos_o_binary, 0), -1);
  EXPECT_EQ(dos_errno(), EACCES);

  ASSERT_EQ(kill(door.pid, SIGKILL), 0);
  EXPECT_EQ(door.reap(), 128 + SIGKILL);

  char home[4096];
  ASSERT_NE(getcwd(home, sizeof home), nullptr);
  ASSERT_EQ(chdir(b.c_str()), 0);
  std::string cfg = readfile(b + "/CONFIG.DAT");
  ASSERT_EQ(cfg.size(), sizeof syscfg);
  std::memcpy(&syscfg, cfg.data(), sizeof syscfg);
  long opens = host_opens();
  auto t1 = clk::now();
  open_user();
  double ms = std::chrono::duration<double, std::milli>(clk::now() - t1).count();
  EXPECT_NE(userfile, -1);
  EXPECT_EQ(host_opens() - opens, 1);  // the first try, no wait
  EXPECT_LT(ms, 100.0);
  userrec u;
  read_user(2, &u);
  EXPECT_STREQ(u.name, "CALLER");
  close_user();
  ASSERT_EQ(chdir(home), 0);
}

// ---- In-process faults ---------------------------------------------------------------------------
//
// The same library and lister, run in a forked child with one system call made to fail through
// the platform's table: every read, every existence test, every byte of the listing in turn.

namespace {

// The lister in board `b`, in this process (a forked child), the screen's rows on standard output.
int ansilister(const std::string &b, const std::vector<std::string> &args) {
  return lister_here(b, args, {{"ANSI", "1"}});
}

// The lister run in a child with a Guard(guard_args...) in place; the status is the lister's,
// or 99 when it left a descriptor open.
struct no_fault {};

template <class Guard, class... A>
runresult lister_under(const std::string &b, const std::vector<std::string> &args, A... ga) {
  return inchild([&] {
    fdset before = open_fds();
    int st;
    {
      [[maybe_unused]] Guard g(ga...);
      st = ansilister(b, args);
    }
    return opened_since(before).empty() ? st : 99;
  });
}

// How many calls of an entry a clean run makes (at most 250).
template <auto Slot>
int calls_in_run(const std::string &b, const std::vector<std::string> &args) {
  return inchild([&] {
    fail_call<Slot> f(1 << 30, EIO);
    if (ansilister(b, args) != 0) return 255;
    return std::min(fail_call<Slot>::calls, 250);
  }).status;
}

// The listing is whole: its totals count exactly the directories and entries written before them.
bool consistent(const std::string &l) {
  std::vector<long> c = counts(l);
  if (c.size() < 2) return false;
  long files = 0;
  for (std::size_t i = 0; i + 2 < c.size(); ++i) files += c[i];
  return c[c.size() - 2] == static_cast<long>(c.size() - 2) && c.back() == files;
}

}  // namespace

// EIO on each read of the run in turn (CONFIG.DAT, DIRS.DAT, every .DIR file): the run still
// ends in order and closes what it opened. A .DIR file that cannot be read lists as what came
// before the failure, with the partial status: the listing is still whole, its totals true to
// what it holds. An unreadable CONFIG.DAT or DIRS.DAT ends the run without a listing, the old
// one kept.
TEST(Faults, ReadFailingAtEachStepOfTheWalk) {
  tempdir t;
  std::string b = fivedirs(t);
  int n = calls_in_run<&syscall_table::pread>(b, {});
  ASSERT_GT(n, 5);
  ASSERT_LT(n, 250);
  for (int k = 1; k <= n; ++k) {
    SCOPED_TRACE("read " + std::to_string(k) + " of " + std::to_string(n));
    writefile(b + "/ALLFILES.TXT", "old listing");
    runresult r = lister_under<fail_call<&syscall_table::pread>>(b, {}, k, EIO);
    ASSERT_NE(r.status, 99) << "a descriptor was left open";
    std::string l = readfile(b + "/ALLFILES.TXT");
    if (r.status == 1) {
      EXPECT_EQ(l, "old listing");
      continue;
    }
    ASSERT_TRUE(r.status == 0 || r.status == 2) << r.status << r.out;
    EXPECT_TRUE(consistent(l)) << l;
    EXPECT_LE(counts(l).back(), 15);
  }
}

// Every read at or past one offset fails with EIO, as a bad stretch of disk does.
struct bad_from {
  static inline off_t from = 0;
  static inline int refused = 0;
  static ssize_t rd(int fd, void *p, size_t n, off_t off) {
    if (off >= from) return ++refused, errno = EIO, -1;
    return sys_real.pread(fd, p, n, off);
  }
  explicit bad_from(off_t f) : swap(&syscall_table::pread, rd) {
    from = f;
    refused = 0;
  }
  sys_swap<ssize_t (*)(int, void *, size_t, off_t)> swap;
};

// The walk asks for the end of a file after each record; when the read-ahead block ends right on
// a record's end, that question is what reads the next block. A read failing there must not
// look like the end: the listing would be short and the run call itself done. The 64 KB blocks
// line up with the records after 32767 entries of a .DIR file, whose first block the open reads
// from the file's start (146 x 32768 = 73 x 65536), and after 65536 directories of DIRS.DAT
// (141 blocks).
TEST(Faults, ReadFailingWhereTheWalkAsksForTheEnd) {
  // The run in a child, bad from `off` on; 97 when no read was refused.
  auto run = [](const std::string &b, const std::vector<std::string> &args, off_t off) {
    return inchild([&] {
      bad_from g(off);
      int st = ansilister(b, args);
      return bad_from::refused ? st : 97;
    });
  };
  {
    SCOPED_TRACE(".DIR file");
    tempdir t;
    std::string b = mkboard(t, "config systemname=\"Faults\" datadir=\"DATA\\\"\n"
                               "dir name=\"Big\" filename=BIG path=\"FILES\\BIG\\\"\n", "b");
    bigdir(b + "/DATA/BIG.DIR", 32800);
    runresult r = run(b, {"/X"}, off_t(146) * 32768);
    EXPECT_EQ(r.status, 2) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_NE(r.out.find("Warning: 1 directory could not be read."), std::string::npos);
    std::vector<long> c = counts(readfile(b + "/ALLFILES.TXT"));
    EXPECT_EQ(c, (std::vector<long>{32767, 1, 32767}));
  }
  {
    SCOPED_TRACE("DIRS.DAT");
    tempdir t;
    std::string b = mkboard(t, "config systemname=\"Faults\" datadir=\"DATA\\\"\n"
                               "dir name=\"Dir\" filename=NONE path=\"FILES\\NONE\\\"\n", "b");
    std::string one = readfile(b + "/DATA/DIRS.DAT");
    ASSERT_EQ(one.size(), sizeof(directoryrec));
    std::string all;
    for (int i = 0; i < 65540; ++i) all += one;
    writefile(b + "/DATA/DIRS.DAT", all);
    writefile(b + "/ALLFILES.TXT", "old listing");
    runresult r = run(b, {}, off_t(141) * 65536);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("The directories of the board could not be read"), std::string::npos);
    std::string l = readfile(b + "/ALLFILES.TXT");
    EXPECT_TRUE(l == "old listing") << l.size() << " bytes: " << l.substr(0, 200);
  }
}

// Once the data folder has been read to its end, D2.DIR is put out of the way for something
// else: what the walk then opens on the listing's word, which said a regular file.
struct replaced_after_read {
  static inline std::string path;
  static inline int kind = 0;  // 0 a pipe, 1 a folder, 2 a link to /dev/zero
  static inline bool seen = false, done = false;
  static ssize_t dents(int fd, void *buf, size_t n) {
    ssize_t r = sys_real.getdents(fd, buf, n);
    const char *batch = static_cast<char *>(buf);
    dent e;
    for (std::size_t at = 0; r > 0 && dent_next(batch, std::size_t(r), &at, &e) > 0;)
      seen |= std::string_view(e.name, e.len) == "D2.DIR";
    if (r == 0 && seen && !done) {
      done = true;
      std::remove(path.c_str());
      if (kind == 0) mkfifo(path.c_str(), 0644);
      if (kind == 1) mkdir(path.c_str(), 0755);
      if (kind == 2) symlink("/dev/zero", path.c_str());
    }
    return r;
  }
  replaced_after_read(std::string p, int k) : swap(&syscall_table::getdents, dents) {
    path = std::move(p);
    kind = k;
    seen = done = false;
  }
  sys_swap<ssize_t (*)(int, void *, size_t)> swap;
};

TEST(Faults, DirFileReplacedAfterTheDataFolderWasRead) {
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind == 0 ? "pipe" : kind == 1 ? "folder" : "link to /dev/zero");
    tempdir t;
    std::string b = fivedirs(t);
    ASSERT_TRUE(fileexists(b + "/DATA/D2.DIR"));
    runresult r = lister_under<replaced_after_read>(b, {"/X"}, b + "/DATA/D2.DIR", kind);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("DATA\\D2.DIR IS NOT A FILE!"), std::string::npos) << r.out;
    EXPECT_EQ(counts(readfile(b + "/ALLFILES.TXT")), (std::vector<long>{3, 3, 0, 3, 3, 5, 12}));
  }
}

// Each look at the disk failing in turn (a stat, or a folder read, gives EIO): what cannot be
// seen is not there, so it is left out, and the run goes on with a whole listing.
template <auto Slot>
void sweep_existence_faults(const std::string &b, const char *what) {
  int n = calls_in_run<Slot>(b, {});
  ASSERT_LT(n, 250);
  for (int k = 1; k <= n; ++k) {
    SCOPED_TRACE(std::string(what) + " " + std::to_string(k) + " of " + std::to_string(n));
    runresult r = lister_under<fail_call<Slot>>(b, {}, k, EIO);
    ASSERT_NE(r.status, 99) << "a descriptor was left open";
    if (r.status != 0) continue;  // CONFIG.DAT not seen: no listing, as for a missing one
    EXPECT_TRUE(consistent(readfile(b + "/ALLFILES.TXT")));
  }
}

TEST(Faults, LooksAtTheDiskFailingAtEachStepOfTheWalk) {
  tempdir t;
  std::string b = fivedirs(t);
  sweep_existence_faults<&syscall_table::stat>(b, "stat");
  sweep_existence_faults<&syscall_table::getdents>(b, "folder read");
  EXPECT_GT(calls_in_run<&syscall_table::stat>(b, {}) + calls_in_run<&syscall_table::getdents>(b, {}), 5);
}

// The disk fills after each of a range of byte counts: no run calls a part listing made. The
// old listing stays and the run ends with status 1.
TEST(Faults, DiskFillsAtAnyByteOfTheListing) {
  tempdir t;
  std::string b = fivedirs(t);
  ASSERT_EQ(lister_under<no_fault>(b, {}).status, 0);
  std::size_t size = readfile(b + "/ALLFILES.TXT").size();
  ASSERT_GT(size, 500u);
  for (long long k : {0LL, 1LL, 24LL, 100LL, 499LL, static_cast<long long>(size) - 1}) {
    SCOPED_TRACE("full after " + std::to_string(k) + " bytes");
    writefile(b + "/ALLFILES.TXT", "old listing");
    runresult r = lister_under<disk_full>(b, {}, k);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("File Write Error!!!"), std::string::npos);
    EXPECT_EQ(r.out.find("has been made"), std::string::npos);
    EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), "old listing");
  }
  // Exactly enough room: the listing is made.
  runresult r = lister_under<disk_full>(b, {}, static_cast<long long>(size));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readfile(b + "/ALLFILES.TXT").size(), size);
}

// Writes cut short (a byte at a time) and the first fifty locks interrupted change nothing: the
// listing is the clean run's, byte for byte.
TEST(Faults, ShortWritesAndInterruptedLocksChangeNothing) {
  tempdir t;
  std::string b = fivedirs(t);
  ASSERT_EQ(lister_under<no_fault>(b, {}).status, 0);
  std::string ref = readfile(b + "/ALLFILES.TXT");
  ASSERT_TRUE(consistent(ref));
  runresult r = lister_under<short_writes>(b, {}, std::size_t(1));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), ref);
  r = lister_under<fail_call<&syscall_table::flock>>(b, {}, 1, EINTR, 50);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), ref);
}

// Shared opens, each try of sh_open meeting a fault made through the table. A lock refused
// (EWOULDBLOCK) is a file held by another process; the fake clock counts the waits (10 ms
// after the first try, then after every odd one: the even ones give up a time slice, no time).
TEST(Faults, SharedOpenUnderFaults) {
  tempdir t;
  std::string p = t / "USER.LST";
  writefile(p, "users");
  using flock_fail = fail_call<&syscall_table::flock>;
  using open_fail = fail_call<&syscall_table::open>;
  auto open = [&] { return sh_open(p.c_str(), O_BINARY | O_RDWR, S_IREAD | S_IWRITE); };
  // Each case runs sh_open with its fault in place and gives the number of host opens tried
  // (an open made to fail never reaches the host, so its fault counts those).
  auto opens_since = [](long before) { return host_opens() - before; };
  struct cse {
    const char *what;
    std::function<int(long &tries)> open;
    bool opened;
    long tries;
    long long waited_ms;
    int err;  // when not opened
  } cases[] = {
      {"locks interrupted twice", [&](long &n) { long b = host_opens(); flock_fail f(1, EINTR, 2);
                                                 int h = open(); n = opens_since(b); return h; },
       true, 1, 0, 0},
      {"held past the retries", [&](long &n) { long b = host_opens(); flock_fail f(1, EWOULDBLOCK, -1);
                                               int h = open(); n = opens_since(b); return h; },
       false, 101, 510, EACCES},
      {"held for three tries", [&](long &n) { long b = host_opens(); flock_fail f(1, EWOULDBLOCK, 3);
                                              int h = open(); n = opens_since(b); return h; },
       true, 4, 20, 0},
      {"an I/O error once: one more try", [&](long &n) { open_fail f(1, EIO);
                                                         int h = open(); n = f.calls; return h; },
       true, 2, 10, 0},
      {"an I/O error every time: no waiting on it", [&](long &n) { open_fail f(1, EIO, -1);
                                                                   int h = open(); n = f.calls; return h; },
       false, 2, 10, EIO},
      {"held, then gone: not waited for", [&](long &n) { flock_fail f(1, EWOULDBLOCK, -1);
                                                         open_fail o(2, ENOENT, -1);
                                                         int h = open(); n = o.calls; return h; },
       false, 2, 10, ENOENT},
  };
  debuglevel = 0;
  multitasker = 0;
  test_clock_fake(true);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    long long t0 = mono_ms();
    long tries = 0;
    int h = c.open(tries);
    EXPECT_EQ(h >= 0, c.opened);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(mono_ms() - t0, c.waited_ms);
    if (h >= 0) {
      char b[6] = {};
      EXPECT_EQ(sh_read(h, b, 5), 5);
      EXPECT_STREQ(b, "users");
      sh_close(h);
    } else {
      EXPECT_EQ(dos_errno(), c.err);
    }
  }
  test_clock_fake(false);
}

namespace {

// A board with three users whose names tell their numbers, its configuration loaded.
struct userlist {
  tempdir t;
  std::string home;
  std::string lst;
  userlist() {
    char buf[4096];
    home = getcwd(buf, sizeof buf) ? buf : ".";
    writefile(t / "board.txt", "config datadir=\"DATA\\\\\" userreclen=1024\n"
                               "user number=1 name=\"ONE\"\nuser number=2 name=\"TWO\"\n"
                               "user number=3 name=\"THREE\"\n");
    runresult r = runprog({MKBOARD_BIN, t / "board.txt", t.path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string cfg = readfile(t / "CONFIG.DAT");
    EXPECT_EQ(cfg.size(), sizeof syscfg);
    std::memcpy(&syscfg, cfg.data(), std::min(cfg.size(), sizeof syscfg));
    cpath[0] = 0;
    lst = t / "DATA/USER.LST";
    EXPECT_EQ(chdir(t.path.c_str()), 0);
    close_user();
  }
  ~userlist() {
    close_user();
    if (chdir(home.c_str()) != 0) std::abort();
  }
};

}  // namespace

// A read of the user list that fails leaves nothing behind: the next read of the same record,
// and of the others, gives the record on disk (no read-ahead kept from the failed read).
TEST(Faults, UserListReadFailureIsNotRemembered) {
  userlist b;
  userrec u{};
  {
    fail_call<&syscall_table::pread> f(1, EIO, -1);
    read_user(2, &u);
  }
  for (unsigned n : {2u, 1u, 3u, 2u}) {
    SCOPED_TRACE(n);
    std::memset(&u, 0, sizeof u);
    read_user(n, &u);
    EXPECT_STREQ(u.name, n == 1 ? "ONE" : n == 2 ? "TWO" : "THREE");
  }
}

// Its lock interrupted by signals: the list is opened on the first try all the same, with no
// wait for a busy file.
TEST(Faults, UserListOpensThroughInterruptedLocks) {
  userlist b;
  test_clock_fake(true);
  long long t0 = mono_ms();
  long opens = host_opens();
  {
    fail_call<&syscall_table::flock> f(1, EINTR, 5);
    open_user();
    EXPECT_EQ(f.calls, 6);
  }
  EXPECT_NE(userfile, -1);
  EXPECT_EQ(host_opens() - opens, 1);
  EXPECT_EQ(mono_ms() - t0, 0);
  userrec u{};
  read_user(3, &u);
  EXPECT_STREQ(u.name, "THREE");
  test_clock_fake(false);
}

// A disk that fills in the middle of a record: the records around it stay as they were, and once
// there is room again the record is written whole.
TEST(Faults, UserListWriteOnAFullDisk) {
  userlist b;
  std::string before = readfile(b.lst);
  userrec u{};
  read_user(2, &u);
  std::strcpy(u.note, "rewritten");
  for (long long room : {0LL, 1LL, 600LL}) {
    SCOPED_TRACE(room);
    {
      disk_full d(room);
      write_user(2, &u);
    }
    std::string now = readfile(b.lst);
    ASSERT_EQ(now.size(), before.size());
    EXPECT_EQ(now.substr(0, 2048), before.substr(0, 2048));
    EXPECT_EQ(now.substr(3072), before.substr(3072));
  }
  write_user(2, &u);
  close_user();
  userrec v{};
  read_user(2, &v);
  EXPECT_STREQ(v.note, "rewritten");
  EXPECT_STREQ(v.name, "TWO");
}

// The existence tests of the path rule failing (every stat and folder read gives EIO): the list
// is not found, and the door ends with the message instead of creating an empty user list.
TEST(Faults, UserListNotSeenEndsTheDoorAndCreatesNothing) {
  userlist b;
  std::string before = readfile(b.lst);
  runresult r = inchild([] {
    test_stdout_capture(false);
    setenv("ANSI", "1", 1);
    fail_call<&syscall_table::stat> s(1, EIO, -1);
    fail_call<&syscall_table::getdents> d(1, EIO, -1);
    open_user();
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("User List not found!"), std::string::npos) << r.out;
  EXPECT_EQ(readfile(b.lst), before);
  EXPECT_FALSE(fileexists(b.t / "USER.LST"));
  EXPECT_FALSE(fileexists(b.t / "DATA/DATA"));
}

// The wall clock set back across midnight just as the RIP answer wait starts (the tick count
// drops from a day's worth to almost 0): the wait still ends after its 3.3 s, neither at once
// nor never.
TEST(Faults, WallClockJumpsDoNotBendTheRipWait) {
  test_stdout_capture(true);
  test_stdin_eof(true);
  while (stdin_ready()) stdin_getc();
  {
    // A second before the next midnight, whatever the time now.
    const long long day = 86400000LL;
    long long now = bios_ticks() * 65536000LL / 1193182;
    long long jump = day - 1000 - now;
    auto t0 = clk::now();
    {
      clock_jump j(jump);
      EXPECT_GT(bios_ticks(), 1572000);
      ripcheck();
      EXPECT_LT(bios_ticks(), 200);  // past midnight: the count began again
    }
    double ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    EXPECT_EQ(rip, 0);
    EXPECT_GE(ms, 3290 + 200);  // the wait and the two pauses around it
    EXPECT_LT(ms, 6000);
  }
  test_stdout_take();
  test_stdout_capture(false);
  test_stdin_eof(false);
}

// The listing's last steps failing: the disk reporting itself full only at the flush to disk (as
// network and thin-provisioned disks do), the rename into place refused. The run fails as for a
// full disk, the old listing stays, and the new one leaves nothing behind.
TEST(Faults, ListingCommitFails) {
  tempdir t;
  std::string b = fivedirs(t);
  using fsync_fail = fail_call<&syscall_table::fsync>;
  using rename_fail = fail_call<&syscall_table::rename>;
  struct cse {
    const char *what;
    std::function<runresult()> run;
  } cases[] = {
      {"fsync ENOSPC", [&] { return lister_under<fsync_fail>(b, {}, 1, ENOSPC, -1); }},
      {"fsync EIO", [&] { return lister_under<fsync_fail>(b, {}, 1, EIO, -1); }},
      {"rename EIO", [&] { return lister_under<rename_fail>(b, {}, 1, EIO, -1); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    writefile(b + "/ALLFILES.TXT", "old listing");
    runresult r = c.run();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("has been made"), std::string::npos);
    EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), "old listing");
    for (const auto &e : fs::directory_iterator(b))
      EXPECT_EQ(e.path().filename().string().rfind(".ALLFILES", 0), std::string::npos)
          << "left behind: " << e.path();
  }
}

namespace {

// close(2) that closes and then reports EIO for regular files written to, as a network
// filesystem reports a write it could not make only at the close.
struct close_reports_eio {
  static int hook(int fd) {
    struct stat st;
    int acc = fcntl(fd, F_GETFL);
    // The host's access mode in its low two bits, 0 for reading only (doorlib.h gives the O_
    // names their DOS values here).
    bool report = sys_real.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && acc >= 0 && (acc & 3) != 0;
    int r = sys_real.close(fd);
    if (r == 0 && report) {
      errno = EIO;
      return -1;
    }
    return r;
  }
  sys_swap<int (*)(int)> swap{&syscall_table::close, hook};
};

}  // namespace

// The listing's last write failing only at its close: no listing is made of it.
TEST(Faults, ListingCloseReportsAnError) {
  tempdir t;
  std::string b = fivedirs(t);
  writefile(b + "/ALLFILES.TXT", "old listing");
  runresult r = lister_under<close_reports_eio>(b, {});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("has been made"), std::string::npos);
  EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), "old listing");
}
