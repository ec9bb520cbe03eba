// The door caller on a socket. Today's boards may hand a door its caller as an inherited telnet
// socket (DOOR32.SYS comm type 2) instead of on standard input and output. Once the socket is
// named, the caller's keys are read from it with the telnet commands taken out, and what the door
// writes for the caller goes to it with the data byte 255 doubled. Standard input and output are
// then left alone; standard error stays the door's log.
//
// The board has already negotiated the session, so the door sends no telnet commands of its own
// and answers none: an answer could undo what the board agreed with the caller's client.
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>

#include "internal.h"
#include "platform.h"
#include "syscalls.h"

namespace {

constexpr unsigned char iac = 255, sb = 250, se = 240, will = 251, dont = 254;

int sock = -1;
bool gone = false;  // the caller hung up: output is dropped

// Where the telnet reader stands between two reads: a command may be split anywhere.
enum class tn { data, cr, iac, option, sub, subiac };
tn state = tn::data;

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
  gone = false;
  state = tn::data;
  if (stdout_divert(send_caller) != 0) {
    sock = -1;
    return 0;
  }
  return 1;
}

int caller_fd() { return sock; }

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
        } else if (c == sb)
          state = tn::sub;
        else if (c >= will && c <= dont)
          state = tn::option;
        else
          state = tn::data;  // a two-byte command (NOP, AYT, GA, a stray SE...)
        break;
      case tn::option: state = tn::data; break;
      case tn::sub: if (c == iac) state = tn::subiac; break;
      case tn::subiac: state = c == se ? tn::data : tn::sub; break;
    }
  }
  return k;
}

namespace {

// The whole buffer, waiting while the socket is full. A caller who has hung up ends the sending,
// not the door: the bytes are dropped and the next key read meets the end of the stream.
void send_all(const unsigned char *s, std::size_t n) {
  while (n > 0 && !gone) {
    ssize_t r = os_send(sock, s, n, MSG_NOSIGNAL);
    if (r > 0) {
      s += r;
      n -= static_cast<std::size_t>(r);
    } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{sock, POLLOUT, 0};
      os_poll(&p, 1, -1);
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
