// The tests' clock and date, made by replacing the clock entries of the system-call table: the
// code that reads time is the same code that runs on a board.
//
// While the fake clock is on, the monotonic clock reads fake milliseconds, the wall clock reads
// the fake time since midnight (on the first day of 1970, which the fake local time reads as
// UTC), and a sleep advances both at once instead of sleeping. A fake date replaces the day,
// month and year of the local time and leaves its time of day.
#include "syscalls.h"
#include "testhooks.h"

namespace {

constexpr long long day_ms = 86400000LL;

bool clock_on = false;
long long fake_mono = 0;      // fake monotonic milliseconds
long long fake_midnight = 0;  // fake milliseconds since local midnight
int date_y = 0, date_m = 0, date_d = 0;

void to_timespec(long long ms, struct timespec *ts) {
  ts->tv_sec = static_cast<time_t>(ms / 1000);
  ts->tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
}

int fake_gettime(clockid_t c, struct timespec *ts) {
  if (c == CLOCK_REALTIME)
    to_timespec(fake_midnight, ts);
  else
    to_timespec(fake_mono, ts);
  return 0;
}

int fake_sleep(const struct timespec *req, struct timespec *rem) {
  test_clock_advance_ms(req->tv_sec * 1000LL + req->tv_nsec / 1000000);
  if (rem) *rem = {};
  return 0;
}

struct tm *fake_localtime(const time_t *t, struct tm *out) {
  struct tm *r = clock_on ? gmtime_r(t, out) : sys_real.localtime_r(t, out);
  if (!r) return r;
  if (clock_on || date_y) {
    // The date part: the one set, else today's real one.
    struct tm real{};
    if (!date_y) {
      timespec now{};
      sys_real.clock_gettime(CLOCK_REALTIME, &now);
      time_t s = now.tv_sec;
      sys_real.localtime_r(&s, &real);
    }
    out->tm_year = date_y ? date_y - 1900 : real.tm_year;
    out->tm_mon = date_y ? date_m - 1 : real.tm_mon;
    out->tm_mday = date_y ? date_d : real.tm_mday;
  }
  return r;
}

void install() {
  sys.clock_gettime = clock_on ? fake_gettime : sys_real.clock_gettime;
  sys.nanosleep = clock_on ? fake_sleep : sys_real.nanosleep;
  sys.localtime_r = clock_on || date_y ? fake_localtime : sys_real.localtime_r;
}

}  // namespace

void test_clock_fake(bool on) {
  clock_on = on;
  install();
}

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
  install();
}
