// Short messages: the slot rule, the stored bytes, the messages-waiting bit, addressees that get
// nothing, the missing-file exits, and several doors leaving messages at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "doorlib.h"
#include "freshlib.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

const std::size_t fixed[] = {30, 51, 58, 71, 173, 182, 252, 333, 414, 495};

std::string randombytes(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(g());
  return s;
}

// A record of SMW.DAT as ssm writes it.
std::string msgrec(const std::string &text, unsigned sy, unsigned un) {
  std::string r = text.substr(0, 80);
  r.resize(81, '\0');
  r += static_cast<char>(sy & 0xFF);
  r += static_cast<char>(sy >> 8);
  r += static_cast<char>(un & 0xFF);
  r += static_cast<char>(un >> 8);
  return r;
}

const std::string freerec(85, '\0');

// A user list of random bytes: users 1 to n alive, each record already terminated where
// fix_user_rec terminates it, so an untouched record reads and writes back unchanged.
std::string randomusers(unsigned n, unsigned seed) {
  std::string l = randombytes((n + 1) * 1024, seed);
  for (unsigned u = 0; u <= n; ++u) {
    for (std::size_t o : fixed) l[u * 1024 + o] = 0;
    l[u * 1024 + offsetof(userrec, inact)] &= ~1;
  }
  return l;
}

std::uint32_t sysstatus_of(const std::string &l, unsigned un) {
  std::uint32_t v;
  std::memcpy(&v, l.data() + un * 1024 + offsetof(userrec, sysstatus), 4);
  return v;
}

void set_sysstatus(std::string &l, unsigned un, std::uint32_t v) {
  std::memcpy(l.data() + un * 1024 + offsetof(userrec, sysstatus), &v, 4);
}

struct ShortMsg : freshboard {
  void SetUp() override {
    freshboard::SetUp();
    if (!HasFatalFailure()) board("config datadir=\"DATA\\\" userreclen=1024 users=1\n");
  }
  std::string smw() { return readfile(t / "DATA/SMW.DAT"); }
  std::string users() { return readfile(t / "DATA/USER.LST"); }
};

TEST_F(ShortMsg, MessageGoesRightAfterTheLastSlotInUse) {
  const std::string used = msgrec("old", 1, 9);
  const std::string part(40, 'p');
  const std::string mine = msgrec("hello", 0, 1);
  auto frees = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += freerec;
    return s;
  };
  const struct {
    const char *what;
    std::string before, after;
  } cases[] = {
      {"empty file", "", mine},
      {"0 and 1 used", used + used, used + used + mine},
      {"0 and 1 used, 2 and 3 free", used + used + freerec + freerec, used + used + mine + freerec},
      {"0 free, 1 used, 2 free", freerec + used + freerec, freerec + used + mine},
      {"all free", freerec + freerec + freerec, mine + freerec + freerec},
      {"used by tosys alone", msgrec("x", 3, 0), msgrec("x", 3, 0) + mine},
      {"part record after the last used", used + part, used + mine},
      {"part record after a free one", used + freerec + part, used + mine + part},
      {"part record alone", part, mine},
      // Long runs of free slots, the last one in use on either side of where reads meet.
      {"0 used, 299 free", used + frees(299), used + mine + frees(298)},
      {"171 used of 300", frees(171) + used + frees(128), frees(171) + used + mine + frees(127)},
      {"172 used of 300", frees(172) + used + frees(127), frees(172) + used + mine + frees(126)},
      {"1000 free", frees(1000), mine + frees(999)},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    close_user();
    writefile(t / "DATA/USER.LST", randomusers(2, 3));
    writefile(t / "DATA/SMW.DAT", c.before);
    ssm(1, 0, "hello");
    EXPECT_EQ(smw(), c.after);
  }
}

TEST_F(ShortMsg, StoredBytesAndTheMessagesWaitingBit) {
  std::string l = randomusers(3, 11);
  set_sysstatus(l, 1, 0x80000101);
  set_sysstatus(l, 2, 0xFFFFFFFF);  // already marked
  writefile(t / "DATA/USER.LST", l);
  std::string text100;
  for (int i = 0; i < 100; ++i) text100 += static_cast<char>('A' + i % 26);
  ssm(1, 7, text100.c_str());
  EXPECT_NE(userfile, -1);  // the list stays open
  ssm(2, 65535, "\x03" "5Hi");
  close_user();
  EXPECT_EQ(smw(), msgrec(text100, 7, 1) + msgrec("\x03" "5Hi", 65535, 2));
  EXPECT_EQ(smw()[80], '\0');
  std::string want = l;
  set_sysstatus(want, 1, 0x80000121);
  EXPECT_EQ(users(), want);  // every other byte as it was
}

TEST_F(ShortMsg, NoAddresseeGetsNothing) {
  std::string l = randomusers(3, 5);
  l[3 * 1024 + offsetof(userrec, inact)] |= 1;  // user 3 deleted
  writefile(t / "DATA/USER.LST", l);
  const std::string before = msgrec("kept", 1, 2) + freerec;
  writefile(t / "DATA/SMW.DAT", before);
  for (unsigned un : {0u, 3u, 4u, 65535u, 65536u, 65537u}) {
    ssm(un, 0, "lost");
    close_user();
    EXPECT_EQ(smw(), before) << un;
  }
  EXPECT_EQ(users(), l);
  EXPECT_EQ(shareerr, 0);
}

// touser holds 16 bits: user 65536 would be stored as user 0, a slot that reads as free.
TEST_F(ShortMsg, UserNumbersBeyond16BitsGetNothing) {
  syscfg.userreclen = 1;  // so that a list with 65537 users stays small
  writefile(t / "DATA/USER.LST", std::string(65540, '\0'));
  writefile(t / "DATA/SMW.DAT", "");
  ssm(65536, 0, "lost");
  close_user();
  EXPECT_EQ(smw(), "");
  ssm(65534, 0, "kept");
  close_user();
  EXPECT_EQ(smw(), msgrec("kept", 0, 65534));
}

TEST_F(ShortMsg, MissingFilesEndTheProgramWithTheirMessage) {
  struct {
    const char *desc;
    const char *msg;
  } cases[] = {
      {"config datadir=\"DATA\\\"\n", "User List not found!"},
      {"config datadir=\"DATA\\\" userreclen=1024\nuser number=1 name=\"MARY\"\nraw path=\"DATA\\SMW.DAT\" hex=\"\"\n", nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.desc);
    tempdir b;
    writefile(b / "board.txt", c.desc);
    ASSERT_EQ(runprog({MKBOARD_BIN, b / "board.txt", b.path}).status, 0);
    std::string helper = std::string(HELPER_DIR) + "/ssmwriter";
    if (c.msg) {
      runresult r = runprog({helper, b.path, "ssm", "1", "0", "hi"}, "", {{"ANSI", "1"}});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find(c.msg), std::string::npos) << r.out;
      continue;
    }
    // The list is there and user 1 alive; without SMW.DAT nothing is stored or marked.
    unlink((b / "DATA/SMW.DAT").c_str());
    std::string before = readfile(b / "DATA/USER.LST");
    runresult r = runprog({helper, b.path, "ssm", "1", "0", "hi"}, "", {{"ANSI", "1"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("SMW.DAT not found!"), std::string::npos) << r.out;
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
    EXPECT_FALSE(fileexists(b / "DATA/SMW.DAT"));
    EXPECT_EQ(readfile(b / "DATA/USER.LST"), before);
    // An addressee past the end stops before SMW.DAT is looked for.
    r = runprog({helper, b.path, "ssm", "2", "0", "hi"}, "", {{"ANSI", "1"}});
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// Six doors leave messages for six users while two more keep counting up a seventh user's
// logons: every message is stored exactly once, no slot is lost, and every user record is the
// one it was with only the messages-waiting bit (or the count) changed.
TEST_F(ShortMsg, SeveralProcessesAtOnceLoseAndDoubleNothing) {
  const unsigned senders = 6, bumpers = 2, count = 150, bumps = 150, bumpuser = 7;
  std::string l = randomusers(bumpuser, 99);
  writefile(t / "DATA/USER.LST", l);
  writefile(t / "DATA/SMW.DAT", "");

  std::string helper = std::string(HELPER_DIR) + "/ssmwriter";
  // They all wait for the go file, so that they really run at once.
  std::string go = t / "go";
  std::vector<std::unique_ptr<spawned>> procs;
  auto start = [&](const std::vector<std::string> &args) {
    std::string out = t / ("out" + std::to_string(procs.size()) + ".txt");
    procs.push_back(std::make_unique<spawned>(args, t.path,
                                              std::map<std::string, std::string>{{"SSMW_GO", go}},
                                              out));
  };
  for (unsigned p = 0; p < senders; ++p)
    start({helper, t.path, "send", std::to_string(p + 1), std::to_string(count),
           "from door " + std::to_string(p + 1)});
  for (unsigned p = 0; p < bumpers; ++p)
    start({helper, t.path, "bump", std::to_string(bumpuser), std::to_string(bumps)});
  auto t0 = std::chrono::steady_clock::now();
  writefile(go, "");
  std::string said;
  for (auto &p : procs) {
    EXPECT_EQ(p->reap(60000), 0) << p->out();
    said += p->out();
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(secs, 10.0);
  std::cerr << "[ info ] " << secs << " s; " << said;

  std::string s = smw();
  ASSERT_EQ(s.size(), senders * count * 85);
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < s.size(); i += 85) {
    shortmsgrec r;
    std::memcpy(&r, s.data() + i, 85);
    std::string text = r.message;
    unsigned tosys = r.tosys, touser = r.touser;  // packed fields: copied out before comparing
    seen[text]++;
    // The door number in the text is the addressee.
    EXPECT_EQ(text.rfind("from door " + std::to_string(touser) + " ", 0), 0u) << text;
    EXPECT_EQ(tosys, 0u);
    EXPECT_EQ(s.substr(i, 85), msgrec(text, 0, touser));
  }
  for (unsigned p = 1; p <= senders; ++p)
    for (unsigned i = 0; i < count; ++i)
      EXPECT_EQ(seen["from door " + std::to_string(p) + " " + std::to_string(i)], 1) << p << " " << i;

  std::string want = l;
  for (unsigned p = 1; p <= senders; ++p) set_sysstatus(want, p, sysstatus_of(l, p) | 0x20);
  std::uint16_t logons;
  std::memcpy(&logons, l.data() + bumpuser * 1024 + offsetof(userrec, logons), 2);
  logons = static_cast<std::uint16_t>(logons + bumpers * bumps);
  std::memcpy(want.data() + bumpuser * 1024 + offsetof(userrec, logons), &logons, 2);
  std::string got = users();
  ASSERT_EQ(got.size(), want.size());
  for (unsigned u = 0; u <= bumpuser; ++u) EXPECT_EQ(got.substr(u * 1024, 1024), want.substr(u * 1024, 1024)) << u;
}

}  // namespace
