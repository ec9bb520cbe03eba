// Shared by the fuzz targets: a scratch folder of the process's own, quiet output, and a check
// that stops the fuzzer on a broken promise.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "internal.h"
#include "syscalls.h"
#include "testhooks.h"

// A promise of the routine under test did not hold: crash, so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      abort();                                                                  \
    }                                                                           \
  } while (0)

// A fresh folder under $TMPDIR (or /tmp), made once; short enough for an 80-character DOS path.
inline std::string fuzz_scratch() {
  static std::string dir;
  if (!dir.empty()) return dir;
  const char *t = getenv("TMPDIR");
  std::string base = (t && *t && strlen(t) < 40) ? t : "/tmp";
  std::string tmpl = base + "/qfz.XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  dir = tmpl;
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  return dir;
}

// No terminal is painted and the library's standard output goes nowhere: the fuzzer's own output
// stays clean, and a run pays nothing for what it printed. A target that checks the output
// captures it on top (test_stdout_capture).
inline void fuzz_quiet() {
  tty_disable();
  sys.stdout_put = [](const char *, std::size_t) {};
}

// The caller's keys for a target that reads them: quiet output, and past the keys the stream is
// at its end, never the real standard input (where getkey would end the process, which the fuzzer
// reports).
inline void fuzz_feed_keys(const std::string &keys) {
  static const bool ready = (fuzz_quiet(), test_stdin_eof(true), true);
  (void)ready;
  test_stdin_feed(keys);
}

// Writes a whole file with the C library (doorlib.h gives the O_ names their DOS values).
inline void fuzz_writefile(const std::string &path, const void *p, std::size_t n) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  if (n && std::fwrite(p, 1, n, f) != n) abort();
  if (std::fclose(f) != 0) abort();
}
