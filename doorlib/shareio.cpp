// Shared handle I/O: every handle the library opens is opened in a DOS sharing mode, and an open
// that finds the file held by another process is tried again for about half a second.
#include <cerrno>

#include "doorlib.h"
#include "platform.h"
#include "shareint.h"

int shareerr = 0;
int debuglevel = 0;

void trace_keywait() {
  int c = getch();
  stdout_putc(c);
}

void sharing_error() {
  prt(4, 0, 1, "SHARING ERROR!");
  shareerr = 1;
  nl(1);
}

int sh_retry(const char *path, int flags, unsigned mode, bool timeslices) {
  int h = dos_open(path, flags, mode);
  if (h >= 0) return h;
  char name[9], ext[5];
  dos_fnsplit(path, nullptr, nullptr, name, ext);
  // A missing file is not waited for.
  if (!dos_exists(path)) return h;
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
  return h;
}

int sh_open(const char *path, int file_access, unsigned mode) {
  if (debuglevel > 2) stdout_printf("\rsh_open %s, access=%u.\r\n", path, unsigned(file_access));
  int share = ((file_access & (O_RDWR | O_WRONLY)) || (mode & S_IWRITE)) ? sh_denyrw : sh_denywr;
  int flags = file_access | share;
  int h = sh_retry(path, flags, mode, true);
  if (debuglevel > 1)
    stdout_printf("\rsh_open %s, access=%u, handle=%d.\r\n", path, unsigned(file_access), h);
  if (debuglevel > 3) trace_keywait();
  return h;
}

int sh_open1(const char *path, int access) {
  unsigned perm = 0;
  if (access & (O_RDWR | O_WRONLY)) perm |= S_IWRITE;
  if (access & (O_RDWR | O_RDONLY)) perm |= S_IREAD;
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
