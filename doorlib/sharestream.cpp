// Shared streams: a buffered stream on a handle opened in a DOS sharing mode, with the same wait
// for a file held by another process as the handle opens.
#include <cerrno>
#include <cstring>

#include "doorlib.h"
#include "platform.h"

namespace {

void sharing_error() {
  prt(4, 0, 1, "SHARING ERROR!");
  shareerr = 1;
  nl(1);
}

}  // namespace

std::FILE *fsh_open(const char *path, const char *mode) {
  const char *m = mode ? mode : "";
  if (debuglevel > 2) stdout_printf("\rfsh_open %s, access=%s.\r\n", path, m);
  int flags, share;
  if (std::strchr(m, 'w')) {
    flags = O_TRUNC | O_CREAT | O_RDWR;
    share = sh_denyrw;
  } else if (std::strchr(m, 'a')) {
    flags = O_CREAT | O_RDWR;
    share = sh_denyrw;
  } else {
    flags = O_RDONLY;
    share = sh_denywr;
  }
  if (std::strchr(m, 'b')) flags |= O_BINARY;
  if (std::strchr(m, '+')) {
    flags = (flags & ~O_RDONLY) | O_RDWR;
    share = sh_denyrw;
  }
  int h = dos_open(path, flags | share, S_IREAD | S_IWRITE);
  if (h < 0) {
    char drive[3], dir[81], name[9], ext[5];
    dos_fnsplit(path, drive, dir, name, ext);
    int count = 1;
    if (dos_exists(path)) {
      delay_ms(10);
      for (;;) {
        h = dos_open(path, flags | share, S_IREAD | S_IWRITE);
        if (h >= 0 || dos_errno() != EACCES || count == 100) break;
        delay_ms(10);
        if (debuglevel) stdout_printf("\rWaiting to access %s%s %d.  \r", name, ext, 100 - count);
        count++;
      }
      if (h < 0 && debuglevel)
        stdout_printf("\rThe file %s%s is busy.  Try again later.\r\n", name, ext);
    }
  }
  std::FILE *f = nullptr;
  // Handle 0 is as good as any other.
  if (h >= 0) {
    if (std::strchr(m, 'a')) dos_lseek(h, 0, 2);
    f = dos_fdopen(h, m);
    if (!f) dos_close(h);
  }
  if (debuglevel > 1) stdout_printf("\rfsh_open %s, access=%s.\r\n", path, m);
  if (debuglevel > 3) {
    int c = getch();
    stdout_putc(c);
  }
  return f;
}

void fsh_close(std::FILE *f) {
  if (f) std::fclose(f);
}

unsigned fsh_read(void *ptr, unsigned size, unsigned n, std::FILE *stream) {
  if (!stream) {
    sharing_error();
    return 0;
  }
  return unsigned(std::fread(ptr, size, n, stream));
}

unsigned fsh_write(const void *ptr, unsigned size, unsigned n, std::FILE *stream) {
  if (!stream) {
    sharing_error();
    return 0;
  }
  return unsigned(std::fwrite(ptr, size, n, stream));
}
