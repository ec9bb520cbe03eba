// Time, date, environment, printer and the multitasker answers of the platform.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "internal.h"
#include "platform.h"
#include "testhooks.h"

namespace {

constexpr long long day_ms = 86400000LL;

bool fake_on = false;
long long fake_mono = 0;      // fake monotonic milliseconds
long long fake_midnight = 0;  // fake milliseconds since local midnight
int date_y = 0, date_m = 0, date_d = 0;

long long real_since_midnight() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  tm lt{};
  localtime_r(&now, &lt);
  long long s = lt.tm_hour * 3600LL + lt.tm_min * 60LL + lt.tm_sec;
  return s * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

long long real_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void delay_ms(unsigned ms) {
  if (fake_on) {
    test_clock_advance_ms(ms);
    return;
  }
  // Whatever the program wrote before pausing must be visible during the pause.
  con_paint(true);
  stdout_flush();
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

long bios_ticks() {
  long long ms = fake_on ? fake_midnight : real_since_midnight();
  return static_cast<long>(ms * 1193182LL / 65536000LL);
}

long long mono_ms() { return fake_on ? fake_mono : real_ms(); }

void date_today(int *year, int *month, int *day) {
  int y = date_y, m = date_m, d = date_d;
  if (y == 0) {
    time_t now = time(nullptr);
    tm lt{};
    localtime_r(&now, &lt);
    y = lt.tm_year + 1900;
    m = lt.tm_mon + 1;
    d = lt.tm_mday;
  }
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = d;
}

const char *env_get(const char *name) { return name ? getenv(name) : nullptr; }

namespace {

// `e` is an entry "NAME=value" for `name`.
inline bool names(const char *e, const char *name) {
  while (*name && *e == *name) ++e, ++name;
  return !*name && *e == '=';
}

}  // namespace

// The output routines ask for ANSI or BBS on every call: both names in one pass, where two
// getenv calls would go through the whole environment twice when neither is there.
int env_has(const char *a, const char *b) {
  if (!a || !*a || !environ) return 0;
  if (b && !*b) b = nullptr;
  const char a0 = a[0], b0 = b ? b[0] : a[0];
  for (char **e = environ; *e; ++e) {
    const char c = (*e)[0];
    // Most entries go at their first byte; one test without a branch between the two.
    if (__builtin_expect((c == a0) | (c == b0), 0) && (names(*e, a) || (b && names(*e, b))))
      return 1;
  }
  return 0;
}

int env_put(char *entry) {
  if (!entry) return -1;
  return putenv(entry) == 0 ? 0 : -1;
}

void printer_write(const char *s, std::size_t n) {
  const char *name = getenv("DOSPRN");
  if (!name || !*name || !s || n == 0) return;
  // Opened per call: each piece reaches the file at once and nothing stays open at exit.
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  write_all(fd, s, n);
  close(fd);
}

int dos_version_major() { return 5; }
unsigned dv_check() { return 0; }
unsigned win_check() { return 0; }
void timeslice_release() { sched_yield(); }

// ---- test hooks ----

void test_clock_fake(bool on) { fake_on = on; }

void test_clock_set_ms_since_midnight(long long ms) {
  fake_midnight = ((ms % day_ms) + day_ms) % day_ms;
}

void test_clock_advance_ms(long long ms) {
  fake_mono += ms;
  fake_midnight = ((fake_midnight + ms) % day_ms + day_ms) % day_ms;
}

void test_date_set(int year, int month, int day) {
  date_y = year;
  date_m = month;
  date_d = day;
}
