// Standard output's bytes, the clocks, the date, the environment, the printer and the
// multitasker answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// Checks the system layer in two ways: by direct calls under test hooks that capture output or fix
// the clock and date, and by running a helper program whose real output and exit status are
// compared. The hooks and environment variables are process-wide, so a test that turns on capture,
// the fake clock or a fake date turns it off again before it ends.
std::string helper() { return std::string(HELPER_DIR) + "/conpaint"; }

TEST(StdoutBytes, CapturedInOrderAndUnchanged) {
  test_stdout_capture(true);
  // Taking empties the capture, so text left from before cannot reach the comparison below.
  test_stdout_take();
  stdout_write("a\n", 2);
  stdout_putc('\r');
  stdout_putc(0);
  stdout_putc(0xB0);
  EXPECT_EQ(stdout_printf("%s|%d", "x%", -3), 5);
  std::string big(5000, 'z');
  EXPECT_EQ(stdout_printf("%s", big.c_str()), 5000);
  stdout_flush();
  // The explicit length 10 keeps the embedded NUL, which would otherwise end the string after
  // three bytes.
  EXPECT_EQ(test_stdout_take(), std::string("a\n\r\0\xB0x%|-3", 10) + big);
  EXPECT_EQ(test_stdout_take(), "");
  test_stdout_capture(false);
}

TEST(StdoutBytes, LeaveTheProcessExactlyAsWritten) {
  runresult r = runprog({helper(), "stdout"}, "", {{"DOSUTF8", ""}});
  EXPECT_EQ(r.status, 0);
  // The literal is split after \x80 because a hex escape would otherwise swallow the digits 42.
  EXPECT_EQ(r.out, std::string("A\r\n\x1b[1;31mB\xb0\xff\0\x80" "42|\n", 19));
}

TEST(StdoutBytes, Dosutf8TurnsHighBytesIntoGlyphs) {
  runresult r = runprog({helper(), "stdout"}, "", {{"DOSUTF8", "1"}});
  // Three high bytes grow: 0xB0 to three bytes, 0xFF and 0x80 to two each, so 19 becomes 23; NUL
  // passes through unchanged.
  EXPECT_EQ(r.out, std::string("A\r\n\x1b[1;31mB\xe2\x96\x91\xc2\xa0\0\xc3\x87" "42|\n", 23));
  r = runprog({helper(), "stdout"}, "", {{"DOSUTF8", "yes"}});
  EXPECT_EQ(r.out.size(), 19u);
}

TEST(StdoutBytes, FlushedBeforeATerminatingSignal) {
  runresult r = runprog({helper(), "sigterm"});
  EXPECT_EQ(r.out, "pending");
  EXPECT_EQ(r.status, 128 + 15);
}

TEST(Clock, FakeClockTicksAndDelay) {
  test_clock_fake(true);
  test_clock_set_ms_since_midnight(0);
  EXPECT_EQ(bios_ticks(), 0);
  test_clock_set_ms_since_midnight(3600 * 1000LL);  // one hour: 65543 ticks
  EXPECT_EQ(bios_ticks(), 65543);
  test_clock_set_ms_since_midnight(1000);
  EXPECT_EQ(bios_ticks(), 18);
  long long m0 = mono_ms();
  delay_ms(250);
  EXPECT_EQ(mono_ms() - m0, 250);
  // At about 18.2065 ticks a second this is 22.76, and the fraction is dropped.
  EXPECT_EQ(bios_ticks(), 22);  // 1.25 s
  // Midnight: the ticks start again, the monotonic clock runs on.
  test_clock_set_ms_since_midnight(86400000LL - 100);
  EXPECT_EQ(bios_ticks(), 1573040);
  m0 = mono_ms();
  test_clock_advance_ms(300);
  // 300 ms from 100 ms before midnight is 200 ms into the new day: 3.64 ticks, cut to 3.
  EXPECT_EQ(bios_ticks(), 3);
  EXPECT_EQ(mono_ms() - m0, 300);
  test_clock_fake(false);
}

TEST(Clock, RealClockAndDelaySleep) {
  long t = bios_ticks();
  EXPECT_GE(t, 0);
  EXPECT_LE(t, 1573040);
  long long m0 = mono_ms();
  delay_ms(60);
  long long d = mono_ms() - m0;
  EXPECT_GE(d, 59);
  EXPECT_LT(d, 1000);
}

TEST(System, DateEnvironmentAndDosAnswers) {
  test_date_set(1995, 7, 4);
  int y = 0, m = 0, d = 0;
  date_today(&y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 19950704);
  test_date_set(0, 0, 0);
  date_today(&y, &m, &d);
  EXPECT_GE(y, 2020);
  EXPECT_GE(m, 1);
  EXPECT_LE(d, 31);

  // Static storage outlives the test, so the entry stays valid even if the environment holds this
  // very array, as with POSIX putenv.
  static char entry[] = "QUILLTEST_ENV=ENABLED";
  unsetenv("QUILLTEST_ENV");  // added for the rest of the run by an earlier repeat of this test
  EXPECT_EQ(env_get("QUILLTEST_ENV"), nullptr);
  EXPECT_EQ(env_put(entry), 0);
  ASSERT_NE(env_get("QUILLTEST_ENV"), nullptr);
  EXPECT_STREQ(env_get("QUILLTEST_ENV"), "ENABLED");
  EXPECT_EQ(env_get("quilltest_env"), nullptr);  // exact names

  EXPECT_EQ(dos_version_major(), 5);
  EXPECT_EQ(dv_check(), 0u);
  EXPECT_EQ(win_check(), 0u);
  timeslice_release();
}

TEST(System, PrinterAppendsToDosprnOrDrops) {
  tempdir t;
  unsetenv("DOSPRN");
  printer_write("lost", 4);
  std::string prn = t / "prn.txt";
  setenv("DOSPRN", prn.c_str(), 1);
  printer_write("one\r\n", 5);
  printer_write("two\r\n", 5);
  EXPECT_EQ(readfile(prn), "one\r\ntwo\r\n");
  // The folder "none" does not exist, so the file cannot be created.
  setenv("DOSPRN", (t / "none/x").c_str(), 1);
  printer_write("x", 1);  // an unusable printer file is no failure of the program
  unsetenv("DOSPRN");
}

}  // namespace
