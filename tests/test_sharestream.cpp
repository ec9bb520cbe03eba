// Shared streams: mode letters, text translation through the stream, the wait for a held file,
// and the guarded block transfers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "helpers/holdfile.h"
#include "platform.h"
#include "sysfault.h"
#include "testhooks.h"
#include "doorlib.h"
#include "freshlib.h"
#include "testutil.h"

namespace {

// Opens files through fsh_open in its various modes and checks what lands on disk, who else may
// open the file meanwhile, and what the console shows. A holder plays the competing program: one
// started first makes fsh_open wait, while one started against an open stream shows by its start
// result what that stream denies. Retries are counted as differences in host_opens, and captured
// output is emptied by each test_stdout_take, so a later take sees only what came after.
struct ShareStream : freshlib {};

TEST_F(ShareStream, WtCutsTheFileAndWritesCrlf) {
  std::string p = t / "ALLFILES.TXT";
  writefile(p, "an old listing that is longer\r\n");
  std::FILE *f = fsh_open(p.c_str(), "wt");
  ASSERT_NE(f, nullptr);
  // FILE.ZIP is padded from 8 to 12 characters, then come the space and 12 right-aligned in 5,
  // which makes the 8 blanks expected below.
  std::fprintf(f, "Title\n%-12s %5d\n", "FILE.ZIP", 12);
  // A line break that already has its CR must not gain a second one.
  std::fputs("already\r\n", f);
  fsh_close(f);
  EXPECT_EQ(readfile(p), "Title\r\nFILE.ZIP        12\r\nalready\r\n");
}

TEST_F(ShareStream, WtOnAHeldFileWaitsThenGivesUpAndLeavesItIntact) {
  std::string p = t / "CHAIN.TXT";
  writefile(p, "held contents");
  holder h;
  ASSERT_TRUE(h.start({p, "ex"}));
  // The clock is faked before t0 is read, so both readings come from the same clock.
  test_clock_fake(true);
  long long t0 = mono_ms();
  debuglevel = 1;
  test_stdout_capture(true);
  long before = host_opens();
  EXPECT_EQ(fsh_open(p.c_str(), "wt"), nullptr);
  // One first try and 100 retries, each after a 10 ms delay, give 101 opens and 1000 ms.
  EXPECT_EQ(host_opens() - before, 101);
  EXPECT_EQ(mono_ms() - t0, 1000);  // every wait is a 10 ms delay
  EXPECT_EQ(test_stdout_take(), countdown("CHAIN.TXT") + busyline("CHAIN.TXT"));
  // Mode wt cuts the file, so the old text shows that no refused try got that far.
  EXPECT_EQ(readfile(p), "held contents");
  // A reader is turned away as well: the holder denies reading.
  debuglevel = 0;
  before = host_opens();
  EXPECT_EQ(fsh_open(p.c_str(), "r"), nullptr);
  EXPECT_EQ(host_opens() - before, 101);
}

TEST_F(ShareStream, MissingFileForReadingIsOneOpen) {
  debuglevel = 1;
  test_stdout_capture(true);
  long before = host_opens();
  EXPECT_EQ(fsh_open((t / "CHAIN.TXT").c_str(), "r"), nullptr);
  // Only a held file is worth waiting for; a missing one fails at once, without retries or busy
  // lines.
  EXPECT_EQ(host_opens() - before, 1);
  EXPECT_EQ(test_stdout_take(), "");
}

TEST_F(ShareStream, SucceedsOnceTheHolderLetsGo) {
  std::string p = t / "c.txt";
  writefile(p, "line\r\n");
  holder h;
  ASSERT_TRUE(h.start({p, "ex", "150"}));
  std::FILE *f = fsh_open(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[10];
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "line\n");
  fsh_close(f);
}

TEST_F(ShareStream, ReadModeSharesWithReadersOnly) {
  std::string p = t / "r.txt";
  writefile(p, "a\r\nb\r\n\x1A" "junk");
  std::FILE *f = fsh_open(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  {
    holder reader;
    EXPECT_TRUE(reader.start({p, "sh"}));
    holder writer;
    EXPECT_FALSE(writer.start({p, "ex"}));
  }
  char buf[20];
  EXPECT_EQ(fsh_read(buf, 1, sizeof buf, f), 4u);  // CRs dropped, Ctrl-Z ends
  EXPECT_EQ(std::string(buf, 4), "a\nb\n");
  fsh_close(f);
  // "+" turns a read mode into read and write, held against everyone.
  f = fsh_open(p.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  {
    holder reader;
    EXPECT_FALSE(reader.start({p, "sh"}));
  }
  // Two items of 3 bytes take the first 6 bytes, with the CRs kept because the mode is binary.
  EXPECT_EQ(fsh_read(buf, 3, 2, f), 2u);  // whole items only
  EXPECT_EQ(std::string(buf, 6), "a\r\nb\r\n");
  fsh_close(f);
}

TEST_F(ShareStream, AppendModeCreatesOrWritesAtTheEnd) {
  std::string p = t / "log.txt";
  std::FILE *f = fsh_open(p.c_str(), "a");
  ASSERT_NE(f, nullptr);
  std::fputs("first\n", f);
  fsh_close(f);
  EXPECT_EQ(readfile(p), "first\r\n");
  f = fsh_open(p.c_str(), "at");
  ASSERT_NE(f, nullptr);
  // The count is of the caller's 7 bytes, though 8 reach the file once the CR is added.
  EXPECT_EQ(fsh_write("second\n", 1, 7, f), 7u);
  fsh_close(f);
  EXPECT_EQ(readfile(p), "first\r\nsecond\r\n");
  // Binary: no translation.
  f = fsh_open(p.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fsh_write("x\ny", 3, 1, f), 1u);
  fsh_close(f);
  EXPECT_EQ(readfile(p), "first\r\nsecond\r\nx\ny");
}

TEST_F(ShareStream, HandleZeroIsAGoodOpen) {
  std::string p = t / "zero.txt";
  writefile(p, "z");
  // With no other handle open, the first one is 0.
  int h = dos_open(p.c_str(), dos_o_rdonly | dos_sh_denywr, 0);
  // This proves that the lowest handle is free, so the stream opened next exercises a handle of 0,
  // which must not be mistaken for failure.
  ASSERT_EQ(h, 0) << "another handle is still open";
  dos_close(h);
  std::FILE *f = fsh_open(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char c = 0;
  EXPECT_EQ(fsh_read(&c, 1, 1, f), 1u);
  EXPECT_EQ(c, 'z');
  fsh_close(f);
}

TEST_F(ShareStream, TraceLinesAndKeyWait) {
  std::string p = t / "DORINFO1.DEF";
  test_stdout_capture(true);
  debuglevel = 2;
  std::FILE *f = fsh_open(p.c_str(), "wt");
  ASSERT_NE(f, nullptr);
  fsh_close(f);
  std::string line = "\rfsh_open " + p + ", access=wt.\r\n";
  EXPECT_EQ(test_stdout_take(), line);
  debuglevel = 4;
  // The key is fed before the open, which at level 4 waits for one.
  test_keys_feed("y");
  f = fsh_open(p.c_str(), "wt");
  fsh_close(f);
  // At level 4 a single open and close shows the trace line twice, then the key.
  EXPECT_EQ(test_stdout_take(), line + line + "y");
}

TEST_F(ShareStream, NullStreamsAreRefused) {
  test_console_reset();
  test_stdout_capture(true);
  // The q filling would reveal a refused read that still touched the buffer.
  char buf[4] = {'q', 'q', 'q', 'q'};
  EXPECT_EQ(fsh_read(buf, 1, 4, nullptr), 0u);
  EXPECT_EQ(shareerr, 1);
  EXPECT_EQ(std::string(buf, 4), "qqqq");
  EXPECT_EQ(fsh_write(buf, 1, 4, nullptr), 0u);
  EXPECT_EQ(test_stdout_take(), "\r\n\r\n");
  std::string shown;
  // Each screen cell is a character byte followed by an attribute byte, so the text sits at even
  // offsets.
  for (int i = 0; i < 14; i++) shown += char(video_page()[2 * i]);
  EXPECT_EQ(shown, "SHARING ERROR!");
  fsh_close(nullptr);  // nothing happens
  EXPECT_EQ(test_stdout_take(), "");
}

}  // namespace
