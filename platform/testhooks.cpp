// The tests' hooks (but the clock's, in fakeclock.cpp), in the library that only the tests link:
// captured standard output, fed keys and standard input, the console's start state, no terminal,
// staged-file naming. Each is a replaced entry of the system-call table.
#include <fcntl.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "internal.h"
#include "platform.h"
#include "syscalls.h"
#include "testhooks.h"

// Standard output: the library's bytes go to memory instead of into the stream.
namespace {

std::string *captured = nullptr;  // never freed: exit handlers may still write
void (*put_under)(const char *, size_t) = nullptr;

void capture_put(const char *s, size_t n) { captured->append(s, n); }

}  // namespace

void test_stdout_capture(bool on) {
  if (!captured) captured = new std::string;
  if (on && sys.stdout_put != capture_put) {
    stdout_flush();  // what was written before goes out first
    put_under = sys.stdout_put;
    sys.stdout_put = capture_put;
  } else if (!on && sys.stdout_put == capture_put) {
    sys.stdout_put = put_under;
  }
}

std::string test_stdout_take() {
  if (!captured) return std::string();
  std::string s;
  s.swap(*captured);
  return s;
}

// Fed input. Standard input: descriptor 0 reads the fed bytes, then the end when one is asked
// for, and only then the real input; it is no terminal while fed. The console keyboard: /dev/tty
// opens as a descriptor of /dev/null (no terminal, so nothing is painted, and its bytes are taken
// one by one, as fed), which reads the fed keys and then the end.
namespace {

std::string fedin;
std::size_t fedin_pos = 0;
bool fed_end = false;
std::string fedkeys;
std::size_t fedkeys_pos = 0;
int keyfd = -1;  // the console keyboard's descriptor while its keys are fed
ssize_t (*read_under)(int, void *, size_t) = nullptr;
int (*poll_under)(struct pollfd *, nfds_t, int) = nullptr;
int (*isatty_under)(int) = nullptr;

bool fed_here() { return fedin_pos < fedin.size() || fed_end; }

// More bytes after those not yet read.
void append(std::string &fed, std::size_t &pos, const std::string &more) {
  if (pos >= fed.size()) {
    fed.clear();
    pos = 0;
  }
  fed += more;
}
bool is_keys(int fd) { return fd == keyfd && keyfd >= 0; }
bool fed_fd(int fd) { return (fd == 0 && fed_here()) || is_keys(fd); }

// A read of fed bytes; 0 at their end.
ssize_t give(const std::string &from, std::size_t &pos, void *buf, size_t n) {
  std::size_t k = std::min(n, from.size() - pos);
  std::memcpy(buf, from.data() + pos, k);
  pos += k;
  return static_cast<ssize_t>(k);
}

ssize_t fed_read(int fd, void *buf, size_t n) {
  if (is_keys(fd)) return give(fedkeys, fedkeys_pos, buf, n);
  if (fd == 0 && fed_here()) return give(fedin, fedin_pos, buf, n);
  return read_under(fd, buf, n);
}

// A wait that includes a fed descriptor ends at once: it has bytes or its end to give.
int fed_poll(struct pollfd *p, nfds_t n, int ms) {
  int ready = 0;
  for (nfds_t i = 0; i < n; i++) ready += fed_fd(p[i].fd);
  if (!ready) return poll_under(p, n, ms);
  for (nfds_t i = 0; i < n; i++) p[i].revents = fed_fd(p[i].fd) ? POLLIN : 0;
  return ready;
}

int fed_isatty(int fd) { return fd == 0 || is_keys(fd) ? 0 : isatty_under(fd); }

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
  append(fedin, fedin_pos, bytes);
  in_unend();
}

void test_stdin_eof(bool at_end) {
  feed_on();
  fed_end = at_end;
  in_unend();
}

void test_console_reset() {
  con_reset();
  fedkeys.clear();
  fedkeys_pos = 0;
}

// The opens the hooks change: /dev/tty (no controlling terminal, or the fed console keys).
namespace {

int (*open_under)(const char *, int, mode_t) = nullptr;
bool no_tty = false;
bool keys_fed = false;

int fake_open(const char *path, int flags, mode_t mode) {
  if ((no_tty || keys_fed) && std::strcmp(path, "/dev/tty") == 0) {
    if (!keys_fed) {
      errno = ENXIO;
      return -1;
    }
    // The terminal's stand-in, not a file of the board: no other hook sees or counts it.
    int fd = sys_real.open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) keyfd = fd;
    return fd;
  }
  return open_under(path, flags, mode);
}

// Put in once, for good: put in again over a hook that sits on top of it, it would call itself
// through that hook for ever.
void open_on() {
  if (open_under) return;
  open_under = sys.open;
  sys.open = fake_open;
}

// The terminal and the console keyboard looked for again, through the open above.
void tty_again() {
  keyfd = -1;  // about to be closed: its number may go to a file
  tty_forget();
  kbd_reopen();
}

}  // namespace

void tty_disable() {
  open_on();
  no_tty = true;
  tty_again();
}

void test_keys_feed(const std::string &keys) {
  feed_on();
  open_on();
  if (!keys_fed) {
    keys_fed = true;
    tty_again();
  }
  append(fedkeys, fedkeys_pos, keys);
  kbd_unend();
}

namespace {

// Unnamed files refused, as a filesystem without them refuses them.
int (*unnamed_under)(const char *, int, mode_t) = nullptr;
int refuse_unnamed(const char *, int, mode_t) {
  errno = EOPNOTSUPP;
  return -1;
}

}  // namespace

void test_stage_unnamed(bool on) {
  if (!on && sys.open_unnamed != refuse_unnamed) {
    unnamed_under = sys.open_unnamed;
    sys.open_unnamed = refuse_unnamed;
  } else if (on && sys.open_unnamed == refuse_unnamed) {
    sys.open_unnamed = unnamed_under;
  }
}
