// The operating system as platform/ sees it: one table of every system call this layer makes, and
// one wrapper per call, which retries an interrupted call (EINTR) through one template (robust,
// as SQLite's robust_open), so that no call site loops. What a port may lack (an unnamed file,
// the reading of a folder, early write-back, a stream of our own functions) are entries too,
// each made under its one #ifdef in syscalls.cpp: a port is a change of entries.
//
// The table holds the real calls by default. A test may replace an entry (for a fault: EIO on
// the n-th read, a full disk, a clock that jumps) and must put it back; sys_swap does both. Code
// in platform/ calls the os_ wrappers, never the table or the C library's calls directly.
// Not part of the door library's interface.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

// A stream's functions for cookie_open: each as the C library's own would be (read and write give
// the bytes moved, write 0 or -1 for a failure; seek moves *pos; close gives 0 or -1).
struct stream_fns {
  ssize_t (*read)(void *cookie, char *buf, size_t n);
  ssize_t (*write)(void *cookie, const char *buf, size_t n);
  int (*seek)(void *cookie, off_t *pos, int whence);
  int (*close)(void *cookie);
};

struct syscall_table {
  int (*open)(const char *path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void *buf, size_t n);
  ssize_t (*write)(int fd, const void *buf, size_t n);
  ssize_t (*pread)(int fd, void *buf, size_t n, off_t off);
  ssize_t (*pwrite)(int fd, const void *buf, size_t n, off_t off);
  off_t (*lseek)(int fd, off_t off, int whence);
  int (*fstat)(int fd, struct stat *st);
  int (*stat)(const char *path, struct stat *st);
  int (*flock)(int fd, int op);
  int (*ftruncate)(int fd, off_t len);
  int (*diropen)(const char *path);  // open O_RDONLY | O_DIRECTORY | O_CLOEXEC: a folder to read
  int (*poll)(struct pollfd *fds, nfds_t n, int timeout_ms);
  int (*nanosleep)(const struct timespec *req, struct timespec *rem);
  int (*clock_gettime)(clockid_t clock, struct timespec *ts);
  struct tm *(*localtime_r)(const time_t *t, struct tm *out);
  char *(*getenv)(const char *name);
  int (*putenv)(char *entry);
  int (*sched_yield)();
  int (*isatty)(int fd);
  int (*tcgetattr)(int fd, struct termios *t);
  int (*tcsetattr)(int fd, int when, const struct termios *t);
  pid_t (*getsid)(pid_t pid);
  pid_t (*tcgetsid)(int fd);
  int (*winsize)(int fd, struct winsize *ws);  // ioctl TIOCGWINSZ
  int (*sigaction)(int sig, const struct sigaction *sa, struct sigaction *old);
  int (*raise)(int sig);
  int (*unlink)(const char *path);
  int (*mkdir)(const char *path, mode_t mode);
  int (*rename)(const char *from, const char *to);
  int (*linkat)(int fromdir, const char *from, int todir, const char *to, int flags);
  int (*fsync)(int fd);
  char *(*getcwd)(char *buf, size_t n);
  pid_t (*getpid)();
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t uid, gid_t gid);
  int (*access)(const char *path, int mode);
  char *(*realpath)(const char *path, char *out);
  int (*dupfd)(int fd);  // fcntl F_DUPFD_CLOEXEC
  int (*sigprocmask)(int how, const sigset_t *set, sigset_t *old);
  ssize_t (*send)(int fd, const void *buf, size_t n, int flags);
  int (*getsockopt)(int fd, int level, int name, void *val, socklen_t *len);
  int (*socket)(int domain, int type, int protocol);
  int (*connect)(int fd, const struct sockaddr *to, socklen_t len);
  int (*getfd)(int fd);  // fcntl F_GETFD: -1 and EBADF when fd is not open
  pid_t (*tcgetpgrp)(int fd);
  pid_t (*getpgrp)();
  int (*pipe2)(int fds[2], int flags);
  int (*kill)(pid_t pid, int sig);
  int (*gethostname)(char *name, size_t n);
  // Not a system call: the library's bytes into standard output's stream, which the C library
  // writes to descriptor 1. Every byte the library prints passes here, so a test can take them.
  void (*stdout_put)(const char *s, size_t n);

  // What a port may lack. Each entry is made in one place of syscalls.cpp, under its one #ifdef;
  // where the system has no such thing, the entry fails as said and the callers go on without.
  //
  // A new file of no name in the folder `dir`, open with `flags` (O_TMPFILE). Without it: -1 and
  // EOPNOTSUPP, and the callers make a file under a hidden name instead.
  int (*open_unnamed)(const char *dir, int flags, mode_t mode);
  // The next entries of a folder opened by diropen, as records of the layout below (getdents64):
  // the bytes written, 0 at the end, or -1. Without it: -1 and ENOSYS, and each name is then
  // found by its exact spelling only.
  ssize_t (*getdents)(int fd, void *buf, size_t n);
  // Starts writing n bytes of fd from start to the disk without waiting for them
  // (sync_file_range SYNC_FILE_RANGE_WRITE). Without it: 0, and the fsync does it all.
  int (*writeback)(int fd, off_t start, off_t n);
  // A stream whose bytes pass through `fns` (fopencookie). Without it: null and ENOSYS.
  std::FILE *(*cookie_open)(void *cookie, const char *mode, stream_fns fns);
};

extern syscall_table sys;              // what platform/ calls
extern const syscall_table sys_real;   // the operating system's own calls
void sys_reset();                      // every entry back to the real call

// Replaces one entry for the guard's lifetime (tests): sys_swap s(&syscall_table::read, fake);
template <class F>
struct sys_swap {
  F syscall_table::*slot;
  F old;
  sys_swap(F syscall_table::*s, F fn) : slot(s), old(sys.*s) { sys.*s = fn; }
  ~sys_swap() { sys.*slot = old; }
  sys_swap(const sys_swap &) = delete;
  sys_swap &operator=(const sys_swap &) = delete;
};

// ---- The wrappers: the call through the table, EINTR retried --------------------------------

// The one retry of an interrupted call: `fn` is called again for as long as it fails (a negative
// result) with EINTR; any other result, and errno, come back as the call gave them.
template <class R, class... P, class... A>
R robust(R (*fn)(P...), A... args) {
  for (;;) {
    R r = fn(args...);
    if (!(r < 0) || errno != EINTR) return r;
  }
}

// A door's hang-up that its handler only noted (terminal.cpp sets and clears it): os_poll and
// os_nanosleep then give up at once instead of waiting out their time.
extern volatile sig_atomic_t hangup_sig;

// Results and errno as the calls themselves give them. os_close never retries (on Linux the
// descriptor is gone even when close reports EINTR) and takes EINTR as success. os_poll and
// os_nanosleep go on with the time that was left.
int os_open(const char *path, int flags, mode_t mode = 0);
int os_close(int fd);
ssize_t os_read(int fd, void *buf, size_t n);
ssize_t os_write(int fd, const void *buf, size_t n);
// The whole buffer, EINTR and EAGAIN retried (a full non-blocking output is waited on); false
// when the output is gone (a closed pipe, a full disk) and the rest is dropped.
bool os_write_all(int fd, const char *s, size_t n);
ssize_t os_pread(int fd, void *buf, size_t n, off_t off);
ssize_t os_pwrite(int fd, const void *buf, size_t n, off_t off);
off_t os_lseek(int fd, off_t off, int whence);
int os_fstat(int fd, struct stat *st);
int os_stat(const char *path, struct stat *st);
int os_flock(int fd, int op);
int os_ftruncate(int fd, off_t len);
int os_poll(struct pollfd *fds, nfds_t n, int timeout_ms);
int os_nanosleep(const struct timespec *req);
int os_clock_gettime(clockid_t clock, struct timespec *ts);
struct tm *os_localtime_r(const time_t *t, struct tm *out);
char *os_getenv(const char *name);
int os_putenv(char *entry);
int os_sched_yield();
int os_isatty(int fd);
int os_tcgetattr(int fd, struct termios *t);
int os_tcsetattr(int fd, int when, const struct termios *t);
pid_t os_getsid(pid_t pid);
pid_t os_tcgetsid(int fd);
int os_winsize(int fd, struct winsize *ws);
int os_sigaction(int sig, const struct sigaction *sa, struct sigaction *old);
int os_raise(int sig);
int os_unlink(const char *path);
int os_mkdir(const char *path, mode_t mode);
int os_rename(const char *from, const char *to);
int os_linkat(int fromdir, const char *from, int todir, const char *to, int flags);
int os_fsync(int fd);
char *os_getcwd(char *buf, size_t n);
pid_t os_getpid();
int os_fchmod(int fd, mode_t mode);
int os_fchown(int fd, uid_t uid, gid_t gid);
int os_access(const char *path, int mode);
char *os_realpath(const char *path, char *out);  // out holds PATH_MAX bytes
int os_kill(pid_t pid, int sig);
int os_gethostname(char *name, size_t n);
int os_dupfd(int fd);
int os_sigprocmask(int how, const sigset_t *set, sigset_t *old);
ssize_t os_send(int fd, const void *buf, size_t n, int flags);
int os_getsockopt(int fd, int level, int name, void *val, socklen_t *len);
int os_socket(int domain, int type, int protocol);
// A connect that a signal interrupts goes on in the background: the wrapper waits for it and
// gives its outcome, as an uninterrupted connect would.
int os_connect(int fd, const struct sockaddr *to, socklen_t len);
int os_getfd(int fd);
pid_t os_tcgetpgrp(int fd);
pid_t os_getpgrp();
inline void os_stdout_put(const char *s, size_t n) { sys.stdout_put(s, n); }
int os_pipe2(int fds[2], int flags);

// ---- What a port may lack ------------------------------------------------------------------
int os_open_unnamed(const char *dir, int flags, mode_t mode);
// True when an error of os_open_unnamed means that the folder makes no unnamed files (rather
// than that this one could not be made).
bool os_no_unnamed(int err);
// Starts writing n bytes of fd from start to the disk and returns without waiting for them, so
// that a later fsync finds little left to do; a failure changes nothing but that.
int os_writeback(int fd, off_t start, off_t n);
std::FILE *os_cookie_open(void *cookie, const char *mode, stream_fns fns);

// Reading a folder: os_diropen (a descriptor, or -1), then os_getdents until it gives 0. Each
// batch is a run of records, one an entry, which dent_next takes apart and dent_put makes (for a
// fake folder): an 8-byte inode, an 8-byte offset, a 2-byte record length, a 1-byte type (DT_REG,
// DT_DIR, DT_LNK, DT_UNKNOWN when the filesystem does not say, ...), the name and its NUL, padded
// to 8 bytes: the kernel's dirent64. The folder's reading has entries of its own, so that a count
// or a fault of the opens of files leaves the reading of folders alone.
int os_diropen(const char *path);
ssize_t os_getdents(int fd, void *buf, size_t n);
struct dent {
  const char *name;  // not NUL-ended within len
  size_t len;
  unsigned char type;
};
// The record at *at of a batch of n bytes: 1 and *at past it; 0 at the end of the batch; -1 when
// the record does not hold together.
int dent_next(const char *buf, size_t n, size_t *at, dent *d);
// One record for `name` at the end of a batch of `used` bytes in a buffer of `room`: the bytes
// it takes, or 0 when it does not fit.
size_t dent_put(char *buf, size_t room, size_t used, unsigned long long ino, const char *name,
                size_t len, unsigned char type);
