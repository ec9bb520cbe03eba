// Helpers shared by the tests: temporary folders, whole-file reads and writes, and running a
// program as a real second process.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
struct tempdir {
  std::string path;
  tempdir();
  ~tempdir();
  tempdir(const tempdir &) = delete;
  tempdir &operator=(const tempdir &) = delete;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

std::string readfile(const std::string &path);
void writefile(const std::string &path, const std::string &bytes);
bool fileexists(const std::string &path);

struct runresult {
  int status = -1;     // exit status, or 128 + signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `argv[0]` with the given arguments in `cwd` (empty: the current folder), with the
// environment of this process changed by `env` (an empty value removes the variable), standard
// input from `input`. Waits for the end, at most `timeout_s` seconds (then kills it).
runresult runprog(const std::vector<std::string> &argv, const std::string &cwd = "",
                  const std::map<std::string, std::string> &env = {},
                  const std::string &input = "", int timeout_s = 60);

// Runs fn in a forked child whose standard output (the platform's, flushed) comes back through
// a pipe, and returns fn's result as the exit status. What fn changes (the environment, the
// current folder, the library's globals) and an exit() inside it stay in the child.
runresult inchild(const std::function<int()> &fn);
