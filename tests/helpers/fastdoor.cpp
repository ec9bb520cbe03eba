// A door whose clock runs fast, for the tests of the caller's session on a real socket or pipe:
//
//   fastdoor DOORARGS... [-I SECONDS]
//
// Every wait that finds nothing within 20 ms moves the monotonic clock on by the rest of the wait,
// so the minutes of a time limit pass in a moment while the caller's keys still arrive as they
// come. It reads its command line with doorargs, registers an exit hook that writes "hook WHY"
// into HOOKS.TXT in the current folder, says "ready" and echoes hot keys X and Y until Q; M
// writes "<painted>" straight into the video page (my_printf).
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorlib.h"
#include "syscalls.h"

namespace {

constexpr int real_wait_ms = 20;
long long skipped_ms = 0;

int fast_poll(pollfd *p, nfds_t n, int ms) {
  if (ms >= 0 && ms <= real_wait_ms) return sys_real.poll(p, n, ms);
  const int r = sys_real.poll(p, n, real_wait_ms);
  if (r == 0 && ms > 0) skipped_ms += ms - real_wait_ms;
  return r;
}

int fast_clock(clockid_t c, timespec *ts) {
  const int r = sys_real.clock_gettime(c, ts);
  if (r != 0 || c != CLOCK_MONOTONIC) return r;
  const long long ns = ts->tv_nsec + (skipped_ms % 1000) * 1000000LL;
  ts->tv_sec += static_cast<time_t>(skipped_ms / 1000 + ns / 1000000000LL);
  ts->tv_nsec = static_cast<long>(ns % 1000000000LL);
  return 0;
}

void hook(int why) {
  std::FILE *f = std::fopen("HOOKS.TXT", "a");
  if (!f) return;
  std::fprintf(f, "hook %d\n", why);
  std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  sys.poll = fast_poll;
  sys.clock_gettime = fast_clock;
  int a = doorargs(argc, argv);
  if (a + 1 < argc && std::strcmp(argv[a], "-I") == 0) idle_seconds = std::atoi(argv[a + 1]);
  door_atexit(hook);
  outstr("ready\r\n");
  for (char k; (k = hotkey("XYMQ")) != 'Q'; nl(1))
    if (k == 'M') my_printf("<%s>", "painted");
  return 0;
}
