// The door's own stdio and the library's output are one stream: in program order on a pipe, a
// file and a terminal, in both output modes, and fflush(stdout) alone sends all of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"
#include "testutil.h"

namespace {

std::string mixout() { return std::string(HELPER_DIR) + "/mixout"; }

// What the helper writes, in program order; the prt text only in ANSI mode.
const std::string ansi_mix = "ABC\x1b[0;1;33mD\x1b[0mEF\xb0\xb0G\n";
const std::string plain_mix = "ABCEF\xb0\xb0G\n";

// Runs argv on a pseudo-terminal that is its controlling terminal, with the environment changed
// by `env`, until it ends or `until` shows in what it wrote there; returns what it wrote.
std::string ptyrun(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                   const std::string &until = "") {
  int master = -1;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    changeenv(env);
    execorexit(argv);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    if (!until.empty() && out.find(until) != std::string::npos) break;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child and its terminal are gone
    out.append(buf, static_cast<std::size_t>(n));
  }
  kill(pid, SIGKILL);
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  return out;
}

// The mixing helper on a pseudo-terminal; all it wrote.
std::string onpty(const std::map<std::string, std::string> &env) { return ptyrun({mixout()}, env); }

// A helper with `args` on a pseudo-terminal, in console mode.
std::string onpty_console(const std::vector<std::string> &args, const std::string &until = "") {
  return ptyrun(args, {{"BBS", ""}, {"ANSI", ""}, {"TERM", "xterm"}}, until);
}

// The pane's rows without their trailing blanks.
std::vector<std::string> screen_rows(const tmuxpane &p, std::size_t rows = 25) {
  std::vector<std::string> v = p.rows(rows);
  for (std::string &l : v) l.erase(l.find_last_not_of(' ') + 1);
  return v;
}

std::string cursor_at(const tmuxpane &p) { return p.show("#{cursor_x},#{cursor_y}"); }

// Runs the helper with a stream socket as its standard output (a board that hands the caller's
// connection over as standard input and output); returns all it wrote.
std::string onsocket(const std::map<std::string, std::string> &env) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return "socketpair failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    dup2(sv[1], 1);
    close(sv[1]);
    setsid();  // no controlling terminal, as under cron or CI: none of the tester's to paint on
    changeenv(env);
    execorexit({mixout()});
  }
  close(sv[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(sv[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(sv[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return out;
}

// The bytes of `want` appear in `got` in this order (the console's painting may come between).
bool inorder(const std::string &got, const std::string &want) {
  std::size_t at = 0;
  for (char c : want) {
    at = got.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

TEST(OneStream, StdioAndLibraryInProgramOrderOnAPipeAFileAndASocket) {
  struct {
    const char *bbs;
    const char *utf8;
    std::string want;
  } cases[] = {
      {"1", "", ansi_mix},
      {"", "", plain_mix},
      // DOSUTF8 still turns the library's bytes into glyphs; the door's own stay as written.
      {"1", "1", "ABC\x1b[0;1;33mD\x1b[0mEF\xe2\x96\x91\xb0G\n"},
  };
  for (const auto &c : cases) {
    std::map<std::string, std::string> env{
        {"BBS", c.bbs}, {"ANSI", ""}, {"DOSUTF8", c.utf8}};
    const runresult r = runprog({mixout()}, "", env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.want) << "pipe, BBS=" << c.bbs << " DOSUTF8=" << c.utf8;

    tempdir t;
    const std::string file = t / "out";
    runprog({"/bin/sh", "-c", "exec \"$0\" >\"$1\"", mixout(), file}, "", env);
    EXPECT_EQ(readfile(file), c.want) << "file, BBS=" << c.bbs << " DOSUTF8=" << c.utf8;
    EXPECT_EQ(onsocket(env), c.want) << "socket, BBS=" << c.bbs << " DOSUTF8=" << c.utf8;
  }
}

TEST(OneStream, StdioAndLibraryInProgramOrderOnATerminal) {
  // The terminal turns LF into CR LF.
  std::string want = ansi_mix;
  want.replace(want.size() - 1, 1, "\r\n");
  EXPECT_EQ(onpty({{"BBS", "1"}, {"ANSI", ""}, {"TERM", "xterm"}}), want);
  // Console mode: the console is painted onto the same terminal, between the stream's bytes.
  const std::string got = onpty({{"BBS", ""}, {"ANSI", ""}, {"TERM", "xterm"}});
  EXPECT_TRUE(inorder(got, "ABCEF\xb0\xb0G\r\n")) << got;
  EXPECT_NE(got.find('D'), std::string::npos) << got;
}

TEST(OneStream, ADivertedStreamTakesEveryByte) {
  static std::string taken;
  const runresult r = inchild([] {
    stdout_divert([](const char *s, std::size_t n) {
      taken.append(s, n);
      return n;
    });
    std::printf("door ");
    stdout_write("library ", 8);
    std::cout << "cout ";
    std::fputs("door\n", stdout);
    std::fflush(stdout);
    const std::string got = taken;
    stdout_divert(nullptr);
    write(1, got.data(), got.size());
    return 0;
  });
  EXPECT_EQ(r.out, "door library cout door\n");
}

// A door run by hand in console mode: standard output is the very terminal the console paints.
// Its own stdio and the console are one screen, as on a PC, and the console's page holds both.
TEST(OneStream, TheConsoleTakesTheDoorsStdioOnItsTerminal) {
  tempdir t;
  onpty_console({std::string(HELPER_DIR) + "/doormix", "page", t / "page"});
  EXPECT_EQ(readfile(t / "page"),
            "one two three|four|five-six|                             seveneight|x|2,11 tty");
}

// A door that made stdout unbuffered sees each printf on the screen at once, as it asked.
TEST(OneStream, AnUnbufferedStdoutStaysUnbufferedOnTheConsolesTerminal) {
  const auto start = std::chrono::steady_clock::now();
  const std::string got = onpty_console({std::string(HELPER_DIR) + "/doormix", "unbuffered"}, "now");
  EXPECT_NE(got.find("now"), std::string::npos) << got;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// The same seen on a real terminal, in both output modes: each piece lands where the door's order
// puts it, a resize repaints the door's text with the library's, and the cursor stays where the
// door left it.
TEST(OneStream, ADoorMixingStdioAndTheConsoleOnARealTerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  for (const char *mode : {"-u BBS -u ANSI", "-u ANSI BBS=1"}) {
    SCOPED_TRACE(mode);
    tmuxpane p(std::string("env ") + mode + " " + shquote(std::string(HELPER_DIR) + "/doormix") +
               "; sleep 30");
    const std::vector<std::string> first = {"one two three", "four", "five-six"};
    auto shows_first = [&] {
      const std::vector<std::string> v = screen_rows(p);
      return std::vector<std::string>(v.begin(), v.begin() + 3) == first &&
             v[9] == "                             seveneight" && cursor_at(p) == "39,9";
    };
    ASSERT_TRUE(wait_for(shows_first, 5000)) << p.capture();
    p.tmux("resize-window -x 70 -y 22");
    ASSERT_TRUE(wait_for([&] { return p.show("#{window_width}") == "70"; }, 5000));
    EXPECT_TRUE(wait_for(shows_first, 5000)) << p.capture();
    p.keys("x");
    EXPECT_TRUE(wait_for([&] { return screen_rows(p)[11] == "nineteneleven"; }, 5000))
        << p.capture();
    EXPECT_EQ(cursor_at(p), "13,11");
    const std::vector<std::string> v = screen_rows(p);
    EXPECT_EQ(std::vector<std::string>(v.begin(), v.begin() + 3), first);
  }
}

// On a terminal taller than the page, the door's lines run on below the page as the terminal has
// them (it does not scroll yet), and the console writes after them, not over them.
TEST(OneStream, ADoorsLinesRunOnBelowThePageOnATallerTerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tmuxpane p("env -u BBS -u ANSI " + shquote(std::string(HELPER_DIR) + "/doormix") +
                 " tall; sleep 30",
             80, 40);
  ASSERT_TRUE(wait_for([&] { return cursor_at(p) == "10,31"; }, 5000))
      << cursor_at(p) << "\n" << p.capture();
  const std::vector<std::string> v = screen_rows(p, 40);
  EXPECT_EQ(v[0], "start");
  for (int i = 1; i <= 30; i++) EXPECT_EQ(v[i], "line " + std::to_string(i));
  EXPECT_EQ(v[31], "after door");
}

// The C sample door run by hand: its printf, the library's coloured name and its printf again on
// one row, then the question, in the order the door wrote them.
TEST(OneStream, TheCSampleDoorByHandOnATerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tempdir t;
  writefile(t / "CHAIN.TXT", "7\r\nDOC\r\nJOHN SMITH\r\n");
  tmuxpane p("cd " + shquote(t.path) + " && env -u BBS -u ANSI " +
             shquote(std::string(BINARY_DIR) + "/cdoor") + " -D CHAIN.TXT; sleep 30");
  ASSERT_TRUE(wait_for([&] { return screen_rows(p)[1] == "Hand the call on to the next door?"; },
                       5000))
      << p.capture();
  EXPECT_EQ(screen_rows(p)[0], "Hello from C, DOC! You have 0 minutes left.");
  p.keys("y");
  EXPECT_TRUE(wait_for(
      [&] { return screen_rows(p)[1] == "Hand the call on to the next door? Yes"; }, 5000))
      << p.capture();
  EXPECT_EQ(screen_rows(p)[0], "Hello from C, DOC! You have 0 minutes left.");
}
