// Buffered streams on DOS handles: the C library's own streams, so that formatted output writes
// to a shared file, with the handle doing the sharing and the text mode underneath. And streams
// whose bytes go to a function of the caller's.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "fileint.h"
#include "platform.h"
#include "syscalls.h"

namespace {

constexpr std::size_t streambuf = 32768;

struct cookie {
  int handle;
  char buf[streambuf];
};

ssize_t ck_read(void *c, char *buf, std::size_t size) {
  auto *k = static_cast<cookie *>(c);
  unsigned n = size > 0x7fffffffu ? 0x7fffffffu : unsigned(size);
  int r = dos_read(k->handle, buf, n);
  return r < 0 ? -1 : r;
}

ssize_t ck_write(void *c, const char *buf, std::size_t size) {
  auto *k = static_cast<cookie *>(c);
  unsigned n = size > 0x7fffffffu ? 0x7fffffffu : unsigned(size);
  int r = dos_write(k->handle, buf, n);
  return r < 0 ? 0 : r;  // a stream's write hook reports failure as 0
}

int ck_seek(void *c, off_t *pos, int whence) {
  auto *k = static_cast<cookie *>(c);
  int w = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : -1;
  long r = dos_lseek(k->handle, long(*pos), w);
  if (r < 0) return -1;
  *pos = r;
  return 0;
}

int ck_close(void *c) {
  auto *k = static_cast<cookie *>(c);
  int r = dos_close(k->handle);
  delete k;  // the stream's buffer is ours; the stream no longer uses it once it closes us
  return r < 0 ? -1 : 0;
}

}  // namespace

std::FILE *dos_fdopen(int handle, const char *mode) {
  if (!handle_open(handle)) return nullptr;
  // The C library reads only a leading r, w or a and a "+" in certain places; DOS mode texts put
  // t, b and + anywhere, so hand it a plain form of the same access.
  const char *m = mode ? mode : "r";
  bool plus = std::strchr(m, '+') != nullptr;
  const char *cm;
  if (std::strchr(m, 'w')) cm = plus ? "w+" : "w";
  else if (std::strchr(m, 'a')) cm = plus ? "a+" : "a";
  else cm = plus ? "r+" : "r";
  auto *k = new (std::nothrow) cookie;
  if (!k) {
    file_seterr(ENOMEM);
    return nullptr;
  }
  k->handle = handle;
  std::FILE *f = os_cookie_open(k, cm, {ck_read, ck_write, ck_seek, ck_close});
  if (!f) {
    file_seterr(errno ? errno : ENOMEM);
    delete k;
    return nullptr;
  }
  setvbuf(f, k->buf, _IOFBF, sizeof k->buf);
  return f;
}

namespace {

struct funcookie {
  void *cookie;
  long (*write)(void *, const char *, std::size_t);
  int (*close)(void *);
};

ssize_t fn_write(void *c, const char *buf, std::size_t size) {
  auto *k = static_cast<funcookie *>(c);
  return k->write(k->cookie, buf, size);
}

int fn_close(void *c) {
  auto *k = static_cast<funcookie *>(c);
  int r = k->close ? k->close(k->cookie) : 0;
  delete k;
  return r;
}

}  // namespace

std::FILE *dos_funstream(void *cookie, long (*write)(void *, const char *, std::size_t),
                         int (*close)(void *), std::size_t bufsz) {
  auto *k = new (std::nothrow) funcookie{cookie, write, close};
  if (!k) {
    file_seterr(ENOMEM);
    return nullptr;
  }
  std::FILE *f = os_cookie_open(k, "w", {nullptr, fn_write, nullptr, fn_close});
  if (!f) {
    file_seterr(errno ? errno : ENOMEM);
    delete k;
    return nullptr;
  }
  setvbuf(f, nullptr, _IOFBF, bufsz);
  return f;
}
