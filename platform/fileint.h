// Private to platform/: what the file parts share. The DOS path translation of the handle layer
// (handles.cpp) and the path services (paths.cpp); the handle table's entry for a file this layer
// opened itself (scratch.cpp, stage.cpp); the fresh hidden names of both.
#pragma once

#include <csignal>
#include <cerrno>
#include <cstddef>

#include "syscalls.h"

// Longest DOS path the routines' 81-byte texts can hold.
inline constexpr std::size_t dos_path_max = 80;
inline constexpr std::size_t host_path_max = 4096;

// What a DOS path names on the host.
struct hostpath {
  char path[host_path_max];
  bool listed;  // the last component was seen in its folder's listing
  bool held;    // from the listings held, unchecked: a failed open must ask again
  char type;    // of a listed last component, as its folder gave it ('f', 'd', 'o', 'l'), else 0
};

// Translates a DOS path; 0, or -1 with the error code stored for dos_errno(). With `held` the
// listings held are taken without checking their folders, for a caller that proves the answer
// itself (an open) and asks again, unheld, when it fails.
int path_resolve(const char *dos, hostpath *out, bool held = false);

// Records the error code of a failed call for dos_errno().
void file_seterr(int e);

// A handle for a descriptor of a regular file this layer opened itself (a staged output,
// write-only; a scratch file, read-write): no lock of its own. -1 (EMFILE) when the table is full.
int handle_adopt(int fd, bool text, bool readable = false);
// The handle is open; false, with EBADF for dos_errno(), when it is not.
bool handle_open(int handle);

// A new file (or a link to one) under the first of 100 names that is not taken: name(n, out,
// size) writes the n-th, false with errno set when it cannot (0: it does not fit); make(name) tries it, EEXIST meaning taken;
// keep(made, name) records (or undoes) it before any signal handler can run, so that none finds a
// name nobody knows of (`hold`: every signal is held off around each try; a caller that holds
// them already passes false). Gives keep's result, or -1 with errno (ENAMETOOLONG, EEXIST when
// every name is taken, else make's or keep's own).
template <class Name, class Make, class Keep>
int fresh_name(char *out, std::size_t size, bool hold, Name name, Make make, Keep keep) {
  for (int n = 0; n < 100; n++) {
    errno = 0;
    if (!name(n, out, size)) {
      if (!errno) errno = ENAMETOOLONG;
      return -1;
    }
    sigset_t all, old;
    if (hold) {
      sigfillset(&all);
      os_sigprocmask(SIG_BLOCK, &all, &old);
    }
    int r = make(out);
    if (r >= 0) r = keep(r, out);
    int err = errno;
    if (hold) os_sigprocmask(SIG_SETMASK, &old, nullptr);
    if (r >= 0) return r;
    if (err != EEXIST) {
      errno = err;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}
