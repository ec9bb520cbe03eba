// Standard output: the C library's own stdout stream. The library writes nowhere else, so a door's
// printf, puts and fflush(stdout) and the library's routines are one stream in program order, and
// fflush(stdout) flushes what either wrote. stdio buffers as it always does (by line on a
// terminal, in blocks elsewhere); on a terminal, pipe or socket the library also flushes once
// ~30 ms have passed since the last flush, so that a slow door still shows its progress.
//
// Bytes leave exactly as written, but for DOSUTF8=1, which turns the library's bytes of 128 and
// above into UTF-8. Where all of them go in the end is one stream: stdout_divert hands every
// byte, the door's own included, to a function instead of file descriptor 1.
//
// Where standard output is the terminal the console paints on, the console's model must also
// take in what the door prints, as a PC's screen takes both the door's DOS output and direct
// video writes. stdio gives no way to see the door's bytes as they are written, so stdout becomes
// a stream of our own onto descriptor 1 (the joined stream): what reaches it at a flush is handed
// to the console to follow, after whatever the console drew before, and then to the terminal.
// Before every console change the door's bytes still in the buffer are flushed, so the model
// takes everything in program order. The library's own bytes are followed when written, as ever,
// and only the door's are followed at the flush: the stream keeps count of where each begins.
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>
#ifdef __GLIBC__
#include <ext/stdio_sync_filebuf.h>  // for rebind, in the section on glibc's FILE below
#endif

#include "internal.h"
#include "platform.h"
#include "quick.h"
#include "syscalls.h"

namespace {

bool ready = false;
bool utf8out = false;  // DOSUTF8=1: the library's bytes of 128 and above leave as UTF-8
bool timed = false;    // flush by time (terminal, pipe, socket)
bool follow = false;   // the console's model follows these bytes
std::size_t since_check = 0;
long long last_flush = 0;

std::size_t (*divert_fn)(const char *, std::size_t) = nullptr;

bool joined = false;       // stdout is the joined stream onto the console's terminal
// Inside its write: the console's bytes go to the terminal directly. Read by signal handlers.
volatile sig_atomic_t in_join = 0;
bool door_follow = false;  // the console follows the door's bytes (until the exit's last paint)
unsigned long long handed = 0;  // bytes the joined stream has handed to the terminal
unsigned long long ours = 0;    // its position up to which the bytes are the library's own

// ---- What stdio does not say, read and set in this one place: glibc's FILE ------------------
// A port to another C library gives these for its FILE, or keeps the #else: then the door's own
// bytes are not followed onto the console, and a signal's flush leaves what stdout holds.
#ifdef __GLIBC__
constexpr int glibc_unbuffered = 0x0002;         // _IO_UNBUFFERED of a stream's flags
constexpr int glibc_line_buf = 0x0200;           // _IO_LINE_BUF
constexpr int glibc_currently_putting = 0x0800;  // _IO_CURRENTLY_PUTTING

// The bytes the stream holds that have not gone out yet (glibc keeps them between these
// pointers); null when there are none.
inline char *held(const std::FILE *f, std::size_t *n) {
  char *b = f->_IO_write_base, *p = f->_IO_write_ptr;
  *n = b && p > b ? static_cast<std::size_t>(p - b) : 0;
  return *n ? b : nullptr;
}
// The held bytes taken out of the stream, as a write of them would.
inline void held_drop(std::FILE *f) { f->_IO_write_ptr = f->_IO_write_base; }

// How the stream buffers, as setvbuf names it; -1 while it has no buffer yet.
inline int buffering(const std::FILE *f) {
  if (f->_flags & glibc_unbuffered) return _IONBF;
  if (!f->_IO_buf_base) return -1;
  return (f->_flags & glibc_line_buf) ? _IOLBF : _IOFBF;
}

// The descriptor that fileno answers for a stream of our functions (glibc gives those -2); its
// reads, writes, seeks and close still go through the functions only.
inline void answer_fileno(std::FILE *f, int fd) { f->_fileno = fd; }

// n bytes copied straight into the buffer, as glibc's own putc does with these pointers, when
// they fit and hold no line end. Only while the stream is writing: before its first write, and
// just after setvbuf, the pointers are there but stdio would start over from the beginning.
inline bool put_direct(std::FILE *f, const char *s, std::size_t n) {
  char *p = f->_IO_write_ptr;
  if (!(f->_flags & glibc_currently_putting) || !p || !f->_IO_write_base ||
      static_cast<std::size_t>(f->_IO_buf_end - p) <= n || std::memchr(s, '\n', n))
    return false;
  std::memcpy(p, s, n);
  f->_IO_write_ptr = p + n;
  return true;
}

// std::cout and std::wcout, kept in step with stdio as they are unless the door says otherwise,
// write through the stream that was stdout when they were made. When stdout becomes a stream of
// ours they follow it, or a C++ door's cout and printf would no longer be one stream.
template <class C>
void rebind(std::basic_ostream<C> &os, std::FILE *from, std::FILE *to) {
  auto *b = dynamic_cast<__gnu_cxx::stdio_sync_filebuf<C> *>(os.rdbuf());
  if (!b || b->file() != from) return;  // the door gave it a buffer of its own
  // Never freed: cout is flushed at exit. Without memory for it, cout keeps the old stream.
  if (auto *nb = new (std::nothrow) __gnu_cxx::stdio_sync_filebuf<C>(to)) os.rdbuf(nb);
}
#else
inline char *held(const std::FILE *, std::size_t *n) { return *n = 0, nullptr; }
inline void held_drop(std::FILE *) {}
inline int buffering(const std::FILE *) { return _IOLBF; }
inline void answer_fileno(std::FILE *, int) {}
inline bool put_direct(std::FILE *, const char *, std::size_t) { return false; }
template <class C>
void rebind(std::basic_ostream<C> &, std::FILE *, std::FILE *) {}
#endif

inline std::size_t buffered() {
  std::size_t n;
  held(stdout, &n);
  return n;
}

// The library's bytes go into the stream, as the table's own stdout_put puts them; a replaced
// entry takes them elsewhere (a test's capture), and then they never reach the terminal.
inline bool to_stream() { return sys.stdout_put == stdio_put; }

// The stream holds bytes of the door's own that the console has not followed yet.
inline bool door_pending() { return joined && handed + buffered() > ours; }
// The library's bytes going into the stream: not the door's. Counted before they go in, since
// stdio may hand them on within the same call (a line end, a full buffer).
inline void mark_ours(std::size_t n) {
  if (joined && to_stream()) ours = handed + buffered() + n;
}

bool write_terminal(const char *s, std::size_t n) { return n == 0 || os_write_all(1, s, n); }

void take_stdout(std::FILE *f) {
  rebind(std::cout, stdout, f);
  rebind(std::wcout, stdout, f);
  stdout = f;
}

ssize_t join_write(void *, const char *s, std::size_t n) {
  in_join = 1;
  std::size_t mine = 0;
  if (ours > handed) mine = ours - handed < n ? static_cast<std::size_t>(ours - handed) : n;
  bool ok = write_terminal(s, mine);
  if (n > mine) {
    if (door_follow) con_door_bytes(reinterpret_cast<const unsigned char *>(s + mine), n - mine);
    ok = write_terminal(s + mine, n - mine) && ok;
  }
  // stdio drops its buffer after a write either way; a failed one also marks the stream's error,
  // as a write to the terminal itself would.
  handed += n;
  in_join = 0;
  return ok ? static_cast<ssize_t>(n) : -1;
}

void join_terminal(char *buf, std::size_t size) {
  std::FILE *f = os_cookie_open(nullptr, "w", {nullptr, join_write, nullptr, nullptr});
  if (!f) return;
  // What the door printed before is gone to the terminal unseen, but for what stdout still
  // holds (the start of the cursor's row, most often): the console takes that in first.
  std::size_t n;
  if (const char *b = held(stdout, &n))
    con_door_bytes(reinterpret_cast<const unsigned char *>(b), n);
  std::fflush(stdout);
  // The door must still find its terminal behind stdout (isatty(fileno(stdout)), fstat, ioctl
  // for the size), so the stream answers 1; closing it leaves 1 open.
  answer_fileno(f, 1);
  // Buffered as the door had stdout: by line, as stdio has a terminal, unless the door chose
  // otherwise (no buffer, so that each printf shows at once, or whole blocks).
  int mode = buffering(stdout);
  if (mode == _IONBF)
    setvbuf(f, nullptr, _IONBF, 0);
  else
    setvbuf(f, buf, mode == _IOFBF ? _IOFBF : _IOLBF, size);
  take_stdout(f);
  joined = true;
  door_follow = true;
}

void setup() {
  ready = true;
  const char *u = os_getenv("DOSUTF8");
  utf8out = u && strcmp(u, "1") == 0;
  struct stat st{};
  if (os_fstat(1, &st) == 0)
    timed = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  // /dev/null is a character device too; flushing it by time costs nothing worth avoiding.
  follow = tty_is_stdout();
  // A large buffer, so that a screen of cursor moves (no line ends) leaves in a few writes
  // rather than one a kilobyte. A terminal stays line-buffered, as the door expects of it.
  static char big[65536];
  if (follow) join_terminal(big, sizeof big);
  // A stream nobody has written to yet has no buffer: it takes the large one.
  if (!joined && buffering(stdout) < 0)
    setvbuf(stdout, big, os_isatty(1) ? _IOLBF : _IOFBF, sizeof big);
  term_hooks();
  last_flush = mono_ms(1);
}

void flush_now() {
  std::fflush(stdout);
  last_flush = mono_ms(1);
}

// Into the stream. Most pieces are a row of text with no line end that fits the stream's buffer:
// those are copied straight in (the lister writes two rows an entry, and fwrite's general path
// costs more than the copy).
inline void stdio_in(const char *s, std::size_t n) {
  if (!put_direct(stdout, s, n)) fwrite_unlocked(s, 1, n, stdout);
}

// The library's bytes enter the stream through the table's stdout_put, in this one place. The
// real entry is inlined here: the lister calls this twice an entry, and the call costs ~1.5 % of
// a listing's time.
inline void emit(const char *s, std::size_t n) {
  if (to_stream())
    stdio_in(s, n);
  else
    os_stdout_put(s, n);
}

void check_time(std::size_t n) {
  since_check += n;
  if (since_check < 256) return;
  since_check = 0;
  if (mono_ms(1) - last_flush >= 30) flush_now();
}

// The slow path: translation, or the console following the bytes.
void put_slow(const char *s, std::size_t n) {
  if (follow && to_stream()) {
    if (door_pending()) std::fflush(stdout);  // the door's bytes before these are followed first
    if (con_unpainted()) con_paint(true);
    con_follow(reinterpret_cast<const unsigned char *>(s), n);
  }
  if (!utf8out) {
    mark_ours(n);
    emit(s, n);
    return;
  }
  char out[512];
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; i++) {
    if (k > sizeof out - 4) {
      mark_ours(k);
      emit(out, k);
      k = 0;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 128)
      out[k++] = static_cast<char>(c);
    else
      k += static_cast<std::size_t>(pc_utf8(c, out + k));
  }
  mark_ours(k);
  emit(out, k);
}

ssize_t divert_write(void *, const char *s, std::size_t n) {
  std::size_t done = divert_fn ? divert_fn(s, n) : n;
  return done == 0 && n > 0 ? -1 : static_cast<ssize_t>(done);
}

}  // namespace

void stdout_write(const char *s, std::size_t n) {
  hangup_check();
  if (!s || n == 0) return;
  if (!ready) setup();
  if (utf8out || follow)
    put_slow(s, n);
  else
    emit(s, n);
  if (timed) check_time(n);
}

void stdout_putc(int c) {
  hangup_check();
  if (!ready) setup();
  char ch = static_cast<char>(c);
  if (utf8out || follow)
    put_slow(&ch, 1);
  else
    emit(&ch, 1);
  if (timed && ++since_check >= 256) check_time(0);
}

int stdout_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = format_to<1024>([](const char *s, std::size_t k) { stdout_write(s, k); }, fmt, ap);
  va_end(ap);
  return n;
}

void stdout_flush() {
  hangup_check();
  if (!ready) setup();
  if (follow && to_stream() && con_unpainted()) con_paint(true);
  flush_now();
}

void stdout_utf8(int on) {
  if (!ready) setup();
  utf8out = on != 0;
}

int stdout_utf8_on() {
  if (!ready) setup();
  return utf8out ? 1 : 0;
}

int stdout_divert(std::size_t (*fn)(const char *s, std::size_t n)) {
  if (!ready) setup();
  std::fflush(stdout);
  if (divert_fn) {
    divert_fn = fn;
    return 0;
  }
  if (!fn) return 0;
  std::FILE *f = os_cookie_open(nullptr, "w", {nullptr, divert_write, nullptr, nullptr});
  if (!f) return -1;
  // Keys are waited for with the stream flushed; a caller on a socket sees each line at once.
  setvbuf(f, nullptr, _IOLBF, BUFSIZ);
  divert_fn = fn;
  take_stdout(f);
  timed = true;
  follow = false;  // the bytes no longer reach the terminal: the painter writes there itself
  joined = false;
  return 0;
}

void out_raw(const char *s, std::size_t n) {
  if (!ready) setup();
  if (in_join) {
    // The joined stream is handing on its buffer: these bytes go before the door's in it.
    write_terminal(s, n);
    return;
  }
  if (door_pending()) std::fflush(stdout);
  mark_ours(n);
  emit(s, n);
}

bool out_sync() {
  if (!door_pending() || in_join) return false;
  std::fflush(stdout);
  return true;
}

void out_detach() { door_follow = false; }

void out_flush_sigsafe() {
  // A signal handler cannot call into stdio; what stdout holds is written as it is.
  std::size_t n;
  char *b = held(stdout, &n);
  if (!b) return;
  // The joined stream is handing these very bytes on: writing them here too would show them
  // twice. The write goes on when the program does.
  if (in_join) return;
  held_drop(stdout);
  if (joined) handed += n;
  if (divert_fn) {
    caller_hurry(true);  // the door is on its way out, or stopping
    divert_fn(b, n);
    caller_hurry(false);
  } else {
    os_write_all(1, b, n);
  }
}

bool out_follows() {
  if (!ready) setup();
  return follow && to_stream();
}

// The table's real stdout_put.
void stdio_put(const char *s, std::size_t n) { stdio_in(s, n); }
