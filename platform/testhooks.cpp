// The tests' hooks (but the clock's, in fakeclock.cpp), in the library that only the tests link:
// captured standard output, fed keys, the console's start state, staged-file naming.
#include <fcntl.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
// Standard input fed through the table: descriptor 0 reads the fed bytes, then the end when one
// is asked for, and only then the real input; it is no terminal while fed.
namespace {

std::string fedin;
std::size_t fedin_pos = 0;
bool fed_end = false;
ssize_t (*read_under)(int, void *, size_t) = nullptr;
int (*poll_under)(struct pollfd *, nfds_t, int) = nullptr;
int (*isatty_under)(int) = nullptr;

bool fed_here() { return fedin_pos < fedin.size() || fed_end; }

ssize_t fed_read(int fd, void *buf, size_t n) {
  if (fd != 0 || !fed_here()) return read_under(fd, buf, n);
  std::size_t k = std::min(n, fedin.size() - fedin_pos);
  std::memcpy(buf, fedin.data() + fedin_pos, k);
  fedin_pos += k;
  return static_cast<ssize_t>(k);  // 0: the end
}

// A wait that includes descriptor 0 ends at once while it has fed bytes or its end to give.
int fed_poll(struct pollfd *p, nfds_t n, int ms) {
  bool zero = false;
  for (nfds_t i = 0; i < n; i++) zero = zero || p[i].fd == 0;
  if (!zero || !fed_here()) return poll_under(p, n, ms);
  for (nfds_t i = 0; i < n; i++) p[i].revents = p[i].fd == 0 ? POLLIN : 0;
  return 1;
}

int fed_isatty(int fd) { return fd == 0 ? 0 : isatty_under(fd); }

void feed_on() {
  if (sys.read == fed_read) return;
  read_under = sys.read;
  poll_under = sys.poll;
  isatty_under = sys.isatty;
  sys.read = fed_read;
  sys.poll = fed_poll;
  sys.isatty = fed_isatty;
  in_reopen();
}

}  // namespace

void test_stdin_feed(const std::string &bytes) {
  feed_on();
  if (fedin_pos >= fedin.size()) {
    fedin.clear();
    fedin_pos = 0;
  }
  fedin += bytes;
  in_unend();
}

void test_stdin_eof(bool at_end) {
  feed_on();
  fed_end = at_end;
  in_unend();
}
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

// No controlling terminal: /dev/tty cannot be opened, as for a process without one.
namespace {
int (*open_tty_under)(const char *, int, mode_t) = nullptr;
int open_no_tty(const char *path, int flags, mode_t mode) {
  if (std::strcmp(path, "/dev/tty") == 0) {
    errno = ENXIO;
    return -1;
  }
  return open_tty_under(path, flags, mode);
}
}  // namespace

void tty_disable() {
  if (sys.open != open_no_tty) {
    open_tty_under = sys.open;
    sys.open = open_no_tty;
  }
  tty_forget();
}

void test_stage_unnamed(bool on) {
  if (!on && sys.open != open_no_tmpfile) {
    open_under = sys.open;
    sys.open = open_no_tmpfile;
  } else if (on && sys.open == open_no_tmpfile) {
    sys.open = open_under;
  }
}
