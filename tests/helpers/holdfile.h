// Starts the holdfile helper as a second process and lets it go again (for the sharing tests).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

struct holder {
  pid_t pid = -1;
  int in = -1;   // the helper's standard input
  int out = -1;  // its standard output
  std::string said;

  // Runs holdfile with the arguments; true once it says it holds the file.
  bool start(const std::vector<std::string> &args) {
    signal(SIGPIPE, SIG_IGN);  // a helper that has gone must not end the test
    int a[2], b[2];
    if (pipe2(a, O_CLOEXEC) != 0) return false;
    if (pipe2(b, O_CLOEXEC) != 0) return false;
    std::vector<std::string> argv = {std::string(HELPER_DIR) + "/holdfile"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = fork();
    if (pid == 0) {
      dup2(a[0], 0);
      dup2(b[1], 1);
      execorexit(argv);
    }
    close(a[0]);
    close(b[1]);
    in = a[1];
    out = b[0];
    while (said.find('\n') == std::string::npos) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      char buf[64];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return false;
      said.append(buf, static_cast<std::size_t>(n));
    }
    return said == "held\n";
  }

  // Tells it to let go and waits for its end; its exit status.
  int release() {
    if (pid < 0) return -1;
    if (in >= 0) {
      ssize_t r = write(in, "\n", 1);
      (void)r;
      close(in);
      in = -1;
    }
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    if (out >= 0) close(out);
    out = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  }

  // Waits for its end without telling it anything (it lets go by its time limit).
  int wait() {
    if (pid < 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  }

  ~holder() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      release();
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }
};
