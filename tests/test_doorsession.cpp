// The caller's session in a real door process, its caller on a socket (DOOR32.SYS comm type 2)
// or on a pipe: the warnings and the end of the time limit, the idle caller, and the hang-up,
// each with the exit hooks run for its reason. The door's clock runs fast (tests/helpers/
// fastdoor.cpp): minutes pass in a moment, the keys as they come.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

struct door {
  tempdir dir;
  pid_t pid = -1;
  int to = -1, from = -1;  // the caller's ends
  std::string got;

  // Starts `program` (of the build) with `args` after -D DOOR32.SYS, the caller on a socket or
  // on two pipes, with ANSI (emulation 1) or without (0).
  door(bool socket, int minutes, const std::vector<std::string> &args = {}, int emulation = 1,
       const std::string &program = "fastdoor") {
    int caller[2], in[2], out[2];
    if (socket) {
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller) != 0) return;
      fcntl(caller[1], F_SETFD, 0);  // the door inherits its end
    }
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::string handle = socket ? std::to_string(caller[1]) : "-1";
    writefile(dir / "DOOR32.SYS", std::string(socket ? "2" : "0") + "\r\n" + handle +
                                      "\r\n38400\r\nB\r\n7\r\nJohn\r\nDOC\r\n50\r\n" +
                                      std::to_string(minutes) + "\r\n" +
                                      std::to_string(emulation) + "\r\n1\r\n");
    std::vector<std::string> argv = {std::string(BINARY_DIR) + "/" + program, "-D", "DOOR32.SYS"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      setsid();
      if (chdir(dir.path.c_str()) != 0) _exit(126);
      changeenv({{"ANSI", ""}, {"BBS", ""}});
      execorexit(argv);
    }
    close(in[0]);
    close(out[1]);
    if (socket) {
      close(caller[1]);
      close(in[1]);
      close(out[0]);
      to = from = caller[0];
    } else {
      to = in[1];
      from = out[0];
    }
  }

  // Reads what the door sends until `text` has come (true), the door's end, or 10 s.
  bool waitfor(const std::string &text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{from, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char b[4096];
      ssize_t r = read(from, b, sizeof b);
      if (r <= 0) return false;
      got.append(b, static_cast<std::size_t>(r));
    }
    return true;
  }
  void send(const std::string &k) { ASSERT_EQ(write(to, k.data(), k.size()), static_cast<ssize_t>(k.size())); }
  void hangup() {
    if (to != from) close(from);
    close(to);
    to = from = -1;
  }
  int status() {
    int st = 0;
    if (!wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 10000)) return -1;
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  std::string hooks() const { return fileexists(dir / "HOOKS.TXT") ? readfile(dir / "HOOKS.TXT") : ""; }
  ~door() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (to >= 0) close(to);
    if (from >= 0 && from != to) close(from);
  }
};

// The messages in the order a caller reads them.
bool in_order(const std::string &got, const std::vector<std::string> &texts) {
  std::size_t at = 0;
  for (const auto &t : texts) {
    at = got.find(t, at);
    if (at == std::string::npos) return false;
  }
  return true;
}

TEST(DoorSession, TheTimeIsWarnedOfAndEndsTheDoorOnASocketAndOnAPipe) {
  const struct {
    const char *what;
    bool socket;
    int emulation;
  } cases[] = {{"socket", true, 1}, {"pipe", false, 1}, {"socket, no ANSI", true, 0},
               {"pipe, no ANSI", false, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    door d(c.socket, 4, {}, c.emulation);
    ASSERT_TRUE(d.waitfor("ready")) << d.got;
    d.send("x");  // keys still come as they are pressed
    ASSERT_TRUE(d.waitfor("X")) << d.got;
    ASSERT_TRUE(d.waitfor("Your time is up. Goodbye!")) << d.got;
    EXPECT_EQ(d.status(), 0);
    EXPECT_TRUE(in_order(d.got, {"ready", "You have 3 minutes left.", "You have 2 minutes left.",
                                 "You have 1 minute left.", "Your time is up. Goodbye!"}))
        << d.got;
    EXPECT_EQ(d.hooks(), "hook 2\n");
    if (c.emulation == 0) {
      EXPECT_EQ(d.got.find('\x1b'), std::string::npos) << d.got;
    }
  }
}

TEST(DoorSession, AnIdleCallerIsWarnedAndLetGo) {
  for (bool socket : {true, false}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    door d(socket, 60, {"-I", "40"});
    ASSERT_TRUE(d.waitfor("You have been idle too long. Goodbye!")) << d.got;
    EXPECT_EQ(d.status(), 0);
    EXPECT_TRUE(in_order(d.got, {"ready", "Are you still there? Press a key within 10 seconds.",
                                 "You have been idle too long."}))
        << d.got;
    EXPECT_EQ(d.hooks(), "hook 3\n");
  }
}

TEST(DoorSession, AHangUpRunsTheHooksBeforeTheDoorEnds) {
  for (bool socket : {true, false}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    door d(socket, 60);
    ASSERT_TRUE(d.waitfor("ready")) << d.got;
    d.send("y");
    ASSERT_TRUE(d.waitfor("Y")) << d.got;
    d.hangup();
    EXPECT_EQ(d.status(), 0);
    EXPECT_EQ(d.hooks(), "hook 1\n");
  }
}

// The board hangs up by signal (SIGHUP as a stdio caller's line drops, or SIGTERM): the door ends
// at its wait through its hooks, as for a dropped line, instead of dying with them unrun.
TEST(DoorSession, AHangUpBySignalRunsTheHooksToo) {
  for (int sig : {SIGHUP, SIGTERM})
    for (bool socket : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (socket ? ", socket" : ", pipe"));
      door d(socket, 60);
      ASSERT_TRUE(d.waitfor("ready")) << d.got;
      kill(d.pid, sig);
      EXPECT_EQ(d.status(), 0);
      EXPECT_EQ(d.hooks(), "hook 1\n");
    }
}

TEST(DoorSession, ANormalEndRunsTheHooksWithZero) {
  door d(true, 60);
  ASSERT_TRUE(d.waitfor("ready")) << d.got;
  d.send("q");
  EXPECT_EQ(d.status(), 0);
  EXPECT_EQ(d.hooks(), "hook 0\n");
}

// What the door writes straight into the video page (my_printf) reaches a caller who does not see
// the console: as plain text, or for an ANSI caller with the cursor put back after it.
TEST(DoorSession, TheVideoPageReachesACallerWhoDoesNotSeeTheConsole) {
  const struct {
    const char *what;
    bool socket;
    int emulation;
    const char *expect;
  } cases[] = {{"socket", true, 1, "\x1b[s<painted>\x1b[u"},
               {"pipe", false, 1, "\x1b[s<painted>\x1b[u"},
               {"socket, no ANSI", true, 0, "M<painted>\r\n"},
               {"pipe, no ANSI", false, 0, "M<painted>\r\n"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    door d(c.socket, 60, {}, c.emulation);
    ASSERT_TRUE(d.waitfor("ready")) << d.got;
    d.send("m");
    ASSERT_TRUE(d.waitfor(c.expect)) << d.got;
    d.send("q");
    EXPECT_EQ(d.status(), 0);
  }
}

// The guest book of examples/: a call on a pipe from sign to read to quit, and a caller on a
// socket who hangs up in the middle of an entry, which its exit hook keeps.
TEST(DoorSession, TheGuestBookKeepsAnEntryCutOffByAHangUp) {
  {
    door d(false, 60, {}, 0, "guestbook");
    ASSERT_TRUE(d.waitfor("uit: ")) << d.got;
    d.send("xS");  // x is no choice
    ASSERT_TRUE(d.waitfor("Your words: ")) << d.got;
    d.send("Hi\x1b[Do\r");  // an arrow from the caller's terminal, then an insert
    ASSERT_TRUE(d.waitfor("Lucky number: ")) << d.got;
    d.send("7x\r");
    ASSERT_TRUE(d.waitfor("[PAUSE]")) << d.got;
    d.send(" R");
    ASSERT_TRUE(d.waitfor("DOC: Hoi #7")) << d.got;
    d.send(" q");
    ASSERT_TRUE(d.waitfor("Goodbye!")) << d.got;
    EXPECT_EQ(d.status(), 0);
    EXPECT_EQ(readfile(d.dir / "GUESTS.TXT"), "DOC: Hoi #7\r\n");
    EXPECT_EQ(d.got.find('\x1b'), std::string::npos) << "a caller without ANSI";
  }
  door d(true, 60, {}, 1, "guestbook");
  ASSERT_TRUE(d.waitfor("uit: ")) << d.got;
  d.send("s");
  ASSERT_TRUE(d.waitfor("Your words: ")) << d.got;
  d.send("half a wo");
  ASSERT_TRUE(d.waitfor("half a wo")) << d.got;
  d.hangup();
  EXPECT_EQ(d.status(), 0);
  EXPECT_EQ(readfile(d.dir / "GUESTS.TXT"), "DOC: half a wo (cut off: hung up)\r\n");
}

}  // namespace
