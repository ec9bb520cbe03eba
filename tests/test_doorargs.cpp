// The door's standard command line: each option, attached or apart, in any order and letter case,
// what is left for the door, and the errors that end the door before it starts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "doorlib.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// The caller on standard input and output, as some boards write it.
const char door32[] = "2\r\n-1\r\n38400\r\nB\r\n7\r\nJohn Smith\r\nDOC\r\n50\r\n90\r\n1\r\n2\r\n";

struct outcome {
  int status;
  std::string said;  // what the door found: the index, the arguments left, the globals
  std::string err;
};

// Runs doorargs on `args` in a child whose current folder holds DOOR32.SYS (node 2, 90 minutes),
// standard input `keys`.
outcome run(const std::vector<std::string> &args, const std::string &keys = "") {
  tempdir t;
  writefile(t / "DOOR32.SYS", door32);
  const std::string said = t / "said", err = t / "err";
  runresult r = inchild([&]() -> int {
    if (chdir(t.path.c_str()) != 0) return 90;
    std::FILE *e = std::fopen(err.c_str(), "w");
    if (!e || dup2(fileno(e), 2) < 0) return 91;
    test_stdin_feed(keys);
    test_stdin_eof(true);
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int first = doorargs(static_cast<int>(copy.size()), argv.data());
    std::string s = std::to_string(first) + " [";
    for (int i = first; i < static_cast<int>(copy.size()); i++) s += std::string(argv[i]) + ";";
    s += "] " + std::string(useralias) + " node " + std::to_string(nodenumber) + " secs '" +
         userseconds + "' port " + syscomport + " comm " + std::to_string(commtype);
    writefile(said, s);
    return 0;
  });
  return {r.status, fileexists(said) ? readfile(said) : "", readfile(err)};
}

TEST(Doorargs, EachOptionAndWhatIsLeftForTheDoor) {
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"door", "-D", "DOOR32.SYS"}, "3 [] DOC node 2 secs '5400' port 1 comm 2"},
      {{"door"}, "1 [] DOC node 2 secs '5400' port 1 comm 2"},  // the current folder's drop file
      // Options anywhere, values attached or apart, either case; the rest in order after them.
      {{"door", "x", "-N", "3", "-dDOOR32.SYS", "y", "-t5", "-rip"},
       "5 [x;y;-rip;] DOC node 3 secs '300' port 1 comm 2"},
      {{"door", "-T", "600"}, "3 [] DOC node 2 secs '5400' port 1 comm 2"},  // at most the file's
      {{"door", "-T", "0"}, "3 [] DOC node 2 secs '0' port 1 comm 2"},
      {{"door", "-N", "4", "--", "-N", "5", "z"}, "4 [-N;5;z;] DOC node 4 secs '5400' port 1 comm 2"},
      {{"door", "-Lx", "-D", "DOOR32.SYS"}, "3 [-Lx;] DOC node 2 secs '5400' port 1 comm 2"},
      // A local logon: no drop file, no time unless given.
      {{"door", "-L", "-U", "Sysop Sam"}, "4 [] Sysop Sam node 0 secs '' port KB comm 0"},
      {{"door", "-U", "Sam", "-l", "-T", "10", "-N", "1"}, "8 [] Sam node 1 secs '600' port KB comm 0"},
      // Local with a drop file: the caller's details, on this terminal.
      {{"door", "-L", "-D", "."}, "4 [] DOC node 2 secs '5400' port KB comm 0"},
  };
  for (const auto &c : cases) {
    std::string line;
    for (const auto &a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    outcome o = run(c.args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.said, c.said);
  }
}

TEST(Doorargs, ALocalLogonAsksTheNameWhenNoneIsGiven) {
  outcome o = run({"door", "-L"}, "  \r Pat \r");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.said, "2 [] Pat node 0 secs '' port KB comm 0");
}

TEST(Doorargs, ASocketHandleAndOneThatIsNone) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  outcome o = run({"door", "-S", std::to_string(sv[0])});
  EXPECT_EQ(o.said.substr(o.said.size() - 6), "comm 2");
  EXPECT_EQ(o.err, "");
  o = run({"door", "-S", "0"});  // standard input is no socket
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.said.substr(o.said.size() - 6), "comm 2");
  EXPECT_NE(o.err.find("-S names handle 0, not an open socket"), std::string::npos) << o.err;
  close(sv[0]);
  close(sv[1]);
}

// A listening socket on 127.0.0.1 and its port.
int listening(int *port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

TEST(Doorargs, APortToConnectToAndOneWithNobodyThere) {
  int port = 0;
  const int lis = listening(&port);
  ASSERT_GE(lis, 0);
  outcome o = run({"door", "-P", std::to_string(port)});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.said.substr(o.said.size() - 6), "comm 2");
  const int caller = accept(lis, nullptr, nullptr);  // the door did connect
  EXPECT_GE(caller, 0);
  if (caller >= 0) close(caller);
  close(lis);  // nobody there any more
  o = run({"door", "-P", std::to_string(port)});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("-P " + std::to_string(port) + ": no connection to the board's port"),
            std::string::npos)
      << o.err;
}

TEST(Doorargs, ABadValueEndsTheDoorWithStatusOne) {
  const struct {
    std::vector<std::string> args;
    const char *msg;
  } cases[] = {
      {{"door", "-T", "x5"}, "-T needs a number of minutes, not 'x5'"},
      {{"door", "-N", "65536"}, "-N needs a node number, not '65536'"},
      {{"door", "-P", "0"}, "-P needs a TCP port, not '0'"},
      {{"door", "-S", "-1"}, "-S needs an open socket's handle, not '-1'"},
      {{"door", "-D"}, "-D needs a value"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.msg);
    outcome o = run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.said, "");
    EXPECT_NE(o.err.find(c.msg), std::string::npos) << o.err;
  }
}

}  // namespace
