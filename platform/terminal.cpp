// The controlling terminal: finding it, raw input modes, its size, and putting everything back on
// every way out (normal exit, exit(), every signal whose default action ends the process) and for
// every stop (SIGTSTP), taking it again on return (SIGCONT). Also what the process is given at
// start-up: the standard descriptors reserved, and a file past the size limit made a failed
// write. And a door's hang-up by signal, noted for the door to end itself.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "internal.h"
#include "platform.h"
#include "syscalls.h"

namespace {

int devtty = -2;       // /dev/tty as opened, a terminal or not: -2 not looked for yet, -1 none
int ttyfd = -1;        // the same when it is a terminal, else -1
int same_stdout = -1;  // -1 not known yet

// Saved modes, restored in the reverse order of saving (stdin and /dev/tty may be one device).
struct saved_mode {
  int fd;
  termios t;    // as we found it
  termios raw;  // as we set it
};
saved_mode saved[2];
volatile sig_atomic_t nsaved = 0;

volatile sig_atomic_t redraw = 0;  // the terminal's picture is lost: resized, or back from a stop
int wake[2] = {-1, -1};  // a byte here wakes a key wait, so that the lost picture is repainted
bool hooks = false;

// With descriptor 0, 1 or 2 closed, the next file opened would take its number, and the screen's
// bytes (or a read of the keyboard) would go to that file: a listing or USER.LST. Each closed one
// is held open on /dev/null before anything else can open a file.
[[gnu::constructor]] void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    // The lower ones are open by now, so the open takes exactly this number.
    if (os_getfd(fd) < 0 && errno == EBADF) os_open("/dev/null", O_RDWR);
  }
}

// A file that would grow past the size limit (ulimit -f) is a write that fails (EFBIG), as a full
// disk is, and not the end of the process: the program says so and keeps the old files. A handler
// of no action, rather than an ignored signal, since the programs a door starts inherit ignored
// signals but not handlers.
void no_action(int) {}

[[gnu::constructor]] void file_limit_as_failure() {
  struct sigaction old{};
  if (os_sigaction(SIGXFSZ, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
      (old.sa_flags & SA_SIGINFO))
    return;
  struct sigaction sa{};
  sa.sa_handler = no_action;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  os_sigaction(SIGXFSZ, &sa, nullptr);
}

// A door's hang-up (SIGHUP, SIGTERM) while it has exit hooks: what ends it (the one noted, not
// yet acted on, is hangup_sig of syscalls.h).
void (*volatile hangup_end)(int) = nullptr;

inline bool is_hangup(int sig) { return sig == SIGHUP || sig == SIGTERM; }

void on_exit_restore() {
  con_exit();
  stdout_flush();
  term_restore_modes();
}

}  // namespace

void exit_now(int status) {
  on_exit_restore();
  std::_Exit(status);
}

namespace {

// fn as the handler of sig; a system call it breaks into goes on afterwards.
void handle(int sig, void (*fn)(int)) {
  struct sigaction sa{};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  os_sigaction(sig, &sa, nullptr);
}

// From a handler about to pass `sig` on: the output sent, the terminal as we found it, and the
// signal's own action back for the raise that follows.
void let_go(int sig) {
  out_flush_sigsafe();
  con_signal_reset();
  term_restore_modes();
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  os_sigaction(sig, &dfl, nullptr);
}

void on_fatal_signal(int sig) {
  int keep = errno;
  if (hangup_deferred(sig)) {
    hangup_sig = sig;  // the door's next library call, or its wait, ends it through its hooks
    errno = keep;
    return;
  }
  let_go(sig);
  errno = keep;
  os_raise(sig);
}

void lost_picture() {
  redraw = 1;
  if (wake[1] >= 0) os_write(wake[1], "w", 1);  // full already: the wait is woken anyway
}

void on_winch(int) {
  int keep = errno;
  lost_picture();
  errno = keep;
}

// Back from any stop: raw modes again, unless we were continued in the background (then the
// terminal is not ours until `fg`, which sends SIGCONT again), and the whole screen repainted.
void retake() {
  bool front = false;
  for (int i = 0; i < nsaved; i++) {
    if (os_tcgetpgrp(saved[i].fd) != os_getpgrp()) continue;
    os_tcsetattr(saved[i].fd, TCSANOW, &saved[i].raw);
    front = true;
  }
  if (front || nsaved == 0) con_signal_resume();
  lost_picture();
}

// Ctrl-Z: the terminal as we found it while we are stopped, then the stop itself.
void on_stop(int sig) {
  int keep = errno;
  let_go(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  os_sigprocmask(SIG_UNBLOCK, &set, nullptr);
  os_raise(sig);  // stops here until SIGCONT
  os_sigprocmask(SIG_BLOCK, &set, nullptr);
  retake();  // also when nothing stopped us (an orphaned process group ignores the stop)
  handle(sig, on_stop);
  errno = keep;
}

void on_continue(int) {
  int keep = errno;
  retake();
  errno = keep;
}

void catch_signal(int sig, void (*fn)(int)) {
  struct sigaction old{};
  if (os_sigaction(sig, nullptr, &old) != 0) return;
  // A signal the parent set to be ignored (nohup) stays ignored; a handler someone else installed
  // stays theirs.
  if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) return;
  handle(sig, fn);
}

void look_for_tty() {
  if (devtty != -2) return;
  devtty = os_open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (devtty < 0) devtty = -1;
  ttyfd = devtty >= 0 && os_isatty(devtty) ? devtty : -1;
}

}  // namespace

int tty_fd() {
  look_for_tty();
  return ttyfd;
}

int kbd_fd() {
  look_for_tty();
  return devtty;
}

int stdout_terminal() { return os_isatty(1) ? 1 : 0; }

int screen_seen(int ansi) { return ansi ? stdout_terminal() : (tty_fd() >= 0 ? 1 : 0); }

bool tty_is_stdout() {
  if (same_stdout < 0) {
    same_stdout = 0;
    // fstat of /dev/tty names /dev/tty itself, not the terminal behind it; a terminal whose
    // session is ours is the controlling terminal.
    pid_t sid = os_getsid(0);
    if (tty_fd() >= 0 && os_isatty(1) && sid > 0 && os_tcgetsid(1) == sid) same_stdout = 1;
  }
  return same_stdout == 1;
}

void tty_raw(int fd) {
  if (fd < 0) return;
  for (int i = 0; i < nsaved; i++)
    if (saved[i].fd == fd) return;
  if (nsaved >= 2) return;
  termios t{};
  if (os_tcgetattr(fd, &t) != 0) return;
  term_hooks();
  saved[nsaved].fd = fd;
  saved[nsaved].t = t;
  // Keys one by one without echo; ISIG stays so that Ctrl-C still interrupts. Enter must read as
  // CR (13) as on the PC, so no CR/NL translation. Output processing is left as it was.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  saved[nsaved].raw = t;
  nsaved = nsaved + 1;
  os_tcsetattr(fd, TCSANOW, &t);
}

bool tty_onlcr() {
  int fd = tty_fd();
  termios t{};
  if (fd < 0 || os_tcgetattr(fd, &t) != 0) return true;
  return (t.c_oflag & OPOST) && (t.c_oflag & ONLCR);
}

void tty_size(int *cols, int *rows) {
  *cols = 80;
  *rows = 24;
  winsize ws{};
  int fd = tty_fd();
  if (fd >= 0 && os_winsize(fd, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    *cols = ws.ws_col;
    *rows = ws.ws_row;
  }
}

int stdio_size(int *cols, int *rows) {
  for (int fd : {1, 0}) {
    winsize ws{};
    if (os_isatty(fd) && os_winsize(fd, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      *cols = ws.ws_col;
      *rows = ws.ws_row;
      return 1;
    }
  }
  return 0;
}

bool tty_redraw(bool take) {
  if (!redraw) return false;
  if (take) redraw = 0;
  return true;
}

int ending_signals(int *sigs) {
  static const int fixed[] = {
      SIGHUP, SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
      SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS,
#ifdef __linux__
      SIGSTKFLT, SIGPWR,
#endif
  };
  int n = 0;
  for (int sig : fixed) sigs[n++] = sig;
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && n < ending_max; sig++) sigs[n++] = sig;
  return n;
}

void term_hooks() {
  if (hooks) return;
  hooks = true;
  os_pipe2(wake, O_NONBLOCK | O_CLOEXEC);
  atexit(on_exit_restore);
  int sigs[ending_max];
  for (int k = 0, n = ending_signals(sigs); k < n; k++) catch_signal(sigs[k], on_fatal_signal);
  catch_signal(SIGTSTP, on_stop);
  catch_signal(SIGCONT, on_continue);
  catch_signal(SIGWINCH, on_winch);
}

int tty_wake_fd() {
  term_hooks();
  return wake[0];
}

void tty_wake_drain() {
  char b[64];
  while (wake[0] >= 0 && os_read(wake[0], b, sizeof b) > 0) {
  }
}

void term_restore_modes() {
  for (int i = nsaved - 1; i >= 0; i--) os_tcsetattr(saved[i].fd, TCSANOW, &saved[i].t);
}

bool locale_utf8() {
  // The first of LC_ALL, LC_CTYPE, LANG that is set names the character set, as setlocale would
  // decide; read from the environment so that the process's own locale stays "C".
  const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char *n : names) {
    const char *v = os_getenv(n);
    if (!v || !*v) continue;
    char low[128];
    std::size_t k = 0;
    for (; v[k] && k + 1 < sizeof low; k++)
      low[k] = static_cast<char>(tolower(static_cast<unsigned char>(v[k])));
    low[k] = 0;
    return strstr(low, "utf-8") || strstr(low, "utf8");
  }
  return false;
}

void tty_forget() {
  if (devtty >= 0) os_close(devtty);
  devtty = -2;
  ttyfd = -1;
  same_stdout = -1;
}

void hangup_defer(void (*end)(int sig)) {
  term_hooks();
  hangup_end = end;
}

bool hangup_deferred(int sig) { return is_hangup(sig) && hangup_end && !hangup_sig; }

void hangup_check() {
  if (!hangup_sig || !hangup_end) return;
  int sig = hangup_sig;
  hangup_sig = 0;  // what the end does (the hooks' own output) must not end it again
  hangup_end(sig);
}
