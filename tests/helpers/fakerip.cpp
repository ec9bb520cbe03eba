// A fake caller's terminal on a pseudo-terminal, for the RIPscrip detection.
//
//   fakerip ANSWER    runs itself as a door on the pty's slave side (standard input and output),
//                     plays the terminal on the master side and prints what happened:
//                       query <1 when ESC [ ! came>  other <bytes that were not the query>
//                       rip <rip after ripcheck>  ms <time ripcheck took>  empty <empty() after>
//                       cpu <processor time ripcheck took, ms>
//   ANSWER: R, r, none, text (a 14-character answer beginning with R), early (an R typed before
//   the query, then silence), late (an R typed a second after the query).
//   fakerip door      the door side: calls ripcheck and reports on file descriptor 3.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The pty is opened read-write.
constexpr int host_rdwr = O_RDWR;

#include "doorlib.h"
#include "platform.h"

namespace {

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

long long cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int door() {
  const long long t0 = mono_ms(), c0 = cpu_ms();
  ripcheck();
  const long long t1 = mono_ms(), c1 = cpu_ms();
  const int e = empty();
  dprintf(3, "rip %d ms %lld empty %d cpu %lld\n", rip, t1 - t0, e, c1 - c0);
  return 0;
}

void put(int fd, const std::string &s) {
  if (write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::perror("write");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fakerip R|r|none|text|early|late\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "door") return door();

  const int master = posix_openpt(host_rdwr | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pty");
    return 1;
  }
  const int slave = open(ptsname(master), host_rdwr | O_NOCTTY);
  if (slave < 0) {
    std::perror("slave");
    return 1;
  }
  // A terminal program talks to the door without line editing or echo.
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);

  int result[2];
  if (pipe(result) != 0) return 1;
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: the pty is only the caller's line
    const int report = fcntl(result[1], F_DUPFD, 10);  // clear of the descriptors closed below
    dup2(slave, 0);
    dup2(slave, 1);
    close(master);
    close(slave);
    close(result[0]);
    close(result[1]);
    dup2(report, 3);
    close(report);
    execl(argv[0], argv[0], "door", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(result[1]);
  if (mode == "early") put(master, "R");

  std::string seen;
  bool query = false;
  long long queried = 0;
  bool answered = false;
  int status = 0;
  const long long deadline = now_ms() + 20000;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
      char buf[256];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
    if (!query && seen.find("\x1b[!") != std::string::npos) {
      query = true;
      queried = now_ms();
    }
    if (query && !answered) {
      if (mode == "R" || mode == "r") {
        put(master, mode);
        answered = true;
      } else if (mode == "text") {
        put(master, "RIPSCRIP015400");
        answered = true;
      } else if (mode == "late" && now_ms() - queried >= 1000) {
        put(master, "R");
        answered = true;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (now_ms() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::printf("timeout\n");
      return 1;
    }
  }
  std::string other = seen;
  if (const auto at = other.find("\x1b[!"); at != std::string::npos) other.erase(at, 3);
  std::printf("query %d other %zu\n", query ? 1 : 0, other.size());
  char line[128] = {};
  const ssize_t n = read(result[0], line, sizeof line - 1);
  if (n > 0) std::fputs(line, stdout);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
