// Shared handle opens with wait and retry against a real second process, the trace lines, and the
// guarded reads, writes and seeks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An empty fixture of its own groups the tests under one suite name; the folder `t` they all work
// in comes from freshlib.
struct ShareIo : freshlib {};


// A second process holds the file throughout, so each retry fails: one first open and 100 more
// make the 101.
TEST_F(ShareIo, HeldFileGivesUpAfter101OpensWithCountdownAndBusyLine) {
  std::string p = t / "USER.LST";
  writefile(p, "users");
  holder h;
  ASSERT_TRUE(h.start({p, "ex"}));
  test_clock_fake(true);  // the waits advance the fake clock instead of sleeping
  // Taken after the clock is faked, so the difference below is made of fake waits alone. The odd
  // steps from 1 to 99 number 50, which gives 10 + 50 * 10 = 510 ms.
  long long t0 = mono_ms();
  debuglevel = 1;
  test_stdout_capture(true);
  // host_opens() is a running count, so only its growth over the call means anything.
  long before = host_opens();
  EXPECT_EQ(sh_open(p.c_str(), O_BINARY | O_CREAT | O_RDWR, S_IREAD | S_IWRITE), -1);
  EXPECT_EQ(host_opens() - before, 101);
  EXPECT_EQ(dos_errno(), EACCES);
  // One 10 ms wait, then 99 more steps of which the odd ones wait and the even ones yield.
  EXPECT_EQ(mono_ms() - t0, 510);
  EXPECT_EQ(test_stdout_take(),
            countdown("USER.LST") + busyline("USER.LST"));
  // Read while the holder still has the file: the failed opens, though they carried O_CREAT, left
  // its contents alone.
  EXPECT_EQ(readfile(p), "users");
}

// The setting changes neither the number of opens nor the fake time: the count and the 510 ms are
// those of the test above.
TEST_F(ShareIo, AMultitaskerGetsEverySecondWait) {
  std::string p = t / "f.dat";
  writefile(p, "x");
  holder h;
  ASSERT_TRUE(h.start({p, "ex"}));
  test_clock_fake(true);
  long long t0 = mono_ms();
  multitasker = 1;
  long before = host_opens();
  EXPECT_EQ(sh_open1(p.c_str(), O_BINARY | O_RDWR), -1);
  multitasker = 0;
  EXPECT_EQ(host_opens() - before, 101);
  EXPECT_EQ(mono_ms() - t0, 510);  // the yields take no fake time
}

// The clock stays real here. The holder is another process that lets go in real time, and waits
// that only moved a fake clock could use up all 101 opens before it did.
TEST_F(ShareIo, OpenSucceedsOnceTheHolderLetsGo) {
  std::string p = t / "f.dat";
  writefile(p, "content");
  holder h;
  ASSERT_TRUE(h.start({p, "ex", "150"}));
  debuglevel = 1;
  test_stdout_capture(true);
  long before = host_opens();
  int f = sh_open(p.c_str(), O_BINARY | O_RDWR, S_IREAD | S_IWRITE);
  long calls = host_opens() - before;
  ASSERT_GE(f, 0);
  // More than two opens shows that there was a wait, fewer than 101 that the file was won before
  // the retries ran out.
  EXPECT_GT(calls, 2);
  EXPECT_LT(calls, 101);
  std::string out = test_stdout_take();
  EXPECT_NE(out.find("\rWaiting to access f.dat 99.  \r"), std::string::npos);
  EXPECT_EQ(out.find("busy"), std::string::npos);
  char buf[8] = {};
  EXPECT_EQ(sh_read(f, buf, 7), 7);
  EXPECT_STREQ(buf, "content");
  // sh_close gives -1 after a close that worked too, so its result cannot be used to tell success
  // from failure.
  EXPECT_EQ(sh_close(f), -1);
  EXPECT_EQ(h.wait(), 0);
}

TEST_F(ShareIo, FileDeletedDuringTheWaitEndsIt) {
  std::string p = t / "gone.dat";
  writefile(p, "x");
  holder h;
  ASSERT_TRUE(h.start({p, "ex", "150", "unlink"}));
  debuglevel = 1;
  test_stdout_capture(true);
  long before = host_opens();
  // O_CREAT must stay out of this call: with it, a retry after the unlink would make the file anew
  // and succeed instead of ending with ENOENT.
  EXPECT_EQ(sh_open(p.c_str(), O_BINARY | O_RDWR, S_IREAD | S_IWRITE), -1);
  EXPECT_LT(host_opens() - before, 101);
  EXPECT_EQ(dos_errno(), ENOENT);
  std::string out = test_stdout_take();
  std::string busy = busyline("gone.dat");
  // Without this check a shorter output would make the unsigned subtraction below wrap round, and
  // substr would throw.
  ASSERT_GE(out.size(), busy.size());
  EXPECT_EQ(out.substr(out.size() - busy.size()), busy);
}

// Only a file in use is worth waiting for. ENOENT ends the call after its first open, with no
// countdown and no busy line even at debuglevel 1.
TEST_F(ShareIo, MissingFileIsOneOpenAndSilent) {
  debuglevel = 1;
  test_stdout_capture(true);
  long before = host_opens();
  EXPECT_EQ(sh_open((t / "NONE.DAT").c_str(), O_BINARY | O_RDWR, S_IREAD | S_IWRITE), -1);
  EXPECT_EQ(host_opens() - before, 1);
  EXPECT_EQ(dos_errno(), ENOENT);
  EXPECT_EQ(test_stdout_take(), "");
  // With O_CREAT it is made, empty, on the first try.
  before = host_opens();
  int f = sh_open((t / "NEW.DAT").c_str(), O_BINARY | O_CREAT | O_RDWR, S_IREAD | S_IWRITE);
  ASSERT_GE(f, 0);
  EXPECT_EQ(host_opens() - before, 1);
  EXPECT_EQ(dos_filelength(f), 0);
  sh_close(f);
  EXPECT_TRUE(fileexists(t / "NEW.DAT"));
}

TEST_F(ShareIo, ReadersShareAndWritersAreKeptOut) {
  std::string p = t / "NAMES.LST";
  writefile(p, "names");
  {
    // The holders live in this inner block so that they are gone before the loop below, whose
    // opens need the file to themselves.
    holder reader;
    ASSERT_TRUE(reader.start({p, "sh"}));
    long before = host_opens();
    int f = sh_open1(p.c_str(), O_BINARY | O_RDONLY);
    EXPECT_GE(f, 0);
    EXPECT_EQ(host_opens() - before, 1);
    // While we read, another reader still gets in; a writer does not.
    holder second;
    EXPECT_TRUE(second.start({p, "sh"}));
    holder writer;
    EXPECT_FALSE(writer.start({p, "ex"}));
    // Our own handle is closed first, so what refuses the read and write open below is the two
    // readers in the other processes.
    sh_close(f);
    test_clock_fake(true);
    before = host_opens();
    EXPECT_EQ(sh_open1(p.c_str(), O_BINARY | O_RDWR), -1);
    EXPECT_EQ(host_opens() - before, 101);
  }
  // Read and write access, or S_IWRITE alone, hold the file against every other open.
  for (int i = 0; i < 2; i++) {
    // The first round locks by its access flags. The second asks for O_RDONLY, and it is the
    // S_IWRITE in its last argument that makes the hold exclusive.
    int f = i == 0 ? sh_open1(p.c_str(), O_BINARY | O_RDWR)
                   : sh_open(p.c_str(), O_BINARY | O_RDONLY, S_IREAD | S_IWRITE);
    ASSERT_GE(f, 0);
    holder reader;
    EXPECT_FALSE(reader.start({p, "sh"})) << i;
    // The holder reports the errno of its own failed open; 13 is EACCES.
    EXPECT_EQ(reader.said, "failed 13\n");
    sh_close(f);
  }
}

TEST_F(ShareIo, TraceLinesAndKeyWait) {
  std::string p = t / "CONFIG.DAT";
  writefile(p, "c");
  test_stdout_capture(true);
  debuglevel = 2;
  int f = sh_open1(p.c_str(), O_BINARY | O_RDWR);
  ASSERT_GE(f, 0);
  std::string hs = std::to_string(f);
  // The trace prints the flags as one decimal number: 32768 for O_BINARY plus 4 for O_RDWR is
  // 32772. O_CREAT adds 256, hence 33028 further down, and O_RDONLY counts 1, hence 32769.
  EXPECT_EQ(test_stdout_take(), "\rsh_open " + p + ", access=32772, handle=" + hs + ".\r\n");
  sh_close(f);
  debuglevel = 4;
  // The key has to be waiting before the open, because at level 4 the call stops for one. It is
  // echoed, which is the k that ends the expected text.
  test_keys_feed("k");
  f = sh_open(p.c_str(), O_BINARY | O_CREAT | O_RDWR, S_IREAD | S_IWRITE);
  ASSERT_GE(f, 0);
  hs = std::to_string(f);
  EXPECT_EQ(test_stdout_take(), "\rsh_open " + p + ", access=33028.\r\n\rsh_open " + p +
                                    ", access=33028, handle=" + hs + ".\r\nk");
  sh_close(f);
  // A failed open shows its handle of -1.
  debuglevel = 2;
  sh_open((t / "none").c_str(), O_BINARY | O_RDONLY, S_IREAD);
  EXPECT_EQ(test_stdout_take(), "\rsh_open " + (t / "none") + ", access=32769, handle=-1.\r\n");
}

TEST_F(ShareIo, GuardedCallsRefuseAHandleThatIsNotOpen) {
  // The message is looked for in the first 14 cells of the video page, so the console has to start
  // from a known state.
  test_console_reset();
  test_stdout_capture(true);
  char buf[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(sh_read(-1, buf, 4), -1);
  EXPECT_EQ(shareerr, 1);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  const unsigned char *page = video_page();
  std::string shown;
  for (int i = 0; i < 14; i++) {
    // Each cell is two bytes, the character and then its colour. In 0x84 the 0x80 is the blink bit
    // and the 4 is red on black.
    shown += char(page[2 * i]);
    EXPECT_EQ(page[2 * i + 1], 0x84) << i;  // red on black, blinking
  }
  EXPECT_EQ(shown, "SHARING ERROR!");
  // The text itself is found on the video page only; the captured output gets just the line end.
  EXPECT_EQ(test_stdout_take(), "\r\n");
  EXPECT_EQ(sh_write(-1, buf, 4), -1);
  EXPECT_EQ(sh_lseek(-1, 0L, 0), -1L);
  EXPECT_EQ(test_stdout_take(), "\r\n\r\n");  // shown again each time
  // Other bad handles go to the platform, which refuses them quietly.
  shareerr = 0;
  EXPECT_EQ(sh_read(-2, buf, 4), -1);
  EXPECT_EQ(sh_write(-2, buf, 4), -1);
  EXPECT_EQ(sh_lseek(9999, 0L, 0), -1L);
  EXPECT_EQ(shareerr, 0);
  EXPECT_EQ(test_stdout_take(), "");
  EXPECT_EQ(sh_close(-1), -1);

  // The door's log gets one line naming the last open that failed, and why.
  const std::string gone = t / "GONE.DAT", log = t / "stderr";
  // This failure supplies the file name and the reason that the log line must quote.
  EXPECT_EQ(sh_open(gone.c_str(), O_BINARY | O_RDWR, S_IREAD | S_IWRITE), -1);
  // Descriptor 2 is swapped for a file for the length of one call. Flushing before the swap keeps
  // earlier text out of the log, and flushing again before the swap back gets the new line into
  // it.
  std::fflush(stderr);
  const int keep = dup(2);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 2);
  close(fd);
  sh_write(-1, buf, 4);
  std::fflush(stderr);
  dup2(keep, 2);
  close(keep);
  test_stdout_take();
  EXPECT_EQ(readfile(log), "test_shareio: SHARING ERROR! the handle is not open; the last open to "
                           "fail was " + gone + ": No such file or directory\n");
}

TEST_F(ShareIo, ReadsWritesAndSeeksOnAnOpenHandle) {
  std::string p = t / "rec.dat";
  int f = sh_open(p.c_str(), O_BINARY | O_CREAT | O_RDWR, S_IREAD | S_IWRITE);
  ASSERT_GE(f, 0);
  EXPECT_EQ(sh_write(f, "0123456789", 10), 10);
  EXPECT_EQ(sh_lseek(f, 4L, 0), 4L);
  // Three zeroed bytes for reads of two, so the text always ends in a NUL for the string
  // comparison.
  char b[3] = {};
  EXPECT_EQ(sh_read(f, b, 2), 2);
  EXPECT_STREQ(b, "45");
  // Origin 2 counts from the end: 10 bytes less 1 is offset 9. One byte is left there, so the next
  // read of two gets 1 and the one after it 0.
  EXPECT_EQ(sh_lseek(f, -1L, 2), 9L);
  EXPECT_EQ(sh_read(f, b, 2), 1);  // a short read at the end is no error
  EXPECT_EQ(sh_read(f, b, 2), 0);
  EXPECT_EQ(sh_close(f), -1);
  EXPECT_EQ(dos_eof(f), 1);  // closed
}

TEST_F(ShareIo, ExistFindsFilesNotFolders) {
  mkdir((t / "sub").c_str(), 0755);
  writefile(t / ".only", "x");
  writefile(t / "sub/File.Txt", "x");
  // The pattern is in capitals and the file is .only, so this checks the wildcard, the case and
  // the leading dot together.
  EXPECT_EQ(exist((t / "*.ONLY").c_str()), 1);  // the one hidden file
  EXPECT_EQ(exist((t / "sub").c_str()), 0);
  // Case is ignored in the folder part as well as in the file name, and the lines below show that
  // a backslash separates folders just as a slash does.
  EXPECT_EQ(exist((t / "SUB/FILE.TXT").c_str()), 1);
  EXPECT_EQ(exist((t / "SUB\\*.TXT").c_str()), 1);
  EXPECT_EQ(exist((t / "SUB\\*.DOC").c_str()), 0);
}

}  // namespace
