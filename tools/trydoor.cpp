// trydoor: tries a door without a board. It writes the drop file a board would and starts the
// door with it, either here in this terminal as a local logon, or for each caller of a TCP port
// as today's boards run a door on a telnet socket. docs/trydoor.1 is its manual.
//
//   trydoor [-k KIND] [-n NAME] [-s LEVEL] [-t MINUTES] [-m] [-d FOLDER] DOOR [ARGS...]
//   trydoor -p PORT [-c CALLERS] [-n NAME] [-s LEVEL] [-t MINUTES] [-m] [-d FOLDER] DOOR [ARGS...]
//
// The door is started as DOOR -D DROPFILE ARGS..., in the current folder. Written as a door
// author's program is: the drop files come from the library's own writers, through doorlib.h.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "doorlib.h"

namespace {

namespace fs = std::filesystem;

const char *const usage =
    "usage: trydoor [-k KIND] [-n NAME] [-s LEVEL] [-t MINUTES] [-m] [-d FOLDER] DOOR [ARGS...]\n"
    "       trydoor -p PORT [-c CALLERS] [-n NAME] [-s LEVEL] [-t MINUTES] [-m] [-d FOLDER]\n"
    "               DOOR [ARGS...]\n"
    "  -k KIND     drop file for a local logon: chain (CHAIN.TXT, the default), door32\n"
    "              (DOOR32.SYS), doorsys (DOOR.SYS) or dorinfo (DORINFO1.DEF)\n"
    "  -n NAME     the caller's name (default \"Door Tester\")\n"
    "  -s LEVEL    security level, 0 to 255 (default 100)\n"
    "  -t MINUTES  minutes left, 1 to 1440 (default 60)\n"
    "  -m          a caller without ANSI\n"
    "  -d FOLDER   where the drop file is written (default: the current folder)\n"
    "  -p PORT     play a board on 127.0.0.1:PORT (0: any free port): each caller gets a\n"
    "              DOOR32.SYS naming the socket, and the door with the socket inherited\n"
    "  -c CALLERS  with -p: end after this many callers (default: until interrupted)\n"
    "The door is started as DOOR -D DROPFILE ARGS...\n";

struct kind {
  const char *word, *file;
  void (*write)(const char *folder);
};
const kind kinds[] = {
    {"chain", "CHAIN.TXT", create_chain},
    {"door32", "DOOR32.SYS", create_door32},
    {"doorsys", "DOOR.SYS", create_doorsys},
    {"dorinfo", "DORINFO1.DEF", create_dorinfo1},
};

struct settings {
  const kind *drop = nullptr;  // -k, else CHAIN.TXT (DOOR32.SYS for a socket)
  std::string name = "Door Tester";
  long level = 100, minutes = 60;
  bool ansi = true;
  std::string folder;  // empty: the current one
  long port = -1;      // -1: a local logon here
  long callers = 0;    // 0: no end
  std::vector<char *> door;
};

void say(const std::string &s) { std::fprintf(stderr, "trydoor: %s\n", s.c_str()); }

[[noreturn]] void fail(const std::string &s, int status = 2) {
  say(s);
  if (status == 2) std::fputs(usage, stderr);
  std::exit(status);
}

bool number(const char *s, long lo, long hi, long *out) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

const kind *kindof(const char *s) {
  for (const kind &k : kinds)
    if (strcasecmp(s, k.word) == 0 || strcasecmp(s, k.file) == 0) return &k;
  return nullptr;
}

settings parse(int argc, char **argv) {
  settings st;
  int a = 1;
  for (; a < argc && argv[a][0] == '-' && argv[a][1]; ++a) {
    const std::string opt = argv[a];
    if (opt == "--") {
      ++a;
      break;
    }
    if (opt == "-h" || opt == "--help") {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    if (opt == "-m") {
      st.ansi = false;
      continue;
    }
    if (opt.size() != 2 || std::string("knstdpc").find(opt[1]) == std::string::npos)
      fail("unknown option " + opt);
    if (a + 1 >= argc) fail(opt + " needs a value");
    const char *v = argv[++a];
    switch (opt[1]) {
      case 'k':
        if (!(st.drop = kindof(v))) fail(std::string("no drop file of the kind ") + v);
        break;
      case 'n':
        // The drop files hold the name in 50 bytes, and a line break would end it early.
        if (!*v || std::strlen(v) > 49 || std::strpbrk(v, "\r\n"))
          fail("the name is 1 to 49 characters on one line");
        st.name = v;
        break;
      case 's':
        if (!number(v, 0, 255, &st.level)) fail(std::string("no security level: ") + v);
        break;
      case 't':
        if (!number(v, 1, 1440, &st.minutes)) fail(std::string("no minutes: ") + v);
        break;
      case 'd':
        st.folder = v;
        break;
      case 'p':
        if (!number(v, 0, 65535, &st.port)) fail(std::string("no port: ") + v);
        break;
      case 'c':
        if (!number(v, 1, 1000000, &st.callers)) fail(std::string("no number of callers: ") + v);
        break;
    }
  }
  if (a >= argc) fail("no door to start");
  if (st.port >= 0 && st.drop && st.drop != &kinds[1])
    fail("a caller on a socket is named in DOOR32.SYS: -k door32 or none with -p");
  if (!st.drop) st.drop = st.port >= 0 ? &kinds[1] : &kinds[0];
  if (st.callers && st.port < 0) fail("-c goes with -p");
  // The library takes the folder as a path of at most 80 characters with the file's name.
  if (st.folder.size() + 14 > 80) fail("the folder's name is longer than 66 characters");
  st.door.assign(argv + a, argv + argc);
  return st;
}

// A door global set to `s`, cut to its size (the names were checked to fit).
template <std::size_t N>
void put(char (&dst)[N], const std::string &s) {
  const std::size_t n = s.size() < N ? s.size() : N - 1;
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

// The door globals a board fills for its caller, from which the writers form every drop file.
void fillcaller(const settings &st, int socket) {
  const bool local = socket < 0;
  usernumber = 1;
  put(useralias, st.name);
  put(userrealname, st.name);
  usersl = static_cast<int>(st.level);
  put(userseconds, std::to_string(st.minutes * 60));
  put(useransi, st.ansi ? "1" : "0");
  put(userage, "30");
  put(usersex, "M");
  put(usergold, "0");
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char day[9];
  std::strftime(day, sizeof day, "%m/%d/%y", &tm);
  put(userlaston, day);
  put(usercolums, "80");
  put(userwidth, "25");
  put(usercosys, "0");
  put(usersysop, "0");
  put(userremote, local ? "0" : "1");
  put(sysname, "trydoor");
  put(syssysop, "The Sysop");
  put(syscomport, local ? "KB" : "1");  // the local-logon marker
  put(sysbaud, local ? "0" : "38400");
  put(comspeed, local ? "0" : "38400");
  put(userparity, "8N1");
  put(citystate, "SMALLTOWN, USA");
  incom = local ? 0 : 1;
  commtype = local ? 0 : 2;
  commhandle = socket;
  nodenumber = 1;
  // DORINFO1.DEF and CALLINFO.BBS take the mode from the environment, as the door will; a board
  // sets ANSI (or BBS) for a caller with ANSI.
  if (st.ansi) {
    add_env();
  } else {
    unsetenv("ANSI");
    unsetenv("BBS");
  }
}

// Writes the drop file with the library's writer (which ends the program with a message when it
// cannot) and says where; returns its path for the door.
std::string writedrop(const settings &st) {
  if (!st.folder.empty()) {
    std::error_code ec;
    fs::create_directories(st.folder, ec);
    if (ec) fail("cannot make the folder " + st.folder + ": " + ec.message(), 1);
  }
  st.drop->write(st.folder.c_str());
  const fs::path where = fs::absolute(st.folder.empty() ? fs::path(".") : fs::path(st.folder));
  const std::string path = (where.lexically_normal() / st.drop->file).string();
  const std::string who =
      commtype == 2 ? "a telnet caller on handle " + std::to_string(commhandle) : "a local logon";
  const std::string s = who + " of " + st.name + " (user 1), security level " +
                        std::to_string(st.level) + ", " + std::to_string(st.minutes) +
                        " minutes, " + (st.ansi ? "ANSI" : "no ANSI");
  say("wrote " + path + ": " + s);
  return path;
}

// Starts the door with -D and the drop file, and waits for its end; its exit status, or 128 and
// the signal that ended it. Ctrl-C in this terminal is the door's, as under a board.
int rundoor(const settings &st, const std::string &drop) {
  std::vector<char *> argv;
  argv.push_back(st.door[0]);
  std::string d = "-D";
  argv.push_back(d.data());
  std::string dp = drop;
  argv.push_back(dp.data());
  for (std::size_t i = 1; i < st.door.size(); ++i) argv.push_back(st.door[i]);
  argv.push_back(nullptr);
  std::string shown;
  for (char *p : argv)
    if (p) shown += (shown.empty() ? "" : " ") + std::string(p);
  say("starting " + shown);
  std::fflush(nullptr);
  struct sigaction ign {}, oldint {}, oldquit {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ign, &oldint);
  sigaction(SIGQUIT, &ign, &oldquit);
  const pid_t pid = fork();
  if (pid == 0) {
    sigaction(SIGINT, &oldint, nullptr);
    sigaction(SIGQUIT, &oldquit, nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "trydoor: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  if (pid < 0) {
    say(std::string("cannot start the door: ") + std::strerror(errno));
    status = 1;
  } else {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    say(WIFEXITED(st) ? "the door ended with status " + std::to_string(status)
                      : "the door was ended by signal " + std::to_string(WTERMSIG(st)));
  }
  sigaction(SIGINT, &oldint, nullptr);
  sigaction(SIGQUIT, &oldquit, nullptr);
  return status;
}

int listenon(long port) {
  const int lis = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lis < 0) fail(std::string("socket: ") + std::strerror(errno), 1);
  const int on = 1;
  setsockopt(lis, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(lis, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lis, 8) != 0)
    fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno), 1);
  socklen_t n = sizeof a;
  getsockname(lis, reinterpret_cast<sockaddr *>(&a), &n);
  say("waiting for callers on 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
      " (telnet 127.0.0.1 " + std::to_string(ntohs(a.sin_port)) + ")");
  return lis;
}

// One caller at a time, as one node of a board: the telnet session set up as a board does it
// (the door echoes, and the client sends each key as it is typed), then DOOR32.SYS and the door.
int playboard(const settings &st) {
  signal(SIGPIPE, SIG_IGN);  // a caller who hangs up must not end the board
  const int lis = listenon(st.port);
  for (long served = 0; !st.callers || served < st.callers;) {
    sockaddr_in from{};
    socklen_t n = sizeof from;
    // Not close-on-exec: the door inherits it, and DOOR32.SYS names it.
    const int caller = accept(lis, reinterpret_cast<sockaddr *>(&from), &n);
    if (caller < 0) {
      if (errno != EINTR && errno != ECONNABORTED) say(std::string("accept: ") + std::strerror(errno));
      continue;
    }
    ++served;
    char addr[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
    say("caller " + std::to_string(served) + " from " + addr + ":" +
        std::to_string(ntohs(from.sin_port)));
    const unsigned char hello[] = {255, 251, 1, 255, 251, 3};  // IAC WILL ECHO, IAC WILL SGA
    if (send(caller, hello, sizeof hello, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hello)) {
      say("the caller hung up at once");
      close(caller);
      continue;
    }
    fillcaller(st, caller);
    const std::string drop = writedrop(st);
    rundoor(st, drop);
    close(caller);
  }
  close(lis);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const settings st = parse(argc, argv);
  if (st.port >= 0) return playboard(st);
  fillcaller(st, -1);
  return rundoor(st, writedrop(st));
}
