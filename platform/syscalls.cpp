// The table of system calls and its EINTR-safe wrappers. The table starts as the real calls; a
// replaced entry changes what every wrapper above it sees, which is how tests make faults
// in-process.
#include "syscalls.h"

#include "internal.h"
#include "platform.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

// open and ioctl are variadic in the C library; the table holds fixed signatures.
int real_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
// O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor out
// of programs started by exec.
int real_diropen(const char *path) { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
int real_winsize(int fd, struct winsize *ws) { return ::ioctl(fd, TIOCGWINSZ, ws); }
int real_sched_yield() { return ::sched_yield(); }
// Takes the lowest free descriptor, as dup does, but sets close-on-exec in the same step, so no
// exec in between can inherit the copy.
int real_dupfd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int real_getfd(int fd) { return ::fcntl(fd, F_GETFD); }

// ---- What a port may lack: each made here, under its one #ifdef ------------------------------

int real_open_unnamed(const char *dir, int flags, mode_t mode) {
#ifdef O_TMPFILE
  // Here dir names the folder whose filesystem holds the file; the file itself has no name until a
  // link gives it one. The flags must ask for write access, or the kernel refuses with EINVAL.
  return ::open(dir, O_TMPFILE | flags, mode);
#else
  (void)dir, (void)flags, (void)mode;
  // One of the codes os_no_unnamed accepts, so a platform without the flag looks to callers just
  // like a filesystem without it.
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// The records of a folder's batch, as dent_next reads them.
constexpr std::size_t dent_reclen = 16, dent_type = 18, dent_name = 19;

ssize_t real_getdents(int fd, void *buf, size_t n) {
#ifdef __linux__
  // dent_next and dent_put work with bare byte offsets, so the build stops if the struct differs.
  // Inode and offset take 8 bytes each, which puts the length at 16, the type at 18 and the name
  // at 19.
  static_assert(offsetof(struct dirent64, d_reclen) == dent_reclen &&
                offsetof(struct dirent64, d_type) == dent_type &&
                offsetof(struct dirent64, d_name) == dent_name);
  return ::getdents64(fd, buf, n);
#else
  // A port fills the same records from its own folder reading (readdir on the descriptor).
  (void)fd, (void)buf, (void)n;
  errno = ENOSYS;
  return -1;
#endif
}

int real_writeback(int fd, off_t start, off_t n) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Only starts writing the range's dirty pages and does not wait for them to reach the disk. It
  // gives no durability; that takes fsync.
  return ::sync_file_range(fd, start, n, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)start, (void)n;
  // Early writeback is only a hint, so leaving it out counts as success.
  return 0;
#endif
}

std::FILE *real_cookie_open(void *cookie, const char *mode, stream_fns fns) {
#ifdef __GLIBC__
  static_assert(std::is_same_v<off_t, off64_t>, "the seek function's offset is glibc's");
  // The members are filled by position: read, write, seek, close. A null one is allowed: glibc
  // then reads end of file, discards writes, refuses to seek, or closes with nothing more to do.
  cookie_io_functions_t io{fns.read, fns.write, fns.seek, fns.close};
  return fopencookie(cookie, mode, io);
#else
  // A BSD port has funopen, with the same four functions.
  (void)cookie, (void)mode, (void)fns;
  errno = ENOSYS;
  return nullptr;
#endif
}

// Designated initialisers must stand in the order the struct declares its members, so a new entry
// goes at the same place in both.
constexpr syscall_table real_table{
    .open = real_open,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .lseek = ::lseek,
    .fstat = ::fstat,
    .stat = ::stat,
    .flock = ::flock,
    .ftruncate = ::ftruncate,
    .diropen = real_diropen,
    .poll = ::poll,
    .nanosleep = ::nanosleep,
    .clock_gettime = ::clock_gettime,
    .localtime_r = ::localtime_r,
    .getenv = ::getenv,
    .putenv = ::putenv,
    .sched_yield = real_sched_yield,
    .isatty = ::isatty,
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .getsid = ::getsid,
    .tcgetsid = ::tcgetsid,
    .winsize = real_winsize,
    .sigaction = ::sigaction,
    .raise = ::raise,
    .unlink = ::unlink,
    .mkdir = ::mkdir,
    .rename = ::rename,
    .linkat = ::linkat,
    .fsync = ::fsync,
    .getcwd = ::getcwd,
    .getpid = ::getpid,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .access = ::access,
    .realpath = ::realpath,
    .dupfd = real_dupfd,
    .sigprocmask = ::sigprocmask,
    .send = ::send,
    .getsockopt = ::getsockopt,
    .socket = ::socket,
    .connect = ::connect,
    .getfd = real_getfd,
    .tcgetpgrp = ::tcgetpgrp,
    .getpgrp = ::getpgrp,
    .pipe2 = ::pipe2,
    .kill = ::kill,
    .gethostname = ::gethostname,
    .stdout_put = stdio_put,
    .open_unnamed = real_open_unnamed,
    .getdents = real_getdents,
    .writeback = real_writeback,
    .cookie_open = real_cookie_open,
};

}  // namespace

// The untouched copy, from which sys_reset restores and mono_ms takes the machine's clock. Both
// tables are initialised at compile time, so a static constructor in another source file can
// already call the wrappers.
constinit const syscall_table sys_real = real_table;
constinit syscall_table sys = real_table;
// Of a type that a signal handler may set. os_poll and os_nanosleep look at it only after a call
// of theirs was interrupted.
volatile sig_atomic_t hangup_sig = 0;

void sys_reset() { sys = sys_real; }

// The one monotonic clock, beside the table it reads. `real` reads the machine's clock, not the
// table's: painting and flushing pace themselves by real time even while a test has replaced
// the clocks.
long long mono_ms(int real) {
  // A clock that fails gives 0 rather than an error. Parts of a millisecond are cut off: 12 s and
  // 345678901 ns give 12345.
  timespec ts{};
  if ((real ? sys_real.clock_gettime : sys.clock_gettime)(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int os_open(const char *path, int flags, mode_t mode) { return robust(sys.open, path, flags, mode); }

// Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread has just been given. The interrupted close therefore counts as done.
int os_close(int fd) {
  int r = sys.close(fd);
  return r != 0 && errno == EINTR ? 0 : r;
}

ssize_t os_read(int fd, void *buf, size_t n) { return robust(sys.read, fd, buf, n); }
ssize_t os_write(int fd, const void *buf, size_t n) { return robust(sys.write, fd, buf, n); }

// True only when all n bytes went out, at once when n is 0. After false, part of them may already
// be written, and the caller is not told how many.
bool os_write_all(int fd, const char *s, size_t n) {
  while (n > 0) {
    ssize_t w = os_write(fd, s, n);
    // A short write moves on by what was taken: of 1000 bytes with 600 accepted, the next round
    // offers 400 from s + 600.
    if (w > 0) {
      s += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor is full. Waiting up to a second for room avoids spinning; a wait
      // that times out returns 0 and just leads to another try, while a failed poll gives up.
      pollfd p{fd, POLLOUT, 0};
      if (os_poll(&p, 1, 1000) >= 0) continue;
    }
    // A write that returns 0 ends here too, since repeating it might never get any further.
    return false;
  }
  return true;
}

ssize_t os_pread(int fd, void *buf, size_t n, off_t off) {
  return robust(sys.pread, fd, buf, n, off);
}
ssize_t os_pwrite(int fd, const void *buf, size_t n, off_t off) {
  return robust(sys.pwrite, fd, buf, n, off);
}
off_t os_lseek(int fd, off_t off, int whence) { return sys.lseek(fd, off, whence); }
int os_fstat(int fd, struct stat *st) { return robust(sys.fstat, fd, st); }
int os_stat(const char *path, struct stat *st) { return robust(sys.stat, path, st); }
int os_flock(int fd, int op) { return robust(sys.flock, fd, op); }
int os_ftruncate(int fd, off_t len) { return robust(sys.ftruncate, fd, len); }
int os_diropen(const char *path) { return robust(sys.diropen, path); }
ssize_t os_getdents(int fd, void *buf, size_t n) { return robust(sys.getdents, fd, buf, n); }

// A signal cuts the wait short; the rest of it is waited again. A negative timeout waits for ever.
// A door's hang-up, which its handler only noted, ends the wait as if the time were up.
int os_poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
  // The deadline is fixed once, so that repeated signals cannot stretch the wait: with 1000 ms
  // asked and a signal after 300, the next poll gets 700.
  long long end = timeout_ms > 0 ? mono_ms() + timeout_ms : 0;
  for (;;) {
    int r = sys.poll(fds, n, timeout_ms);
    if (r >= 0 || errno != EINTR) return r;
    if (hangup_sig) return 0;
    if (timeout_ms > 0) {
      long long left = end - mono_ms();
      // Held at 0, because a negative timeout would turn an expired wait into an endless one.
      timeout_ms = left > 0 ? int(left) : 0;
    }
  }
}

int os_nanosleep(const struct timespec *req) {
  // The request is const, so the remaining time is carried in a copy. rem is filled in only when a
  // signal interrupts the sleep, which is the one case that reads it.
  timespec want = *req, rem{};
  for (;;) {
    int r = sys.nanosleep(&want, &rem);
    if (r == 0 || errno != EINTR) return r;
    if (hangup_sig) return 0;
    want = rem;
  }
}

int os_clock_gettime(clockid_t clock, struct timespec *ts) { return sys.clock_gettime(clock, ts); }
struct tm *os_localtime_r(const time_t *t, struct tm *out) { return sys.localtime_r(t, out); }
char *os_getenv(const char *name) { return sys.getenv(name); }
int os_putenv(char *entry) { return sys.putenv(entry); }
int os_sched_yield() { return sys.sched_yield(); }
int os_isatty(int fd) { return sys.isatty(fd); }
int os_tcgetattr(int fd, struct termios *t) { return robust(sys.tcgetattr, fd, t); }
int os_tcsetattr(int fd, int when, const struct termios *t) {
  return robust(sys.tcsetattr, fd, when, t);
}
pid_t os_getsid(pid_t pid) { return sys.getsid(pid); }
pid_t os_tcgetsid(int fd) { return sys.tcgetsid(fd); }
int os_winsize(int fd, struct winsize *ws) { return robust(sys.winsize, fd, ws); }
int os_sigaction(int sig, const struct sigaction *sa, struct sigaction *old) {
  return sys.sigaction(sig, sa, old);
}
int os_raise(int sig) { return sys.raise(sig); }
int os_mkdir(const char *path, mode_t mode) { return robust(sys.mkdir, path, mode); }
int os_unlink(const char *path) { return robust(sys.unlink, path); }
int os_rename(const char *from, const char *to) { return robust(sys.rename, from, to); }
int os_linkat(int fromdir, const char *from, int todir, const char *to, int flags) {
  return robust(sys.linkat, fromdir, from, todir, to, flags);
}
int os_fsync(int fd) { return robust(sys.fsync, fd); }
char *os_getcwd(char *buf, size_t n) { return sys.getcwd(buf, n); }
pid_t os_getpid() { return sys.getpid(); }
int os_fchmod(int fd, mode_t mode) { return robust(sys.fchmod, fd, mode); }
int os_fchown(int fd, uid_t uid, gid_t gid) { return robust(sys.fchown, fd, uid, gid); }
int os_access(const char *path, int mode) { return sys.access(path, mode); }
char *os_realpath(const char *path, char *out) { return sys.realpath(path, out); }
int os_dupfd(int fd) { return sys.dupfd(fd); }
int os_sigprocmask(int how, const sigset_t *set, sigset_t *old) {
  return sys.sigprocmask(how, set, old);
}
ssize_t os_send(int fd, const void *buf, size_t n, int flags) {
  return robust(sys.send, fd, buf, n, flags);
}
int os_getsockopt(int fd, int level, int name, void *val, socklen_t *len) {
  return robust(sys.getsockopt, fd, level, name, val, len);
}
int os_socket(int domain, int type, int protocol) { return sys.socket(domain, type, protocol); }

int os_connect(int fd, const struct sockaddr *to, socklen_t len) {
  // An interrupted connect goes on in the kernel, and calling it again would report an attempt
  // already under way. So it is not restarted: the code waits on the socket for writability and
  // then asks for the outcome.
  if (sys.connect(fd, to, len) == 0) return 0;
  if (errno != EINTR) return -1;
  pollfd p{fd, POLLOUT, 0};
  if (os_poll(&p, 1, -1) < 0) return -1;
  int err = 0;
  socklen_t n = sizeof err;
  // Two errors are kept apart here: the return value says whether the query worked, err how the
  // connection attempt ended.
  if (os_getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) return -1;
  if (err == 0) return 0;
  // Puts the attempt's own error where a plain connect would have left it.
  errno = err;
  return -1;
}

int os_getfd(int fd) { return sys.getfd(fd); }
pid_t os_tcgetpgrp(int fd) { return sys.tcgetpgrp(fd); }
pid_t os_getpgrp() { return sys.getpgrp(); }
int os_pipe2(int fds[2], int flags) { return sys.pipe2(fds, flags); }
int os_kill(pid_t pid, int sig) { return sys.kill(pid, sig); }
int os_gethostname(char *name, size_t n) { return sys.gethostname(name, n); }

int os_open_unnamed(const char *dir, int flags, mode_t mode) {
  return robust(sys.open_unnamed, dir, flags, mode);
}

// An open with O_TMPFILE on a filesystem without it fails with one of these.
bool os_no_unnamed(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

int os_writeback(int fd, off_t start, off_t n) { return robust(sys.writeback, fd, start, n); }

// On null the cookie still belongs to the caller, and its close function has not run; dos_fdopen
// and dos_funstream delete theirs in that case.
std::FILE *os_cookie_open(void *cookie, const char *mode, stream_fns fns) {
  return sys.cookie_open(cookie, mode, fns);
}

// Returns 1 with a record, 0 at the end of the batch and -1 for a malformed one; *at moves only on
// 1. The name points into buf, so it lasts only until the buffer is refilled.
int dent_next(const char *buf, size_t n, size_t *at, dent *d) {
  if (*at >= n) return 0;
  // A record needs its 19 header bytes and at least one of name. The check above rules out *at
  // beyond n, so the subtraction cannot wrap.
  if (n - *at < dent_name + 1) return -1;
  const char *rec = buf + *at;
  unsigned short reclen;
  // Copied by bytes, since buf promises no alignment.
  std::memcpy(&reclen, rec + dent_reclen, sizeof reclen);
  // A length of 0 would keep the caller on the same record for ever, and one beyond the batch
  // would lead reads out of the buffer.
  if (reclen < dent_name + 1 || reclen > n - *at) return -1;
  d->name = rec + dent_name;
  // The record is padded after the name, so the length comes from the first null byte, searched
  // for only within the record.
  d->len = strnlen(d->name, reclen - dent_name);
  d->type = static_cast<unsigned char>(rec[dent_type]);
  *at += reclen;
  return 1;
}

// Appends one record in the layout dent_next reads and returns its size, which the caller adds to
// used; 0 means it did not fit and nothing was written.
size_t dent_put(char *buf, size_t room, size_t used, unsigned long long ino, const char *name,
                size_t len, unsigned char type) {
  // Header, name and null byte, rounded up to a multiple of 8: a name of 10 gives 19 + 10 + 1 =
  // 30, so 32.
  const size_t reclen = (dent_name + len + 1 + 7) & ~size_t(7);
  // used is compared first because room - used is unsigned and would wrap. The last test keeps the
  // size within the 16-bit length field.
  if (used > room || room - used < reclen || reclen > 0xFFFF) return 0;
  char *rec = buf + used;
  // The zeros also supply the name's null byte and the padding; without them dent_next could count
  // stale bytes into the name.
  std::memset(rec, 0, reclen);
  const unsigned long long off = ino;  // where the next read would go on: ours, opaque
  const unsigned short rl = static_cast<unsigned short>(reclen);
  std::memcpy(rec, &ino, 8);
  std::memcpy(rec + 8, &off, 8);
  std::memcpy(rec + dent_reclen, &rl, sizeof rl);
  rec[dent_type] = static_cast<char>(type);
  std::memcpy(rec + dent_name, name, len);
  return reclen;
}
