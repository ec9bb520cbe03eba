// Many processes on the same files at once: two listers writing one listing, eight doors leaving
// short messages and rewriting user records for a few seconds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records.h"
#include "testutil.h"

namespace {

// A .DIR file of n entries (record 0 zeroed), none of them on disk: listed with /X.
void bigdir(const std::string &path, int n) {
  std::string s(static_cast<std::size_t>(n + 1) * sizeof(uploadsrec), '\0');
  for (int j = 1; j <= n; ++j) {
    uploadsrec u{};
    std::snprintf(u.filename, sizeof u.filename, "F%07u.ZIP", static_cast<unsigned>(j) % 10000000u);
    std::snprintf(u.description, sizeof u.description, "Entry %d of a long directory", j);
    u.numbytes = static_cast<std::uint32_t>(j) * 1000;
    u.gold = static_cast<std::int16_t>(j % 7 - 1);
    std::memcpy(s.data() + static_cast<std::size_t>(j) * sizeof u, &u, sizeof u);
  }
  writefile(path, s);
}

}  // namespace

// Two listers started together on one board and one listing file. The listing is held from its
// creation to its close, so the second either waits and then writes it whole again, or gives up
// with the failed-create rows. Either way the listing is exactly what one lister alone writes.
TEST(Soak, TwoListersWritingOneListing) {
  // A short walk (the second lister gets the file within its wait of about a second) and one
  // longer than the wait.
  for (auto [entries, rounds] : {std::pair{2000, 3}, {250000, 1}}) {
    SCOPED_TRACE(entries);
    tempdir t;
    std::string b = mkboard(t, "config systemname=\"Soak\" datadir=\"DATA\\\"\n"
                               "dir name=\"Long\" filename=LONG path=\"FILES\\LONG\\\"\n"
                               "dir name=\"Short\" filename=SHORT path=\"FILES\\SHORT\\\"\n"
                               "file name=\"A.ZIP\" desc=\"On disk\" bytes=1 gold=0\n", "b");
    bigdir(b + "/DATA/LONG.DIR", entries);
    std::map<std::string, std::string> env = {{"ANSI", "1"}, {"BBS", ""}, {"DOSDRIVE_C", b}};
    ASSERT_EQ(spawned({QUILLOMAT_BIN, "/X"}, b, env, t / "ref.out").reap(120000), 0);
    std::string ref = readfile(b + "/ALLFILES.TXT");
    ASSERT_NE(ref.find("Total Files Listed: " + std::to_string(entries + 1) + "\r\n"),
              std::string::npos);
    int waited = 0, refused = 0;
    for (int round = 0; round < rounds; ++round) {
      spawned a({QUILLOMAT_BIN, "/X"}, b, env, t / "a.out");
      spawned c({QUILLOMAT_BIN, "/X"}, b, env, t / "c.out");
      int sa = a.reap(120000), sc = c.reap(120000);
      int made = 0;
      for (auto [st, out] : {std::pair{sa, readfile(t / "a.out")}, {sc, readfile(t / "c.out")}}) {
        if (st == 0) {
          EXPECT_NE(out.find("The file 'ALLFILES.TXT' has been made."), std::string::npos);
          ++made;
        } else {
          EXPECT_EQ(st, 1);
          EXPECT_NE(out.find("File Write Error!!!"), std::string::npos) << out;
          EXPECT_NE(out.find("File 'ALLFILES.TXT' may already exist and be set to read only"),
                    std::string::npos);
          EXPECT_NE(out.find("or may be invalid."), std::string::npos);
          EXPECT_EQ(out.find("has been made"), std::string::npos);
          ++refused;
        }
      }
      EXPECT_GE(made, 1);
      waited += made == 2;
      ASSERT_EQ(readfile(b + "/ALLFILES.TXT"), ref) << "round " << round;
    }
    std::cerr << "[ info ] " << entries << " entries: both made " << waited
              << " rounds, refused " << refused << "\n";
  }
}

namespace {

const std::size_t fixed[] = {30, 51, 58, 71, 173, 182, 252, 333, 414, 495};

bool terminated_at(std::size_t i) {
  for (std::size_t f : fixed)
    if (f == i) return true;
  return false;
}

}  // namespace

// Eight doors at once for three seconds, each leaving short messages for users 1 to 3,
// rewriting user 4 whole and counting up user 5's logons. Every message is stored exactly once
// and whole, no user record is torn or lost an update, and the addressees are marked.
TEST(Soak, EightDoorsMessagesAndUserRecords) {
  tempdir t;
  std::string b = mkboard(t, "config datadir=\"DATA\\\" userreclen=1024\n"
                             "user number=1 name=\"ONE\"\nuser number=2 name=\"TWO\"\n"
                             "user number=3 name=\"THREE\"\nuser number=4 name=\"FOUR\"\n"
                             "user number=5 name=\"FIVE\" logons=0\n"
                             "user number=6 name=\"SIX\"\n", "b");
  writefile(b + "/DATA/SMW.DAT", "");
  std::string users = readfile(b + "/DATA/USER.LST");
  ASSERT_EQ(users.size(), 7u * 1024);
  // User 4 starts as one writer's pattern, as every door leaves it.
  for (std::size_t i = 0; i < 1024; ++i) users[4 * 1024 + i] = terminated_at(i) ? 0 : 'Z';
  writefile(b + "/DATA/USER.LST", users);

  const int doors = 8;
  std::string helper = std::string(HELPER_DIR) + "/fault_soak";
  std::vector<std::unique_ptr<spawned>> pids;
  for (int p = 0; p < doors; ++p) {
    std::string tag(1, static_cast<char>('A' + p));
    pids.push_back(std::make_unique<spawned>(std::vector<std::string>{helper, b, tag, "3000"}, b,
                                             std::map<std::string, std::string>{},
                                             t / ("door" + tag)));
  }
  writefile(b + "/go", "");
  long sent = 0, tries = 0, torn = 0, bumps = 0;
  std::map<std::string, long> sentby;
  for (int p = 0; p < doors; ++p) {
    EXPECT_EQ(pids[static_cast<std::size_t>(p)]->reap(60000), 0);
    std::string tag(1, static_cast<char>('A' + p));
    std::string out = readfile(t / ("door" + tag));
    long s = 0, tr = 0, to = 0, bu = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "sent %ld tries %ld torn %ld bumps %ld", &s, &tr, &to, &bu), 4)
        << out;
    sentby[tag] = s;
    sent += s;
    tries += tr;
    torn += to;
    bumps += bu;
  }
  std::cerr << "[ info ] " << doors << " doors: " << sent << " messages attempted in " << tries
            << " ssm calls; " << bumps << " logon updates\n";
  EXPECT_EQ(torn, 0);
  EXPECT_GT(sent, doors);  // they really ran side by side for a while

  // Every message once, whole, for the addressee its number chose.
  std::string smw = readfile(b + "/DATA/SMW.DAT");
  ASSERT_EQ(smw.size(), static_cast<std::size_t>(sent) * sizeof(shortmsgrec));
  std::set<std::string> seen;
  for (std::size_t off = 0; off < smw.size(); off += sizeof(shortmsgrec)) {
    shortmsgrec r;
    std::memcpy(&r, smw.data() + off, sizeof r);
    ASSERT_EQ(r.message[80], 0);
    std::string m = r.message;
    EXPECT_TRUE(seen.insert(m).second) << "twice: " << m;
    char tag[2] = {};
    long i = -1;
    ASSERT_EQ(std::sscanf(m.c_str(), "soak %1s %ld", tag, &i), 2) << m;
    EXPECT_EQ(m, "soak " + std::string(tag) + " " + std::to_string(i));
    EXPECT_LT(i, sentby[tag]) << m;
    EXPECT_EQ(static_cast<long>(r.touser), 1 + i % 3) << m;  // packed fields: copied out
    EXPECT_EQ(static_cast<unsigned>(r.tosys), 0u);
    // The rest of the text is NUL.
    for (std::size_t k = m.size(); k < sizeof r.message; ++k) EXPECT_EQ(r.message[k], 0) << m;
  }
  EXPECT_EQ(static_cast<long>(seen.size()), sent);
  std::cerr << "[ info ] " << seen.size() << " messages stored of " << sent << " attempted\n";

  std::string after = readfile(b + "/DATA/USER.LST");
  ASSERT_EQ(after.size(), users.size());
  for (unsigned un = 1; un <= 3; ++un) {
    userrec u, was;
    std::memcpy(&u, after.data() + un * 1024, sizeof u);
    std::memcpy(&was, users.data() + un * 1024, sizeof was);
    EXPECT_EQ(static_cast<std::uint32_t>(u.sysstatus), was.sysstatus | 0x20u) << un;
    u.sysstatus = was.sysstatus;
    EXPECT_EQ(std::memcmp(&u, &was, sizeof u), 0) << "user " << un << " changed beyond its bit";
  }
  // User 4: one door's pattern throughout.
  std::string four = after.substr(4 * 1024, 1024);
  char pat = four[0];
  EXPECT_TRUE(pat >= 'A' && pat < 'A' + doors) << pat;
  for (std::size_t i = 1; i < 1024; ++i) {
    if (terminated_at(i)) continue;
    ASSERT_EQ(four[i], pat) << "user 4 torn at byte " << i;
  }
  userrec five;
  std::memcpy(&five, after.data() + 5 * 1024, sizeof five);
  EXPECT_EQ(static_cast<unsigned>(five.logons), static_cast<std::uint16_t>(bumps));
  EXPECT_EQ(after.substr(6 * 1024), users.substr(6 * 1024));
}
