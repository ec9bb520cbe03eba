// slowfs: a preloaded shim that makes the local disk behave like a share on a network, where
// every request to the file server is a round trip.
//
//   LD_PRELOAD=<build>/bench/libslowfs.so SLOWFS_US=200 program ...
//
// Before each call that a network file system sends to its server, it sleeps SLOWFS_US
// microseconds (default 200): every open, every stat of a name or of an open file, every read of a
// regular file, every flock, and for a folder its opendir and each batch of entries that one
// getdents64 call would fetch (32 KiB of them, and the last, empty, one), or, for a program that
// reads its folders itself, every getdents64 call. Writes and closes are not delayed: both
// programs write the same listing, and a close costs no round trip of its own.
// It works on the C library's entry points, so it sees what a program calls, not what the C
// library does inside (opendir's own open and fstat count as the one opendir).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

long delay_ns() {
  static long ns = -1;
  if (ns < 0) {
    const char *v = std::getenv("SLOWFS_US");
    long us = v && *v ? std::strtol(v, nullptr, 10) : 200;
    ns = us < 0 ? 0 : us * 1000;
  }
  return ns;
}

void trip() {
  timespec ts{0, delay_ns()};
  while (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec++;
    ts.tv_nsec -= 1000000000L;
  }
  while (nanosleep(&ts, &ts) != 0) {
  }
}

template <class F> F real(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

bool regular(int fd) {
  static auto fs = real<int (*)(int, struct stat *)>("fstat");
  struct stat st;
  return fs(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Bytes of entries handed out by readdir since the last round trip, per open folder. A program
// has few folders open at once.
struct batch {
  DIR *d;
  long bytes;
  bool started;
};
batch batches[64];

batch *batch_of(DIR *d) {
  for (batch &b : batches)
    if (b.d == d) return &b;
  for (batch &b : batches)
    if (!b.d) {
      b = {d, 0, false};
      return &b;
    }
  return nullptr;
}

}  // namespace

extern "C" {

int open(const char *p, int f, ...) {
  static auto fn = real<int (*)(const char *, int, mode_t)>("open");
  va_list ap;
  va_start(ap, f);
  mode_t m = (f & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  trip();
  return fn(p, f, m);
}

int open64(const char *p, int f, ...) {
  static auto fn = real<int (*)(const char *, int, mode_t)>("open64");
  va_list ap;
  va_start(ap, f);
  mode_t m = (f & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  trip();
  return fn(p, f, m);
}

int openat(int d, const char *p, int f, ...) {
  static auto fn = real<int (*)(int, const char *, int, mode_t)>("openat");
  va_list ap;
  va_start(ap, f);
  mode_t m = (f & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  trip();
  return fn(d, p, f, m);
}

int stat(const char *p, struct stat *s) {
  static auto fn = real<int (*)(const char *, struct stat *)>("stat");
  trip();
  return fn(p, s);
}

int lstat(const char *p, struct stat *s) {
  static auto fn = real<int (*)(const char *, struct stat *)>("lstat");
  trip();
  return fn(p, s);
}

int fstat(int fd, struct stat *s) {
  static auto fn = real<int (*)(int, struct stat *)>("fstat");
  trip();
  return fn(fd, s);
}

int fstatat(int d, const char *p, struct stat *s, int f) {
  static auto fn = real<int (*)(int, const char *, struct stat *, int)>("fstatat");
  trip();
  return fn(d, p, s, f);
}

ssize_t read(int fd, void *b, size_t n) {
  static auto fn = real<ssize_t (*)(int, void *, size_t)>("read");
  if (regular(fd)) trip();
  return fn(fd, b, n);
}

ssize_t pread(int fd, void *b, size_t n, off_t o) {
  static auto fn = real<ssize_t (*)(int, void *, size_t, off_t)>("pread");
  trip();
  return fn(fd, b, n, o);
}

ssize_t pread64(int fd, void *b, size_t n, off_t o) {
  static auto fn = real<ssize_t (*)(int, void *, size_t, off_t)>("pread64");
  trip();
  return fn(fd, b, n, o);
}

int flock(int fd, int op) {
  static auto fn = real<int (*)(int, int)>("flock");
  trip();
  return fn(fd, op);
}

DIR *opendir(const char *p) {
  static auto fn = real<DIR *(*)(const char *)>("opendir");
  trip();
  DIR *d = fn(p);
  if (d) batch_of(d);
  return d;
}

struct dirent *readdir(DIR *d) {
  static auto fn = real<struct dirent *(*)(DIR *)>("readdir");
  batch *b = batch_of(d);
  struct dirent *e = fn(d);
  if (b) {
    long add = e ? e->d_reclen : 0;
    // A round trip for the first batch, for each further 32 KiB, and for the empty last one.
    if (!b->started || b->bytes + add > 32768 || !e) {
      trip();
      b->started = true;
      b->bytes = 0;
    }
    b->bytes += add;
  }
  return e;
}

ssize_t getdents64(int fd, void *b, size_t n) {
  static auto fn = real<ssize_t (*)(int, void *, size_t)>("getdents64");
  trip();
  return fn(fd, b, n);
}

int closedir(DIR *d) {
  static auto fn = real<int (*)(DIR *)>("closedir");
  for (batch &b : batches)
    if (b.d == d) b.d = nullptr;
  return fn(d);
}

}  // extern "C"
