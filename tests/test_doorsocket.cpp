// The caller on a socket, as today's boards hand one over: the sample door started as a second
// process with an accepted TCP connection inherited and named in DOOR32.SYS, a client on the
// other end that speaks telnet. Also the telnet reader alone, on commands split between reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "doorlib.h"
#include "internal.h"
#include "platform.h"
#include "syscalls.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// ---- The telnet reader --------------------------------------------------------------------------

// Feeds the chunks one read at a time, as they might arrive, and returns what is left as keys.
std::string filtered(const std::vector<std::string> &chunks) {
  std::string out;
  for (std::string c : chunks) {
    std::vector<unsigned char> b(c.begin(), c.end());
    int n = telnet_filter(b.data(), static_cast<int>(b.size()));
    out.append(b.begin(), b.begin() + n);
  }
  return out;
}

TEST(Telnet, CommandsAreTakenOutWhereverTheReadsSplitThem) {
  const std::string iac = "\xff";
  const struct {
    const char *what;
    std::vector<std::string> in;
    std::string keys;
  } cases[] = {
      {"plain keys", {"abc"}, "abc"},
      {"DO and WILL", {"a\xff\xfd\x01" "b\xff\xfb\x03" "c"}, "abc"},
      {"WONT and DONT split after IAC", {"a\xff", "\xfc\x01" "b\xff", "\xfe", "\x1f" "c"}, "abc"},
      {"two-byte commands", {"a\xff\xf1" "b\xff\xf6" "c\xff\xf9"}, "abc"},
      {"sub-negotiation", {"a\xff\xfa\x18\x01" "ANSI\xff\xf0" "b"}, "ab"},
      {"sub-negotiation split everywhere", {"a\xff", "\xfa", "\x1f\x01", "\x50\x01\x18", "\xff",
                                            "\xf0", "b"}, "ab"},
      {"IAC IAC inside a sub-negotiation", {"\xff\xfa\x18\xff\xff" "x\xff\xf0" "b"}, "b"},
      {"data byte 255", {"a\xff\xff" "b"}, "a\xff" "b"},
      {"data byte 255 split", {"a\xff", "\xff" "b"}, "a\xff" "b"},
      {"CR NUL", {"a\r", std::string(1, '\0') + "b"}, "a\rb"},
      {"CR LF", {"a\r\nb"}, "a\rb"},
      {"CR alone", {"a\rb"}, "a\rb"},
      {"LF alone stays", {"a\nb"}, "a\nb"},
      {"NUL not after CR stays", {std::string("a\0b", 3)}, std::string("a\0b", 3)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(filtered(c.in), c.keys);
  }
}

// A socket listening on 127.0.0.1 at a port the system picks, as a board's; -1 on failure.
int listen_local(int *port, int type = SOCK_STREAM | SOCK_CLOEXEC) {
  const int lis = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (lis < 0 || bind(lis, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lis, 1) != 0 ||
      getsockname(lis, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    if (lis >= 0) close(lis);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return lis;
}

// A client connected to 127.0.0.1 `port`; -1 on failure.
int connect_local(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// ---- The caller's window (NAWS) ----------------------------------------------------------------

const std::string ask_naws = "\xff\xfd\x1f";  // IAC DO NAWS

std::string naws_report(int cols, int rows) {
  std::string s = "\xff\xfa\x1f";
  for (int v : {cols >> 8, cols & 255, rows >> 8, rows & 255}) {
    s += static_cast<char>(v);
    if (v == 255) s += '\xff';  // doubled inside the sub-negotiation too
  }
  return s + "\xff\xf0";
}

// Reads from fd until what came holds one of `wants` (none: the end) or `ms` pass; all that came.
std::string read_until(int fd, const std::vector<std::string> &wants, int ms) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto done = [&] {
    for (const auto &w : wants)
      if (got.find(w) != std::string::npos) return true;
    return false;
  };
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char b[4096];
    const ssize_t r = read(fd, b, sizeof b);
    if (r <= 0) break;
    got.append(b, static_cast<std::size_t>(r));
  }
  return got;
}

// caller_size on a socket, the client on the other end playing each part: what the door sees on
// its first and second call, what the client was sent, and the keys that came meanwhile.
TEST(Telnet, TheCallersWindowComesFromTheirClient) {
  const std::string answer = "\xff\xfb\x1f" + naws_report(100, 40);  // WILL NAWS, the report
  const struct {
    const char *what;
    std::string before;  // sent at once, before the door asks anything
    std::string on_ask;  // sent when IAC DO NAWS arrives
    std::string later;   // sent between the two calls
    int cols, rows, cols2, rows2;
    int asks;            // IAC DO NAWS sent: the door asks once at the most
  } cases[] = {
      {"answers the question", "", "ab" + answer, "", 100, 40, 100, 40, 1},
      {"said it before", naws_report(100, 40) + "ab", "", "", 100, 40, 100, 40, 0},
      {"a window of 255 columns", "ab", naws_report(255, 300), "", 255, 300, 255, 300, 1},
      {"the window changes", "", "ab" + answer, naws_report(120, 50), 100, 40, 120, 50, 1},
      {"refuses", "ab", "\xff\xfc\x1f", "", 80, 24, 80, 24, 1},
      {"says nothing", "ab", "", naws_report(90, 30), 80, 24, 90, 30, 1},
      {"a window of no size", "ab", naws_report(0, 0), "", 80, 24, 80, 24, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], c.before.data(), c.before.size()), static_cast<ssize_t>(c.before.size()));
    std::string got;
    std::thread client([&] {
      got = read_until(sv[1], {ask_naws, "|"}, 3000);
      if (got.find(ask_naws) != std::string::npos && !c.on_ask.empty())
        (void)!write(sv[1], c.on_ask.data(), c.on_ask.size());
      if (got.find('|') == std::string::npos)
        got += read_until(sv[1], {"|"}, 3000);  // the door's first call is over
      const std::string rest = c.later + ".";
      (void)!write(sv[1], rest.data(), rest.size());
      got += read_until(sv[1], {}, 3000);
    });
    runresult r = inchild([&] {
      alarm(10);
      close(sv[1]);
      if (!caller_socket(sv[0])) return 10;
      int cols = 0, rows = 0;
      caller_size(&cols, &rows);
      if (cols != c.cols || rows != c.rows) return 11;
      stdout_write("|", 1);
      stdout_flush();
      // The client's bytes between the calls have come by the time its '.' has.
      if (getkey() != 'a' || getkey() != 'b' || getkey() != '.') return 12;
      caller_size(&cols, &rows);
      if (cols != c.cols2 || rows != c.rows2) return 13;
      return 0;
    });
    close(sv[0]);
    client.join();
    close(sv[1]);
    EXPECT_EQ(r.status, 0);
    int asks = 0;
    for (std::size_t i = 0; (i = got.find(ask_naws, i)) != std::string::npos; i++) asks++;
    EXPECT_EQ(asks, c.asks);
  }
}

// ---- The caller's keys in blocks --------------------------------------------------------------

int reads = 0;
ssize_t counted_read(int fd, void *buf, size_t n) {
  reads++;
  return sys_real.read(fd, buf, n);
}

// A client that floods the door with telnet no-ops (IAC NOP) before a line costs the door a read
// for each block that came, not one for every byte.
TEST(Telnet, AFloodOfTelnetCommandsIsReadInBlocks) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread client([&] {
    std::string flood;
    for (int i = 0; i < (1 << 20); i++) flood += "\xff\xf1";
    flood += "hello\r";
    (void)!write(sv[1], flood.data(), flood.size());
    read_until(sv[1], {}, 10000);
  });
  runresult r = inchild([&] {
    alarm(20);
    close(sv[1]);
    if (!caller_socket(sv[0])) return 10;
    sys_swap<ssize_t (*)(int, void *, size_t)> count(&syscall_table::read, counted_read);
    char line[11];
    input1(line, 10, 1, 0);
    if (std::string(line) != "hello") return 11;
    // 2 MB in blocks of a few kilobytes: some hundreds of reads.
    return reads < 2000 ? 0 : 12;
  });
  close(sv[0]);
  client.join();
  close(sv[1]);
  EXPECT_EQ(r.status, 0);
}

// ---- The board's port: the door connects back ----------------------------------------------------

TEST(Telnet, TheDoorConnectsToTheBoardsPort) {
  int portno = 0;
  const int lis = listen_local(&portno);
  ASSERT_GE(lis, 0);
  std::string got;
  std::thread board([&] {
    const int c = accept(lis, nullptr, nullptr);
    if (c < 0) return;
    (void)!write(c, "y", 1);
    got = read_until(c, {}, 5000);
    close(c);
  });
  runresult r = inchild([&] {
    alarm(10);
    unsetenv("ANSI");
    unsetenv("BBS");
    if (caller_connect(portno) != 0) return 10;
    if (commtype != 2 || commhandle < 0 || incom != 1) return 11;
    int cols = 0, rows = 0;
    caller_size(&cols, &rows);  // nothing asked of the board's bridge: the usual size
    if (cols != 80 || rows != 24) return 12;
    prt(14, 0, 0, "Hello from the door");
    return getkey() == 'y' ? 0 : 13;
  });
  board.join();
  close(lis);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(got, "Hello from the door");

  // No port, or nobody there: -1, and the door goes on as it was.
  for (int bad : {0, -1, 65536}) EXPECT_EQ(caller_connect(bad), -1) << bad;
  int free_port = 0;
  close(listen_local(&free_port));  // a port that was free a moment ago, with no one listening
  errno = 0;
  EXPECT_EQ(caller_connect(free_port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(caller_fd(), -1);
}

// ---- A caller who stops reading ------------------------------------------------------------------

// What the waits for a full socket asked for, kept where the parent sees it after the child ends.
struct waits {
  long long asked_ms;  // the timeouts of the polls, added up
  int polls;
  int back;  // the write came back
};
waits *seen = nullptr;

// A poll of a full socket that never empties: each one wakes after at most 7 s of fake time, as
// if the socket had room (it has not), or says it timed out once its whole timeout has passed.
int stalled_poll(pollfd *, nfds_t, int ms) {
  seen->polls++;
  const int step = ms < 0 || ms > 7000 ? 7000 : ms;
  seen->asked_ms += step;
  test_clock_advance_ms(step);
  return step == ms ? 0 : 1;
}

// A socket pair with small buffers: the door's end and the caller's, which never reads.
bool small_pair(int sv[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
  int sz = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
  return true;
}

// A caller who stops reading without hanging up holds the door only for a while: after half a
// minute in which the socket takes nothing the caller counts as gone, as after a hang-up: what
// follows is dropped at once and the next key read meets the end. On the way out from a signal
// the wait is much shorter.
TEST(Telnet, ACallerWhoStopsReadingCountsAsGone) {
  void *m = mmap(nullptr, sizeof(waits), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  seen = static_cast<waits *>(m);
  for (bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "exit by a signal" : "a flush");
    *seen = {};
    runresult r = inchild([&] {
      alarm(10);  // a wait without end fails the test rather than hanging it
      int sv[2];
      if (!small_pair(sv) || !caller_socket(sv[0])) return 10;
      test_clock_fake(true);
      sys_swap<int (*)(pollfd *, nfds_t, int)> p(&syscall_table::poll, stalled_poll);
      if (signalled) {
        // The socket full already, and a few bytes of the door's waiting to go at the exit.
        static const char fill[4096] = {};
        while (send(sv[0], fill, sizeof fill, MSG_DONTWAIT) > 0) {}
        term_hooks();
        stdout_write("bye", 3);
        raise(SIGTERM);
        return 11;
      }
      static char big[1 << 20];
      stdout_write(big, sizeof big);
      stdout_flush();
      seen->back = 1;
      const int polls = seen->polls;
      stdout_write(big, sizeof big);  // the caller is gone: no more waits
      stdout_flush();
      if (seen->polls != polls) return 12;
      // Nor keys: the next key read meets the end, as after a hang-up.
      return stdin_ready() == 0 && stdin_getc() == -1 ? 0 : 13;
    });
    if (signalled) {
      EXPECT_EQ(r.status, 128 + SIGTERM);
      EXPECT_EQ(seen->asked_ms, 2000);
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(seen->back, 1);
      EXPECT_EQ(seen->asked_ms, 30000);
      EXPECT_EQ(seen->polls, 5);  // four early wakes, then the rest of the half minute
    }
  }

  // A stop's flush (a signal's path the door comes back from) leaves the waits as they were.
  *seen = {};
  runresult r = inchild([&] {
    alarm(10);
    int sv[2];
    if (!small_pair(sv) || !caller_socket(sv[0])) return 10;
    test_clock_fake(true);
    sys_swap<int (*)(pollfd *, nfds_t, int)> p(&syscall_table::poll, stalled_poll);
    stdout_write("before the stop", 15);
    out_flush_sigsafe();
    static char big[1 << 20];
    stdout_write(big, sizeof big);
    stdout_flush();
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(seen->asked_ms, 30000);
  munmap(m, sizeof(waits));
  seen = nullptr;
}

// ---- The sample door on a socket ----------------------------------------------------------------

std::string door32(int fd, const char *emulation = "1") {
  return std::string("2\r\n") + std::to_string(fd) +
         "\r\n38400\r\nTest Board 1.0\r\n7\r\nJohn Q Smith\r\nDOC\r\n50\r\n90\r\n" + emulation +
         "\r\n1\r\n";
}

struct session {
  tempdir dir;
  int client = -1;
  pid_t pid = -1;
  int outpipe = -1, errpipe = -1, inpipe = -1;
  std::string got;  // what the client received

  // Listens on 127.0.0.1, connects, and starts the door with the accepted end as the board does.
  // Standard input is a pipe holding keys the door must not take; standard output a pipe that
  // must stay empty. With `on_stdin` the socket is the door's standard input, named as handle 0
  // (as a super-server such as inetd hands a connection over).
  void start(const std::string &dropname = "DOOR32.SYS", bool on_stdin = false,
             const char *emulation = "1") {
    int port = 0;
    const int lis = listen_local(&port);
    ASSERT_GE(lis, 0);
    client = connect_local(port);
    ASSERT_GE(client, 0);
    int caller = accept(lis, nullptr, nullptr);  // inherited by the door: no close-on-exec
    ASSERT_GE(caller, 0);
    close(lis);
    writefile(dir / dropname, door32(on_stdin ? 0 : caller, emulation));

    int in[2], out[2], err[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const std::string door = std::string(BINARY_DIR) + "/sampledoor";
    pid = fork();
    if (pid == 0) {
      dup2(on_stdin ? caller : in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      setsid();  // no controlling terminal, as under cron or CI: none of the tester's to paint on
      if (chdir(dir.path.c_str()) != 0) _exit(126);
      changeenv({{"ANSI", ""}, {"BBS", ""}});
      execorexit({door, "-D", dir.path});
    }
    close(caller);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    inpipe = in[1];
    outpipe = out[0];
    errpipe = err[0];
    if (!on_stdin) {  // else no one reads the pipe
      const char stray[] = "nnnn";
      ASSERT_EQ(write(inpipe, stray, 4), 4);
    }
  }

  void send(const std::string &s) {
    ASSERT_EQ(::send(client, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }

  // Reads from the client's end until `text` has arrived (true) or 10 s pass.
  bool waitfor(const std::string &text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char b[4096];
      ssize_t r = read(client, b, sizeof b);
      if (r <= 0) return false;
      got.append(b, static_cast<std::size_t>(r));
    }
    return true;
  }

  // The door's exit status, waiting at most `ms`; -1 when it is still running then.
  int status(int ms) {
    int st = 0;
    if (!wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; }, ms)) return -1;
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  static std::string drain(int fd) {
    std::string s;
    char b[4096];
    ssize_t r;
    while ((r = read(fd, b, sizeof b)) > 0) s.append(b, static_cast<std::size_t>(r));
    return s;
  }

  ~session() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {client, outpipe, errpipe, inpipe})
      if (fd >= 0) close(fd);
  }
};

TEST(DoorSocket, TheWholeCallGoesThroughTheSocket) {
  session s;
  s.start("door32.sys");
  ASSERT_TRUE(s.waitfor("leave a note for the sysop? ")) << s.got;
  EXPECT_NE(s.got.find("Welcome to the sample door, \x1b[0m\x1b[0;1;33mDOC"), std::string::npos)
      << s.got;
  // The client's negotiations arrive mixed into the keys, a sub-negotiation split over two
  // sends; the 'y' answers the question.
  s.send("\xff\xfd\x01\xff\xfb\x03y\xff\xfa\x18");
  usleep(50000);
  s.send(std::string("\0ANSI\xff\xf0", 7));
  ASSERT_TRUE(s.waitfor("Your note: ")) << s.got;
  s.send(std::string("hi \xff\xff there\r\0", 13));
  ASSERT_TRUE(s.waitfor("[PAUSE]")) << s.got;
  s.send(" ");
  ASSERT_TRUE(s.waitfor("Back to the board")) << s.got;
  EXPECT_EQ(s.status(5000), 0);

  EXPECT_NE(s.got.find("Yes"), std::string::npos) << "the answer came from standard input";
  // The keys were echoed without telnet bytes; the data byte 255 went out doubled.
  EXPECT_NE(s.got.find("HI \xff\xff THERE"), std::string::npos) << s.got;
  EXPECT_EQ(s.got.find("ANSI"), std::string::npos) << s.got;
  // printf and the library's prt in the order the door called them.
  EXPECT_NE(s.got.find("You wrote \x1b[0m\"HI \xff\xff THERE\"\x1b[0;36m for the sysop."),
            std::string::npos)
      << s.got;
  // The door answered none of the negotiations: it asked for the window size, once, and
  // otherwise the only IAC is the doubled 255.
  std::string rest = s.got;
  for (const std::string iac : {"\xff\xff", "\xff\xfd\x1f"})
    for (std::size_t i; (i = rest.find(iac)) != std::string::npos;) rest.erase(i, iac.size());
  EXPECT_EQ(rest.find('\xff'), std::string::npos);
  EXPECT_EQ(s.got.find("\xff\xfd\x1f"), s.got.rfind("\xff\xfd\x1f"));

  close(s.inpipe);
  s.inpipe = -1;
  EXPECT_EQ(session::drain(s.outpipe), "") << "standard output was written";
  EXPECT_EQ(session::drain(s.errpipe), "");
  EXPECT_TRUE(fileexists(s.dir / "DORINFO1.DEF"));
}

// A caller whose terminal takes no ANSI sees the whole door as plain text: the greeting, the
// question, the field, the pause, every one without an escape sequence.
TEST(DoorSocket, ACallerWithoutAnsiSeesThePlainText) {
  session s;
  s.start("DOOR32.SYS", false, "0");
  ASSERT_TRUE(s.waitfor("leave a note for the sysop? ")) << s.got;
  s.send("y");
  ASSERT_TRUE(s.waitfor("Your note: ")) << s.got;
  s.send("hi\r\n");
  ASSERT_TRUE(s.waitfor("[PAUSE]")) << s.got;
  s.send(" ");
  ASSERT_TRUE(s.waitfor("Back to the board...")) << s.got;
  EXPECT_EQ(s.status(5000), 0);
  EXPECT_NE(s.got.find("Welcome to the sample door, DOC!"), std::string::npos) << s.got;
  EXPECT_NE(s.got.find("Would you like to leave a note for the sysop? Yes"), std::string::npos)
      << s.got;
  EXPECT_NE(s.got.find("You wrote \"HI\" for the sysop."), std::string::npos) << s.got;
  EXPECT_EQ(s.got.find('\x1b'), std::string::npos) << s.got;
}

// The caller hangs up in the middle of a line: the connection closed, or reset.
TEST(DoorSocket, AHangUpEndsTheDoorAtOnce) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    session s;
    s.start();
    ASSERT_TRUE(s.waitfor("leave a note for the sysop? ")) << s.got;
    s.send("y");
    ASSERT_TRUE(s.waitfor("Your note: ")) << s.got;
    s.send("half a no");
    ASSERT_TRUE(s.waitfor("HALF A NO")) << s.got;
    if (reset) {
      linger l{1, 0};  // closing then sends RST
      ASSERT_EQ(setsockopt(s.client, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
    }
    close(s.client);
    s.client = -1;
    EXPECT_EQ(s.status(1000), 0) << "the door did not end with status 0 within a second";
    // The door ended at the hang-up, before it handed the call on.
    EXPECT_FALSE(fileexists(s.dir / "DORINFO1.DEF"));
  }
}

TEST(DoorSocket, ASocketOnStandardInputNamedAsHandleZero) {
  session s;
  s.start("DOOR32.SYS", true);
  ASSERT_TRUE(s.waitfor("leave a note for the sysop? ")) << s.got;
  s.send("\xff\xfd\x4ey");  // IAC DO option 78: an N unless the command is taken out
  ASSERT_TRUE(s.waitfor("Your note: ")) << s.got;
  s.send("ok\r\n");
  ASSERT_TRUE(s.waitfor("[PAUSE]")) << s.got;
  s.send(" ");
  EXPECT_EQ(s.status(5000), 0);
  EXPECT_NE(s.got.find("Yes"), std::string::npos) << s.got;
  EXPECT_NE(s.got.find("\"OK\""), std::string::npos) << s.got;
  close(s.inpipe);
  s.inpipe = -1;
  EXPECT_EQ(session::drain(s.outpipe), "");
}

// A handle that is no socket, and handle -1: the caller is on standard input and output.
TEST(DoorSocket, NoSocketMeansStandardInputAndOutput) {
  // A listening socket, inherited by the door: a socket, but no caller on it.
  const int lis = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lis, 0);
  ASSERT_EQ(listen(lis, 1), 0);
  const std::string listening = std::to_string(lis);
  const struct {
    std::string handle;
    bool named;
  } cases[] = {{"77", true}, {"-1", false}, {"0", true}, {"x1", true}, {listening, true},
               {"\x1b[2J", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.handle);
    tempdir t;
    writefile(t / "DOOR32.SYS",
              "2\r\n" + c.handle + "\r\n38400\r\nTest\r\n7\r\nJohn\r\nDOC\r\n50\r\n90\r\n1\r\n" +
                  "1\r\n");
    runresult r = runprog({std::string(BINARY_DIR) + "/sampledoor", "-D", "DOOR32.SYS"}, t.path,
                          {{"ANSI", ""}, {"BBS", ""}}, "n ", 30);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Welcome to the sample door, \x1b[0m\x1b[0;1;33mDOC"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("No"), std::string::npos) << r.out;
    std::string shown = c.handle;
    if (shown[0] == '\x1b') shown[0] = '?';  // no escape sequence reaches the log's terminal
    if (c.named)
      EXPECT_NE(r.err.find("handle '" + shown + "'"), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "");
  }
  close(lis);
}

// On a board that runs its doors on standard input and output, any of the drop files will do, by
// name or in the node's folder.
TEST(DoorSocket, TheSampleDoorTakesEveryDropFile) {
  const struct {
    const char *file, *bytes, *name;
  } cases[] = {
      {"door32.sys", "0\r\n0\r\n0\r\nB\r\n1\r\nReal\r\nLOCALDOC\r\n10\r\n5\r\n1\r\n1\r\n",
       "LOCALDOC"},
      {"DOOR.SYS", "COM1:\r\n2400\r\n8\r\n1\r\n2400\r\nY\r\nN\r\nY\r\nY\r\nOLD TIMER\r\n",
       "OLD TIMER"},
      {"Dorinfo1.Def", "Board\r\nSYS\r\nOP\r\nCOM1\r\n2400 BAUD,8,N,1\r\n0\r\nINFO\r\nUSER\r\n"
                       "Town\r\n1\r\n10\r\n5\r\n",
       "INFO USER"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    for (bool byname : {false, true}) {
      tempdir t;  // the door leaves a DORINFO1.DEF of its own behind
      writefile(t / c.file, c.bytes);
      const std::string arg = byname ? t / c.file : t.path;
      runresult r = runprog({std::string(BINARY_DIR) + "/sampledoor", "-D", arg}, t.path,
                            {{"ANSI", "1"}, {"BBS", ""}}, "n ", 30);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(std::string("Welcome to the sample door, \x1b[0m\x1b[0;1;33m") + c.name +
                           "\x1b"),
                std::string::npos)
          << r.out;
    }
  }
}

}  // namespace

namespace {

// A board that runs its doors on standard input and output writes comm type 0 (Synchronet: a
// "local" type for a remote caller), 0 and 0, or 2 and -1; a caller without ANSI there sees the
// door as plain text, whichever drop file the board left. The sysop's console keeps its copy.
TEST(DoorStdio, ACallerWithoutAnsiSeesThePlainText) {
  const std::string tail = "\r\n7\r\nJohn Q Smith\r\nDOC\r\n50\r\n90\r\n0\r\n1\r\n";
  const struct {
    const char *what, *file;
    std::string bytes;
    const char *name;
  } cases[] = {
      {"DOOR32.SYS 0, -1", "DOOR32.SYS", "0\r\n-1\r\n38400\r\nSynchronet" + tail, "DOC"},
      {"DOOR32.SYS 0, 0", "door32.sys", "0\r\n0\r\n38400\r\nENiGMA" + tail, "DOC"},
      {"DOOR32.SYS 2, -1", "DOOR32.SYS", "2\r\n-1\r\n38400\r\nENiGMA" + tail, "DOC"},
      {"CHAIN.TXT", "CHAIN.TXT", "7\r\nDOC\r\nJOHN SMITH\r\n\r\n30\r\nM\r\n0\r\n01/02/95\r\n80\r\n25\r\n"
                                 "50\r\n0\r\n0\r\n0\r\n1\r\n3600\r\n",
       "DOC"},
      {"DOOR.SYS NG", "DOOR.SYS", "COM1:\r\n2400\r\n8\r\n1\r\n2400\r\nY\r\nN\r\nY\r\nY\r\nOLD TIMER\r\n"
                                  "Town\r\n1\r\n2\r\n\r\n10\r\n1\r\n01/01/95\r\n600\r\n10\r\nNG\r\n",
       "OLD TIMER"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tempdir t;
    writefile(t / c.file, c.bytes);
    runresult r = runprog({std::string(BINARY_DIR) + "/sampledoor", "-D", t.path}, t.path,
                          {{"ANSI", ""}, {"BBS", ""}}, "y\r ", 30);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("Welcome to the sample door, ") + c.name + "!"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Your screen is 80 columns by 24 rows."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("leave a note for the sysop? Yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Your note: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Back to the board..."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

// The door on a socket with Debian's telnet client on the other end, in a terminal of 100 x 40:
// the client reports its window when the door asks, and its keys reach the door.
TEST(DoorSocket, ARealTelnetClientInATerminal) {
  if (!have_tmux() || access("/usr/bin/telnet", X_OK) != 0)
    GTEST_SKIP() << "tmux or telnet is not installed";
  int port = 0;
  const int lis = listen_local(&port);
  ASSERT_GE(lis, 0);
  tmuxpane p("telnet 127.0.0.1 " + std::to_string(port) + "; sleep 30", 100, 40);
  pollfd pl{lis, POLLIN, 0};
  ASSERT_EQ(poll(&pl, 1, 10000), 1) << p.capture();
  const int caller = accept(lis, nullptr, nullptr);  // inherited by the door
  close(lis);
  ASSERT_GE(caller, 0);
  // As a board does: the door echoes, and the client sends each key as it is typed.
  ASSERT_EQ(write(caller, "\xff\xfb\x01\xff\xfb\x03", 6), 6);
  tempdir t;
  writefile(t / "DOOR32.SYS", door32(caller, "1"));
  spawned door({std::string(BINARY_DIR) + "/sampledoor", "-D", t.path}, t.path,
               {{"ANSI", ""}, {"BBS", ""}},
               t / "door.log");
  close(caller);
  auto shows = [&](const std::string &s) {
    return wait_for([&] { return p.capture().find(s) != std::string::npos; }, 10000);
  };
  ASSERT_TRUE(shows("Your screen is 100 columns by 40 rows.")) << p.capture() << door.out();
  ASSERT_TRUE(shows("leave a note for the sysop?")) << p.capture();
  p.keys("y");
  ASSERT_TRUE(shows("Your note:")) << p.capture();
  p.keys("hi");
  p.keys("Enter");
  ASSERT_TRUE(shows("[PAUSE]")) << p.capture();
  EXPECT_TRUE(shows("You wrote \"HI\" for the sysop.")) << p.capture();
  p.keys("Space");
  EXPECT_TRUE(shows("Back to the board...")) << p.capture();
  EXPECT_EQ(door.reap(5000), 0) << door.out();
}

}  // namespace
