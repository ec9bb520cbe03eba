/*
 * Runs programs and functions in forked children and hands back what they wrote and how they
 * ended, with file, tmux and text-comparison helpers around that. A child redirects its
 * descriptors, changes folder and environment, then execs or calls a function, while the parent
 * closes its copies of the write ends, reads to end of file and reaps. Statuses share one scheme:
 * the exit code, 128 plus the signal number, 126 for a folder that cannot be entered and 127 for a
 * failed exec. The lister and board helpers are built on the same two runners, runprog and
 * inchild.
 */
#include "testutil.h"

#include <gtest/gtest.h>

#include "colourint.h"
#include "doorlib.h"
#include "dropint.h"
#include "internal.h"
#include "lister.h"
#include "platform.h"
#include "sysfault.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Every test program runs as under ctest without a terminal, also when a developer starts it by
// hand in one: the library finds no controlling terminal, so its console is the model alone and
// nothing is painted over the tests' own output. The open counter goes in first, under every hook
// made later.
[[maybe_unused]] const int started = (host_opens(), tty_disable(), 0);

}  // namespace

tempdir::tempdir() {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quillomat-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own closing NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path = buf.data();
}

tempdir::~tempdir() {
  // The error_code overloads keep filesystem failures from throwing out of a destructor; what
  // cannot be changed or removed is passed over.
  std::error_code ec;
  // Read-only files and folders are part of some tests: give write permission back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened gives an empty string, just as an empty file does; fileexists tells
// the two apart.
std::string readfile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void writefile(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileexists(const std::string &path) {
  struct stat st;
  // stat follows symbolic links, so a link whose target is gone counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> names(const std::string &dir) {
  std::vector<std::string> v;
  for (const auto &e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// Reads until end of file, which a pipe reports only once every copy of its write end is closed,
// so callers close their own copy first. An interrupted read is retried; another error ends the
// reading with what has come so far.
static void drain(int fd, std::string &into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

void changeenv(const std::map<std::string, std::string> &env) {
  for (const auto &[k, v] : env) {
    if (v.empty()) unsetenv(k.c_str());
    else setenv(k.c_str(), v.c_str(), 1);
  }
}

void execorexit(const std::vector<std::string> &argv) {
  std::vector<char *> a;
  // execv takes pointers to non-const characters but does not write through them, so the cast
  // leaves argv's strings as they were.
  for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
  a.push_back(nullptr);
  execv(a[0], a.data());
  // _exit skips the exit handlers and stdio buffers inherited from the test program, which would
  // otherwise run or be written a second time.
  _exit(127);
}

runresult runprog(const std::vector<std::string> &argv, const std::string &cwd,
                  const std::map<std::string, std::string> &env, const std::string &input,
                  int timeout_s) {
  runresult r;
  int inpipe[2], outpipe[2], errpipe[2];
  if (pipe(inpipe) || pipe(outpipe) || pipe(errpipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inpipe[0], 0);
    dup2(outpipe[1], 1);
    dup2(errpipe[1], 2);
    // The child must drop its spare copy of the input pipe's write end too, or it would never see
    // the end of its own standard input.
    for (int fd : {inpipe[0], inpipe[1], outpipe[0], outpipe[1], errpipe[0], errpipe[1]}) close(fd);
    setsid();  // no controlling terminal, as under cron or CI
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    changeenv(env);
    execorexit(argv);
  }
  close(inpipe[0]);
  close(outpipe[1]);
  close(errpipe[1]);
  // Input goes out on its own thread: a pipe holds a limited amount, so a parent still writing
  // while the child waits for its output to be read would leave both stuck. Closing the pipe
  // afterwards is what ends the child's input, also when the input is empty.
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(inpipe[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(inpipe[1]);
  });
  // Errors are read beside the output, so a child that fills one pipe is not held up while the
  // parent waits on the other.
  std::thread errreader([&] { drain(errpipe[0], r.err); });
  std::atomic<bool> ended{false};
  // Looks every 20 ms rather than sleeping through the whole limit, so the join below returns soon
  // after a quick program ends.
  std::thread killer([pid, timeout_s, &ended] {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
      if (ended) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) kill(pid, SIGKILL);
  });
  // Returns once the child and whatever it started have closed standard output, or the killer has
  // ended a child that alone held it.
  drain(outpipe[0], r.out);
  errreader.join();
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  // A child killed at the time limit by SIGKILL, signal 9, gives 128 + 9 = 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  // Must come before the join, which would otherwise last until the time limit.
  ended = true;
  killer.join();
  writer.join();
  close(outpipe[0]);
  close(errpipe[0]);
  return r;
}

runresult inchild(const std::function<int()> &fn) {
  // Text still buffered at the fork would exist in both processes, and the child would flush its
  // copy into the pipe as if fn had written it.
  stdout_flush();
  std::fflush(nullptr);
  runresult r;
  int fds[2];
  // Without a pipe nothing runs, and the status stays at its default of -1.
  if (pipe(fds) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    paths_forget();
    ansi_forget();
    int rc = fn();
    // _exit flushes nothing, so the platform's buffered output has to be pushed into the pipe
    // first.
    stdout_flush();
    _exit(rc);
  }
  close(fds[1]);
  // The pipe is emptied before the wait: a child with more output than the pipe holds could not
  // end otherwise. Standard error is not redirected here, so r.err stays empty.
  drain(fds[0], r.out);
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

fdset open_fds() {
  fdset s;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return s;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    struct stat st;
    // The descriptor that reads this listing is left out, since closedir ends it before the caller
    // sees the result.
    if (fd != dirfd(d) && fstat(fd, &st) == 0)
      s[fd] = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  }
  closedir(d);
  return s;
}

std::vector<int> opened_since(const fdset &before) {
  std::vector<int> left;
  for (const auto &[fd, file] : open_fds()) {
    auto it = before.find(fd);
    // The number alone is not enough, as the system reuses it: descriptor 5 on one file before and
    // on another now counts as opened, while a 5 that has gone does not.
    if (it == before.end() || it->second != file) left.push_back(fd);
  }
  return left;
}

bool wait_for(const std::function<bool()> &ok, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    usleep(10000);
  }
  // One last look after the deadline catches a condition that came true during the final sleep,
  // and makes a limit of 0 ms still ask once.
  return ok();
}

watched watchprog(const std::vector<std::string> &argv, const std::string &cwd,
                  const std::map<std::string, std::string> &env, const std::string &mark, int sig,
                  const std::function<void()> &prepare) {
  watched w;
  int out[2];
  if (pipe(out)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setsid();
    if (chdir(cwd.c_str()) != 0) _exit(126);
    changeenv(env);
    // Runs after the folder and environment are set, so limits it imposes do not touch those
    // steps.
    if (prepare) prepare();
    execorexit(argv);
  }
  close(out[1]);
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
    w.out.append(buf, static_cast<std::size_t>(n));
    // The search covers all output so far, not just the latest block, so a mark split between two
    // reads is still found.
    if (!w.sent && !mark.empty() && w.out.find(mark) != std::string::npos) {
      kill(pid, sig);
      w.sent = true;
    }
  }
  close(out[0]);
  waitpid(pid, &w.wstatus, 0);
  return w;
}

std::string mkboard(const tempdir &t, const std::string &desc, const std::string &sub,
                    const std::vector<std::string> &extra) {
  writefile(t / (sub + ".txt"), desc);
  std::vector<std::string> argv = {MKBOARD_BIN, t / (sub + ".txt"), t / sub};
  argv.insert(argv.end(), extra.begin(), extra.end());
  runresult r = runprog(argv);
  // A failed build is recorded against the running test without stopping it, and the path is
  // returned all the same.
  EXPECT_EQ(r.status, 0) << r.err;
  return t / sub;
}

void namesdir(const std::string &path, int n) {
  const std::size_t rec = 146;  // a file entry; its name, NUL included, in the first 13 bytes
  std::string dir(rec * static_cast<std::size_t>(n + 1), '\0');
  // Entry j starts at j * 146, leaving record 0 blank: for n = 2 the file is 438 bytes, with F1 at
  // 146 and F2 at 292. The limit of 13 includes the NUL.
  for (int j = 1; j <= n; ++j) std::snprintf(&dir[rec * static_cast<std::size_t>(j)], 13, "F%d", j);
  writefile(path, dir);
}

runresult lister(const std::string &cwd, const std::vector<std::string> &args,
                 std::map<std::string, std::string> env) {
  std::vector<std::string> argv = {QUILLOMAT_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  // Asks whether the key is there, not whether its value is empty, so a caller's own empty value
  // is kept and reaches changeenv as a removal.
  if (!env.count("ANSI")) env["ANSI"] = "";
  if (!env.count("BBS")) env["BBS"] = "";
  if (!env.count("DOSDRIVE_C")) env["DOSDRIVE_C"] = cwd;
  return runprog(argv, cwd, env);
}

int lister_here(const std::string &cwd, const std::vector<std::string> &args,
                std::map<std::string, std::string> env) {
  if (chdir(cwd.c_str()) != 0) return 126;
  if (!env.count("ANSI")) env["ANSI"] = "";
  if (!env.count("BBS")) env["BBS"] = "";
  if (!env.count("DOSDRIVE_C")) env["DOSDRIVE_C"] = cwd;
  changeenv(env);
  ansi_forget();
  std::vector<std::string> a = {"quillomat"};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers lead into a's strings, so a must not change from here until lister_main returns.
  // The closing null is not counted: one argument gives a count of 2, program name included.
  for (auto &x : a) argv.push_back(x.data());
  argv.push_back(nullptr);
  return lister_main(static_cast<int>(a.size()), argv.data());
}

runresult lister_inchild(const std::string &cwd, const std::vector<std::string> &args,
                         std::map<std::string, std::string> env,
                         const std::function<void()> &setup,
                         const std::function<int(int status)> &after) {
  return inchild([&] {
    if (setup) setup();
    int st = lister_here(cwd, args, env);
    int more = after ? after(st) : 0;
    // A result of 0 from after leaves the lister's own status standing, so a check there can add a
    // failure but not hide one.
    return more ? more : st;
  });
}

namespace {

// A line for a failure message: control bytes and those above 126 as escapes.
std::string shown(const std::string &s) {
  std::string out;
  // Unsigned, so that a byte such as 0x8E prints as \x8E and is not taken as negative.
  for (unsigned char c : s) {
    // A backslash is escaped as well, as \x5C, so an escape in the message cannot be mistaken for
    // text that was really there.
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char e[8];
      std::snprintf(e, sizeof e, "\\x%02X", c);
      out += e;
    }
  }
  return out;
}

}  // namespace

::testing::AssertionResult sametext(const char *wantexpr, const char *gotexpr,
                                    const std::string &want, const std::string &got) {
  if (want == got) return ::testing::AssertionSuccess();
  std::size_t at = 0, line = 1;
  // Stops at the first difference or at the end of the shorter text. For "a\nbc" against "a\nbd"
  // it ends with at = 3 and line = 2.
  while (at < want.size() && at < got.size() && want[at] == got[at]) {
    if (want[at] == '\n') ++line;
    ++at;
  }
  // The line from its start, or from 100 bytes before the difference on a long line (a screen's
  // bytes place their rows by sequences, not line ends).
  std::size_t start = at;
  while (start > 0 && want[start - 1] != '\n' && at - start < 100) --start;
  // Both texts are equal up to at, so one start serves for both and never lies past the end of
  // either. The excerpt runs through the line end, or about 100 bytes past the difference.
  auto rest = [&](const std::string &s) {
    std::size_t end = std::min(s.find('\n', at), at + 100);
    return s.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  };
  return ::testing::AssertionFailure()
         << gotexpr << " differs from " << wantexpr << " at line " << line << " (byte " << at
         << "; " << want.size() << " and " << got.size() << " bytes):\n  want: " << shown(rest(want))
         << "\n  got:  " << shown(rest(got));
}

// The command's exit status is dropped; a command that cannot be started gives the same empty text
// as one that prints nothing.
std::string shell(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string shquote(const std::string &s) {
  std::string q = "'";
  // A single quote cannot stand inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

spawned::spawned(const std::vector<std::string> &argv, const std::string &cwd,
                 const std::map<std::string, std::string> &env, const std::string &out)
    : outpath(out) {
  pid = fork();
  // The parent leaves here, also after a failed fork: pid is then -1, which running, reap and the
  // destructor treat as no process.
  if (pid != 0) return;
  // Opened before the change of folder, so a relative path means the parent's current folder,
  // where out() looks for it too.
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int nul = ::open("/dev/null", O_RDONLY);
  dup2(nul, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  setsid();
  if (chdir(cwd.c_str()) != 0) _exit(126);
  changeenv(env);
  execorexit(argv);
}

bool spawned::running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

int spawned::reap(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int st = 0;
  while (pid > 0) {
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      // A reaped number may be given to another process, so it is forgotten at once and the
      // destructor has nothing left to kill.
      pid = -1;
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait is short; it keeps the killed child from
      // staying behind as a zombie.
      waitpid(pid, &st, 0);
      pid = -1;
      return -1;
    }
    usleep(2000);
  }
  return -1;
}

spawned::~spawned() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

bool have_tmux() { return !shell("command -v tmux").empty(); }

tmuxpane::tmuxpane(const std::string &command, int cols, int rows) {
  static std::atomic<int> serial{0};
  // The process number keeps test programs running side by side apart, the serial number the panes
  // within one of them.
  sock = "quillomat-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  // An empty configuration file keeps a user's own tmux settings out of the tests. The command is
  // quoted for the outer sh, so tmux receives it as one argument.
  tmux("-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
       " " + shquote(command) + " 2>&1");
  path = tmux("display -p '#{socket_path}'");
  // Strips the closing line ends. If tmux printed nothing, the search gives npos, npos + 1 wraps
  // to 0 and path stays empty, which the destructor checks before unlinking.
  path.erase(path.find_last_not_of('\n') + 1);
}

tmuxpane::~tmuxpane() {
  tmux("kill-server 2>/dev/null");
  if (!path.empty()) unlink(path.c_str());  // the server leaves its socket behind
}

std::string tmuxpane::tmux(const std::string &args) const {
  // args passes through sh as it is, so callers quote what the shell would otherwise read, such as
  // the # and braces of a format.
  return shell("tmux -L " + sock + " " + args);
}

std::string tmuxpane::capture(bool colours) const {
  return tmux(colours ? "capture-pane -p -e" : "capture-pane -p");
}

void tmuxpane::keys(const std::string &k) const { tmux("send-keys " + k); }

std::string tmuxpane::show(const std::string &format) const {
  std::string s = tmux("display -p " + shquote(format));
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::vector<std::string> tmuxpane::rows(std::size_t n, bool colours) const {
  std::vector<std::string> v;
  std::istringstream in(capture(colours));
  for (std::string l; std::getline(in, l);) v.push_back(l);
  // Pads as well as cuts, so a caller can index any row below n whatever the pane printed.
  v.resize(n);
  return v;
}

std::vector<std::string> chain_texts() {
  std::vector<std::string> v;
  for (const doortext &t : doortexts)
    if (t.text != citystate) v.emplace_back(t.text);
  return v;
}
