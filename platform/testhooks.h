// Hooks through which tests feed keys and time and read what was written, without a terminal.
// Not part of the door library's interface.
#pragma once

#include <cstddef>
#include <string>

// Standard output: while captured, the library's bytes go to memory instead of into the stream
// (what the program writes with stdio itself still goes to file descriptor 1).
void test_stdout_capture(bool on);
std::string test_stdout_take();  // the captured bytes so far, emptied

// Keys for the console keyboard (getch, kbhit, cgets). From the first, the process has no
// terminal: the keyboard reads the fed keys, then finds its end until more are fed.
void test_keys_feed(const std::string &keys);
// Bytes for standard input (stdin_ready, stdin_getc), taken before the real input.
// After test_stdin_eof(true) and once the fed bytes are used up, stdin_getc returns -1.
void test_stdin_feed(const std::string &bytes);
void test_stdin_eof(bool at_end);

// A fake clock: while on, delay_ms advances it instead of sleeping, and bios_ticks and mono_ms
// read it. Ticks follow from the fake milliseconds since midnight.
void test_clock_fake(bool on);
void test_clock_set_ms_since_midnight(long long ms);
void test_clock_advance_ms(long long ms);

// Today's date for date_today; year 0 goes back to the system date.
void test_date_set(int year, int month, int day);

// Staged files: off, every new file gets a hidden name of its own at once (the form used where the
// filesystem has no unnamed files), which the ending signals' handlers remove.
void test_stage_unnamed(bool on);

// Puts the console model back to its state at start (blank page in 0x07, cursor 1,1, attribute
// 0x07, normal cursor), forgetting fed keys.
void test_console_reset();
