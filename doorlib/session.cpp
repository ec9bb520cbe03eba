// The caller's session: the time the drop file allows and the idle caller, both enforced in every
// wait for a key, and the exit hooks that run once, whatever ends the door, so that it can save
// what the caller did before it goes.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorlib.h"
#include "platform.h"
#include "sessionint.h"

int timelimit = 1;
int idle_seconds = 300;

namespace {

// ---- Exit hooks --------------------------------------------------------------------------------

constexpr int maxhooks = 32;
void (*hooks[maxhooks])(int);
int nhooks = 0;
bool registered = false;
bool ending = false;   // the hooks are running (or have run): nothing ends the door twice
bool in_exit = false;  // ... from the exit handlers, where exit may not be called again

// Each hook is taken off before it runs, so that one which ends the door itself (a fatal error
// inside it) leaves the others to run once, not itself again.
void runhooks(int why) {
  ending = true;
  while (nhooks > 0) {
    void (*fn)(int) = hooks[--nhooks];
    fn(why);
  }
}

void at_exit() {
  in_exit = true;
  runhooks(end_normal);
  stdout_flush();
}

// The board hung up by signal (SIGHUP, SIGTERM): met by the library's next call or wait, it ends
// the door as a dropped line does, hooks first. While the hooks run, nothing more ends it.
void hung_up(int) {
  if (!ending) door_end(end_hangup);
}

// ---- The clock ---------------------------------------------------------------------------------

constexpr long long minute_ms = 60000;
constexpr int idle_warning_s = 10;  // the idle caller is warned this long before being let go
constexpr int escape_wait_ms = 100;  // the rest of a key's escape sequence comes within this

long long started = -1;  // when the drop file was read (monotonic ms); -1: no session
int warned = 4;          // the last of the 3, 2 and 1 minutes' warnings shown; 4: none yet
void (*redraw)(void *) = nullptr;
void *redraw_arg = nullptr;

// The milliseconds left (0 or less: time is up), when the caller's time is limited.
bool time_left(long long now, long long *left) {
  if (started < 0 || !timelimit || !userseconds[0]) return false;
  char *end;
  errno = 0;
  const long secs = std::strtol(userseconds, &end, 10);
  if (*end || errno || secs < 0) return false;
  *left = secs * 1000LL - (now - started);
  return true;
}

// A line of its own, in the colours of a prompt (14) or of a goodbye (12).
void notice(int fore, const char *text) {
  nl(1);
  prt(fore, 0, 0, text);
  nl(1);
  if (redraw) redraw(redraw_arg);
}

[[noreturn]] void let_go(int why, const char *text) {
  notice(12, text);
  door_end(why);
}

// The minutes' warnings, once each, and the end when time is up. Returns the milliseconds until
// the next of them is due.
long long check_time(long long left) {
  if (left <= 0) let_go(end_timeup, "Your time is up. Goodbye!");
  const int minutes = static_cast<int>((left + minute_ms - 1) / minute_ms);
  if (minutes <= 3 && minutes < warned) {
    char text[64];
    std::snprintf(text, sizeof text, "You have %d minute%s left.", minutes, minutes == 1 ? "" : "s");
    notice(14, text);
    warned = minutes;
  }
  const int next = warned > 3 ? 3 : warned - 1;  // the minute that the next warning is due at
  return left - next * minute_ms;
}

// Bytes that a key read took from the input beyond its key (an Escape, then an ordinary key),
// handed out again first.
unsigned char back[32];
int nback = 0, backpos = 0;

// More of an escape sequence is on its way.
bool more_soon() { return backpos < nback || stdin_wait(escape_wait_ms); }

}  // namespace

void door_atexit(void (*fn)(int why)) {
  if (!fn) return;
  if (nhooks == maxhooks) {
    lib_error("door_atexit: no room for another exit hook; 32 are the most", nullptr, 0);
    return;
  }
  if (!registered) {
    // Standard output set up first: its own exit handler is then in place, and runs after this
    // one, so that a hook still has the terminal.
    stdout_flush();
    if (std::atexit(at_exit) != 0) {
      lib_error("door_atexit: the exit hooks cannot run at a normal exit", nullptr, 0);
      return;
    }
    registered = true;
    // A hang-up by signal no longer ends the process at once: the hooks must run first.
    hangup_defer(hung_up);
  }
  hooks[nhooks++] = fn;
}

void door_end(int why) {
  const int status = why == end_error ? 1 : 0;
  runhooks(why);
  stdout_flush();
  if (in_exit) exit_now(status);
  std::exit(status);
}

void session_start() {
  started = mono_ms();
  warned = 4;
}

int timeleft() {
  long long left;
  if (!time_left(mono_ms(), &left)) return -1;
  if (left <= 0) return 0;
  const long long secs = (left + 999) / 1000;
  return secs > INT_MAX ? INT_MAX : static_cast<int>(secs);
}

void session_redraw(void (*fn)(void *), void *arg) {
  redraw = fn;
  redraw_arg = arg;
}

int session_key() {
  if (backpos < nback) return back[backpos++];
  const long long begun = mono_ms();
  bool idle_warned = false;
  for (;;) {
    const long long now = mono_ms();
    long long wait = -1;  // until the next warning or end is due; -1: none is
    auto due = [&wait](long long ms) {
      if (ms < 0) ms = 0;
      if (wait < 0 || ms < wait) wait = ms;
    };
    long long left;
    if (!ending && time_left(now, &left)) due(check_time(left));
    if (started >= 0 && idle_seconds > 0) {
      const long long idle = now - begun;
      const long long limit = idle_seconds * 1000LL;
      const long long warnat = limit - idle_warning_s * 1000LL;
      if (idle >= limit) {
        if (ending) return 13;
        let_go(end_idle, "You have been idle too long. Goodbye!");
      }
      if (!ending && !idle_warned && idle >= warnat) {
        char text[96];
        std::snprintf(text, sizeof text, "Are you still there? Press a key within %lld seconds.",
                      (limit - idle + 999) / 1000);
        notice(14, text);
        idle_warned = true;
      }
      due((ending || idle_warned ? limit : warnat) - idle);
    }
    // Keys the caller typed before hanging up still come first.
    if (stdin_ended()) {
      if (ending) return 13;
      door_end(end_hangup);
    }
    if (wait < 0 || stdin_wait(static_cast<unsigned>(wait > INT_MAX ? INT_MAX : wait))) {
      const int c = stdin_getc();
      if (c >= 0) return c;
    }
  }
}

int key_read() {
  for (;;) {
    unsigned char seq[sizeof back];
    int n = 0;
    seq[n++] = static_cast<unsigned char>(getkey());
    if (seq[0] == 0) return 256 + static_cast<unsigned char>(getkey());
    if (seq[0] != 27) return seq[0];
    // A caller's keys on a socket or a pipe come as their terminal sent them: an arrow is an
    // escape sequence, whose bytes arrive together; an Escape with nothing after it is the Esc
    // key.
    unsigned char out[4];
    int nout = 0;
    int used;
    while ((used = key_translate(seq, n, false, out, &nout)) == 0) {
      if (n == static_cast<int>(sizeof seq) || !more_soon()) {
        used = key_translate(seq, n, true, out, &nout);
        break;
      }
      seq[n++] = static_cast<unsigned char>(getkey());
    }
    if (used < n) {  // what follows the key is read again as keys of its own
      const int rest = n - used;  // with what is left of the bytes before: never more than 31
      const int left = nback - backpos;
      std::memmove(back + rest, back + backpos, static_cast<std::size_t>(left));
      std::memcpy(back, seq + used, static_cast<std::size_t>(rest));
      nback = rest + left;
      backpos = 0;
    }
    if (nout == 2) return 256 + out[1];
    if (nout == 1) return out[0];
    // A sequence of no key (a cursor report) is no key at all.
  }
}
