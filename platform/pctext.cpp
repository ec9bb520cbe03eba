// PC text for the listings meant for browsers and scripts: the glyph of each byte of the PC
// character set in UTF-8, a stream that writes the text listing that way, and the clock that
// stamps a run.
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "platform.h"
#include "syscalls.h"

int pc_utf8(unsigned char c, char *out) { return utf8_encode(cp437_uni[c], out); }

namespace {

// Line breaks stay line breaks; every other byte that a PC screen shows as a glyph becomes it.
inline bool kept(unsigned char c) { return (c >= 32 && c < 127) || c == '\r' || c == '\n'; }

ssize_t utf8_write(void *cookie, const char *buf, size_t size) {
  auto *under = static_cast<std::FILE *>(cookie);
  char out[4096];
  std::size_t n = 0, done = 0;
  while (done < size) {
    auto c = static_cast<unsigned char>(buf[done]);
    if (kept(c))
      out[n++] = static_cast<char>(c);
    else
      n += static_cast<std::size_t>(pc_utf8(c, out + n));
    ++done;
    if (n > sizeof out - 4 || done == size) {
      if (std::fwrite(out, 1, n, under) != n) {
        errno = errno ? errno : EIO;
        return -1;
      }
      n = 0;
    }
  }
  return static_cast<ssize_t>(size);
}

// What is written has gone to `under` by now; it stays open for its owner to close.
int utf8_close(void *) { return 0; }

}  // namespace

std::FILE *utf8_stream(std::FILE *under) {
  cookie_io_functions_t io{};
  io.write = utf8_write;
  io.close = utf8_close;
  std::FILE *f = fopencookie(under, "w", io);
  if (f) setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}

void datetime_now(int *year, int *month, int *day, int *hour, int *minute, int *second,
                  int *utcoff) {
  tm lt = local_now();
  *year = lt.tm_year + 1900;
  *month = lt.tm_mon + 1;
  *day = lt.tm_mday;
  *hour = lt.tm_hour;
  *minute = lt.tm_min;
  *second = lt.tm_sec;
  *utcoff = static_cast<int>(lt.tm_gmtoff / 60);
}
