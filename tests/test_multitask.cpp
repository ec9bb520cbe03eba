// Multitasker detection on a host without DESQview or Windows, and the release rule.
#include <gtest/gtest.h>

#include "doorlib.h"

namespace {

TEST(multitask, nothing_detected_and_only_1_or_2_release) {
  multitasker = 0;
  giveup_timeslice();  // no detection made: returns at once
  EXPECT_EQ(get_dos_version(), 5);
  EXPECT_EQ(get_dv_version(), 0);
  EXPECT_EQ(get_win_version(), 0);
  detect_multitask();
  EXPECT_EQ(multitasker, 0);
  // Bits are only ever added: a detection does not clear what is there.
  multitasker = 6;
  detect_multitask();
  EXPECT_EQ(multitasker, 6);
  for (int m : {1, 2, 3, 4, 6, 7}) {
    multitasker = m;
    giveup_timeslice();
    EXPECT_EQ(multitasker, m);
  }
  multitasker = 0;
}

}  // namespace
