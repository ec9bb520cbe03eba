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
    flags = dos_o_trunc | dos_o_creat | dos_o_rdwr;
    share = dos_sh_denyrw;
  } else if (std::strchr(m, 'a')) {
    flags = dos_o_creat | dos_o_rdwr;
    share = dos_sh_denyrw;
  } else {
    flags = dos_o_rdonly;
    share = dos_sh_denywr;
  }
  if (std::strchr(m, 'b')) flags |= dos_o_binary;
  if (std::strchr(m, '+')) {
    flags = (flags & ~dos_o_rdonly) | dos_o_rdwr;
    share = dos_sh_denyrw;
  }
  // Unlike the handle opens, every wait here is a delay: no time slice is given away.
  int h = sh_retry(path, flags | share, dos_s_iread | dos_s_iwrite, false);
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
