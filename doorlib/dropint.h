// Shared by the drop-file writers; not part of the library's interface.
#pragma once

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
