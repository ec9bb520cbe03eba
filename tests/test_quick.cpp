// The speed helpers against the plain loops and printf they stand in for.
#include <gtest/gtest.h>

#include <climits>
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
