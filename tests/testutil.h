// Helpers shared by the tests: temporary folders, whole-file reads and writes, and running a
// program as a real second process.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
struct tempdir {
  std::string path;
  tempdir();
  ~tempdir();
  tempdir(const tempdir &) = delete;
  tempdir &operator=(const tempdir &) = delete;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

std::string readfile(const std::string &path);
void writefile(const std::string &path, const std::string &bytes);
bool fileexists(const std::string &path);
// The names in a folder, hidden ones too, sorted: what a run leaves behind.
std::vector<std::string> names(const std::string &dir);

struct runresult {
  int status = -1;     // exit status, or 128 + signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// In a forked child: the environment changed by `env` (an empty value removes the variable).
void changeenv(const std::map<std::string, std::string> &env);
// In a forked child: execs argv[0] with the arguments argv, or ends the child with status 127.
[[noreturn]] void execorexit(const std::vector<std::string> &argv);

// Runs `argv[0]` with the given arguments in `cwd` (empty: the current folder), with the
// environment of this process changed by `env` (an empty value removes the variable), standard
// input from `input`. Waits for the end, at most `timeout_s` seconds (then kills it).
runresult runprog(const std::vector<std::string> &argv, const std::string &cwd = "",
                  const std::map<std::string, std::string> &env = {},
                  const std::string &input = "", int timeout_s = 60);

// Runs fn in a forked child whose standard output (the platform's, flushed) comes back through
// a pipe, and returns fn's result as the exit status. What fn changes (the environment, the
// current folder, the library's globals) and an exit() inside it stay in the child. The child
// starts with the library's folder caches empty, as a new process would: listings that tests
// before left there (of folders since removed, or of another current folder under the same
// relative name) must not change which calls fn's routines make.
runresult inchild(const std::function<int()> &fn);

// The descriptors this process has open, each with the file it names (device, inode).
using fdset = std::map<int, std::pair<unsigned long long, unsigned long long>>;
fdset open_fds();
// The descriptors open now that `before` did not have open on the same file: what ran in between
// left them open. One that it closed (the library letting go of a terminal) is not counted.
std::vector<int> opened_since(const fdset &before);

// Waits until ok() holds, asking every 10 ms for at most `ms` milliseconds; whether it held.
bool wait_for(const std::function<bool()> &ok, int ms = 20000);

// The output of `cmd` run by sh (its standard output only).
std::string shell(const std::string &cmd);
// `s` quoted for sh.
std::string shquote(const std::string &s);

// A program started as a real second process in its own session: standard input from /dev/null,
// standard output and errors into `outpath`, in `cwd`, with the environment changed by `env` (an
// empty value removes the variable). Killed and reaped when the object goes.
struct spawned {
  pid_t pid = -1;
  std::string outpath;
  spawned(const std::vector<std::string> &argv, const std::string &cwd,
          const std::map<std::string, std::string> &env, const std::string &outpath);
  ~spawned();
  spawned(const spawned &) = delete;
  spawned &operator=(const spawned &) = delete;
  bool running() const;
  // The exit status, 128 + signal, or -1 after `ms` milliseconds (then it is killed).
  int reap(int ms = 15000);
  std::string out() const { return readfile(outpath); }
};

// A program run to its end in its own session, with its standard output read through a pipe
// (standard input and errors are this process's), in `cwd`, with the environment changed by
// `env` (an empty value removes the variable) and `prepare` called in the child just before the
// exec (for limits and signal dispositions). Once the output holds `mark`, `sig` is sent to it
// once (an empty mark: no signal).
struct watched {
  std::string out;  // all it wrote
  int wstatus = 0;  // as waitpid gives it
  bool sent = false;
};
watched watchprog(const std::vector<std::string> &argv, const std::string &cwd,
                  const std::map<std::string, std::string> &env, const std::string &mark = "",
                  int sig = 0, const std::function<void()> &prepare = {});

// Builds a board with mkboard from the description `desc` (kept as t/sub.txt) in the folder
// t/sub, passing mkboard the further arguments `extra`; returns the board's folder.
std::string mkboard(const tempdir &t, const std::string &desc, const std::string &sub = "board",
                    const std::vector<std::string> &extra = {});

// A .DIR file of n entries named F1 to Fn and nothing else (record 0 and every other field
// zeroed): none of them on disk, so they are listed only with /X.
void namesdir(const std::string &path, int n);

// Runs the real lister in `cwd` with `args`. The tests decide the output mode themselves: ANSI
// and BBS are unset, and drive C is `cwd` (so that no second-chance path reaches the host's root
// by accident), unless `env` says otherwise (an empty value: unset).
runresult lister(const std::string &cwd, const std::vector<std::string> &args,
                 std::map<std::string, std::string> env = {});
// The same lister in this process, for a test that puts a fault or fed keys around it: call it in
// a forked child (inchild). The environment as for lister(), and the current folder `cwd`.
int lister_here(const std::string &cwd, const std::vector<std::string> &args,
                std::map<std::string, std::string> env = {});
// lister_here in a forked child, after `setup` there (a fault, keys, the fake clock); `after`
// runs in the child once the lister is done, its result the status when not 0 (a descriptor left
// open, the console's page to hand back).
runresult lister_inchild(const std::string &cwd, const std::vector<std::string> &args,
                         std::map<std::string, std::string> env = {},
                         const std::function<void()> &setup = {},
                         const std::function<int(int status)> &after = {});

// For EXPECT_PRED_FORMAT2: two texts are the same, or the failure names the first line (CR LF
// or LF ended) where they part, both sides with their control bytes shown, not the whole texts.
::testing::AssertionResult sametext(const char *wantexpr, const char *gotexpr,
                                    const std::string &want, const std::string &got);

// A private tmux server (its own socket) with one pane of cols x rows running `command` under sh,
// for the tests that look at a real terminal; the server goes with the object.
bool have_tmux();
struct tmuxpane {
  std::string sock, path;  // the server's name and its socket file
  explicit tmuxpane(const std::string &command, int cols = 80, int rows = 25);
  ~tmuxpane();
  tmuxpane(const tmuxpane &) = delete;
  tmuxpane &operator=(const tmuxpane &) = delete;
  std::string tmux(const std::string &args) const;  // a tmux command on this server; its output
  std::string capture(bool colours = false) const;  // the pane's text (with SGR when colours)
  void keys(const std::string &k) const;            // send-keys, tmux's key names
  // A tmux format of the pane ("#{cursor_x},#{cursor_y}"), without the line end.
  std::string show(const std::string &format) const;
  // The pane's first n rows of text (with SGR when colours), empty ones where it has fewer.
  std::vector<std::string> rows(std::size_t n = 25, bool colours = false) const;
};

// The door's text globals that the chain file's lines fill, in their order (citystate, which no
// line carries, left out).
std::vector<std::string> chain_texts();
