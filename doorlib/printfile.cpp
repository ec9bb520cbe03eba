// A screen from a file, as door authors lay them out: MENU.RIP, MENU.ANS and MENU.ASC side by
// side, the one for the caller's terminal shown. The SAUCE record that drawing programs append to
// ANSI art is not shown, and a caller without ANSI gets no escape sequence.
#include <cstdio>
#include <cstring>

#include "doorlib.h"
#include "sessionint.h"

namespace {

constexpr std::size_t pathmax = 80;
constexpr long sauce_size = 128;
constexpr long comment_size = 64;
constexpr unsigned chunk = 4096;

// Opens the file of `name` to show, its path into `path`: its handle, or -1 when there is none.
int openscreen(const char *name, char (&path)[pathmax + 1]) {
  const char *base = name;
  for (const char *p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  static const char *const ripfirst[] = {".RIP", ".ANS", ".ASC", ".TXT", nullptr};
  static const char *const ansifirst[] = {".ANS", ".ASC", ".TXT", nullptr};
  static const char *const plainfirst[] = {".ASC", ".TXT", ".ANS", nullptr};
  static const char *const asgiven[] = {"", nullptr};
  const char *const *exts = std::strchr(base, '.') ? asgiven
                            : rip                  ? ripfirst
                            : caller_ansi()        ? ansifirst
                                                   : plainfirst;
  for (; *exts; ++exts) {
    const int n = std::snprintf(path, sizeof path, "%s%s", name, *exts);
    if (n < 0 || static_cast<std::size_t>(n) > pathmax) return -1;
    const int h = sh_open(path, O_RDONLY | O_BINARY, S_IREAD);
    if (h >= 0) return h;
  }
  return -1;
}

// Where the text ends: before a SAUCE record (and its comment block) at the end of the file.
long textend(int h, long size) {
  if (size < sauce_size) return size;
  unsigned char rec[sauce_size];
  if (sh_lseek(h, size - sauce_size, SEEK_SET) < 0 ||
      sh_read(h, rec, sizeof rec) != static_cast<int>(sizeof rec) ||
      std::memcmp(rec, "SAUCE", 5) != 0)
    return size;
  long end = size - sauce_size;
  const long comments = rec[104];
  const long block = 5 + comments * comment_size;
  if (comments > 0 && end >= block) {
    char id[5];
    if (sh_lseek(h, end - block, SEEK_SET) >= 0 && sh_read(h, id, 5) == 5 &&
        std::memcmp(id, "COMNT", 5) == 0)
      end -= block;
  }
  return end;
}

// The bytes of a screen on their way to the caller: escape sequences dropped for a caller
// without ANSI (a cursor move right becomes the blanks it would skip), and the text stops at the
// DOS end-of-file mark.
struct shower {
  bool plain;
  int esc = 0;       // 0 text, 1 after ESC, 2 inside ESC [
  int param = 0;     // the first parameter of the sequence being dropped
  bool done = false;  // the end-of-file mark was met
  char out[2 * chunk + 1];
  std::size_t n = 0;

  void put(char c) {
    if (n + 1 >= sizeof out) flush();
    out[n++] = c;
  }
  void flush() {
    out[n] = 0;
    if (n) outstr(out);
    n = 0;
  }
  void dropped(unsigned char c) {
    if (esc == 1) {
      esc = c == '[' ? 2 : 0;
      param = 0;
      return;
    }
    if (c >= '0' && c <= '9') {
      if (param < 1000) param = param * 10 + (c - '0');
      return;
    }
    if (c >= 0x20 && c <= 0x3F) return;  // the rest of the parameters
    esc = 0;
    if (c == 'C')
      for (int k = 0; k < (param < 1 ? 1 : param > 80 ? 80 : param); ++k) put(' ');
  }
  void take(const unsigned char *s, std::size_t len) {
    for (std::size_t i = 0; i < len && !done; ++i) {
      const unsigned char c = s[i];
      if (c == 0x1A) {
        done = true;
      } else if (plain && esc) {
        dropped(c);
      } else if (plain && c == 27) {
        esc = 1;
      } else if (c != 0) {  // a NUL would end the text that outstr takes
        put(static_cast<char>(c));
      }
    }
  }
};

}  // namespace

int printfile(const char *name) {
  if (!name || !*name) return -1;
  char path[pathmax + 1];
  const int h = openscreen(name, path);
  if (h < 0) return -1;
  const long size = sh_lseek(h, 0, SEEK_END);
  long left = size > 0 ? textend(h, size) : 0;
  shower s;
  s.plain = !caller_ansi();
  if (sh_lseek(h, 0, SEEK_SET) == 0) {
    unsigned char buf[chunk];
    while (left > 0 && !s.done) {
      const int got = sh_read(h, buf, left < static_cast<long>(chunk) ? static_cast<unsigned>(left)
                                                                       : chunk);
      if (got <= 0) break;
      s.take(buf, static_cast<std::size_t>(got));
      left -= got;
    }
  }
  s.flush();
  sh_close(h);
  return 0;
}
