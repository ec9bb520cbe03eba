// One fixture for tests of the library's routines: a fresh folder, the globals the routines read
// (debuglevel, shareerr, multitasker) at their start values, no ANSI or BBS in the environment,
// captured standard output emptied; afterwards the fake clock off and the capture ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "doorlib.h"
#include "testhooks.h"
#include "testutil.h"

struct freshlib : ::testing::Test {
  tempdir t;
  void SetUp() override {
    unsetenv("ANSI");
    unsetenv("BBS");
    debuglevel = 0;
    shareerr = 0;
    multitasker = 0;
    test_stdout_take();
  }
  void TearDown() override {
    debuglevel = 0;
    shareerr = 0;
    multitasker = 0;
    test_clock_fake(false);
    test_stdout_capture(false);
  }
};
