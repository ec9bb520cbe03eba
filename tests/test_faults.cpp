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

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "doorlib.h"
#include "helpers/holdfile.h"
#include "platform.h"
#include "sysfault.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

std::string mkboard(const tempdir &t, const std::string &desc) {
  writefile(t / "board.txt", desc);
  runresult r = runprog({MKBOARD_BIN, t / "board.txt", t / "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  return t / "b";
}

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
  return mkboard(t, d);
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

// A second process with its output in a file; started at once, reaped later.
struct proc {
  pid_t pid = -1;
  std::string outpath;
  proc(const std::vector<std::string> &argv, const std::string &cwd,
       const std::map<std::string, std::string> &env, const std::string &out)
      : outpath(out) {
    pid = fork();
    if (pid == 0) {
      // doorlib.h gives the O_ names their DOS values: creat, and 0 for the host's read-only.
      int fd = creat(out.c_str(), 0600);
      int nul = ::open("/dev/null", 0);
      dup2(nul, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      setsid();
      if (chdir(cwd.c_str()) != 0) _exit(126);
      for (const auto &[k, v] : env) {
        if (v.empty()) unsetenv(k.c_str());
        else setenv(k.c_str(), v.c_str(), 1);
      }
      std::vector<char *> a;
      for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
  }
  bool running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
  // Exit status, 128 + signal, or -1 after the time limit (then it is killed).
  int reap(int ms = 15000) {
    auto end = clk::now() + std::chrono::milliseconds(ms);
    int st = 0;
    while (pid > 0) {
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (clk::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        pid = -1;
        return -1;
      }
      usleep(2000);
    }
    return -1;
  }
  std::string out() const { return readfile(outpath); }
  ~proc() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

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

bool wait_for(const std::function<bool()> &ok, int ms = 10000) {
  auto end = clk::now() + std::chrono::milliseconds(ms);
  while (clk::now() < end) {
    if (ok()) return true;
    usleep(1000);
  }
  return ok();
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
    std::vector<std::string> argv = {QUILLOMAT_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    runresult r = runprog(argv, b, listerenv(c.hostroot ? "" : b));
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
    proc q({QUILLOMAT_BIN}, b, listerenv(b), t / "out.txt");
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
    runresult r = runprog({QUILLOMAT_BIN}, b, listerenv(b));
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
    runresult r = runprog({QUILLOMAT_BIN}, b, listerenv(b));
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

namespace {

std::string sh(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

// SIGTERM in the middle of a long walk on a real terminal: the lister dies, and the terminal is
// left usable: the cursor shown, echo and line editing back on.
TEST(Faults, SigtermMidWalkRestoresTheTerminal) {
  if (sh("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  tempdir t;
  std::string b = mkboard(t, "config systemname=\"Long\" datadir=\"DATA\\\"\n"
                             "dir name=\"Long\" filename=LONG path=\"FILES\\LONG\\\"\n");
  bigdir(b + "/DATA/LONG.DIR", 400000);
  std::string sock = "quillomat-faults-" + std::to_string(getpid());
  std::string tm = "tmux -L " + sock + " ";
  // The inner shell writes its pid and becomes the lister; the outer one then looks at the
  // terminal the lister left behind.
  std::string inner = "echo $$ > " + quote(t / "pid") + "; exec " + QUILLOMAT_BIN + " /X";
  std::string cmd = "cd " + quote(b) + " && env -u ANSI -u BBS DOSDRIVE_C=" + quote(b) +
                    " sh -c " + quote(inner) + "; stty -a > " + quote(t / "stty.txt") +
                    "; sleep 30";
  sh(tm + "-f /dev/null new-session -d -s f -x 80 -y 25 " + quote(cmd) + " 2>&1");
  struct killserver {
    std::string tm;
    ~killserver() { sh(tm + "kill-server 2>/dev/null"); }
  } ks{tm};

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
  EXPECT_EQ(sh(tm + "display -p -t f '#{cursor_flag}'"), "1\n");
}

// A door killed (SIGKILL, no clean-up of its own) while it holds the user list: the next door
// gets the list at once, not after the wait for a busy file.
TEST(Faults, DoorKilledWhileHoldingTheUserList) {
  tempdir t;
  std::string b = mkboard(t, "config datadir=\"DATA\\\" userreclen=1024\n"
                             "user number=1 name=\"SYSOP\"\nuser number=2 name=\"CALLER\"\n");
  signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    std::string helper = std::string(HELPER_DIR) + "/fault_door";
    execl(helper.c_str(), helper.c_str(), b.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(p[1]);
  std::string said;
  while (said.find('\n') == std::string::npos) {
    pollfd pf{p[0], POLLIN, 0};
    ASSERT_GT(poll(&pf, 1, 10000), 0);
    char buf[32];
    ssize_t n = read(p[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    said.append(buf, static_cast<std::size_t>(n));
  }
  close(p[0]);
  ASSERT_EQ(said, "held\n");
  std::string list = b + "/DATA/USER.LST";
  // Held: another opener is refused.
  EXPECT_EQ(dos_open(list.c_str(), dos_o_rdwr | dos_sh_denyrw | dos_o_binary, 0), -1);
  EXPECT_EQ(dos_errno(), EACCES);

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(st));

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
