// Shared by the drop-file readers and writers; not part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// A drop file's text, put together in memory: the file on disk is replaced only once all of it
// is there, so the next door never reads half a file.
struct droptext {
  std::string s;
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};

// Writes `text` as `path`\`file` (or `file` alone for an empty path) in text mode. A name that
// does not fit the 80 characters of a DOS path, a file held by another process past the waits of
// a shared open, or a write that fails ends the program, the old file left as it was.
void write_drop(const char *path, const char *file, const droptext &text);

// Copies as much of `src` as fits in `cap` bytes, with the NUL.
void copystr(char *dst, std::size_t cap, const char *src);

// The call is a local logon: "KB" on the port line, as the chain file marks one.
bool local_logon();

// Reads one line into s (capacity cap, with the NUL). The line ends at LF, at the end of the
// file or at a read error; a CR right before the LF, or the end, is not part of the value.
// Characters past cap - 1 are read and dropped so that the next line starts where it should;
// true when any were.
bool readline(std::FILE *f, char *s, std::size_t cap);

// Every reader's last step, once the door globals hold what the file says: the door has a
// caller from here on (caller.cpp).
void dropdone();
// The caller's screen as the drop file gives it (0, 0: it gives none), for caller_size.
void dropsize(int cols, int rows);
