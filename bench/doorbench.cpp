// The door library's routines against the size of a board's files, to see that the time per
// record stays flat as the files grow:
//   ssm        a message into an SMW.DAT whose records after the first are all free, so that
//              each message looks back over all of them for the last one in use
//   finduser   a name that is the last entry of NAMES.LST
//   readchain  a CHAIN.TXT, read again and again (per call)
//   the keys   a line that a caller on a DOOR32.SYS socket sends behind 2 MB of telnet no-ops,
//              read by a door started for it (per call, the door's start included)
//
//   doorbench [folder]     (default: a folder of its own under /tmp, removed afterwards)
//
// Prints one row per routine and size: the median of five rounds, per call and per record.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "doorlib.h"

namespace fs = std::filesystem;

namespace {

void writefile(const fs::path &p, const std::string &bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

template <class T>
std::string bytes(const T &r) {
  return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

// The board's data files for n records: two users, n short-message slots of which only the
// first is in use, and n names of which the last is the one looked for.
void makefiles(const fs::path &dir, long n) {
  fs::create_directories(dir / "DATA");
  userrec u[3]{};
  std::strcpy(u[1].name, "SYSOP");
  std::strcpy(u[2].name, "LAST");
  writefile(dir / "DATA/USER.LST", std::string(reinterpret_cast<const char *>(u), sizeof u));
  shortmsgrec used{};
  std::strcpy(used.message, "the one message in use");
  used.touser = 1;
  writefile(dir / "DATA/SMW.DAT", bytes(used) + std::string((n - 1) * sizeof(shortmsgrec), '\0'));
  std::string names;
  names.reserve(n * sizeof(smalrec));
  for (long i = 0; i < n; ++i) {
    smalrec r{};
    std::snprintf(r.name, sizeof r.name, i == n - 1 ? "LAST" : "USER %ld", i);
    r.number = i == n - 1 ? 2 : 1;
    names += bytes(r);
  }
  writefile(dir / "DATA/NAMES.LST", names);
  std::string chain;
  for (const char *l : {"2", "LAST", "LAST USER", "", "30", "M", "0", "01/02/27", "80", "25", "10",
                        "0", "0", "1", "1", "3600", "GFILES\\", "DATA\\", "", "0", "KB",
                        "Bench BBS", "SYSOP", "0", "0", "0", "0", "0", "0", "8N1", "0", "0"})
    chain += std::string(l) + "\r\n";
  writefile(dir / "CHAIN.TXT", chain);
}

// The median time of `fn` over five rounds of `calls` calls, in nanoseconds per call.
double median_ns(long calls, const std::function<void()> &fn) {
  std::vector<double> t;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) fn();
    const std::chrono::duration<double, std::nano> d = std::chrono::steady_clock::now() - start;
    t.push_back(d.count() / static_cast<double>(calls));
  }
  std::sort(t.begin(), t.end());
  return t[2];
}

// A door for one caller on a socket: it reads the DOOR32.SYS naming the socket and then a line;
// the caller sends `noops` IAC NOPs before it. Ends with the door.
void floodcall(const fs::path &dir, long noops) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(4);
  writefile(dir / "DOOR32.SYS", "2\r\n" + std::to_string(sv[0]) +
                                    "\r\n38400\r\nBench\r\n1\r\nA\r\nB\r\n10\r\n60\r\n0\r\n1\r\n");
  std::fflush(stdout);  // the door's output would send the rows not yet written once more
  const pid_t pid = fork();
  if (pid == 0) {
    close(sv[1]);
    readdoor32("DOOR32.SYS");
    char line[16];
    input1(line, 10, 1, 0);
    _exit(std::strcmp(line, "hello") == 0 ? 0 : 5);
  }
  close(sv[0]);
  std::string keys;
  keys.reserve(static_cast<std::size_t>(noops) * 2 + 6);
  for (long i = 0; i < noops; ++i) keys += "\xff\xf1";
  keys += "hello\r";
  for (std::size_t at = 0; at < keys.size();) {
    const ssize_t w = write(sv[1], keys.data() + at, keys.size() - at);
    if (w <= 0) std::exit(6);
    at += static_cast<std::size_t>(w);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(sv[1]);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) std::exit(7);
}

void row(const char *what, long records, double ns_call, long per) {
  std::printf("%-34s %9ld %12.3f %12.1f\n", what, records, ns_call / 1e6, ns_call / per);
}

}  // namespace

int main(int argc, char **argv) {
  const bool own = argc < 2;
  const fs::path root = own ? fs::temp_directory_path() / ("doorbench-" + std::to_string(getpid()))
                            : fs::path(argv[1]);
  std::printf("%-34s %9s %12s %12s\n", "door library", "records", "ms a call", "ns a record");
  for (long n : {10000L, 100000L}) {
    const fs::path dir = root / std::to_string(n);
    fs::remove_all(dir);
    makefiles(dir, n);
    fs::current_path(dir);
    std::memset(&syscfg, 0, sizeof syscfg);
    std::strcpy(syscfg.datadir, "DATA\\");
    syscfg.userreclen = sizeof(userrec);
    cpath[0] = 0;
    // Each message takes the next free slot, so the look back is one record shorter each time:
    // 25 of them change it by a quarter of a percent at the most.
    const double ssm_ns = median_ns(5, [] { ssm(1, 0, "a message from the benchmark"); });
    close_user();
    row("ssm, SMW.DAT ending in free slots", n, ssm_ns, n);
    const double find_ns = median_ns(n >= 100000 ? 5 : 20, [] {
      if (finduser("LAST") != 2) std::exit(3);
    });
    row("finduser, the last of NAMES.LST", n, find_ns, n);
    const double chain_ns = median_ns(n / 5, [] { readchain("CHAIN.TXT", 1); });
    row("readchain, calls", n, chain_ns, 1);
  }
  // The caller's keys: "records" here are the bytes ahead of the line.
  const fs::path keys = root / "keys";
  fs::create_directories(keys);
  fs::current_path(keys);
  const double none_ns = median_ns(5, [&] { floodcall(keys, 0); });
  row("a line on a socket, a door's call", 6, none_ns, 6);
  const long noops = 1L << 20;
  const double flood_ns = median_ns(5, [&] { floodcall(keys, noops); });
  row("the same behind 2 MB of IAC NOP", 2 * noops + 6, flood_ns, 2 * noops + 6);
  fs::current_path(fs::temp_directory_path());
  if (own) fs::remove_all(root);
  return 0;
}
