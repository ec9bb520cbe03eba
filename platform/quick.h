// The speed helpers, in one place: decimal digits without printf, byte scans eight bytes a step,
// and the order of the colour bits between the PC's attributes and ANSI's colour numbers. Each
// runs for every entry of a walk or every byte sent to the screen, where the general routines
// cost more than the work itself.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// ANSI colour numbers run red, green, blue; the PC's attribute bits blue, green, red. The same
// table turns either into the other. Static: an inline variable would leave the door library's
// archive as a global (unique) symbol.
static constexpr int pc_ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The decimal digits of v at out (room for 20), without a NUL; returns how many.
inline std::size_t decimal(unsigned long long v, char *out) {
  char d[20];
  std::size_t k = sizeof d;
  do d[--k] = static_cast<char>('0' + v % 10);
  while ((v /= 10) != 0);
  std::memcpy(out, d + k, sizeof d - k);
  return sizeof d - k;
}

// As printf's %lld would write v (room for 20 and the sign).
inline std::size_t decimal_signed(long long v, char *out) {
  if (v >= 0) return decimal(static_cast<unsigned long long>(v), out);
  out[0] = '-';
  return 1 + decimal(0ull - static_cast<unsigned long long>(v), out + 1);
}

// Whether one of the n bytes at p passes `byte`, eight bytes a step: `word`, given eight bytes
// read as one number, is non-zero exactly when one of them passes.
template <class Word, class Byte>
inline bool any_byte(const void *p, std::size_t n, Word word, Byte byte) {
  const auto *b = static_cast<const unsigned char *>(p);
  std::uint64_t acc = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, b + i, 8);
    acc |= word(x);
  }
  if (acc) return true;
  for (; i < n; i++)
    if (byte(b[i])) return true;
  return false;
}

inline constexpr std::uint64_t byte_ones = 0x0101010101010101ull, byte_highs = 0x8080808080808080ull;

// Whether one of the n bytes at p is below `lim` (1 to 128): (x - lim..) & ~x & 0x80.. is non-zero
// exactly when some byte is below lim, since only such a byte starts a borrow.
inline bool any_below(const void *p, std::size_t n, unsigned lim) {
  return any_byte(
      p, n, [lim](std::uint64_t x) { return (x - byte_ones * lim) & ~x & byte_highs; },
      [lim](unsigned char c) { return c < lim; });
}

// Whether one of the n bytes at p is a control byte: below 32, or 127 (the zero-byte test on
// x ^ 0x7F..).
inline bool any_control(const void *p, std::size_t n) {
  return any_byte(
      p, n,
      [](std::uint64_t x) {
        std::uint64_t d = x ^ (byte_ones * 127);
        return ((x - byte_ones * 32) & ~x & byte_highs) | ((d - byte_ones) & ~d & byte_highs);
      },
      [](unsigned char c) { return c < 32 || c == 127; });
}

// Formats as vsnprintf does and hands the text to sink(text, length): from a buffer of Small
// bytes on the stack when it fits, the usual case, else from the heap. Returns vsnprintf's count,
// or its negative failure (then the sink gets nothing).
template <std::size_t Small, class Sink>
inline int format_to(Sink sink, const char *fmt, va_list ap) {
  char small[Small];
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    sink(small, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, again);
    sink(big.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
  return n;
}
