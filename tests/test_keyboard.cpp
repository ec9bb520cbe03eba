// Keys: the terminal-sequence translator, standard input (fed, a pipe, its end), and the
// console keyboard without a terminal.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "internal.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// Runs the translator over a whole byte string as the reader would, the input being complete.
std::string translate(const std::string &in, bool final = true) {
  std::string out;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
  int n = static_cast<int>(in.size());
  while (n > 0) {
    unsigned char o[4];
    int k = 0;
    int used = key_translate(p, n, final, o, &k);
    if (used == 0) break;
    out.append(reinterpret_cast<char *>(o), static_cast<std::size_t>(k));
    p += used;
    n -= used;
  }
  return out;
}

std::string pc(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// Every sequence of the table, alone and with a modifier as xterm sends one (Ctrl-Up is
// "ESC [ 1 ; 5 A", Shift-Del "ESC [ 3 ; 2 ~").
TEST(Keys, TerminalSequencesBecomePcKeys) {
  ASSERT_GT(key_count, 0);
  for (int i = 0; i < key_count; i++) {
    const std::string seq = key_table[i].seq;
    const std::string key = pc(key_table[i].scan);
    EXPECT_EQ(translate(seq + "x"), key + "x") << seq.substr(1);
    if (seq[1] != '[' || seq[2] == '[') continue;  // SS3 and the Linux console's take none
    std::string mod = seq;
    if (seq.back() == '~')
      mod.insert(mod.size() - 1, ";5");
    else
      mod.insert(2, "1;5");
    EXPECT_EQ(translate(mod + "x"), key + "x") << mod.substr(1);
  }
  // Spot checks that the table itself is the PC's: a wrong entry would pass the loop above.
  EXPECT_EQ(translate("\x1b[D\x1bOC\x1b[3~\x1b[H\x1b[4~"),
            pc(75) + pc(77) + pc(83) + pc(71) + pc(79));
  EXPECT_EQ(translate("\x1b[21~\x1bOP"), pc(68) + pc(59));
}

TEST(Keys, PlainBytesLoneEscapeAndUnknownSequences) {
  EXPECT_EQ(translate("ab\r\x7f\x03"), "ab\r\x7f\x03");
  EXPECT_EQ(translate("\x1b"), "\x1b");       // nothing follows: the Esc key
  EXPECT_EQ(translate("\x1bx"), "\x1bx");     // Escape, then an ordinary key
  EXPECT_EQ(translate("\x1b\x1b[A"), "\x1b" + pc(72));
  EXPECT_EQ(translate("\x1b[24;80R" "k"), "k");  // a cursor report is no key
  EXPECT_EQ(translate("\x1b[99~k"), "k");
  EXPECT_EQ(translate("\x1bOxk"), "k");
  // Incomplete starts wait for more unless the input is known to be complete.
  for (std::string part : {"\x1b", "\x1b[", "\x1b[1", "\x1b[15", "\x1bO", "\x1b[["}) {
    unsigned char o[4];
    int k = 9;
    EXPECT_EQ(key_translate(reinterpret_cast<const unsigned char *>(part.data()),
                            static_cast<int>(part.size()), false, o, &k), 0)
        << part.substr(1);
    EXPECT_EQ(translate(part, true).substr(0, 1), "\x1b") << part.substr(1);
  }
  // A runaway sequence does not hold the reader forever.
  std::string longseq = "\x1b[" + std::string(40, '1');
  unsigned char o[4];
  int k = 0;
  EXPECT_EQ(key_translate(reinterpret_cast<const unsigned char *>(longseq.data()),
                          static_cast<int>(longseq.size()), false, o, &k), 1);
  EXPECT_EQ(o[0], 27);
}

TEST(Keys, KbhitLeavesTheKeyAndNoTerminalNeverWaits) {
  test_console_reset();
  test_keys_feed("\x1b");
  EXPECT_EQ(kbhit(), 1);
  EXPECT_EQ(kbhit(), 1);
  EXPECT_EQ(getch(), 27);
  EXPECT_EQ(kbhit(), 0);
  EXPECT_EQ(getch(), 13);
  char buf[5] = {3};
  cgets(buf);  // ends at once on the Enter that stands in for a missing keyboard
  EXPECT_EQ(buf[1], 0);
}

TEST(Keys, FedStandardInputAndItsEnd) {
  test_stdin_eof(true);
  EXPECT_EQ(stdin_ready(), 0);
  EXPECT_EQ(stdin_getc(), -1);
  test_stdin_feed(std::string("R\0\x48", 3));
  EXPECT_EQ(stdin_ready(), 1);
  EXPECT_EQ(stdin_getc(), 'R');
  EXPECT_EQ(stdin_getc(), 0);
  EXPECT_EQ(stdin_ready(), 1);
  EXPECT_EQ(stdin_getc(), 0x48);
  EXPECT_EQ(stdin_ready(), 0);
  EXPECT_EQ(stdin_getc(), -1);
  EXPECT_EQ(stdin_getc(), -1);
  test_stdin_eof(false);
}

TEST(Keys, RealStandardInputFromAPipeIsReadByteByByte) {
  // Bytes pass untranslated (a pipe is no terminal), the status never blocks, and the end of the
  // input reads as -1 while the status says nothing waits.
  runresult r = runprog({std::string(HELPER_DIR) + "/conpaint", "stdin"}, "", {},
                        std::string("a\x1b[A\xff", 5));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "97 27 91 65 255 ready=0\n");
  r = runprog({std::string(HELPER_DIR) + "/conpaint", "stdin"});
  EXPECT_EQ(r.out, "ready=0\n");
}

TEST(Keys, StdinReadyDoesNotBlockOnASilentPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int keep = dup(0);
  dup2(p[0], 0);
  test_stdin_eof(false);
  long long t0 = mono_ms(1);
  EXPECT_EQ(stdin_ready(), 0);
  EXPECT_LT(mono_ms(1) - t0, 200);
  ASSERT_EQ(write(p[1], "k", 1), 1);
  EXPECT_EQ(stdin_ready(), 1);
  EXPECT_EQ(stdin_ready(), 1);  // still waiting
  EXPECT_EQ(stdin_getc(), 'k');
  EXPECT_EQ(stdin_ready(), 0);
  close(p[1]);
  EXPECT_EQ(stdin_ready(), 0);
  EXPECT_EQ(stdin_getc(), -1);
  dup2(keep, 0);
  close(keep);
  close(p[0]);
}

TEST(Keys, WithoutATerminalHelperProcess) {
  runresult r = runprog({std::string(HELPER_DIR) + "/conpaint", "nokeys"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kbhit=0 getch=13 cgets=0\n");
}

}  // namespace
