// RIPscrip detection against a fake terminal on a pseudo-terminal, and the four one-line
// commands, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "doorlib.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

class Rip : public ::testing::Test {
 protected:
  void SetUp() override {
    rip = 0;
    test_stdin_eof(true);
    test_stdout_capture(true);
    test_stdout_take();
  }
  void TearDown() override {
    rip = 0;
    test_stdout_capture(false);
  }
};

struct detection {
  int query = -1, other = -1, rip = -1, empty = -1;
  long long ms = -1, cpu = -1;
};

// Runs the door side of the detection on a pty whose terminal answers as `mode` says.
detection detect(const std::string &mode) {
  const runresult r = runprog({std::string(HELPER_DIR) + "/fakerip", mode}, "", {}, "", 30);
  detection d;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::sscanf(r.out.c_str(), "query %d other %d rip %d ms %lld empty %d cpu %lld", &d.query,
              &d.other, &d.rip, &d.ms, &d.empty, &d.cpu);
  EXPECT_EQ(d.query, 1) << "the query ESC [ ! never reached the terminal: " << r.out;
  EXPECT_EQ(d.other, 0) << "ripcheck wrote more than its query: " << r.out;
  EXPECT_EQ(d.empty, 1) << "the answer was not drawn out of the input: " << r.out;
  return d;
}

}  // namespace

TEST_F(Rip, PrimitivesWriteNothingUntilRipIsFound) {
  ripcut();
  rippaste();
  ripbig();
  ripblip();
  EXPECT_EQ(test_stdout_take(), "");
}

TEST_F(Rip, PrimitivesWriteExactlyTheirLineLedByCtrlA) {
  rip = 1;
  const struct {
    void (*fn)();
    const char *line;
  } cases[] = {
      {ripcut,
       "\x01|1\x1b" "0000$SAVE$|1\x1b" "0000$STW$|1\x1b" "0000$SCB$|1\x1b" "0000$SMF$|1\x1b"
       "0000$COFF$\r"},
      {rippaste,
       "\x01|1\x1b" "0000$RESTORE$|1\x1b" "0000$RTW$|1\x1b" "0000$RCB$|1\x1b" "0000$RMF$|1\x1b"
       "0000$CON$\r"},
      // The line feed reached the wire as CR LF from the host's text stream.
      {ripbig, "\x01|*|w0000270O12\r\r\n"},
      {ripblip, "\x01|1\x1b" "0000$BLIP$\r"},
  };
  for (const auto &c : cases) {
    c.fn();
    EXPECT_EQ(test_stdout_take(), c.line);
  }
}

TEST_F(Rip, EmptyTellsWhetherACharacterWaits) {
  EXPECT_EQ(empty(), 1);
  test_stdin_feed("x");
  EXPECT_EQ(empty(), 0);
  EXPECT_EQ(stdin_getc(), 'x');
  EXPECT_EQ(empty(), 1);
}

TEST_F(Rip, Timer1IsTheTickCountSinceMidnight) {
  test_clock_fake(true);
  test_clock_set_ms_since_midnight(3600LL * 1000);  // one hour: past 65535 ticks, both words
  EXPECT_EQ(timer1(), bios_ticks());
  EXPECT_EQ(timer1(), 3600LL * 1193182 / 65536);
  test_clock_fake(false);
}

// Keys typed before the call are drawn out before the query goes; here the query has no
// terminal to answer it, so an R typed early does not count.
TEST_F(Rip, KeysTypedBeforeTheQueryAreDroppedAndDoNotCount) {
  test_stdin_feed("Rr");
  rip = 1;
  const long long t0 = mono_ms();
  ripcheck();
  const long long ms = mono_ms() - t0;
  EXPECT_EQ(rip, 0);
  EXPECT_EQ(empty(), 1);
  EXPECT_EQ(test_stdout_take(), "\x1b[!");
  EXPECT_GE(ms, 3300 + 200);  // the two fed keys, 100 ms apiece, then the whole wait
  EXPECT_LT(ms, 6000);
}

TEST_F(Rip, TerminalAnsweringUpperCaseR) {
  const detection d = detect("R");
  EXPECT_EQ(d.rip, 1);
  EXPECT_LT(d.ms, 1200);  // two 100 ms pauses and nothing to drain
}

TEST_F(Rip, TerminalAnsweringLowerCaseR) {
  const detection d = detect("r");
  EXPECT_EQ(d.rip, 1);
  EXPECT_LT(d.ms, 1200);
}

TEST_F(Rip, TerminalAnsweringNothing) {
  const detection d = detect("none");
  EXPECT_EQ(d.rip, 0);
  EXPECT_GE(d.ms, 3400);  // 60 ticks (about 3.3 s) and the two pauses
  EXPECT_LT(d.ms, 5500);
  EXPECT_LT(d.cpu, 300) << "the wait for an answer sleeps, it does not spin";
}

TEST_F(Rip, TerminalAnsweringWithAFourteenCharacterText) {
  const detection d = detect("text");
  EXPECT_EQ(d.rip, 1);
  EXPECT_GE(d.ms, 1400);  // the 13 characters after the R, 100 ms apiece
  EXPECT_LT(d.ms, 3000);
}

TEST_F(Rip, AnREarlierThanTheQueryIsDroppedALateOneCounts) {
  const detection early = detect("early");
  EXPECT_EQ(early.rip, 0);
  const detection late = detect("late");  // a second after the query, well inside the wait
  EXPECT_EQ(late.rip, 1);
  EXPECT_GE(late.ms, 1100);
  EXPECT_LT(late.ms, 3000);
}
