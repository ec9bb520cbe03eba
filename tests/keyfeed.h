// A fixture for tests that feed the caller's keys and read what the library wrote back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "doorlib.h"
#include "platform.h"
#include "testhooks.h"

// getkey ends the program at the end of the caller's input; in a test that would look like a
// pass. Make it a failure.
inline bool waiting_for_keys = false;
inline void keyfeed_exit_guard() {
  if (waiting_for_keys) {
    const char msg[] = "getkey ran out of fed keys and ended the program\n";
    (void)!write(2, msg, sizeof msg - 1);
    _exit(3);
  }
}

// Plain mode, no ANSI flag, a fresh console, fed input that ends, captured output.
class keyfeed : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool once = (std::atexit(keyfeed_exit_guard), true);
    (void)once;
    unsetenv("ANSI");
    unsetenv("BBS");
    useransi[0] = 0;
    test_console_reset();
    test_stdin_eof(true);
    while (stdin_ready()) stdin_getc();
    test_stdout_capture(true);
    test_stdout_take();
    waiting_for_keys = true;
  }
  void TearDown() override {
    waiting_for_keys = false;
    test_stdout_capture(false);
    unsetenv("ANSI");
    useransi[0] = 0;
  }
};
