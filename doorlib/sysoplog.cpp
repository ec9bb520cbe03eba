// The sysop's log: a text file a day (YYMMDD.LOG) in gfilesdir, with a copy to the printer when
// the board asks for one. Short entries are gathered on indented lines of up to 78 characters.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "doorlib.h"
#include "platform.h"

namespace {

constexpr unsigned printlog = 0x40;  // sysconfig: copy the log to the printer
constexpr int linelen = 78;          // entries join while the line stays within this
constexpr std::size_t linebuf = 180; // a line under construction, terminator included

char f[81];        // the day's log, set by command 2
int slf = -1;      // its handle while open
int midline = 0;   // characters on the log's unfinished line, 0 when the last line ended

// Handle 0 is an open file like any other, so only negative handles mean closed.
bool isopen() { return slf >= 0; }

void logclose() {
  if (isopen()) {
    sh_close(slf);
    slf = -1;
  }
}

void logopen() {
  if (isopen()) return;
  slf = sh_open(f, O_BINARY | O_CREAT | O_RDWR, S_IREAD | S_IWRITE);
  if (dos_filelength(slf) != 0) {
    // A Ctrl-Z that ends an old log is replaced by the next text.
    sh_lseek(slf, -1, 2);
    char c;
    if (sh_read(slf, &c, 1) == 1 && c == 0x1A) sh_lseek(slf, -1, 2);
  }
}

// The text cut to `max` characters.
std::string_view cut(const char *s, std::size_t max) {
  const void *nul = std::memchr(s, 0, max);
  return std::string_view(s, nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - s) : max);
}

void emit(const char *piece, std::size_t n) {
  if (syscfg.sysconfig & printlog) printer_write(piece, n);
}

void wholeline(const char *s) {
  logopen();
  std::string_view t = cut(s, linebuf - 5);  // CR LF before and after
  char l[linebuf];
  int n = std::snprintf(l, sizeof l, "%s%.*s\r\n", midline ? "\r\n" : "", int(t.size()), t.data());
  midline = 0;
  // The printer gets the text alone: not the CR LF that ends an unfinished line in the file.
  char p[linebuf];
  int pn = std::snprintf(p, sizeof p, "%.*s\r\n", int(t.size()), t.data());
  emit(p, static_cast<std::size_t>(pn));
  sh_write(slf, l, static_cast<unsigned>(n));
}

void entry(const char *s) {
  logopen();
  std::string_view t = cut(s, linebuf - 6);  // CR LF and three blanks before
  int len = static_cast<int>(t.size());
  char l[linebuf];
  int n;
  if (midline && midline + 2 + len <= linelen) {
    n = std::snprintf(l, sizeof l, ", %.*s", len, t.data());
    midline += 2 + len;
  } else {
    n = std::snprintf(l, sizeof l, "%s   %.*s", midline ? "\r\n" : "", len, t.data());
    midline = len + 3;
  }
  emit(l, static_cast<std::size_t>(n));
  sh_write(slf, l, static_cast<unsigned>(n));
}

bool isdate(const char *s) {
  for (int i = 0; i < 8; ++i) {
    char c = s[i];
    if (c == 0) return false;
    bool ok = (i == 2 || i == 5) ? c == '/' : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

void setday(const char *s) {
  logclose();
  // Anything but MM/DD/YY keeps the day that was set.
  if (!s || !isdate(s)) return;
  std::string_view dir = fieldtext(syscfg.gfilesdir);
  char name[81];
  // A name too long for f would be cut into another file's: leave f empty, so the open fails.
  int n = std::snprintf(name, sizeof name, "%.*s%c%c%c%c%c%c.LOG", int(dir.size()), dir.data(),
                        s[6], s[7], s[0], s[1], s[3], s[4]);
  if (n < 0 || n >= static_cast<int>(sizeof name)) {
    f[0] = 0;
    return;
  }
  if (exist(name)) {
    std::memcpy(f, name, static_cast<std::size_t>(n) + 1);
    return;
  }
  char cp[81];
  fieldcopy(cp, sizeof cp, cpath);
  n = std::snprintf(f, sizeof f, "%s\\%s", allcaps(cp), name);
  if (n < 0 || n >= static_cast<int>(sizeof f)) f[0] = 0;
}

void logname(char *s) {
  logclose();
  if (!s) return;
  std::size_t skip = fieldtext(syscfg.gfilesdir).size();
  std::size_t have = std::strlen(f);
  std::strcpy(s, skip < have ? f + skip : "");
}

}  // namespace

void sl1(int cmd, char *s) {
  switch (cmd) {
    case 0: wholeline(s ? s : ""); break;
    case 1: logclose(); break;
    case 2: setday(s); break;
    case 3: logname(s); break;
    case 4: entry(s ? s : ""); break;
    default: break;
  }
}

// Command 3's name goes into a copy here: the caller gave a text it may not change.
void sl1(int cmd, const char *s) {
  char copy[linebuf];
  std::snprintf(copy, sizeof copy, "%s", s ? s : "");
  sl1(cmd, s ? copy : nullptr);
}

void sysoplog(const char *s) {
  char s1[linebuf];
  std::snprintf(s1, sizeof s1, "   %s", s ? s : "");
  sl1(0, s1);
}
