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
                            : ansi_ok()            ? ansifirst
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
// without ANSI (a cursor move right becomes the blanks it would skip), the text stopped at the
// DOS end-of-file mark, and a pause after each screenful of the caller's rows, which the caller
// may answer to stop or to go on without pausing.
struct shower {
  bool plain = false;
  int rows = 0, cols = 80;  // the caller's screen; rows 0: no pausing
  int esc = 0;              // 0 text, 1 after ESC, 2 inside ESC [
  int param = 0;            // the first parameter of that sequence
  int line = 0, col = 0;    // lines shown since the last pause, the column in this one
  bool done = false;        // the end-of-file mark was met, or the caller stopped
  char out[chunk + 1];
  std::size_t n = 0;

  // In console mode the text goes as prt sends it: onto the console, and to a caller elsewhere.
  void flush() {
    out[n] = 0;
    if (n && plain)
      prt(7, 0, 0, out);
    else if (n)
      outstr(out);
    n = 0;
  }
  void put(char c) {
    if (n + 1 >= sizeof out) flush();
    out[n++] = c;
  }
  void advance(int k) {
    col += k;
    while (col >= cols) {
      col -= cols;
      line++;
    }
  }
  // The screen is full and more is to come: the caller answers the pause.
  void page() {
    flush();
    const int k = pause_key();
    const int key = k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k;
    if (key == 'N' || key == 'Q' || key == 'S' || key == 27 || key == 3 || key == 11 || key == 24)
      done = true;
    else if (key == 'C')
      rows = 0;
    line = 0;
  }
  void sequence(unsigned char c) {
    if (!plain) put(static_cast<char>(c));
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
    const int k = param < 1 ? 1 : param > cols ? cols : param;
    if (c == 'C') {
      if (plain)
        for (int i = 0; i < k; ++i) put(' ');
      advance(k);
    } else if (c == 'J' && param == 2) {
      line = col = 0;
    }
  }
  void text(unsigned char c) {
    if (c == 0) return;  // a NUL would end the text that outstr takes
    put(static_cast<char>(c));
    if (c == '\n') {
      line++;
      col = 0;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\f') {
      line = col = 0;
    } else if (c == '\b') {
      if (col > 0) col--;
    } else if (c >= 32) {
      advance(1);
    }
  }
  void take(const unsigned char *s, std::size_t len) {
    for (std::size_t i = 0; i < len && !done; ++i) {
      const unsigned char c = s[i];
      if (c == 0x1A) {
        done = true;
        break;
      }
      if (rows > 1 && line >= rows - 1 && !esc) {
        page();
        if (done) break;
      }
      if (esc) {
        sequence(c);
      } else if (c == 27) {
        esc = 1;
        if (!plain) put(static_cast<char>(c));
      } else {
        text(c);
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
  s.plain = !ansi_ok();
  // A RIPscrip scene is drawn, not read line by line: it is not paged.
  const char *dot = std::strrchr(path, '.');
  const bool scene = dot && (dot[1] | 0x20) == 'r' && (dot[2] | 0x20) == 'i' &&
                     (dot[3] | 0x20) == 'p' && !dot[4];
  if (!scene) caller_size(&s.cols, &s.rows);
  if (s.cols < 1) s.cols = 80;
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
