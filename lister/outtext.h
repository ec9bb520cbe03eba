// One line of the web page or the JSON document put together in a fixed buffer, with the PC
// text of the board's records turned into UTF-8 on the way. A record's texts are short (an entry
// needs well under 2 KiB even with every byte escaped), so the buffer never fills; should it, the
// rest is dropped rather than written past its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform.h"
#include "quick.h"

struct outtext {
  char b[4096];
  std::size_t n = 0;

  void put(const char *s, std::size_t k) {
    if (k > sizeof b - n) k = sizeof b - n;
    std::memcpy(b + n, s, k);
    n += k;
  }
  void put(const char *s) { put(s, std::strlen(s)); }
  template <std::size_t N>
  void lit(const char (&s)[N]) {  // a string literal: its length is known, so the copy is inline
    if (N - 1 <= sizeof b - n) {
      std::memcpy(b + n, s, N - 1);
      n += N - 1;
    } else {
      put(s, N - 1);
    }
  }
  void ch(char c) {
    if (n < sizeof b) b[n++] = c;
  }
  void number(unsigned long long v) {
    char d[20];
    std::size_t k = sizeof d;
    do d[--k] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    put(d + k, sizeof d - k);
  }
  void number(long long v) {
    if (v < 0) {
      ch('-');
      number(0ull - static_cast<unsigned long long>(v));
    } else {
      number(static_cast<unsigned long long>(v));
    }
  }
  // A PC byte that is not printable ASCII (a control byte, 127, 128 and up) as its glyph.
  void glyph(unsigned char c) {
    char u[4];
    put(u, static_cast<std::size_t>(pc_utf8(c, u)));
  }
  // yyyymmdd as yyyy-mm-dd.
  void isodate(long d) {
    unsigned long v = static_cast<unsigned long>(d);
    char s[10] = {0, 0, 0, 0, '-', 0, 0, '-', 0, 0};
    for (int i : {9, 8, 6, 5, 3, 2, 1, 0}) {
      s[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    put(s, 10);
  }
  // Copies the run of bytes from s that `plain` lets through, up to `end`, and returns the byte
  // that ends it, s moved past that byte; at `end` 0, s left there. `word` tells whether eight
  // bytes read as one number are all plain: most of a record's text is, so it goes eight at a time.
  template <class Word>
  unsigned char putplain(const char *&s, const char *end, const std::array<bool, 256> &plain, Word word) {
    const char *from = s;
    for (std::uint64_t x; end - s >= 8 && (std::memcpy(&x, s, 8), word(x));) s += 8;
    while (s < end && plain[static_cast<unsigned char>(*s)]) ++s;
    put(from, static_cast<std::size_t>(s - from));
    if (s == end) return 0;
    return static_cast<unsigned char>(*s++);
  }
  // Room for one more entry of a listing however it is escaped (well under 2 KiB).
  bool full() const { return n > sizeof b - 2048; }
  bool write(std::FILE *f) {
    bool ok = std::fwrite(b, 1, n, f) == n;
    n = 0;
    return ok;
  }
};

inline bool printable(unsigned char c) { return c >= 32 && c < 127; }

// The bytes that a writer copies as they are: printable ASCII but for the ones it escapes. Runs
// of them are copied whole, since most of a record's text is plain.
constexpr std::array<bool, 256> plainset(std::string_view special) {
  std::array<bool, 256> t{};
  for (int c = 32; c < 127; ++c) t[static_cast<std::size_t>(c)] = true;
  for (char c : special) t[static_cast<unsigned char>(c)] = false;
  return t;
}

// Whether each of the eight bytes of x is printable ASCII other than the `special` ones: no byte
// of 128 or more, none below 32, no 127 and no special one (a byte equal to c leaves a zero byte
// in x ^ c...c, which the borrow of (v - 1...1) & ~v marks).
template <char... special>
constexpr bool plainword(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t bad = (x & highs) | ((x - ones * 32) & ~x & highs) | zero(x ^ (ones * 127));
  ((bad |= zero(x ^ (ones * static_cast<unsigned char>(special)))), ...);
  return bad == 0;
}
