// Shared streams: a buffered stream on a handle opened in a DOS sharing mode, with the same wait
// for a file held by another process as the handle opens.
#include <cstring>

#include "doorlib.h"
#include "platform.h"
#include "shareint.h"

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
  // Unlike the handle opens, every wait here is a delay: no time slice is given away.
  int h = sh_retry(path, flags | share, S_IREAD | S_IWRITE, false);
  std::FILE *f = nullptr;
  // Handle 0 is as good as any other.
  if (h >= 0) {
    if (std::strchr(m, 'a')) dos_lseek(h, 0, 2);
    f = dos_fdopen(h, m);
    if (!f) dos_close(h);
  }
  if (debuglevel > 1) stdout_printf("\rfsh_open %s, access=%s.\r\n", path, m);
  if (debuglevel > 3) trace_keywait();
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
