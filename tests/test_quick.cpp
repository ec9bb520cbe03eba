// The speed helpers against the plain loops and printf they stand in for.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>

#include "quick.h"

TEST(Quick, DecimalAsPrintf) {
  for (long long v : {0LL, 7LL, -7LL, 10LL, 32767LL, -32768LL, 4294967295LL, LLONG_MAX, LLONG_MIN}) {
    char want[32], got[32];
    std::snprintf(want, sizeof want, "%lld", v);
    got[decimal_signed(v, got)] = 0;
    EXPECT_STREQ(got, want);
  }
  char d[24];
  d[decimal(ULLONG_MAX, d)] = 0;
  EXPECT_STREQ(d, "18446744073709551615");
}

// Every length up to three steps and a tail, each byte value at each place, against the loop.
TEST(Quick, ScansAsTheByteLoops) {
  std::mt19937 rng(12);
  for (std::size_t n = 0; n <= 27; ++n)
    for (int round = 0; round < 200; ++round) {
      std::string s(n, 'A');
      for (char &c : s) c = static_cast<char>(32 + rng() % 95);  // printable: none found
      if (n && round % 2) s[rng() % n] = static_cast<char>(rng() % 256);
      bool control = false, below14 = false, below128 = false;
      for (unsigned char c : s) {
        control |= c < 32 || c == 127;
        below14 |= c < 14;
        below128 |= c < 128;
      }
      EXPECT_EQ(any_control(s.data(), n), control) << n;
      EXPECT_EQ(any_below(s.data(), n, 14), below14) << n;
      EXPECT_EQ(any_below(s.data(), n, 128), below128) << n;
    }
}

TEST(Quick, ColourOrderIsItsOwnInverse) {
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(pc_ansi_colour[pc_ansi_colour[c]], c);
    // Blue, green and red bits the other way round.
    EXPECT_EQ(pc_ansi_colour[c], ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2));
  }
}

namespace {
// format_to through a variadic front, as its callers use it.
template <std::size_t Small>
std::string formatted(int *count, const char *fmt, ...) {
  std::string got;
  va_list ap;
  va_start(ap, fmt);
  *count = format_to<Small>([&](const char *s, std::size_t k) { got.append(s, k); }, fmt, ap);
  va_end(ap);
  return got;
}
}  // namespace

// Texts that fit the stack buffer, that miss it by their NUL alone, and far longer ones: the
// second pass from the heap must see the same arguments.
TEST(Quick, FormatToAsPrintf) {
  for (std::size_t len : {0u, 8u, 9u, 10u, 5000u}) {  // 7 more: 15 fits, 16 does not
    std::string arg(len, 'x');
    char want[6000];
    int wn = std::snprintf(want, sizeof want, "%s|%d|%s", arg.c_str(), 42, "end");
    int n = -1;
    EXPECT_EQ(formatted<16>(&n, "%s|%d|%s", arg.c_str(), 42, "end"), want) << len;
    EXPECT_EQ(n, wn) << len;
  }
}
