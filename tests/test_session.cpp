// The caller's session: the time limit's warnings and end, the idle caller, the hang-up and the
// exit hooks. A door runs in a child process against a caller made of the system-call table: the
// fake clock, and a standard input whose keys come at set times, so that five minutes pass at
// once and the same way every run. What the door sends is written down with the time it left.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "doorlib.h"
#include "internal.h"
#include "platform.h"
#include "syscalls.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// ---- The caller ---------------------------------------------------------------------------------

struct keyat {
  long long at_s;  // seconds after the drop file was read
  std::string bytes;
};

struct script {
  std::vector<keyat> keys;
  long long gone_s = -1;  // hangs up then (after the last key); -1: stays, pressing nothing more
};

const script *plan = nullptr;
std::size_t nextkey = 0, nextbyte = 0;
long long t0 = 0;  // fake monotonic ms when the session began

long long elapsed() { return mono_ms() - t0; }

// The time the caller next does something: a key, or the hang-up; -1 for never.
long long next_ms() {
  if (nextkey < plan->keys.size()) return plan->keys[nextkey].at_s * 1000;
  return plan->gone_s >= 0 ? plan->gone_s * 1000 : -1;
}

bool has_byte() { return nextkey < plan->keys.size() && elapsed() >= next_ms(); }
bool hung_up() { return nextkey >= plan->keys.size() && plan->gone_s >= 0 && elapsed() >= next_ms(); }

// Standard input's wait: time passes at once up to the wait's end or the caller's next act.
int caller_poll(pollfd *p, nfds_t n, int ms) {
  bool in = false;
  for (nfds_t i = 0; i < n; i++) in = in || p[i].fd == 0;
  if (!in) return sys_real.poll(p, n, ms);
  if (!has_byte() && !hung_up()) {
    const long long until = next_ms();
    long long step = until < 0 ? ms : until - elapsed();
    if (ms >= 0 && ms < step) step = ms;
    if (step < 0) {  // a wait for ever on a caller who will do nothing: the test is wrong
      std::fputs("the door waits for ever\n", stderr);
      _exit(99);
    }
    test_clock_advance_ms(step);
  }
  int ready = 0;
  for (nfds_t i = 0; i < n; i++) {
    p[i].revents = 0;
    if (p[i].fd == 0 && (has_byte() || hung_up())) {
      p[i].revents = hung_up() ? POLLHUP : POLLIN;
      ready++;
    }
  }
  return ready;
}

ssize_t caller_read(int fd, void *buf, size_t n) {
  if (fd != 0) return sys_real.read(fd, buf, n);
  if (hung_up()) return 0;
  if (!has_byte() || n == 0) {
    errno = EAGAIN;
    return -1;
  }
  const std::string &b = plan->keys[nextkey].bytes;
  static_cast<char *>(buf)[0] = b[nextbyte++];
  if (nextbyte == b.size()) {
    nextkey++;
    nextbyte = 0;
  }
  return 1;
}

int caller_isatty(int fd) { return fd == 0 ? 0 : sys_real.isatty(fd); }

// What the door sent, each piece marked with the second it left at when that changed.
std::string *timeline = nullptr;
long long lastmark = -1;
std::size_t record(const char *s, std::size_t n) {
  const long long sec = elapsed() / 1000;
  if (sec != lastmark) *timeline += "@" + std::to_string(sec) + " ";
  lastmark = sec;
  timeline->append(s, n);
  return n;
}

// The timeline without the colours' escape sequences; a move left of n columns reads "<-n>".
std::string plain(const std::string &s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\x1b') {
      out += s[i];
      continue;
    }
    const std::size_t from = i + 2;
    while (i + 1 < s.size() && !(s[i + 1] >= 0x40 && s[i + 1] <= 0x7E && s[i + 1] != '[')) i++;
    i++;
    if (i < s.size() && s[i] == 'D') out += "<-" + s.substr(from, i - from) + ">";
  }
  return out;
}

std::string chain(const std::string &seconds) {
  std::string s;
  for (int line = 1; line <= 32; line++)
    s += (line == 2 ? "DOC" : line == 14 ? "1" : line == 16 ? seconds : "") + std::string("\r\n");
  return s;
}

void hook_a(int why) { outs("[A %d]", why); }
void hook_b(int why) { outs("[B %d]", why); }

// A door: reads its drop file, registers hooks A and B, says "ready", then echoes keys until a q.
// The timeline goes to standard output (the test's pipe) at the end, however the door ends.
void flush_timeline(int) {
  stdout_flush();
  std::fwrite(timeline->data(), 1, timeline->size(), stderr);
  std::fflush(stderr);
}

struct ended {
  int status;
  std::string shown;  // the timeline, without colours
};

// `body` in place of the echo of keys, when given.
ended run_door(const std::string &seconds, const script &s, void (*settings)() = nullptr,
               void (*after)() = nullptr, void (*body)() = nullptr) {
  tempdir t;
  writefile(t / "CHAIN.TXT", chain(seconds));
  const std::string log = t / "timeline";
  runresult r = inchild([&]() -> int {
    timeline = new std::string;
    plan = &s;
    test_clock_fake(true);
    sys.poll = caller_poll;
    sys.read = caller_read;
    sys.isatty = caller_isatty;
    in_reopen();
    // The record is written at the very end: after the hooks, which the door's exit runs.
    std::FILE *f = std::fopen(log.c_str(), "w");
    if (!f || dup2(fileno(f), 2) < 0) return 98;
    stdout_divert(record);
    door_atexit(flush_timeline);
    if (settings) settings();
    readdropfile((t / "CHAIN.TXT").c_str());
    t0 = mono_ms();
    door_atexit(hook_a);
    door_atexit(hook_b);
    outs("ready");
    if (body)
      body();
    else
      for (char k; (k = getkey()) != 'q';) outs("<%c>", k);
    if (after) after();
    std::exit(0);
  });
  return {r.status, plain(readfile(log))};
}

TEST(Session, TheTimeLimitWarnsAtThreeTwoAndOneMinutesThenEndsTheDoor) {
  const struct {
    const char *seconds;
    script caller;
    const char *shown;
  } cases[] = {
      {"200", {}, "@0 ready@20 \r\nYou have 3 minutes left.\r\n@80 \r\nYou have 2 minutes left.\r\n"
                  "@140 \r\nYou have 1 minute left.\r\n@200 \r\nYour time is up. Goodbye!\r\n"
                  "[B 2][A 2]"},
      // Less than three minutes at the start: the warning of the minutes there are, at once.
      {"100", {}, "@0 ready\r\nYou have 2 minutes left.\r\n@40 \r\nYou have 1 minute left.\r\n"
                  "@100 \r\nYour time is up. Goodbye!\r\n[B 2][A 2]"},
      // Keys do not buy time; the clock ran from the drop file, not from the wait.
      {"70", {{{5, "x"}, {65, "y"}}}, "@0 ready\r\nYou have 2 minutes left.\r\n@5 <x>"
                                     "@10 \r\nYou have 1 minute left.\r\n@65 <y>"
                                     "@70 \r\nYour time is up. Goodbye!\r\n[B 2][A 2]"},
      {"0", {}, "@0 ready\r\nYour time is up. Goodbye!\r\n[B 2][A 2]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.seconds);
    ended e = run_door(c.seconds, c.caller);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.shown, c.shown);
  }
}

TEST(Session, AnIdleCallerIsWarnedTenSecondsBeforeAndLetGo) {
  // No time given: only the idle caller ends the door. A key starts the count again.
  ended e = run_door("", {{{25, "k"}}}, [] { idle_seconds = 30; });
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.shown,
            "@0 ready@20 \r\nAre you still there? Press a key within 10 seconds.\r\n@25 <k>"
            "@45 \r\nAre you still there? Press a key within 10 seconds.\r\n"
            "@55 \r\nYou have been idle too long. Goodbye!\r\n[B 3][A 3]");
  // The default is five minutes.
  e = run_door("", {});
  EXPECT_EQ(e.shown, "@0 ready@290 \r\nAre you still there? Press a key within 10 seconds.\r\n"
                     "@300 \r\nYou have been idle too long. Goodbye!\r\n[B 3][A 3]");
}

TEST(Session, WithBothLimitsOffOnlyTheCallerEndsTheWait) {
  ended e = run_door("200", {{{1000, "q"}}}, [] {
    timelimit = 0;
    idle_seconds = 0;
  });
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.shown, "@0 ready@1000 [B 0][A 0]");
}

TEST(Session, AHangUpRunsTheHooksWithOneAfterTheKeysTypedBefore) {
  ended e = run_door("5400", {{{3, "ab"}}, 4});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.shown, "@0 ready@3 <a><b>@4 [B 1][A 1]");
}

TEST(Session, TheHooksRunOnceEachAtANormalExitAndOnAFatalError) {
  ended e = run_door("5400", {{{1, "q"}}});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.shown, "@0 ready@1 [B 0][A 0]");
  // A drop file that cannot be read is the library's fatal error: status 1.
  e = run_door("5400", {{{1, "q"}}}, nullptr, [] { readdropfile("no-such-folder"); });
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.shown.substr(e.shown.size() - 10), "[B 4][A 4]");
}

// Hooks that wait for a key, or fail, while the door is already ending.
void hook_waits(int why) { outs("[W %d got %d]", why, getkey()); }
void hook_fails(int why) {
  outs("[F %d]", why);
  readdropfile("no-such-folder");
}

TEST(Session, AHookThatWaitsOrFailsWhileTheDoorEndsCannotEndItTwice) {
  // After the hang-up a hook's wait gets Enter at once.
  ended e = run_door("5400", {{}, 2}, [] { door_atexit(hook_waits); });
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.shown, "@0 ready@2 [B 1][A 1][W 1 got 13]");
  // A fatal error inside a hook at a normal exit: the other hooks still run, once, and the
  // status is the error's.
  e = run_door("5400", {{{1, "q"}}}, [] { door_atexit(hook_fails); });
  EXPECT_EQ(e.status, 1);
  EXPECT_NE(e.shown.find("[B 0][A 0][F 0]"), std::string::npos) << e.shown;
  EXPECT_EQ(e.shown.find("[F 4]"), std::string::npos) << e.shown;
}

// A warning breaks the line of the field the caller is typing in: the field comes again below it,
// in its colours, with the cursor where it was.
TEST(Session, AFieldDrawsItselfAgainAfterAWarning) {
  ended e = run_door("", {{{1, "ab\x1b[D"}, {8, "c\r"}}}, [] { idle_seconds = 15; }, nullptr, [] {
    char s[11] = "";
    inputfield(s, 6, 0);
    outs("[%s]", s);
  });
  EXPECT_EQ(e.shown, "@0 ready      <-6>@1 ab\b@6 \r\nAre you still there? Press a key "
                     "within 10 seconds.\r\nab    <-5>@8 cb\b\r\n[acb][B 0][A 0]");
}

TEST(Session, TimeleftCountsDownFromTheDropFile) {
  tempdir t;
  writefile(t / "CHAIN.TXT", chain("600"));
  runresult r = inchild([&]() -> int {
    test_clock_fake(true);
    readdropfile((t / "CHAIN.TXT").c_str());
    const int at_start = timeleft();
    test_clock_advance_ms(90500);
    const int later = timeleft();
    timelimit = 0;
    const int off = timeleft();
    return at_start == 600 && later == 510 && off == -1 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
}

// A door that hands the call on tells the next door the time left now, not what it was given.
TEST(Session, TheNextDoorIsToldTheTimeLeftNow) {
  tempdir t;
  writefile(t / "CHAIN.TXT", chain("600"));
  mkdir((t / "next").c_str(), 0700);
  mkdir((t / "off").c_str(), 0700);
  runresult r = inchild([&]() -> int {
    test_clock_fake(true);
    readdropfile((t / "CHAIN.TXT").c_str());
    test_clock_advance_ms(90500);
    create_chain((t / "next").c_str());
    timelimit = 0;  // the door keeps the time itself: what it was given goes on
    create_chain((t / "off").c_str());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto seconds = [](const std::string &f) {  // line 16 of a chain file
    std::size_t at = 0;
    for (int i = 0; i < 15 && at != std::string::npos; i++) at = f.find("\r\n", at) + 2;
    return f.substr(at, f.find("\r\n", at) - at);
  };
  EXPECT_EQ(seconds(readfile(t / "next/CHAIN.TXT")), "510");
  EXPECT_EQ(seconds(readfile(t / "off/CHAIN.TXT")), "600");
}

}  // namespace
