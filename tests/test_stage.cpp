// Outputs built beside the files they replace: put in place together only when all are complete,
// the old files kept on every failure, nothing left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lister.h"
#include "platform.h"
#include "sysfault.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

// Runs fn in a child with the current folder at `dir` and drive C mapped nowhere special.
runresult in(const std::string &dir, const std::function<int()> &fn) {
  return inchild([&] {
    if (chdir(dir.c_str()) != 0) return 126;
    return fn();
  });
}

// One staged output, `name`, written as "new" and finished: set_finish's status, 10 when
// it cannot be opened.
int rewrite(const char *name) {
  outset set{};
  std::FILE *f = set_open(set, 0, name, false);
  if (!f) return 10;
  std::fputs("new", f);
  return set_finish(set);
}

// The hidden name a staged `name` of process `pid` on machine `host` had first.
std::string temp_of(const std::string &name, const std::string &host, pid_t pid) {
  return "." + name + ".~" + host + "." + std::to_string(pid) + ".0";
}

std::string thishost() {
  char host[65] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

// The pid of a process that has ended.
pid_t gone_pid() {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  return dead;
}

// The same in a process of its own.
int rewrite_in(const std::string &dir) {
  return in(dir, [] { return rewrite("A.TXT"); }).status;
}

}  // namespace

TEST(Stage, AllPutInPlaceTogetherOnlyWhenComplete) {
  tempdir t;
  writefile(t / "A.TXT", "old a\r\n");
  chmod((t / "A.TXT").c_str(), 0640);
  runresult r = in(t.path, [&] {
    outset set{};
    std::FILE *a = set_open(set, 0, "A.TXT", false);
    std::FILE *b = set_open(set, 0, "B.TXT", false);
    if (!a || !b) return 10;
    std::fputs("new a\n", a);  // text mode: one line break is CR LF
    std::fputs("new b\r\n", b);
    // Until the end nobody sees a new file, and the old one reads as it was.
    if (readfile(t / "A.TXT") != "old a\r\n" || fileexists(t / "B.TXT")) return 11;
    if (names(t.path) != std::vector<std::string>{"A.TXT"}) return 12;
    return set_finish(set) == 0 ? 0 : 13;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(t / "A.TXT"), "new a\r\n");
  EXPECT_EQ(readfile(t / "B.TXT"), "new b\r\n");
  struct stat st;
  ASSERT_EQ(stat((t / "A.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permissions carry over
  EXPECT_EQ(names(t.path), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST(Stage, OneFailedOutputKeepsEveryOldFile) {
  tempdir t;
  writefile(t / "A.TXT", "old a");
  fs::create_symlink("/dev/full", t / "FULL.TXT");
  runresult r = in(t.path, [&] {
    outset set{};
    std::FILE *a = set_open(set, 0, "A.TXT", false);
    std::FILE *full = set_open(set, 0, "FULL.TXT", false);  // a device: written in place, and fails
    if (!a || !full) return 10;
    std::fputs("new a\n", a);
    std::fputs("more than nothing\n", full);
    return set_finish(set) == ENOSPC ? 0 : 11;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(t / "A.TXT"), "old a");
  EXPECT_EQ(names(t.path), (std::vector<std::string>{"A.TXT", "FULL.TXT"}));
  // A dropped set likewise.
  r = in(t.path, [&] {
    outset set{};
    std::FILE *a = set_open(set, 0, "A.TXT", false);
    if (!a) return 10;
    std::fputs("new a\n", a);
    set_drop(set);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(t / "A.TXT"), "old a");
  EXPECT_EQ(names(t.path), (std::vector<std::string>{"A.TXT", "FULL.TXT"}));
}

TEST(Stage, RefusedOpens) {
  tempdir t;
  writefile(t / "RO.TXT", "read only");
  chmod((t / "RO.TXT").c_str(), 0444);
  writefile(t / "HELD.TXT", "held");
  fs::create_directory(t / "SUB");
  runresult r = in(t.path, [&] {
    outset set{};
    if (set_open(set, 0, "RO.TXT", false) || set.err != EPERM) return 10;
    if (set_open(set, 0, "NOWHERE\\X.TXT", false) || set.err != ENOENT) return 11;
    if (set_open(set, 0, "SUB", false) || set.err != EISDIR) return 12;
    // A second writer of one file is kept out while the first holds it, after its wait.
    int id = -1;
    int h = dos_stage_open("HELD.TXT", 0, &id);
    if (h < 0) return 13;
    long long t0 = mono_ms();
    if (set_open(set, 0, "HELD.TXT", false) || set.err != EACCES) return 14;
    if (mono_ms() - t0 < 500) return 15;
    dos_close(h);
    dos_stage_drop(id);
    if (!set_open(set, 0, "HELD.TXT", false)) return 16;  // free again
    set_drop(set);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(t / "RO.TXT"), "read only");
  EXPECT_EQ(readfile(t / "HELD.TXT"), "held");
  EXPECT_EQ(names(t.path), (std::vector<std::string>{"HELD.TXT", "RO.TXT", "SUB"}));
}

TEST(Stage, SymbolicLinkStaysALink) {
  tempdir t;
  fs::create_directory(t / "real");
  writefile(t / "real/LIST.TXT", "old");
  fs::create_symlink("real/LIST.TXT", t / "LIST.TXT");
  runresult r = in(t.path, [] { return rewrite("LIST.TXT"); });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::is_symlink(t / "LIST.TXT"));
  EXPECT_EQ(readfile(t / "real/LIST.TXT"), "new");
  EXPECT_EQ(names(t / "real"), std::vector<std::string>{"LIST.TXT"});
}

// Where new files must have a name from the start, the ending signals remove it.
TEST(Stage, NamedNewFileRemovedOnEndingSignals) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(sig);
    tempdir t;
    writefile(t / "A.TXT", "old");
    runresult r = in(t.path, [&] {
      test_stage_unnamed(false);
      outset set{};
      std::FILE *f = set_open(set, 0, "A.TXT", false);
      if (!f) return 10;
      std::fputs("new", f);
      std::fflush(f);
      if (names(t.path).size() != 2) return 11;  // the hidden name is there
      raise(sig);
      return 12;
    });
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(readfile(t / "A.TXT"), "old");
    EXPECT_EQ(names(t.path), std::vector<std::string>{"A.TXT"});
  }
}

// A run killed outright where new files need a name from the start leaves its temp behind; the
// next run on that listing removes it once its process is gone, and no one else's.
TEST(Stage, TempsOfKilledRunsSweptAway) {
  tempdir t;
  writefile(t / "A.TXT", "old");
  const pid_t dead = gone_pid();
  const std::string stale = temp_of("A.TXT", thishost(), dead);
  const std::string alive = temp_of("A.TXT", thishost(), getpid());
  const std::string other = temp_of("A.TXT", "elsewhere", dead);
  for (const std::string &n : {stale, alive, other}) writefile(t / n, "part of a listing");
  runresult r = in(t.path, [] {
    test_stage_unnamed(false);
    return rewrite("A.TXT");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(t / "A.TXT"), "new");
  EXPECT_FALSE(fileexists(t / stale));
  EXPECT_TRUE(fileexists(t / alive));   // this test's own process
  EXPECT_TRUE(fileexists(t / other));   // another machine's run
}

// Each file is flushed to the disk, then each folder that took a new name, once however many of
// the files it holds: every flush of a folder is a journal commit of its own.
TEST(Stage, EachFolderMadeDurableOnce) {
  tempdir t;
  fs::create_directory(t / "SUB");
  runresult r = in(t.path, [&] {
    const char *paths[] = {"A.TXT", "B.TXT", "SUB\\C.TXT", "D.TXT"};
    int ids[4];
    for (int k = 0; k < 4; k++) {
      int h = dos_stage_open(paths[k], dos_o_binary, &ids[k]);
      if (h < 0 || dos_write(h, "x", 1) != 1 || dos_close(h) != 0) return 10 + k;
    }
    fail_call<&syscall_table::fsync> count(1 << 30, 0);  // counts, fails none
    if (dos_stage_commit(ids, 4) != 0) return 20;
    return count.calls == 4 + 2 ? 0 : 30 + count.calls;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(names(t.path), (std::vector<std::string>{"A.TXT", "B.TXT", "D.TXT", "SUB"}));
  EXPECT_EQ(readfile(t / "SUB/C.TXT"), "x");
}

// The folder is read for a killed run's temps, and /proc asked about, once per process: a door
// that rewrites one file again and again pays neither each time. A temp left meanwhile is the
// next process's to remove.
TEST(Stage, FolderSweptAndProcAskedOncePerProcess) {
  tempdir t;
  writefile(t / "A.TXT", "old");
  const std::string stale = temp_of("A.TXT", thishost(), gone_pid());
  for (bool unnamed : {true, false}) {
    runresult r = in(t.path, [&] {
      test_stage_unnamed(unnamed);
      if (rewrite("A.TXT") != 0) return 10;
      writefile(t / stale, "part of a listing");
      fail_call<&syscall_table::access> asks(1 << 30, 0);  // counts, fails none
      for (int k = 0; k < 3; k++)
        if (rewrite("A.TXT") != 0) return 11;
      if (!fileexists(t / stale)) return 12;
      // The access left is each open's check that the old file may be written.
      return asks.calls == 3 ? 0 : 30 + asks.calls;
    });
    EXPECT_EQ(r.status, 0) << (unnamed ? "unnamed" : "named");
    EXPECT_EQ(readfile(t / "A.TXT"), "new");
    EXPECT_EQ(rewrite_in(t.path), 0);
    EXPECT_EQ(names(t.path), std::vector<std::string>{"A.TXT"});
  }
}

// Where every hidden name a run may give the new file is taken (by files of its own pid, which
// no sweep removes), the open fails as taken and touches none of them, nor the old file; in
// both forms, since the unnamed file takes its name at the commit.
TEST(Stage, EveryHiddenNameTakenFailsAsTaken) {
  tempdir t;
  writefile(t / "A.TXT", "old");
  for (bool unnamed : {true, false}) {
    runresult r = in(t.path, [&] {
      test_stage_unnamed(unnamed);
      for (int n = 0; n < 100; n++) {
        std::string name = temp_of("A.TXT", thishost(), getpid());
        name.replace(name.size() - 1, 1, std::to_string(n));
        writefile(t / name, "theirs");
      }
      int id;
      int h = dos_stage_open("A.TXT", dos_o_binary, &id);
      if (unnamed) {
        if (h < 0 || dos_write(h, "new", 3) != 3 || dos_close(h) != 0) return 10;
        if (dos_stage_commit(&id, 1) == 0) return 11;
      } else if (h >= 0) {
        return 12;
      }
      if (dos_errno() != EEXIST) return 13;
      for (const std::string &n : names(t.path))
        if (n != "A.TXT" && readfile(t / n) != "theirs") return 14;
      return names(t.path).size() == 101 ? 0 : 15;
    });
    EXPECT_EQ(r.status, 0) << (unnamed ? "unnamed" : "named");
    EXPECT_EQ(readfile(t / "A.TXT"), "old");
    for (const std::string &n : names(t.path))
      if (n != "A.TXT") std::filesystem::remove(t / n);
  }
}

namespace {

const char *const setnames[] = {"/ALLFILES.TXT", "/ALLFILES.HTM", "/ALLFILES.JSON"};

std::string setof(const std::string &b) {
  std::string s;
  for (const char *n : setnames) s += readfile(b + n) + "\n--\n";
  return s;
}

}  // namespace

// A run killed at any moment of putting its three files in place: once the next run has taken
// the folder (the check mode here, which writes nothing), the folder holds the old set or the
// whole new one, and nothing else of the killed run. Both sides of the journal's mark are met.
TEST(Stage, AKillAtAnyMomentLeavesOneWholeSetAfterTheNextRun) {
  tempdir t;
  std::string b = mkboard(t, readfile(std::string(SOURCE_DIR) + "/sample/board.txt"));
  auto fixedclock = [] {
    test_clock_fake(true);
    test_date_set(1995, 12, 24);
  };
  const std::vector<std::string> args = {"/X", "/W", "/J"};
  ASSERT_EQ(lister_inchild(b, args, {}, fixedclock).status, 0);
  const std::string fresh = setof(b);
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    bool sawold = false, sawnew = false;
    for (int k = 1; k < 60; ++k) {
      SCOPED_TRACE(k);
      for (const char *n : setnames) writefile(b + n, std::string("old ") + n);
      const std::string old = setof(b);
      const std::vector<std::string> before = names(b);
      runresult r = lister_inchild(b, args, {}, [&] {
        fixedclock();
        test_stage_unnamed(unnamed);
        new killat(k);  // stays in place until the child ends
      });
      if (r.status == 0) {  // past every call: the run made its set
        EXPECT_EQ(setof(b), fresh);
        break;
      }
      ASSERT_EQ(r.status, 128 + SIGKILL);
      EXPECT_EQ(lister(b, {"/V"}).status, 0);
      std::string now = setof(b);
      EXPECT_TRUE(now == old || now == fresh) << now.substr(0, 400);
      sawold = sawold || now == old;
      sawnew = sawnew || now == fresh;
      EXPECT_EQ(names(b), before);
    }
    EXPECT_TRUE(sawold);
    EXPECT_TRUE(sawnew);
  }
}

// The same for a first run into the folder, whose files replace none, when the next run starts
// in another folder and names this one by its host path: the journal's names hold wherever the
// next run stands.
TEST(Stage, AKilledFirstRunIsPutInOrderByANextRunFromAnotherFolder) {
  tempdir t;
  std::string b = mkboard(t, readfile(std::string(SOURCE_DIR) + "/sample/board.txt"));
  if (b.size() > 70) GTEST_SKIP() << "temporary folder too deep for an 80-character switch";
  const std::vector<std::string> args = {"/X", "/W", "/J"};
  ASSERT_EQ(lister(b, args).status, 0);
  const std::vector<std::string> whole = names(b);
  for (const char *n : setnames) fs::remove(b + n);
  const std::vector<std::string> none = names(b);
  bool sawnone = false, sawnew = false;
  for (int k = 1; k < 60; ++k) {
    SCOPED_TRACE(k);
    runresult r = lister_inchild(b, args, {}, [&] { new killat(k); });
    if (r.status == 0) break;
    ASSERT_EQ(r.status, 128 + SIGKILL);
    lister(t.path, {"/V", "/I" + b, "/O" + b});
    const std::vector<std::string> now = names(b);
    EXPECT_TRUE(now == none || now == whole) << ::testing::PrintToString(now);
    sawnone = sawnone || now == none;
    sawnew = sawnew || now == whole;
    for (const char *n : setnames) fs::remove(b + n);
  }
  EXPECT_TRUE(sawnone);
  EXPECT_TRUE(sawnew);
}

// The journal is a file in the output folder, which others may be able to write: what it says is
// done only to the hidden new files that a run makes beside their targets, and a link in its
// place is no journal to write through.
TEST(Stage, AJournalInTheFolderMovesNothingButHiddenNewFilesBesideTheirTargets) {
  tempdir t;
  fs::create_directory(t / "OUT");
  const std::string out = t / "OUT", victim = t / "victim";
  const std::string temp = out + "/" + temp_of("A.TXT", "elsewhere", 1);
  const std::string journal = out + "/.quillomat.journal";
  auto rec = [](const std::string &from, const std::string &to) {
    return "N" + from + std::string(1, '\0') + to + std::string(1, '\0');
  };
  const std::string mark("C\0", 2);
  const struct {
    const char *what;
    std::string journal;
    bool renamed;  // the hidden new file is A.TXT now
  } cases[] = {
      {"unmarked", rec(victim, out + "/A.TXT") + rec(temp, out + "/A.TXT"), false},
      {"marked", rec(victim, out + "/B.TXT") + rec(out + "/A.TXT", out + "/C.TXT") +
                     rec(temp, out + "/A.TXT") + mark, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    writefile(victim, "precious");
    writefile(out + "/A.TXT", "old");
    writefile(temp, "new");
    writefile(journal, c.journal);
    runresult r = in(t.path, [] { return dos_stage_folder("OUT") == 0 ? 0 : 1; });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(victim), "precious");
    EXPECT_EQ(readfile(out + "/A.TXT"), c.renamed ? "new" : "old");
    EXPECT_EQ(names(out), (std::vector<std::string>{"A.TXT"}));
  }

  // A link where the journal goes: the set's records never reach the file it names.
  fs::remove(journal);
  fs::create_symlink(victim, journal);
  runresult r = in(out, [] {
    if (dos_stage_folder(".") != 0) return 1;
    outset set{};
    for (const char *n : {"X.TXT", "Y.TXT"}) {
      std::FILE *f = set_open(set, 0, n, false);
      if (!f) return 2;
      std::fputs(n, f);
    }
    int err = set_finish(set);
    dos_stage_leave();
    return err ? 3 : 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(victim), "precious");
  EXPECT_EQ(readfile(out + "/X.TXT"), "X.TXT");
  EXPECT_EQ(readfile(out + "/Y.TXT"), "Y.TXT");
}
