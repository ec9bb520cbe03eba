// Memory that runs out: the lister and a door's shared opens fail as they fail for any other
// cause (a message, status 1, the old listing kept), never by an exception nobody catches. This
// program's own operator new refuses allocations on demand, one by one through a whole run, as
// SQLite's malloc tests do; the real lister is also run under address-space limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "doorlib.h"
#include "lister.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// The allocations counted while armed; from the `fail_at`-th on (only that one with `once`)
// each is refused.
bool armed = false, once = false;
long allocs = 0, fail_at = 0, refused = 0;

void *take(std::size_t n, bool nothrow) {
  if (armed && ++allocs >= fail_at && (!once || allocs == fail_at)) {
    ++refused;
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  void *p = std::malloc(n ? n : 1);
  if (!p && !nothrow) throw std::bad_alloc();
  return p;
}

}  // namespace

void *operator new(std::size_t n) { return take(n, false); }
void *operator new[](std::size_t n) { return take(n, false); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return take(n, true); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return take(n, true); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

void arm(long at, bool just_one) {
  allocs = refused = 0;
  fail_at = at;
  once = just_one;
  armed = true;
}

std::string board(const tempdir &t) {
  std::string d = "config systemname=\"Memory\" datadir=\"DATA\\\"\n";
  for (const char *n : {"ONE", "TWO"}) {
    d += std::string("dir name=\"Dir ") + n + "\" filename=" + n + " path=\"FILES\\" + n + "\\\"\n";
    for (int j = 1; j <= 3; ++j)
      d += "file name=\"f" + std::to_string(j) + ".zip\" desc=\"File " + std::to_string(j) +
           "\" bytes=2048\n";
  }
  return mkboard(t, d, "b");
}

const char *const outputs[] = {"/ALLFILES.TXT", "/ALLFILES.HTM", "/ALLFILES.JSON"};

struct outcome {
  int status;
  long refused;
  std::string err;
};

// The lister in a child of this process with `args`, allocations refused from the `at`-th on
// (or only that one); its standard error in `errpath`.
outcome refusing(const std::string &b, const std::vector<std::string> &args, long at, bool just_one,
                 const std::string &errpath) {
  // What the child needs is made before it counts: only the lister's own allocations are refused.
  std::vector<std::string> a = {"quillomat"};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &x : a) argv.push_back(x.data());
  argv.push_back(nullptr);
  runresult r = inchild([&] {
    int e = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (e < 0 || dup2(e, 2) < 0 || chdir(b.c_str()) != 0) return 126;
    changeenv({{"ANSI", ""}, {"BBS", ""}, {"DOSDRIVE_C", b}});
    test_clock_fake(true);
    arm(at, just_one);
    int st = lister_main(static_cast<int>(a.size()), argv.data());
    armed = false;
    // The refusals counted come back on the child's standard output.
    std::printf("%ld\n", refused);
    std::fflush(stdout);
    return st;
  });
  return {r.status, std::atol(r.out.c_str() + (r.out.rfind('\n', r.out.size() - 2) + 1)),
          readfile(errpath)};
}

// Every allocation of a run refused in turn, alone and with all after it: the run either makes
// the whole listing as an unhindered run does, or fails with status 1, says why, and leaves every
// old file as it was.
TEST(Memory, TheListerFailsWholeWhereverAnAllocationIsRefused) {
  tempdir t;
  std::string b = board(t);
  const std::vector<std::string> args = {"/W", "/J"};
  // The same moment for every run: the web page and the document carry the run's time.
  runresult clean = inchild([&] {
    test_clock_fake(true);
    return lister_here(b, args);
  });
  ASSERT_EQ(clean.status, 0);
  std::vector<std::string> want;
  for (const char *o : outputs) want.push_back(readfile(b + o));
  int failures = 0;
  for (bool just_one : {true, false}) {
    for (long at = 1;; ++at) {
      SCOPED_TRACE((just_one ? "only allocation " : "allocations from ") + std::to_string(at));
      for (const char *o : outputs) writefile(b + o, std::string("old ") + o);
      outcome r = refusing(b, args, at, just_one, t / "err");
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
      EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
      if (r.status == 1) {
        ++failures;
        EXPECT_NE(r.err.find("Cannot allocate memory"), std::string::npos) << r.err;
        for (const char *o : outputs) EXPECT_EQ(readfile(b + o), std::string("old ") + o) << o;
      } else {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(readfile(b + outputs[k]), want[k]) << outputs[k];
      }
      if (r.refused == 0) break;  // the run is past its last allocation
      ASSERT_LT(at, 5000) << "the run never ends its allocations";
    }
  }
  EXPECT_GT(failures, 0) << "no refusal was ever felt";
}

// A door's shared opens: a refusal costs the open (-1, ENOMEM), or only the folder's listing that
// would have been kept (the name is then found as it is written); either way the door goes on.
TEST(Memory, ADoorsSharedOpenFailsAndTheDoorGoesOn) {
  tempdir t;
  writefile(t / "USER.LST", std::string(1024, 'u'));
  for (long at = 1;; ++at) {
    SCOPED_TRACE(at);
    runresult r = inchild([&] {
      if (chdir(t.path.c_str()) != 0) return 126;
      arm(at, false);
      int h = sh_open("USER.LST", O_RDWR | O_BINARY, S_IREAD | S_IWRITE);
      int err = dos_errno();
      int there = exist("USER.LST");
      armed = false;
      if (there != 1) return 5;
      if (h < 0) return err == ENOMEM ? 1 : 4;
      char b[4];
      bool read = sh_read(h, b, sizeof b) == 4 && b[0] == 'u';
      sh_close(h);
      return !read ? 6 : refused ? 2 : 0;
    });
    ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r.status;
    if (r.status == 0) break;  // past the open's last allocation
    ASSERT_LT(at, 1000);
  }
}

// The real lister under an address-space limit (ulimit -v) from too small to start to enough:
// at every limit it runs whole, fails as above, or cannot start at all (the loader's own status,
// 127), but is never ended by an uncaught exception.
TEST(Memory, TheListerUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs far more address space than any limit here";
#endif
  tempdir t;
  std::string b = board(t);
  int failed = 0, made = 0;
  for (int kb = 4096; kb <= 32768; kb += 256) {
    for (const char *o : outputs) writefile(b + o, std::string("old ") + o);
    runresult r = runprog({"/bin/sh", "-c", "ulimit -v " + std::to_string(kb) + " && exec \"$0\" /W /J",
                           QUILLOMAT_BIN},
                          b, {{"ANSI", ""}, {"BBS", ""}, {"DOSDRIVE_C", b}});
    SCOPED_TRACE(std::to_string(kb) + " KB: " + r.err);
    ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 127) << r.status;
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos);
    if (r.status == 1) {
      ++failed;
      for (const char *o : outputs) EXPECT_EQ(readfile(b + o), std::string("old ") + o) << o;
    }
    made += r.status == 0;
  }
  EXPECT_GT(made, 0);
}

}  // namespace
