// Standard output: bytes leave exactly as written, through one in-memory buffer. Flushed when the
// buffer is full, on stdout_flush, before key waits, input checks and pauses, at exit and in the
// signal handlers; on a terminal or pipe also once ~30 ms have passed since the last flush, so
// that a slow program still shows its progress.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "internal.h"
#include "platform.h"
#include "syscalls.h"
#include "testhooks.h"

namespace {

char buf[65536];
std::size_t used = 0;

bool ready = false;
bool utf8out = false;  // DOSUTF8=1: bytes of 128 and above leave as UTF-8
bool timed = false;    // flush by time (terminal, pipe, socket)
bool follow = false;   // the console's model follows these bytes
bool capture = false;
std::string *captured = nullptr;  // never freed: exit handlers may still write
std::size_t since_check = 0;
long long last_flush = 0;

void setup() {
  ready = true;
  const char *u = os_getenv("DOSUTF8");
  utf8out = u && strcmp(u, "1") == 0;
  struct stat st{};
  if (os_fstat(1, &st) == 0)
    timed = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  // /dev/null is a character device too; flushing it by time costs nothing worth avoiding.
  follow = tty_is_stdout();
  term_hooks();
  last_flush = real_ms();
}

void flush_buf() {
  if (used == 0) return;
  write_all(1, buf, used);
  used = 0;
  last_flush = real_ms();
}

inline void append(char c) {
  if (used == sizeof buf) flush_buf();
  buf[used++] = c;
}

void append_bytes(const char *s, std::size_t n) {
  while (n > 0) {
    if (used == sizeof buf) flush_buf();
    std::size_t k = sizeof buf - used;
    if (k > n) k = n;
    memcpy(buf + used, s, k);
    used += k;
    s += k;
    n -= k;
  }
}

void check_time(std::size_t n) {
  since_check += n;
  if (since_check < 256) return;
  since_check = 0;
  if (real_ms() - last_flush >= 30) flush_buf();
}

// The slow path: translation, capture, or the console following the bytes.
void put_slow(const char *s, std::size_t n) {
  if (follow && !capture) {
    if (con_unpainted()) con_paint(true);
    con_follow(reinterpret_cast<const unsigned char *>(s), n);
  }
  if (!utf8out) {
    if (capture)
      captured->append(s, n);
    else
      append_bytes(s, n);
    return;
  }
  for (std::size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char u[4];
    int k = 1;
    u[0] = static_cast<char>(c);
    if (utf8out && c >= 128) k = utf8_encode(cp437_uni[c], u);
    if (capture)
      captured->append(u, static_cast<std::size_t>(k));
    else
      for (int j = 0; j < k; j++) append(u[j]);
  }
}

}  // namespace

void stdout_write(const char *s, std::size_t n) {
  if (!s || n == 0) return;
  if (!ready) setup();
  if (utf8out || follow || capture) {
    put_slow(s, n);
  } else {
    append_bytes(s, n);
  }
  if (timed && !capture) check_time(n);
}

void stdout_putc(int c) {
  if (!ready) setup();
  char ch = static_cast<char>(c);
  if (utf8out || follow || capture) {
    put_slow(&ch, 1);
  } else {
    if (used == sizeof buf) flush_buf();
    buf[used++] = ch;
  }
  if (timed && !capture && ++since_check >= 256) check_time(0);
}

int stdout_printf(const char *fmt, ...) {
  char small[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return n;
  if (static_cast<std::size_t>(n) < sizeof small) {
    stdout_write(small, static_cast<std::size_t>(n));
    return n;
  }
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  stdout_write(big.data(), static_cast<std::size_t>(n));
  return n;
}

void stdout_flush() {
  if (!ready) setup();
  if (follow && !capture && con_unpainted()) con_paint(true);
  flush_buf();
}

void out_raw(const char *s, std::size_t n) {
  if (!ready) setup();
  append_bytes(s, n);
}

void out_flush_sigsafe() {
  std::size_t n = used;
  used = 0;
  if (n > 0) write_all(1, buf, n);
}

bool out_follows() {
  if (!ready) setup();
  return follow && !capture;
}

// ---- test hooks ----

void test_stdout_capture(bool on) {
  if (!ready) setup();
  if (!captured) captured = new std::string;
  if (on && !capture) flush_buf();
  capture = on;
}

std::string test_stdout_take() {
  if (!captured) return std::string();
  std::string s;
  s.swap(*captured);
  return s;
}
