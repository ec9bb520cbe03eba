// Standard error, the board's door log and the sysop's: what the caller sees goes to the screen,
// and the same failure goes here as one plain line naming the host file and the cause; a tool's
// own line goes here where the screen reaches no terminal.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fileint.h"
#include "platform.h"

void lib_error_why(const char *what, const char *dospath, const char *why) {
  const char *shown = nullptr;
  hostpath hp;
  if (dospath) {
    // The lookup must not change the code that the caller may still read.
    int keep = dos_errno();
    shown = path_resolve(dospath, &hp) == 0 ? hp.path : dospath;
    file_seterr(keep);
  }
  std::fflush(stdout);  // the screen's text first, where both reach one log
  std::fprintf(stderr, "%s: %s%s%s%s%s\n", program_invocation_short_name, what, shown ? " " : "",
               shown ? shown : "", why ? ": " : "", why ? why : "");
}

void lib_error(const char *what, const char *dospath, int err) {
  lib_error_why(what, dospath, err ? std::strerror(err) : nullptr);
}

void stderr_line(const char *text) {
  stdout_flush();  // what the screen said first, where both reach one log
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
