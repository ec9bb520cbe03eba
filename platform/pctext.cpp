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

// The PC byte whose glyph is `cp`; '?' when there is none. The printable ASCII bytes come first:
// byte 0 shows as a blank too, but a blank is 32.
unsigned char pc_of(unsigned cp) {
  if (cp >= 32 && cp < 127) return static_cast<unsigned char>(cp);
  for (unsigned b = 128; b < 256 + 32; b++)
    if (cp437_uni[b & 255] == cp && (b & 255) != 0) return static_cast<unsigned char>(b);
  return '?';
}

// One UTF-8 character at s[i]: its code point, and i moved past it; false when the bytes are
// no well-formed UTF-8 (a stray continuation, a cut sequence, an overlong form, a surrogate).
bool utf8_next(const unsigned char *s, std::size_t n, std::size_t &i, unsigned &cp) {
  const unsigned char c = s[i];
  const int more = c < 0x80             ? 0
                   : (c & 0xE0) == 0xC0 ? 1
                   : (c & 0xF0) == 0xE0 ? 2
                   : (c & 0xF8) == 0xF0 ? 3
                                        : -1;
  if (more < 0) return false;
  cp = more == 0 ? c : c & (0x3F >> more);
  for (int k = 1; k <= more; k++) {
    if (i + static_cast<std::size_t>(k) >= n || (s[i + k] & 0xC0) != 0x80) return false;
    cp = cp << 6 | (s[i + k] & 0x3F);
  }
  static const unsigned least[] = {0, 0x80, 0x800, 0x10000};
  if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += static_cast<std::size_t>(more) + 1;
  return true;
}

}  // namespace

int utf8_pc(const char *s, std::size_t n, char *out, std::size_t cap) {
  const auto *u = reinterpret_cast<const unsigned char *>(s);
  std::size_t k = 0;
  for (std::size_t i = 0; i < n;) {
    unsigned cp = 0;
    if (!utf8_next(u, n, i, cp)) return -1;
    if (k + 1 < cap) out[k++] = static_cast<char>(pc_of(cp));
  }
  if (cap > 0) out[k < cap ? k : cap - 1] = 0;
  return static_cast<int>(k);
}

long long utc_now() {
  timespec ts{};
  os_clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec);
}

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
