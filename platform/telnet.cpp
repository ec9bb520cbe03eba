// The door caller on a socket. Today's boards may hand a door its caller as an inherited telnet
// socket (DOOR32.SYS comm type 2) instead of on standard input and output, or have the door
// connect back to a port of theirs. Once the socket is named, the caller's keys are read from it
// with the telnet commands taken out, and what the door writes for the caller goes to it with the
// data byte 255 doubled. Standard input and output are then left alone; standard error stays the
// door's log.
//
// The board has already negotiated the session, so the door answers no telnet command: an answer
// could undo what the board agreed with the caller's client. The one thing it asks, and only
// when the door wants to know, is the caller's window size (NAWS), which the client sent the
// board before the door began.
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "internal.h"
#include "platform.h"
#include "syscalls.h"

namespace {

constexpr unsigned char iac = 255, sb = 250, se = 240, will = 251, wont = 252, do_ = 253,
                        dont = 254, naws = 31;

int sock = -1;
bool bridged = false;  // a connection the door made to the board's port: no telnet client to ask
bool gone = false;     // the caller hung up, or stopped reading for too long: output is dropped
bool stalled = false;  // the latter: the caller's keys end too, as a hang-up ends them

// How long a full socket may go without taking a byte before the caller counts as gone. A caller
// who stops reading without hanging up would otherwise hold the door for ever, its exit flush
// too. Half a minute rides out a slow link or a client that is busy for a moment; a door on its
// way out from a signal should end soon, whoever sent it (the board's own timeout, say).
constexpr long long stall_ms = 30000;
constexpr int naws_wait_ms = 500;  // for the client's answer to IAC DO NAWS
constexpr long long stall_exit_ms = 2000;
volatile sig_atomic_t hurry = 0;  // a signal's handler is flushing

// Where the telnet reader stands between two reads: a command may be split anywhere.
enum class tn { data, cr, iac, option, subopt, sub, subiac };
tn state = tn::data;
unsigned char command = 0;  // WILL, WONT, DO or DONT, waiting for its option
unsigned char subopt = 0;   // the option of the sub-negotiation being read
unsigned char subdata[4];   // its first bytes (NAWS has four)
int subn = 0;

// The caller's window as the client last said it (IAC SB NAWS), 0 while it has said none.
int naws_cols = 0, naws_rows = 0;
bool naws_said = false;   // a NAWS report came
bool naws_wont = false;   // the client refuses to report
bool naws_asked = false;  // we asked once (IAC DO NAWS)

std::size_t send_caller(const char *s, std::size_t n);

}  // namespace

int caller_socket(int fd) {
  if (fd < 0) return 0;
  struct stat st{};
  if (os_fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return 0;
  int type = 0;
  socklen_t len = sizeof type;
  if (os_getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return 0;
  // A listening socket is the board's, not a caller.
  int listening = 0;
  len = sizeof listening;
  if (os_getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening) return 0;
  // What the door wrote before it knew of the socket went where it was written; from here on
  // every byte bound for standard output, the door's own stdio too, goes to the caller.
  sock = fd;
  gone = stalled = bridged = false;
  state = tn::data;
  naws_cols = naws_rows = 0;
  naws_said = naws_wont = naws_asked = false;
  if (stdout_divert(send_caller) != 0) {
    sock = -1;
    return 0;
  }
  return 1;
}

int caller_fd() { return sock; }

int caller_apart() { return sock >= 0 || !tty_is_stdout() ? 1 : 0; }

int caller_tcp(int port) {
  if (port < 1 || port > 65535) {
    errno = EINVAL;
    return -1;
  }
  // Inheritable, as a board's socket is: a door the door starts is handed it in DOOR32.SYS.
  const int fd = os_socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<unsigned short>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (os_connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 ||
      !caller_socket(fd)) {
    const int err = errno;
    os_close(fd);
    errno = err;
    return -1;
  }
  // The board's end is its bridge to the caller, not the caller's client: nothing is asked of it.
  bridged = true;
  return fd;
}

void caller_hurry(bool on) { hurry = on ? 1 : 0; }

bool caller_stalled() { return sock >= 0 && stalled; }

namespace {

// A sub-negotiation is over: a NAWS report gives the caller's window.
void subdone() {
  if (subopt != naws || subn < 4) return;
  naws_cols = subdata[0] << 8 | subdata[1];
  naws_rows = subdata[2] << 8 | subdata[3];
  naws_said = true;
}

void subbyte(unsigned char c) {
  if (subn < static_cast<int>(sizeof subdata)) subdata[subn] = c;
  subn++;
}

}  // namespace

int telnet_filter(unsigned char *s, int n) {
  int k = 0;
  for (int i = 0; i < n; i++) {
    const unsigned char c = s[i];
    switch (state) {
      case tn::cr:  // CR NUL and CR LF are one Enter
        state = tn::data;
        if (c == 0 || c == '\n') break;
        [[fallthrough]];
      case tn::data:
        if (c == iac)
          state = tn::iac;
        else {
          s[k++] = c;
          if (c == '\r') state = tn::cr;
        }
        break;
      case tn::iac:
        if (c == iac) {
          s[k++] = c;  // an escaped data byte 255
          state = tn::data;
        } else if (c == sb) {
          state = tn::subopt;
        } else if (c >= will && c <= dont) {
          command = c;
          state = tn::option;
        } else {
          state = tn::data;  // a two-byte command (NOP, AYT, GA, a stray SE...)
        }
        break;
      case tn::option:
        if (c == naws && command == wont) naws_wont = true;
        state = tn::data;
        break;
      case tn::subopt:
        subopt = c;
        subn = 0;
        state = c == iac ? tn::subiac : tn::sub;
        break;
      case tn::sub:
        if (c == iac)
          state = tn::subiac;
        else
          subbyte(c);
        break;
      case tn::subiac:
        if (c == se) {
          subdone();
          state = tn::data;
        } else {
          if (c == iac) subbyte(c);  // a data byte 255 inside the sub-negotiation
          state = tn::sub;
        }
        break;
    }
  }
  return k;
}

namespace {

// The whole buffer, waiting while the socket is full, but not for longer than the caller may
// stall. A caller who has hung up or stalled ends the sending, not the door: the bytes are dropped
// and the next key read meets the end of the stream. The socket is the board's too, so it stays
// blocking; each send alone does not wait. Async-signal-safe.
void send_all(const unsigned char *s, std::size_t n) {
  long long since = -1;  // when the socket was found full, while it takes nothing
  while (n > 0 && !gone) {
    ssize_t r = os_send(sock, s, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      s += r;
      n -= static_cast<std::size_t>(r);
      since = -1;
    } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const long long now = mono_ms();
      if (since < 0) since = now;
      const long long left = (hurry ? stall_exit_ms : stall_ms) - (now - since);
      pollfd p{sock, POLLOUT, 0};
      // A poll that times out has waited all that was left.
      if (left <= 0 || os_poll(&p, 1, static_cast<int>(left)) == 0) gone = stalled = true;
    } else {
      gone = true;
    }
  }
}

// The data byte 255 goes as 255 255 (IAC IAC). Async-signal-safe (the exit paths of a signal
// flush through here): a small buffer on the stack, no allocation.
std::size_t send_caller(const char *s, std::size_t n) {
  unsigned char buf[1024];
  std::size_t k = 0;
  for (std::size_t i = 0; i < n && !gone; i++) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    buf[k++] = c;
    if (c == iac) buf[k++] = iac;
    if (k >= sizeof buf - 1) {
      send_all(buf, k);
      k = 0;
    }
  }
  if (k > 0) send_all(buf, k);
  return n;
}

}  // namespace

namespace {

bool naws_known() { return naws_said || naws_wont; }

}  // namespace

int caller_naws(int *cols, int *rows) {
  if (sock < 0) return 0;
  in_pump(0, nullptr);  // what the client has sent by now, a report among it perhaps
  if (!naws_known() && !naws_asked && !bridged && !gone) {
    naws_asked = true;
    // Once only, and briefly: a client that agreed NAWS with the board may stay silent when asked
    // again. The keys that come meanwhile wait for the door's next key read.
    stdout_flush();
    static const unsigned char ask[] = {iac, do_, naws};
    send_all(ask, sizeof ask);
    in_pump(naws_wait_ms, naws_known);
  }
  // 0 in either place is the client's "unknown".
  if (!naws_said || naws_cols <= 0 || naws_rows <= 0) return 0;
  *cols = naws_cols;
  *rows = naws_rows;
  return 1;
}
