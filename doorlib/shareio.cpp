// Shared handle I/O: every handle the library opens is opened in a DOS sharing mode, and an open
// that finds the file held by another process is tried again for about half a second.
#include <cerrno>
#include <cstdio>

#include "doorlib.h"
#include "platform.h"
#include "shareint.h"

int shareerr = 0;
int debuglevel = 0;

void trace_keywait() {
  int c = getch();
  stdout_putc(c);
}

namespace {

// The last open that failed, for the door's log: a handle of -1 is most often its result.
char failed_path[81];
int failed_err = 0;

}  // namespace

void sharing_error() {
  if (failed_path[0]) {
    lib_error("SHARING ERROR! the handle is not open; the last open to fail was", failed_path,
              failed_err);
  } else {
    lib_error("SHARING ERROR! the handle is not open", nullptr, 0);
  }
  prt(4, 0, 1, "SHARING ERROR!");
  shareerr = 1;
  nl(1);
}

namespace {

void remember_failure(const char *path) {
  failed_err = dos_errno();
  std::snprintf(failed_path, sizeof failed_path, "%s", path ? path : "");
}

}  // namespace

int sh_retry(const char *path, int flags, unsigned mode, bool timeslices) {
  int h = dos_open(path, flags, mode);
  if (h >= 0) return h;
  char name[9], ext[5];
  dos_fnsplit(path, nullptr, nullptr, name, ext);
  // A missing file is not waited for.
  if (!dos_exists(path)) {
    remember_failure(path);
    return h;
  }
  int count = 1;
  delay_ms(10);
  for (;;) {
    h = dos_open(path, flags, mode);
    if (h >= 0 || dos_errno() != EACCES || count == 100) break;
    if (!timeslices || count % 2) delay_ms(10);
    else giveup_timeslice();
    if (debuglevel) stdout_printf("\rWaiting to access %s%s %d.  \r", name, ext, 100 - count);
    count++;
  }
  if (h < 0 && debuglevel)
    stdout_printf("\rThe file %s%s is busy.  Try again later.\r\n", name, ext);
  if (h < 0) remember_failure(path);
  return h;
}

int dos_access(int host) {
  int w;
  switch (host & O_ACCMODE) {
    case O_WRONLY: w = dos_o_wronly; break;
    case O_RDWR: w = dos_o_rdwr; break;
    default: w = dos_o_rdonly; break;
  }
  if (host & O_CREAT) w |= dos_o_creat;
  if (host & O_TRUNC) w |= dos_o_trunc;
  if (host & O_TEXT) w |= dos_o_text;
  if (host & O_BINARY) w |= dos_o_binary;
  return w;
}

unsigned dos_permission(unsigned host) {
  return ((host & S_IWRITE) ? dos_s_iwrite : 0u) | ((host & S_IREAD) ? dos_s_iread : 0u);
}

namespace {

bool writes(int host) { return (host & O_ACCMODE) == O_RDWR || (host & O_ACCMODE) == O_WRONLY; }

}  // namespace

int sh_open(const char *path, int file_access, unsigned mode) {
  // The trace shows the DOS flag word: a read-write, binary, create open is 33028 (0x8104).
  const int access = dos_access(file_access);
  if (debuglevel > 2) stdout_printf("\rsh_open %s, access=%u.\r\n", path, unsigned(access));
  int share = (writes(file_access) || (mode & S_IWRITE)) ? dos_sh_denyrw : dos_sh_denywr;
  int h = sh_retry(path, access | share, dos_permission(mode), true);
  if (debuglevel > 1)
    stdout_printf("\rsh_open %s, access=%u, handle=%d.\r\n", path, unsigned(access), h);
  if (debuglevel > 3) trace_keywait();
  return h;
}

int sh_open1(const char *path, int access) {
  unsigned perm = 0;
  if (writes(access)) perm |= S_IWRITE;
  if ((access & O_ACCMODE) == O_RDWR || (access & O_ACCMODE) == O_RDONLY) perm |= S_IREAD;
  return sh_open(path, access, perm);
}

int sh_read(int handle, void *buf, unsigned len) {
  if (handle == -1) {
    sharing_error();
    return -1;
  }
  return dos_read(handle, buf, len);
}

int sh_write(int handle, const void *buf, unsigned len) {
  if (handle == -1) {
    sharing_error();
    return -1;
  }
  return dos_write(handle, buf, len);
}

long sh_lseek(int handle, long offset, int fromwhere) {
  if (handle == -1) {
    sharing_error();
    return -1;
  }
  return dos_lseek(handle, offset, fromwhere);
}

int sh_close(int f) {
  if (f != -1) dos_close(f);
  return -1;
}

int exist(const char *s) { return dos_findfirst(s, dos_fa_hidden, nullptr, 0); }
