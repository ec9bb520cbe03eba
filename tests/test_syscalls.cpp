// The system-call table and its wrappers: an entry replaced and put back, an interrupted call
// retried by its wrapper (and close never retried), a wait cut by a signal going on with the
// time that was left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"
#include "sysfault.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

int fake_isatty(int) { return 7; }

TEST(Syscalls, AnEntryIsReplacedForTheGuardAndPutBack) {
  {
    sys_swap s(&syscall_table::isatty, fake_isatty);
    EXPECT_EQ(os_isatty(-1), 7);
  }
  EXPECT_EQ(os_isatty(-1), 0);
  syscall_table kept = sys;  // the hooks every test program runs with, for the tests after this
  sys.isatty = fake_isatty;
  sys_reset();
  EXPECT_EQ(os_isatty(-1), 0);
  EXPECT_EQ(sys.open, sys_real.open);
  sys = kept;
}

// The lasting hooks on open (the tests' open counter, the fed console keys, staged-file naming)
// asked for again and again in any order: each is in the table once, none calls itself through
// another, and the counter still counts each open that reaches the host once.
TEST(Syscalls, LastingHooksOnOpenGoInOnceInAnyOrder) {
  tempdir t;
  runresult r = inchild([&] {
    alarm(10);  // a hook calling itself would spin for ever
    bool ok = true;
    for (int round = 0; round < 2; ++round) {
      test_stage_unnamed(true);
      long before = host_opens();
      test_keys_feed("");
      ok &= dos_open((t / "none").c_str(), dos_o_rdonly, 0) == -1 && host_opens() == before + 1;
    }
    return ok ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
}

// The one retry: an interrupted call is made again until it gives anything else, which comes
// back as it is, errno included; a result of 0 or more is never retried, whatever errno holds.
int calls = 0;
std::vector<std::pair<int, int>> script;  // result and errno, one pair a call
int scripted(int) {
  auto [r, e] = script[std::size_t(calls++)];
  errno = e;
  return r;
}

TEST(Syscalls, RobustRetriesOnlyAnInterruptedFailure) {
  struct row {
    std::vector<std::pair<int, int>> script;
    int result, err, calls;
  } rows[] = {
      {{{5, 0}}, 5, 0, 1},
      {{{-1, EINTR}, {-1, EINTR}, {0, 0}}, 0, 0, 3},
      {{{-1, EINTR}, {-1, EIO}}, -1, EIO, 2},
      {{{-1, EAGAIN}}, -1, EAGAIN, 1},
      {{{3, EINTR}}, 3, EINTR, 1},  // errno left over from before: no failure
  };
  for (const row &r : rows) {
    script = r.script;
    calls = 0;
    int got = robust(scripted, 0);
    EXPECT_EQ(got, r.result) << r.calls;
    EXPECT_EQ(errno, r.err) << r.calls;
    EXPECT_EQ(calls, r.calls);
  }
}

// Each wrapper faced with two interrupted calls before the real one.
TEST(Syscalls, WrappersRetryInterruptedCalls) {
  tempdir t;
  std::string p = t / "f";
  writefile(p, "abcdef");
  int fd = ::open(p.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct stat st;
  char b[4];
  struct row {
    const char *name;
    std::function<long()> call;  // a value of 0 or more: success
  };
  std::vector<row> rows = {
      {"open", [&] { fail_call<&syscall_table::open> f(1, EINTR, 2);
                     int g = os_open(p.c_str(), O_RDONLY);
                     if (g >= 0) ::close(g);
                     return f.calls == 3 ? g : -1; }},
      {"read", [&] { fail_call<&syscall_table::read> f(1, EINTR, 2);
                     return os_read(fd, b, 1) == 1 && f.calls == 3 ? 0L : -1L; }},
      {"pread", [&] { fail_call<&syscall_table::pread> f(1, EINTR, 2);
                      return os_pread(fd, b, 2, 1) == 2 && f.calls == 3 ? 0L : -1L; }},
      {"write", [&] { fail_call<&syscall_table::write> f(1, EINTR, 2);
                      return os_write(fd, "x", 1) == 1 && f.calls == 3 ? 0L : -1L; }},
      {"pwrite", [&] { fail_call<&syscall_table::pwrite> f(1, EINTR, 2);
                       return os_pwrite(fd, "y", 1, 0) == 1 && f.calls == 3 ? 0L : -1L; }},
      {"stat", [&] { fail_call<&syscall_table::stat> f(1, EINTR, 2);
                     return os_stat(p.c_str(), &st) == 0 && f.calls == 3 ? 0L : -1L; }},
      {"fstat", [&] { fail_call<&syscall_table::fstat> f(1, EINTR, 2);
                      return os_fstat(fd, &st) == 0 && f.calls == 3 ? 0L : -1L; }},
      {"flock", [&] { fail_call<&syscall_table::flock> f(1, EINTR, 2);
                      return os_flock(fd, LOCK_EX | LOCK_NB) == 0 && f.calls == 3 ? 0L : -1L; }},
      {"ftruncate", [&] { fail_call<&syscall_table::ftruncate> f(1, EINTR, 2);
                          return os_ftruncate(fd, 3) == 0 && f.calls == 3 ? 0L : -1L; }},
      {"diropen", [&] { fail_call<&syscall_table::diropen> f(1, EINTR, 2);
                        int g = os_diropen(t.path.c_str());
                        if (g >= 0) ::close(g);
                        return f.calls == 3 ? g : -1; }},
      {"getdents", [&] { int g = ::open(t.path.c_str(), O_RDONLY | O_DIRECTORY);
                         alignas(8) char names[4096];
                         fail_call<&syscall_table::getdents> f(1, EINTR, 2);
                         ssize_t n = os_getdents(g, names, sizeof names);
                         ::close(g);
                         return n > 0 && f.calls == 3 ? 0L : -1L; }},
  };
  for (const row &r : rows) EXPECT_GE(r.call(), 0) << r.name;
  // Other errors come back at once.
  {
    fail_call<&syscall_table::read> f(1, EIO);
    errno = 0;
    EXPECT_EQ(os_read(fd, b, 1), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(f.calls, 1);
  }
  // The descriptor is gone even when close reports EINTR: one call, taken as success.
  {
    fail_call<&syscall_table::close> f(1, EINTR);
    EXPECT_EQ(os_close(fd), 0);
    EXPECT_EQ(f.calls, 1);
  }
  ::close(fd);
  EXPECT_EQ(readfile(p), "yxc");
}

// The first poll is cut short by a signal after 60 ms; the second waits only what was left.
int poll_calls = 0, poll_second_timeout = -2;
int slow_interrupted_poll(struct pollfd *fds, nfds_t n, int ms) {
  if (++poll_calls == 1) {
    usleep(60000);
    errno = EINTR;
    return -1;
  }
  poll_second_timeout = ms;
  return sys_real.poll(fds, n, ms);
}

TEST(Syscalls, AnInterruptedPollWaitsOnlyTheTimeLeft) {
  poll_calls = 0;  // --gtest_repeat runs this again in the same process
  poll_second_timeout = -2;
  int pfd[2];
  ASSERT_EQ(pipe(pfd), 0);
  sys_swap s(&syscall_table::poll, slow_interrupted_poll);
  pollfd p{pfd[0], POLLIN, 0};
  EXPECT_EQ(os_poll(&p, 1, 200), 0);
  EXPECT_EQ(poll_calls, 2);
  EXPECT_GT(poll_second_timeout, 0);
  EXPECT_LE(poll_second_timeout, 145);
  // No wait stays none.
  poll_calls = 0;
  EXPECT_EQ(os_poll(&p, 1, 0), 0);
  EXPECT_EQ(poll_second_timeout, 0);
  ::close(pfd[0]);
  ::close(pfd[1]);
}

}  // namespace
