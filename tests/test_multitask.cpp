// Multitasker detection on a host without DESQview or Windows, and the release rule.
#include <gtest/gtest.h>

#include "doorlib.h"
#include "syscalls.h"

namespace {

int yields = 0;
int counted_yield() {
  ++yields;
  return 0;
}

TEST(Multitask, NothingDetectedAndBitsOnlyAdded) {
  multitasker = 0;
  EXPECT_EQ(get_dos_version(), 5);
  EXPECT_EQ(get_dv_version(), 0);
  EXPECT_EQ(get_win_version(), 0);
  detect_multitask();
  EXPECT_EQ(multitasker, 0);
  // Bits are only ever added: a detection does not clear what is there.
  multitasker = 6;
  detect_multitask();
  EXPECT_EQ(multitasker, 6);
  multitasker = 0;
}

// Only DESQview alone (1) or Windows alone (2) gives the slice away, once per call; no detection
// (0), both (3) and OS/2 with or without the others (4 to 7) return at once.
TEST(Multitask, Only1Or2ReleasesTheTimeSlice) {
  sys_swap s(&syscall_table::sched_yield, counted_yield);
  for (int m = 0; m < 8; m++) {
    multitasker = m;
    yields = 0;
    giveup_timeslice();
    EXPECT_EQ(yields, m == 1 || m == 2 ? 1 : 0) << "multitasker " << m;
    EXPECT_EQ(multitasker, m);
  }
  multitasker = 0;
}

}  // namespace
