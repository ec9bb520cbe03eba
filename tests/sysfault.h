// Faults made in-process by replacing entries of platform's system-call table. Each guard puts
// its entries back when it goes. Guards of different entries stack; two of one kind at once
// share their counts, so use one per entry at a time.
//
//   fail_call<&syscall_table::read> f(3, EIO);        // the 3rd read from now fails with EIO
//   fail_call<&syscall_table::flock> f(1, EINTR, 2);  // the next two flocks are interrupted
//   fail_call<&syscall_table::stat> f(1, EIO, -1);    // every stat from now on fails
//   disk_full d(100);                                 // writes to files stop after 100 bytes
//   short_writes s(7);                                // each file write takes at most 7 bytes
//   clock_jump j(-3600 * 1000);                       // the wall clock an hour back
//   host_opens()                                      // open(2) calls that reached the host so far
//   killat k(5);                                      // SIGKILL before the 5th sync, link, rename or removal
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "syscalls.h"

template <auto Slot>
struct fail_call;

template <class R, class... A, R (*syscall_table::*Slot)(A...)>
struct fail_call<Slot> {
  static inline int calls = 0, first = 0, last = 0, err = 0;
  static inline R (*under)(A...) = nullptr;  // the entry as it was: faults and counters stack
  static R hook(A... a) {
    int n = ++calls;
    if (n >= first && (last < 0 || n <= last)) {
      errno = err;
      if constexpr (std::is_pointer_v<R>)
        return nullptr;
      else
        return R(-1);
    }
    return under(a...);
  }
  // Calls n to n + times - 1 fail (counted from 1 at the guard's making); times < 0: all from n.
  fail_call(int n, int e, int times = 1) : swap((under = sys.*Slot, Slot), hook) {
    calls = 0;
    first = n;
    last = times < 0 ? -1 : n + times - 1;
    err = e;
  }
  sys_swap<R (*)(A...)> swap;
};

// Regular files only take `budget` more bytes, then ENOSPC (a partial write first, as a disk
// does); pipes, terminals and devices are untouched.
struct disk_full {
  static inline long long left = 0;
  static bool regular(int fd) {
    struct stat st;
    return sys_real.fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  static size_t take(int fd, size_t n, bool &full) {
    full = false;
    if (!regular(fd)) return n;
    if (left <= 0) {
      full = true;
      return 0;
    }
    long long k = static_cast<long long>(n) > left ? left : static_cast<long long>(n);
    left -= k;
    return static_cast<size_t>(k);
  }
  static ssize_t wr(int fd, const void *p, size_t n) {
    bool full;
    n = take(fd, n, full);
    if (full) return errno = ENOSPC, -1;
    return sys_real.write(fd, p, n);
  }
  static ssize_t pwr(int fd, const void *p, size_t n, off_t off) {
    bool full;
    n = take(fd, n, full);
    if (full) return errno = ENOSPC, -1;
    return sys_real.pwrite(fd, p, n, off);
  }
  explicit disk_full(long long budget) : w(&syscall_table::write, wr), pw(&syscall_table::pwrite, pwr) {
    left = budget;
  }
  sys_swap<ssize_t (*)(int, const void *, size_t)> w;
  sys_swap<ssize_t (*)(int, const void *, size_t, off_t)> pw;
};

// Every write to a regular file is cut to at most `most` bytes, as a signal or a nearly full
// disk may cut it; the caller must write the rest.
struct short_writes {
  static inline size_t most = 1;
  static ssize_t wr(int fd, const void *p, size_t n) {
    if (disk_full::regular(fd) && n > most) n = most;
    return sys_real.write(fd, p, n);
  }
  static ssize_t pwr(int fd, const void *p, size_t n, off_t off) {
    if (disk_full::regular(fd) && n > most) n = most;
    return sys_real.pwrite(fd, p, n, off);
  }
  explicit short_writes(size_t m) : w(&syscall_table::write, wr), pw(&syscall_table::pwrite, pwr) {
    most = m;
  }
  sys_swap<ssize_t (*)(int, const void *, size_t)> w;
  sys_swap<ssize_t (*)(int, const void *, size_t, off_t)> pw;
};

// Both clocks moved by `ms` (negative: back), as a wall clock set by hand or a suspended machine
// would move them; `realtime_only` leaves the monotonic clock alone, as a set clock does.
struct clock_jump {
  static inline long long by = 0;
  static inline bool wall_only = false;
  static int gettime(clockid_t c, struct timespec *ts) {
    int r = sys_real.clock_gettime(c, ts);
    if (r != 0 || (wall_only && c != CLOCK_REALTIME)) return r;
    long long ns = ts->tv_nsec + (by % 1000) * 1000000LL;
    long long s = ts->tv_sec + by / 1000 + (ns < 0 ? -1 : ns >= 1000000000LL ? 1 : 0);
    ns = ((ns % 1000000000LL) + 1000000000LL) % 1000000000LL;
    ts->tv_sec = static_cast<time_t>(s);
    ts->tv_nsec = static_cast<long>(ns);
    return r;
  }
  explicit clock_jump(long long ms, bool realtime_only = true) : swap(&syscall_table::clock_gettime, gettime) {
    by = ms;
    wall_only = realtime_only;
  }
  sys_swap<int (*)(clockid_t, struct timespec *)> swap;
};

// Counts the host's open calls for files: every DOS open that gets as far as the host makes
// exactly one, so a difference of two counts is the number of tries a retry loop made. The
// console's terminal, looked for once at the first output or pause, is not counted. The count is
// put into the table once, at the first call, which every test program makes before its tests
// (testutil.cpp): so it sits under every hook and guard made later, and sees only the opens that
// get past them to the host. Put in again on top of a later hook, it would call itself for ever.
inline long host_opens() {
  static long n = 0;
  static int (*under)(const char *, int, mode_t) = nullptr;
  struct counting {
    static int open(const char *p, int f, mode_t m) {
      if (std::strcmp(p, "/dev/tty") != 0) ++n;
      return under(p, f, m);
    }
  };
  if (!under) {
    under = sys.open;
    sys.open = counting::open;
  }
  return n;
}

// A SIGKILL just before the k-th of the calls that put a set in place: the syncs, the links
// that name an unnamed file, the renames and the removals.
struct killat {
  static inline int left = 0;
  static void tick() {
    if (--left == 0) kill(getpid(), SIGKILL);
  }
  static int sync(int fd) { return tick(), sys_real.fsync(fd); }
  static int ren(const char *a, const char *b) { return tick(), sys_real.rename(a, b); }
  static int link(int fd, const char *a, int td, const char *b, int fl) {
    return tick(), sys_real.linkat(fd, a, td, b, fl);
  }
  static int unl(const char *p) { return tick(), sys_real.unlink(p); }
  explicit killat(int k) { left = k; }
  sys_swap<int (*)(int)> f{&syscall_table::fsync, sync};
  sys_swap<int (*)(const char *, const char *)> r{&syscall_table::rename, ren};
  sys_swap<int (*)(int, const char *, int, const char *, int)> l{&syscall_table::linkat, link};
  sys_swap<int (*)(const char *)> u{&syscall_table::unlink, unl};
};
