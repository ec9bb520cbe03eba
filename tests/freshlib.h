// One fixture for tests of the library's routines: a fresh folder, the globals the routines read
// (debuglevel, shareerr, multitasker) at their start values, the folder caches empty (as in a new
// process: the folder of the test before is gone), no ANSI or BBS in the environment, captured
// standard output emptied; afterwards the fake clock off and the capture ended.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "colourint.h"
#include "doorlib.h"
#include "internal.h"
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
    paths_forget();
    ansi_forget();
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

// What the shared opens show at debuglevel 1 for a held file `name`: the countdown from 99 to 1 on
// one line while they wait, and the line when they give up.
inline std::string countdown(const std::string &name) {
  std::string s;
  for (int n = 99; n >= 1; n--) s += "\rWaiting to access " + name + " " + std::to_string(n) + ".  \r";
  return s;
}
inline std::string busyline(const std::string &name) {
  return "\rThe file " + name + " is busy.  Try again later.\r\n";
}

// The same with the emulated console at its start and standard output captured, for the tests
// that read what the routines show.
struct freshconsole : freshlib {
  void SetUp() override {
    freshlib::SetUp();
    test_console_reset();
    test_stdout_capture(true);
    test_stdout_take();
  }
  void TearDown() override {
    freshlib::TearDown();
    unsetenv("ANSI");
    unsetenv("BBS");
    ansi_forget();
  }
};

// The same with the fresh folder as the current one (the board's folder, as a door runs in it),
// the user list closed and the board's configuration and path empty; the folder before is the
// current one again afterwards.
struct freshboard : freshlib {
  std::string home;
  void SetUp() override {
    freshlib::SetUp();
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    home = buf;
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    close_user();
    std::memset(&syscfg, 0, sizeof syscfg);
    cpath[0] = 0;
  }
  void TearDown() override {
    close_user();
    freshlib::TearDown();
    ASSERT_EQ(chdir(home.c_str()), 0);
  }
  // Builds the board from its description with mkboard and loads its CONFIG.DAT as a door would.
  void board(const std::string &desc) {
    writefile(t / "board.txt", desc);
    runresult r = runprog({MKBOARD_BIN, t / "board.txt", t.path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string cfg = readfile(t / "CONFIG.DAT");
    ASSERT_EQ(cfg.size(), sizeof syscfg);
    std::memcpy(&syscfg, cfg.data(), sizeof syscfg);
  }
};
