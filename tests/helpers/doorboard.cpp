// A board in miniature, for trying a door by hand on a socket the way today's boards run one:
//
//   doorboard PORT FOLDER DOOR [ARGS...]
//
// Listens on 127.0.0.1:PORT. For each caller (one at a time) it negotiates the telnet session as
// a board does (it will echo, it will suppress go-ahead: the client sends each key as typed),
// writes FOLDER/door32.sys naming the accepted socket (comm type 2), and runs DOOR ARGS in FOLDER
// with the socket inherited. Standard input, output and error stay this program's, so anything
// the door writes there shows up here instead of at the caller's end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: doorboard PORT FOLDER DOOR [ARGS...]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string folder = argv[2];
  int lis = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(lis, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (lis < 0 || bind(lis, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(lis, 4) != 0) {
    std::perror("doorboard: listen");
    return 1;
  }
  std::fprintf(stderr, "doorboard: waiting for callers on 127.0.0.1:%d\n", port);
  for (;;) {
    int caller = accept(lis, nullptr, nullptr);  // no close-on-exec: the door inherits it
    if (caller < 0) continue;
    const unsigned char hello[] = {255, 251, 1, 255, 251, 3};  // IAC WILL ECHO, IAC WILL SGA
    if (send(caller, hello, sizeof hello, MSG_NOSIGNAL) < 0) {
      close(caller);
      continue;
    }
    const std::string drop = folder + "/door32.sys";
    if (FILE *f = std::fopen(drop.c_str(), "w")) {
      std::fprintf(f,
                   "2\r\n%d\r\n38400\r\ndoorboard\r\n1\r\nSysop Tester\r\nTESTER\r\n100\r\n60\r\n"
                   "1\r\n1\r\n",
                   caller);
      std::fclose(f);
    }
    std::fprintf(stderr, "doorboard: caller on handle %d, starting %s\n", caller, argv[3]);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(126);
      execv(argv[3], argv + 3);
      _exit(127);
    }
    close(caller);
    int st = 0;
    waitpid(pid, &st, 0);
    std::fprintf(stderr, "doorboard: door ended, status %d\n",
                 WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
  }
}
