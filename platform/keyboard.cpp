// The console keyboard (the controlling terminal) and standard input (the door caller's keys).
// Both are read raw when they are terminals, and the terminal's sequences for the cursor and
// function keys become the PC's two-byte keys: 0, then the scan code.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "internal.h"
#include "platform.h"
#include "syscalls.h"

namespace {

constexpr int esc_wait_ms = 25;  // an Escape with nothing after it for this long is the Esc key
constexpr int poll_gap_ms = 10;  // kbhit asks the terminal at most this often

// Bytes read and not yet taken are raw[head] to raw[nraw - 1]. A terminal and the caller's socket
// are read in blocks, as much as is there; a pipe on standard input one byte at a time, since a
// program the door starts may read the rest of it.
struct keysrc {
  int fd = -1;
  bool tty = false;  // translate sequences (a terminal); otherwise bytes pass one by one
  bool telnet = false;  // the caller's socket: telnet commands are taken out as read
  unsigned char raw[4096] = {};
  int head = 0, nraw = 0;
  unsigned char out[4] = {};
  int nout = 0, outpos = 0;
  bool eof = false;
};

keysrc kbd;     // /dev/tty, the console keyboard
keysrc inp;     // standard input
bool in_setup = false;
long long last_poll = -1000;

int lone_escape(unsigned char *out, int *nout) {
  out[0] = 27;
  *nout = 1;
  return 1;
}

int poll_fd(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int r = os_poll(&p, 1, ms);
  if (r <= 0) return r;
  return 1;  // data, or hang-up / error, which the read then reports
}

int pending(const keysrc &k) { return k.nraw - k.head; }

// Reads what is there; called only when poll said a read will not block. A block of telnet
// commands alone leaves nothing, and says so (0): the next poll decides whether to read on.
int fill(keysrc &k) {
  if (k.head > 0 && k.nraw == static_cast<int>(sizeof k.raw)) {
    std::memmove(k.raw, k.raw + k.head, static_cast<std::size_t>(pending(k)));
    k.nraw -= k.head;
    k.head = 0;
  }
  if (k.nraw >= static_cast<int>(sizeof k.raw)) return 0;
  std::size_t want = k.tty || k.telnet ? sizeof k.raw - static_cast<std::size_t>(k.nraw) : 1;
  const int was = k.nraw;
  ssize_t r = os_read(k.fd, k.raw + k.nraw, want);
  if (r > 0)
    k.nraw += k.telnet ? telnet_filter(k.raw + k.nraw, static_cast<int>(r)) : static_cast<int>(r);
  else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
    k.eof = true;
  return k.nraw - was;
}

bool have(const keysrc &k) { return k.outpos < k.nout; }

// The end of the input: read, or a caller on the socket who has stopped taking the door's output
// and counts as gone, as if they had hung up (keys read before still come first).
bool ended(keysrc &k) {
  if (k.telnet && caller_stalled()) k.eof = true;
  return k.eof;
}

void decode(keysrc &k, bool final) {
  while (!have(k) && pending(k) > 0) {
    int used;
    if (k.tty) {
      used = key_translate(k.raw + k.head, pending(k), final, k.out, &k.nout);
      if (used == 0) return;
    } else {
      k.out[0] = k.raw[k.head];
      k.nout = 1;
      used = 1;
    }
    k.outpos = 0;
    k.head += used;
    if (k.head == k.nraw) k.head = k.nraw = 0;
  }
}

// Next key byte, waiting for it; -1 at the end of the input.
int src_getc(keysrc &k) {
  for (;;) {
    decode(k, false);
    if (have(k)) return k.out[k.outpos++];
    if (pending(k) > 0) {  // the start of a sequence: wait briefly for the rest
      if (!k.eof && poll_fd(k.fd, esc_wait_ms) > 0)
        fill(k);
      else
        decode(k, true);
      continue;
    }
    if (ended(k)) return -1;
    // A resize or a return from a stop wakes the wait, to repaint at once.
    const int wake = tty_wake_fd();
    pollfd p[2] = {{k.fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (os_poll(p, wake >= 0 ? 2 : 1, -1) <= 0) {
      hangup_check();  // a door's hang-up cut the wait short
      continue;
    }
    if (p[0].revents) {
      fill(k);
    } else {
      tty_wake_drain();
      con_paint(true);
      stdout_flush();
    }
  }
}

bool src_ready(keysrc &k) {
  decode(k, false);
  if (have(k) || pending(k) > 0) return true;
  if (ended(k)) return false;
  // Telnet commands that come alone are no key: read on while the socket has more.
  while (poll_fd(k.fd, 0) > 0 && fill(k) == 0 && !k.eof) {}
  decode(k, false);
  return have(k) || pending(k) > 0;
}

bool con_open() {
  int fd = kbd_fd();
  if (fd < 0 || kbd.eof) return false;
  if (kbd.fd < 0) {
    kbd.fd = fd;
    kbd.tty = fd == tty_fd();
    if (kbd.tty) tty_raw(fd);
  }
  return true;
}

// Standard input, or the caller's socket once there is one.
void in_open() {
  const int sock = caller_fd();
  const int fd = sock >= 0 ? sock : 0;
  if (in_setup && inp.fd == fd && inp.telnet == (sock >= 0)) return;
  in_setup = true;
  inp = keysrc{};
  inp.fd = fd;
  inp.telnet = sock >= 0;
  inp.tty = !inp.telnet && os_isatty(0);
  if (inp.tty) tty_raw(0);
}

}  // namespace

// The terminal's sequences for the PC's extended keys, in the forms that xterm, the Linux console,
// VT220s and PuTTY send. A sequence with modifier parameters ("ESC [ 1 ; 5 A", "ESC [ 3 ; 2 ~")
// is looked up without them: the PC key is the same.
const keyseq key_table[] = {
    {"\x1b[A", scan_up},    {"\x1b[B", scan_down},  {"\x1b[C", scan_right}, {"\x1b[D", scan_left},
    {"\x1bOA", scan_up},    {"\x1bOB", scan_down},  {"\x1bOC", scan_right}, {"\x1bOD", scan_left},
    {"\x1b[H", scan_home},  {"\x1b[F", scan_end},   {"\x1bOH", scan_home},  {"\x1bOF", scan_end},
    {"\x1b[1~", scan_home}, {"\x1b[7~", scan_home}, {"\x1b[4~", scan_end},  {"\x1b[8~", scan_end},
    {"\x1b[2~", scan_ins},  {"\x1b[3~", scan_del},  {"\x1b[5~", scan_pgup}, {"\x1b[6~", scan_pgdn},
    {"\x1bOP", scan_f1},    {"\x1bOQ", scan_f1 + 1}, {"\x1bOR", scan_f1 + 2}, {"\x1bOS", scan_f1 + 3},
    {"\x1b[11~", scan_f1},  {"\x1b[12~", scan_f1 + 1}, {"\x1b[13~", scan_f1 + 2},
    {"\x1b[14~", scan_f1 + 3}, {"\x1b[15~", scan_f1 + 4}, {"\x1b[17~", scan_f1 + 5},
    {"\x1b[18~", scan_f1 + 6}, {"\x1b[19~", scan_f1 + 7}, {"\x1b[20~", scan_f1 + 8},
    {"\x1b[21~", scan_f1 + 9},
    // The Linux console's F1 to F5.
    {"\x1b[[A", scan_f1},   {"\x1b[[B", scan_f1 + 1}, {"\x1b[[C", scan_f1 + 2},
    {"\x1b[[D", scan_f1 + 3}, {"\x1b[[E", scan_f1 + 4},
};
const int key_count = static_cast<int>(sizeof key_table / sizeof key_table[0]);

namespace {

// The PC key of a whole sequence (its bytes from the escape on, modifiers already dropped); 0
// for one the table does not hold (a cursor report, a mouse event), which is swallowed.
int lookup(const char *seq, std::size_t n) {
  for (const keyseq &k : key_table)
    if (std::strlen(k.seq) == n && std::memcmp(k.seq, seq, n) == 0) return k.scan;
  return 0;
}

int found(int scan, int used, unsigned char *out, int *nout) {
  if (scan) {
    out[0] = 0;
    out[1] = static_cast<unsigned char>(scan);
    *nout = 2;
  }
  return used;
}

}  // namespace

int key_translate(const unsigned char *in, int n, bool final, unsigned char *out, int *nout) {
  *nout = 0;
  if (n <= 0) return 0;
  if (in[0] != 27) {
    out[0] = in[0];
    *nout = 1;
    return 1;
  }
  if (n == 1) return final ? lone_escape(out, nout) : 0;
  const char *seq = reinterpret_cast<const char *>(in);
  if (in[1] == 'O') {  // SS3: ESC O and one letter
    if (n < 3) return final ? lone_escape(out, nout) : 0;
    if (in[2] < 0x40 || in[2] > 0x7E) return lone_escape(out, nout);
    return found(lookup(seq, 3), 3, out, nout);
  }
  if (in[1] != '[') return lone_escape(out, nout);  // Escape, then an ordinary key
  if (n >= 3 && in[2] == '[') {  // the Linux console's ESC [ [ and one letter
    if (n < 4) return final ? lone_escape(out, nout) : 0;
    return found(lookup(seq, 4), 4, out, nout);
  }
  int i = 2;
  int firstend = -1;  // where the first parameter ends
  while (i < n && in[i] >= 0x30 && in[i] <= 0x3F) {  // parameters: digits ; < = > ?
    if (in[i] == ';' && firstend < 0) firstend = i;
    i++;
  }
  if (firstend < 0) firstend = i;
  while (i < n && in[i] >= 0x20 && in[i] <= 0x2F) i++;  // intermediates
  if (i >= n) {
    if (!final && n < 32) return 0;
    return lone_escape(out, nout);
  }
  const unsigned char fin = in[i];
  if (fin < 0x40 || fin > 0x7E) return lone_escape(out, nout);
  // The form the table holds: a letter's parameters are all modifiers ("ESC [ 1 ; 5 A"), a
  // tilde's first one names the key. Anything longer than the table's own forms is no key.
  char canon[8];
  std::size_t len = 0;
  canon[len++] = 27;
  canon[len++] = '[';
  if (fin == '~') {
    const std::size_t digits = static_cast<std::size_t>(firstend - 2);
    if (digits > 3) return i + 1;
    std::memcpy(canon + len, seq + 2, digits);
    len += digits;
  }
  canon[len++] = static_cast<char>(fin);
  return found(lookup(canon, len), i + 1, out, nout);
}

void key_unread(const unsigned char *s, int n) {
  for (int i = 0; i < n && kbd.nraw < static_cast<int>(sizeof kbd.raw); i++)
    kbd.raw[kbd.nraw++] = s[i];
}

// With no controlling terminal (cron, CI, a pipe), or once its input has ended, there is nobody
// to press a key: kbhit says none waits and getch returns Enter (13), so that no wait for a key
// can hang forever.
int getch() {
  if (!con_open()) {
    con_paint(true);
    stdout_flush();
    return 13;
  }
  con_paint(true);
  stdout_flush();
  int c = src_getc(kbd);
  return c < 0 ? 13 : c;
}

int kbhit() {
  hangup_check();
  if (have(kbd) || pending(kbd) > 0) return 1;
  if (kbd_fd() < 0 || kbd.eof) return 0;
  // The lister asks after every file entry: ask the terminal at most once per poll_gap_ms.
  long long now = mono_ms(1);
  if (now - last_poll < poll_gap_ms) return 0;
  last_poll = now;
  if (!con_open()) return 0;
  con_paint(false);
  stdout_flush();
  return src_ready(kbd) ? 1 : 0;
}

int stdin_ready() {
  stdout_flush();
  in_open();
  return src_ready(inp) ? 1 : 0;
}

int stdin_wait(unsigned ms) {
  stdout_flush();
  in_open();
  if (src_ready(inp)) return 1;
  if (ended(inp)) {
    delay_ms(ms);
    return 0;
  }
  // Telnet commands alone are no key: the wait goes on for the rest of its time.
  const long long end = mono_ms(1) + ms;
  for (long long left = ms; left >= 0 && !inp.eof; left = end - mono_ms(1)) {
    if (poll_fd(inp.fd, static_cast<int>(left)) <= 0) break;
    if (fill(inp) > 0) break;
  }
  hangup_check();  // a hang-up cut the wait short
  decode(inp, false);
  return have(inp) || pending(inp) > 0 ? 1 : 0;
}

void in_pump(unsigned ms, bool (*enough)()) {
  in_open();
  const long long end = mono_ms(1) + ms;
  for (long long left = ms; !(enough && enough()) && !inp.eof; left = end - mono_ms(1)) {
    if (pending(inp) >= static_cast<int>(sizeof inp.raw)) break;  // no room: the door reads first
    if (poll_fd(inp.fd, left > 0 ? static_cast<int>(left) : 0) <= 0) break;
    fill(inp);
  }
}

int stdin_ended() {
  hangup_check();
  in_open();
  if (src_ready(inp)) return 0;
  return ended(inp) ? 1 : 0;
}

int stdin_getc() {
  hangup_check();
  in_open();
  con_paint(true);
  stdout_flush();
  return src_getc(inp);
}

// ---- looked at afresh (the tests' hooks call these) ----

void keys_forget() {
  kbd.head = kbd.nraw = 0;
  kbd.nout = kbd.outpos = 0;
}

void kbd_reopen() { kbd = keysrc{}; }

void kbd_unend() {
  kbd.eof = false;
  last_poll = -1000;
}

void in_reopen() { in_setup = false; }

void in_unend() { inp.eof = false; }
