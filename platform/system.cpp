// Time (the clocks of waits, the BIOS ticks, the date and the time that stamps a run),
// environment, printer and the multitasker answers of the platform.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "internal.h"
#include "platform.h"
#include "syscalls.h"

tm local_now(long *nsec) {
  timespec ts{};
  os_clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  tm lt{};
  os_localtime_r(&now, &lt);
  if (nsec) *nsec = ts.tv_nsec;
  return lt;
}

namespace {

long long since_midnight() {
  long ns = 0;
  tm lt = local_now(&ns);
  long long s = lt.tm_hour * 3600LL + lt.tm_min * 60LL + lt.tm_sec;
  return s * 1000 + ns / 1000000;
}

}  // namespace

void delay_ms(unsigned ms) {
  // Whatever the program wrote before pausing must be visible during the pause.
  con_paint(true);
  stdout_flush();
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  os_nanosleep(&req);
  hangup_check();
}

long bios_ticks() { return static_cast<long>(since_midnight() * 1193182LL / 65536000LL); }

void date_today(int *year, int *month, int *day) {
  tm lt = local_now();
  if (year) *year = lt.tm_year + 1900;
  if (month) *month = lt.tm_mon + 1;
  if (day) *day = lt.tm_mday;
}

long long utc_now() {
  timespec ts{};
  os_clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec);
}

void datetime_now(int *year, int *month, int *day, int *hour, int *minute, int *second,
                  int *utcoff) {
  tm lt = local_now();
  *year = lt.tm_year + 1900;
  *month = lt.tm_mon + 1;
  *day = lt.tm_mday;
  *hour = lt.tm_hour;
  *minute = lt.tm_min;
  *second = lt.tm_sec;
  *utcoff = static_cast<int>(lt.tm_gmtoff / 60);
}

long long civil_days(long long y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_date(long long z, long long *y, int *m, int *d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

const char *env_get(const char *name) { return name ? os_getenv(name) : nullptr; }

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
  return os_putenv(entry) == 0 ? 0 : -1;
}

void printer_write(const char *s, std::size_t n) {
  const char *name = os_getenv("DOSPRN");
  if (!name || !*name || !s || n == 0) return;
  // Opened per call: each piece reaches the file at once and nothing stays open at exit.
  int fd = os_open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  os_write_all(fd, s, n);
  os_close(fd);
}

int dos_version_major() { return 5; }
unsigned dv_check() { return 0; }
unsigned win_check() { return 0; }
void timeslice_release() { os_sched_yield(); }
