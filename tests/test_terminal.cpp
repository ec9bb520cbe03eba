// The console on a real terminal: a helper program runs inside a detached tmux pane, and the
// pane's contents, colours, cursor and terminal modes are read back through tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testutil.h"

namespace {

// One private tmux server with one 80 x 25 pane running `command` under sh, read as 25 lines.
struct pane : tmuxpane {
  explicit pane(const std::string &command) : tmuxpane(command + "; sleep 30") {}
  std::vector<std::string> lines(bool colours = false) const { return rows(25, colours); }
};

std::string helper() { return std::string(HELPER_DIR) + "/conpaint"; }

std::vector<std::string> words(const std::string &s) {
  std::vector<std::string> w;
  std::istringstream in(s);
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

bool has(const std::vector<std::string> &w, const std::string &x) {
  for (const auto &y : w)
    if (y == x || y == x + ";") return true;
  return false;
}

TEST(Terminal, PaintsTextColoursGlyphsAndReadsKeys) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tempdir t;
  std::string keys = t / "keys", stty = t / "stty";
  pane p("env LANG=C.UTF-8 " + helper() + " paint " + keys + "; stty -a > " + stty);
  ASSERT_TRUE(wait_for([&] { return p.lines()[14] == "ready"; })) << p.capture();
  auto l = p.lines();
  EXPECT_EQ(l[1], "  Hello");
  EXPECT_EQ(l[3], "╔═╗░ß■⌂");
  EXPECT_EQ(l[4], "         ☺←");
  EXPECT_EQ(l[6], "A");
  EXPECT_EQ(l[8], "Blink7");
  EXPECT_EQ(l[9], "plain+con");  // standard output and the console share the cursor
  EXPECT_EQ(l[11], std::string(74, ' ') + "WRAPPE");
  EXPECT_EQ(l[12], "D");
  auto c = p.lines(true);
  // Yellow (bold brown) on blue, light red on black, white on red, blinking light green.
  EXPECT_NE(c[1].find("44m"), std::string::npos) << c[1];
  EXPECT_NE(c[1].find("33m"), std::string::npos) << c[1];
  EXPECT_NE(c[1].find("1m"), std::string::npos) << c[1];
  EXPECT_NE(c[3].find("31m"), std::string::npos) << c[3];
  EXPECT_NE(c[6].find("41m"), std::string::npos) << c[6];
  EXPECT_NE(c[6].find("37m"), std::string::npos) << c[6];
  EXPECT_NE(c[8].find("5m"), std::string::npos) << c[8];
  EXPECT_NE(c[8].find("32m"), std::string::npos) << c[8];
  // The cursor stands where the model has it: after "ready" on row 15.
  EXPECT_EQ(p.show("#{cursor_x},#{cursor_y}"), "5,14");

  p.keys("Up Down Left Right Home End PageUp PageDown IC DC F1 F5 F10 Enter a");
  p.keys("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  p.keys("q");
  ASSERT_TRUE(wait_for([&] { return fileexists(stty) && !readfile(stty).empty(); }));
  EXPECT_EQ(readfile(keys),
            "0 72 0 80 0 75 0 77 0 71 0 79 0 73 0 81 0 82 0 83 0 59 0 63 0 68 13 97 27 113 ");
  // A normal exit gives the terminal back in its usual modes.
  auto w = words(readfile(stty));
  EXPECT_TRUE(has(w, "icanon")) << readfile(stty);
  EXPECT_TRUE(has(w, "echo")) << readfile(stty);
  EXPECT_TRUE(has(w, "icrnl")) << readfile(stty);
  EXPECT_EQ(p.lines()[19], "bye");
}

TEST(Terminal, WithoutAUtf8LocaleControlGlyphsBecomeSafeCharacters) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tempdir t;
  std::string keys = t / "keys";
  pane p("env -u LC_ALL -u LC_CTYPE LANG=C " + helper() + " paint " + keys);
  ASSERT_TRUE(wait_for([&] { return p.lines()[14] == "ready"; })) << p.capture();
  auto l = p.lines();
  EXPECT_EQ(l[1], "  Hello");
  EXPECT_EQ(l[4], "         ??");  // 0x01 and 0x1B: never sent as control bytes
  EXPECT_EQ(l[9], "plain+con");
  p.keys("q");
}

bool modes_restored(const std::string &stty) {
  auto w = words(stty);
  return has(w, "icanon") && has(w, "echo") && has(w, "isig") && has(w, "icrnl");
}

// Every signal that ends the program gives the terminal back: cursor shown, modes as they were,
// and the program still ends by that signal. The shell is dash, which puts back no modes of a
// job that a signal ended, as bash does: what the stty shows is the program's own doing.
TEST(Terminal, SignalsThatEndTheProgramRestoreCursorAndModes) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (system("command -v dash >/dev/null 2>&1") != 0) GTEST_SKIP() << "dash is not installed";
  struct way {
    const char *name;
    int sig;       // the signal the program ends by: the shell sees 128 + it
    bool flood;    // the program writes into a pipe whose reader leaves
    bool key;      // sent as the terminal's key (Ctrl-C), not by kill
  } ways[] = {
      {"SIGTERM", SIGTERM, false, false},  {"Ctrl-C", SIGINT, false, true},
      {"SIGQUIT", SIGQUIT, false, false},  {"SIGHUP", SIGHUP, false, false},
      {"SIGPIPE", SIGPIPE, true, false},   {"SIGUSR1", SIGUSR1, false, false},
      {"SIGUSR2", SIGUSR2, false, false},  {"SIGALRM", SIGALRM, false, false},
      {"SIGXCPU", SIGXCPU, false, false},  {"SIGVTALRM", SIGVTALRM, false, false},
      {"SIGPROF", SIGPROF, false, false},  {"SIGABRT", SIGABRT, false, false},
      {"SIGRTMIN", SIGRTMIN, false, false},
  };
  for (const auto &w : ways) {
    SCOPED_TRACE(w.name);
    tempdir t;
    std::string pidf = t / "pid", stty = t / "stty", status = t / "status";
    // The shell survives the interrupt (a trap of its own) to look at the modes afterwards.
    std::string run = w.flood ? "(" + helper() + " flood; echo $? > " + status + ") | head -c 10 >/dev/null"
                              : helper() + " hold " + pidf + "; echo $? > " + status;
    pane p("dash -c " + shquote("ulimit -c 0; trap 'true' INT QUIT; " + run + "; stty -a > " + stty));
    if (!w.flood) {
      ASSERT_TRUE(wait_for([&] {
        return fileexists(pidf) && readfile(pidf).find('\n') != std::string::npos;
      }));
      ASSERT_TRUE(wait_for([&] { return p.show("#{cursor_flag}") == "0"; }))
          << "the helper hides the cursor";
      if (w.key)
        p.keys("C-c");
      else
        kill(atoi(readfile(pidf).c_str()), w.sig);
    }
    ASSERT_TRUE(wait_for([&] { return fileexists(stty) && !readfile(stty).empty(); }));
    EXPECT_EQ(atoi(readfile(status).c_str()), 128 + w.sig);
    EXPECT_EQ(p.show("#{cursor_flag}"), "1");
    EXPECT_TRUE(modes_restored(readfile(stty))) << readfile(stty);
  }
}

// The page the walk helpers draw, console or ANSI alike (row 17 is the running entry).
void expect_walk_screen(const std::vector<std::string> &l, bool console) {
  EXPECT_EQ(l[1], "  Hello");
  EXPECT_EQ(l[14], "ready");
  EXPECT_EQ(l[16].rfind("entry ", 0), 0u) << l[16];
  for (int r : {0, 2, 15, 17, 18, 24}) EXPECT_EQ(l[r], "") << "row " << r + 1;
  if (console) {
    EXPECT_EQ(l[3], "╔═╗░ß■⌂");
    EXPECT_EQ(l[4], "         ☺←");
    EXPECT_EQ(l[9], "plain+con");
    EXPECT_EQ(l[11], std::string(74, ' ') + "WRAPPE");
    EXPECT_EQ(l[12], "D");
  }
}

// Ctrl-Z gives the terminal back while the program is stopped; `fg` takes it again (raw, cursor
// hidden, the screen repainted over what the shell wrote), and a key still ends the walk.
TEST(Terminal, StopAndContinue) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (system("command -v dash >/dev/null 2>&1") != 0) GTEST_SKIP() << "dash is not installed";
  // The walks stop inside kbhit's loop; `paint` waits in getch.
  for (const char *walk : {"walk", "ansiwalk", "paint"}) {
    SCOPED_TRACE(walk);
    const bool waits = std::string(walk) == "paint";
    tempdir t;
    std::string walkf = t / "walk";
    // dash, since it leaves the terminal's modes alone while a job is stopped.
    pane p("env PS1='$ ' LANG=C.UTF-8 dash -i");
    std::string tty = p.show("#{pane_tty}");
    tty.erase(tty.find_last_not_of('\n') + 1);
    auto stty = [&] { return shell("stty -a -F " + tty); };
    std::string pidf = t / "pid";
    std::string cmd = helper() + " " + walk + " " + walkf;
    if (waits) cmd = "sh -c " + shquote("echo $$ > " + pidf + "; exec " + cmd);
    p.keys(shquote(cmd) + " Enter");
    ASSERT_TRUE(wait_for([&] { return p.lines()[14] == "ready"; })) << p.capture();
    int pid = atoi(readfile(waits ? pidf : walkf).c_str());
    ASSERT_GT(pid, 0);
    auto state = [&] {
      std::string st = readfile("/proc/" + std::to_string(pid) + "/stat");
      std::size_t k = st.rfind(')');
      return k == std::string::npos || k + 2 >= st.size() ? '?' : st[k + 2];
    };
    p.keys("C-z");
    ASSERT_TRUE(wait_for([&] { return state() == 'T'; }));
    EXPECT_TRUE(modes_restored(stty())) << stty();
    EXPECT_EQ(p.show("#{cursor_flag}"), "1");

    p.keys(shquote("printf '\\033[H\\033[2J'") + " Enter");  // the shell's own screen
    ASSERT_TRUE(wait_for([&] { return p.lines()[1].empty() && p.lines()[0].rfind("$", 0) == 0; }))
        << p.capture();
    p.keys("fg Enter");
    ASSERT_TRUE(wait_for([&] { return p.lines()[14] == "ready" && p.lines()[0].empty(); }))
        << "repainted after fg:\n" << p.capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto l = p.lines();
    if (waits) {
      EXPECT_EQ(l[1], "  Hello");
      EXPECT_EQ(l[11], std::string(74, ' ') + "WRAPPE");
    } else {
      expect_walk_screen(l, std::string(walk) == "walk");
      ASSERT_TRUE(wait_for([&] { return p.show("#{cursor_flag}") == "0"; }));
    }
    auto w = words(stty());
    EXPECT_TRUE(has(w, "-icanon") && has(w, "-echo")) << stty();

    p.keys(waits ? "q" : "x");
    std::string want = waits ? "113 " : "key 120\n";
    ASSERT_TRUE(wait_for([&] { return readfile(walkf).find(want) != std::string::npos; }))
        << readfile(walkf);
  }
}

// A resize repaints the whole screen: shrunk to 40 x 10 and grown back, the page is as drawn.
TEST(Terminal, ResizeRepaintsEverything) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  for (const char *walk : {"walk", "ansiwalk"}) {
    SCOPED_TRACE(walk);
    tempdir t;
    std::string walkf = t / "walk";
    pane p("env LANG=C.UTF-8 " + helper() + " " + walk + " " + walkf);
    ASSERT_TRUE(wait_for([&] { return p.lines()[16].rfind("entry ", 0) == 0; }))
        << p.capture();
    p.tmux("resize-window -x 40 -y 10");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.tmux("resize-window -x 80 -y 25");
    ASSERT_TRUE(wait_for([&] { return p.lines()[16].rfind("entry ", 0) == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    expect_walk_screen(p.lines(), std::string(walk) == "walk");
    p.keys("x");
    ASSERT_TRUE(wait_for([&] { return readfile(walkf).find("key 120\n") != std::string::npos; }));
  }
}

// The cursor shape reaches the terminal each time it changes, with or without the painter, and
// the terminal's cursor is visible again once the program ends.
TEST(Terminal, CursorShapeRoundTrip) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  for (const char *how : {"", " draw"}) {
    SCOPED_TRACE(*how ? "painted" : "before any drawing");
    tempdir t;
    std::string status = t / "status";
    pane p(helper() + " shape" + how + "; echo $? > " + status);
    auto cursor = [&] { return p.show("#{cursor_flag}"); };
    for (const char *want : {"0", "1", "0"}) {
      ASSERT_TRUE(wait_for([&] { return cursor() == want; })) << "wanted " << want;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      p.keys("x");
    }
    ASSERT_TRUE(wait_for([&] { return fileexists(status) && !readfile(status).empty(); }));
    EXPECT_EQ(readfile(status), "0\n");
    EXPECT_EQ(cursor(), "1");
  }
}

// With standard output (or all three standard descriptors) closed, a file the program opens must
// not take descriptor 1 (or 0, 2): the screen's bytes would be written into it.
TEST(Terminal, ClosedStandardDescriptorsKeepTheScreenOutOfFiles) {
  for (const char *closing : {">&-", "<&- >&- 2>&-", "<&-"}) {
    SCOPED_TRACE(closing);
    tempdir t;
    std::string data = t / "USER.LST";
    writefile(data, "RECORDS");
    runresult r = runprog({"/bin/sh", "-c", shquote(helper()) + " held " + data + " " + closing});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(data), "RECORDS");
  }
}

}  // namespace
