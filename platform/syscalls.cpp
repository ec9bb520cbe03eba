// The table of system calls and its EINTR-safe wrappers. The table starts as the real calls; a
// replaced entry changes what every wrapper above it sees, which is how tests make faults
// in-process.
#include "syscalls.h"

#include "internal.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// open and ioctl are variadic in the C library; the table holds fixed signatures.
int real_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int real_diropen(const char *path) { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
int real_winsize(int fd, struct winsize *ws) { return ::ioctl(fd, TIOCGWINSZ, ws); }
int real_sched_yield() { return ::sched_yield(); }
int real_dupfd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int real_getfd(int fd) { return ::fcntl(fd, F_GETFD); }
int real_thread(pthread_t *t, void *(*fn)(void *), void *arg) {
  int e = ::pthread_create(t, nullptr, fn, arg);
  if (e != 0) errno = e;
  return e != 0 ? -1 : 0;
}
int real_writeback(int fd, off_t start, off_t n) {
  return ::sync_file_range(fd, start, n, SYNC_FILE_RANGE_WRITE);
}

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
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .diropen = real_diropen,
    .getdents = ::getdents64,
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
    .rename = ::rename,
    .linkat = ::linkat,
    .fsync = ::fsync,
    .dup2 = ::dup2,
    .getcwd = ::getcwd,
    .getpid = ::getpid,
    .lstat = ::lstat,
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
    .writeback = real_writeback,
    .kill = ::kill,
    .gethostname = ::gethostname,
    .thread = real_thread,
    .stdout_put = stdio_put,
};

long long mono_now_ms() {
  timespec ts{};
  if (sys.clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

constinit const syscall_table sys_real = real_table;
constinit syscall_table sys = real_table;

void sys_reset() { sys = sys_real; }

int os_open(const char *path, int flags, mode_t mode) {
  int fd;
  do fd = sys.open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int os_close(int fd) {
  int r = sys.close(fd);
  return r != 0 && errno == EINTR ? 0 : r;
}

ssize_t os_read(int fd, void *buf, size_t n) {
  ssize_t r;
  do r = sys.read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t os_write(int fd, const void *buf, size_t n) {
  ssize_t r;
  do r = sys.write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t os_pread(int fd, void *buf, size_t n, off_t off) {
  ssize_t r;
  do r = sys.pread(fd, buf, n, off);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t os_pwrite(int fd, const void *buf, size_t n, off_t off) {
  ssize_t r;
  do r = sys.pwrite(fd, buf, n, off);
  while (r < 0 && errno == EINTR);
  return r;
}

off_t os_lseek(int fd, off_t off, int whence) { return sys.lseek(fd, off, whence); }

int os_fstat(int fd, struct stat *st) {
  int r;
  do r = sys.fstat(fd, st);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_stat(const char *path, struct stat *st) {
  int r;
  do r = sys.stat(path, st);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_flock(int fd, int op) {
  int r;
  do r = sys.flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_ftruncate(int fd, off_t len) {
  int r;
  do r = sys.ftruncate(fd, len);
  while (r != 0 && errno == EINTR);
  return r;
}

DIR *os_opendir(const char *path) {
  DIR *d;
  do d = sys.opendir(path);
  while (!d && errno == EINTR);
  return d;
}

// readdir gives null both at the end and on an error; only errno tells them apart.
struct dirent *os_readdir(DIR *d) {
  for (;;) {
    errno = 0;
    struct dirent *e = sys.readdir(d);
    if (e || errno != EINTR) return e;
  }
}

int os_closedir(DIR *d) {
  int r = sys.closedir(d);
  return r != 0 && errno == EINTR ? 0 : r;
}

int os_diropen(const char *path) {
  int fd;
  do fd = sys.diropen(path);
  while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t os_getdents(int fd, void *buf, size_t n) {
  ssize_t r;
  do r = sys.getdents(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

// A signal cuts the wait short; the rest of it is waited again. A negative timeout waits for ever.
int os_poll(struct pollfd *fds, nfds_t n, int timeout_ms) {
  long long end = timeout_ms > 0 ? mono_now_ms() + timeout_ms : 0;
  for (;;) {
    int r = sys.poll(fds, n, timeout_ms);
    if (r >= 0 || errno != EINTR) return r;
    if (timeout_ms > 0) {
      long long left = end - mono_now_ms();
      timeout_ms = left > 0 ? int(left) : 0;
    }
  }
}

int os_nanosleep(const struct timespec *req) {
  timespec want = *req, rem{};
  for (;;) {
    int r = sys.nanosleep(&want, &rem);
    if (r == 0 || errno != EINTR) return r;
    want = rem;
  }
}

int os_clock_gettime(clockid_t clock, struct timespec *ts) { return sys.clock_gettime(clock, ts); }

struct tm *os_localtime_r(const time_t *t, struct tm *out) { return sys.localtime_r(t, out); }

char *os_getenv(const char *name) { return sys.getenv(name); }

int os_putenv(char *entry) { return sys.putenv(entry); }

int os_sched_yield() { return sys.sched_yield(); }

int os_isatty(int fd) { return sys.isatty(fd); }

int os_tcgetattr(int fd, struct termios *t) {
  int r;
  do r = sys.tcgetattr(fd, t);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_tcsetattr(int fd, int when, const struct termios *t) {
  int r;
  do r = sys.tcsetattr(fd, when, t);
  while (r != 0 && errno == EINTR);
  return r;
}

pid_t os_getsid(pid_t pid) { return sys.getsid(pid); }

pid_t os_tcgetsid(int fd) { return sys.tcgetsid(fd); }

int os_winsize(int fd, struct winsize *ws) {
  int r;
  do r = sys.winsize(fd, ws);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_sigaction(int sig, const struct sigaction *sa, struct sigaction *old) {
  return sys.sigaction(sig, sa, old);
}

int os_raise(int sig) { return sys.raise(sig); }

int os_unlink(const char *path) {
  int r;
  do r = sys.unlink(path);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_rename(const char *from, const char *to) {
  int r;
  do r = sys.rename(from, to);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_linkat(int fromdir, const char *from, int todir, const char *to, int flags) {
  int r;
  do r = sys.linkat(fromdir, from, todir, to, flags);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_fsync(int fd) {
  int r;
  do r = sys.fsync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_dup2(int fd, int to) {
  int r;
  do r = sys.dup2(fd, to);
  while (r < 0 && errno == EINTR);
  return r;
}

char *os_getcwd(char *buf, size_t n) { return sys.getcwd(buf, n); }

pid_t os_getpid() { return sys.getpid(); }

int os_lstat(const char *path, struct stat *st) {
  int r;
  do r = sys.lstat(path, st);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_fchmod(int fd, mode_t mode) {
  int r;
  do r = sys.fchmod(fd, mode);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_fchown(int fd, uid_t uid, gid_t gid) {
  int r;
  do r = sys.fchown(fd, uid, gid);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_access(const char *path, int mode) { return sys.access(path, mode); }

char *os_realpath(const char *path, char *out) { return sys.realpath(path, out); }

int os_dupfd(int fd) { return sys.dupfd(fd); }

int os_sigprocmask(int how, const sigset_t *set, sigset_t *old) {
  return sys.sigprocmask(how, set, old);
}

ssize_t os_send(int fd, const void *buf, size_t n, int flags) {
  ssize_t r;
  do r = sys.send(fd, buf, n, flags);
  while (r < 0 && errno == EINTR);
  return r;
}

int os_getsockopt(int fd, int level, int name, void *val, socklen_t *len) {
  int r;
  do r = sys.getsockopt(fd, level, name, val, len);
  while (r < 0 && errno == EINTR);
  return r;
}

int os_socket(int domain, int type, int protocol) { return sys.socket(domain, type, protocol); }

int os_connect(int fd, const struct sockaddr *to, socklen_t len) {
  if (sys.connect(fd, to, len) == 0) return 0;
  if (errno != EINTR) return -1;
  pollfd p{fd, POLLOUT, 0};
  if (os_poll(&p, 1, -1) < 0) return -1;
  int err = 0;
  socklen_t n = sizeof err;
  if (os_getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) return -1;
  if (err == 0) return 0;
  errno = err;
  return -1;
}

int os_getfd(int fd) { return sys.getfd(fd); }
pid_t os_tcgetpgrp(int fd) { return sys.tcgetpgrp(fd); }
pid_t os_getpgrp() { return sys.getpgrp(); }
int os_pipe2(int fds[2], int flags) { return sys.pipe2(fds, flags); }

int os_writeback(int fd, off_t start, off_t n) {
  int r;
  do r = sys.writeback(fd, start, n);
  while (r != 0 && errno == EINTR);
  return r;
}

int os_kill(pid_t pid, int sig) { return sys.kill(pid, sig); }

int os_gethostname(char *name, size_t n) { return sys.gethostname(name, n); }
int os_thread(pthread_t *t, void *(*fn)(void *), void *arg) {
  int r;
  do r = sys.thread(t, fn, arg);
  while (r != 0 && errno == EINTR);
  return r;
}
