// measure: runs one command and prints its wall time and peak memory.
//
//   measure [-C dir] [-o file | -n | -p | -P] [-r] [-u NAME]... [-e NAME=VALUE]...
//           -- command [args...]
//
// Prints one line: "<wall ns> <peak resident KiB> <exit status>". The child always runs in a new
// session (setsid) with standard input from /dev/null, so it has no controlling terminal, unless
// -p gives it one. Standard output:
//   -o file  into a file (created or cut);
//   -n       into /dev/null;
//   -p       a pseudo-terminal that is also the child's controlling terminal, standard input and
//            standard error: a sysop running it by hand in a terminal;
//   -P       a pseudo-terminal as standard output only, no controlling terminal.
//   -r       with -p or -P: answer the terminal's cursor-position query (ESC [ 6 n) with
//            row 1, column 1, as a real terminal would; otherwise everything read is dropped.
//   -u NAME, -e NAME=VALUE  remove or set a variable in the child's environment (done here
//            rather than through env(1), whose own start would be timed with the command).
// The pseudo-terminal is 80 x 25 and its other end is read by this program and dropped.
// Wall time runs from just before the fork to the child's reaping; peak memory is the child's
// own (wait4), not this program's.
#define _GNU_SOURCE 1
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

[[noreturn]] void die(const char *what) {
  std::perror(what);
  _exit(127);
}

void redirect(int fd, int to) {
  if (fd != to && dup2(fd, to) < 0) die("measure: dup2");
}

int usage() {
  std::fprintf(stderr,
               "usage: measure [-C dir] [-o file | -n | -p | -P] [-r] [-u NAME]... "
               "[-e NAME=VALUE]... -- command [args...]\n");
  return 2;
}

}  // namespace

int main(int argc, char *argv[]) {
  const char *dir = nullptr, *outfile = nullptr;
  char mode = 'n';
  bool answer = false;
  int a = 1;
  for (; a < argc; ++a) {
    if (std::strcmp(argv[a], "--") == 0) {
      ++a;
      break;
    }
    if (std::strcmp(argv[a], "-C") == 0 && a + 1 < argc) dir = argv[++a];
    else if (std::strcmp(argv[a], "-o") == 0 && a + 1 < argc) mode = 'o', outfile = argv[++a];
    else if (std::strcmp(argv[a], "-n") == 0) mode = 'n';
    else if (std::strcmp(argv[a], "-p") == 0) mode = 'p';
    else if (std::strcmp(argv[a], "-P") == 0) mode = 'P';
    else if (std::strcmp(argv[a], "-r") == 0) answer = true;
    else if (std::strcmp(argv[a], "-u") == 0 && a + 1 < argc) unsetenv(argv[++a]);
    else if (std::strcmp(argv[a], "-e") == 0 && a + 1 < argc && std::strchr(argv[a + 1], '='))
      putenv(argv[++a]);
    else return usage();
  }
  if (a >= argc) return usage();

  int master = -1, slavefd = -1;
  if (mode == 'p' || mode == 'P') {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("measure: pty");
    const char *slave = ptsname(master);
    // Opened here, before the fork, so that the drain below cannot see the other end closed
    // before the child has it.
    slavefd = slave ? open(slave, O_RDWR | O_NOCTTY) : -1;
    if (slavefd < 0) die("measure: pty slave");
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &ws);
  }
  int out = -1;
  if (mode == 'o') {
    out = open(outfile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) die(outfile);
  }

  long long start = now_ns();
  pid_t pid = fork();
  if (pid < 0) die("measure: fork");
  if (pid == 0) {
    if (setsid() < 0) die("measure: setsid");
    int devnull = open("/dev/null", O_RDWR);
    if (devnull < 0) die("/dev/null");
    if (master >= 0) close(master);
    if (mode == 'p') {
      if (ioctl(slavefd, TIOCSCTTY, 0) != 0) die("measure: TIOCSCTTY");
      redirect(slavefd, 0);
      redirect(slavefd, 1);
      redirect(slavefd, 2);
      if (slavefd > 2) close(slavefd);
    } else {
      redirect(devnull, 0);
      if (mode == 'P') {
        redirect(slavefd, 1);
        if (slavefd > 2) close(slavefd);
      } else if (mode == 'o') {
        redirect(out, 1);
      } else {
        redirect(devnull, 1);
      }
    }
    if (devnull > 2) close(devnull);
    if (dir && chdir(dir) != 0) die(dir);
    execvp(argv[a], argv + a);
    die(argv[a]);
  }
  if (out >= 0) close(out);
  if (slavefd >= 0) close(slavefd);
  if (master >= 0) {
    // Drain until every copy of the other end is closed (EIO), that is, until the child is done.
    static char buf[65536];
    int seen = 0;  // bytes of ESC [ 6 n matched so far, across reads
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        for (ssize_t i = 0; answer && i < n; ++i) {
          seen = buf[i] == "\x1b[6n"[seen] ? seen + 1 : buf[i] == '\x1b' ? 1 : 0;
          if (seen == 4) {
            seen = 0;
            if (write(master, "\x1b[1;1R", 6) != 6) die("measure: answer");
          }
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) die("measure: wait4");
  }
  long long wall = now_ns() - start;
  if (master >= 0) close(master);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%lld %ld %d\n", wall, ru.ru_maxrss, code);
  return 0;
}
