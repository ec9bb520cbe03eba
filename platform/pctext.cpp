// PC text: the PC character set's glyphs as Unicode, the one table that the painter, standard
// output's DOSUTF8 translation and the listings for browsers and scripts read; UTF-8 to PC text
// and back, and a stream that writes the text listing as UTF-8.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "platform.h"
#include "syscalls.h"

const unsigned short cp437_uni[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

int utf8_encode(unsigned cp, char *out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (cp >> 12));
  out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return 3;
}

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
  std::FILE *f = os_cookie_open(under, "w", {nullptr, utf8_write, nullptr, utf8_close});
  if (f) setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}
