// The tests' hooks (but the clock's, in fakeclock.cpp), in the library that only the tests link:
// captured standard output, fed keys, the console's start state, staged-file naming.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "internal.h"
#include "syscalls.h"
#include "testhooks.h"

namespace {

std::string *captured = nullptr;  // never freed: exit handlers may still write

}  // namespace

void test_stdout_capture(bool on) {
  if (!captured) captured = new std::string;
  out_capture(on ? captured : nullptr);
}

std::string test_stdout_take() {
  if (!captured) return std::string();
  std::string s;
  s.swap(*captured);
  return s;
}

void test_keys_feed(const std::string &keys) { keys_feed(keys); }
void test_stdin_feed(const std::string &bytes) { stdin_feed(bytes); }
void test_stdin_eof(bool at_end) { stdin_feed_eof(at_end); }
void test_console_reset() { con_reset(); }
// A filesystem without unnamed files: the open of one refused as such a filesystem refuses it.
namespace {
int (*open_under)(const char *, int, mode_t) = nullptr;
int open_no_tmpfile(const char *path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return open_under(path, flags, mode);
}
}  // namespace

void test_stage_unnamed(bool on) {
  if (!on && sys.open != open_no_tmpfile) {
    open_under = sys.open;
    sys.open = open_no_tmpfile;
  } else if (on && sys.open == open_no_tmpfile) {
    sys.open = open_under;
  }
}
