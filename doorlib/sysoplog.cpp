// The sysop's log: a text file a day (YYMMDD.LOG) in gfilesdir, with a copy to the printer when
// the board asks for one. Short entries are gathered on indented lines of up to 78 characters.
#include <cerrno>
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
bool dayset = false;  // command 2 named a day; until then each open takes today's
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

void nameday(const char *s);

// Today's local date as command 2 takes it, MM/DD/YY.
void today(char (&s)[9]) {
  int y = 0, m = 0, d = 0;
  date_today(&y, &m, &d);
  std::snprintf(s, sizeof s, "%02u/%02u/%02u", static_cast<unsigned>(m) % 100u,
                static_cast<unsigned>(d) % 100u, static_cast<unsigned>(y) % 100u);
}

void logopen() {
  if (isopen()) return;
  if (!dayset) {
    // A door that logs without naming the day gets today's log, not an open of no file.
    char day[9];
    today(day);
    nameday(day);
  }
  // A name that did not fit is left empty (nameday said so), and opens nothing.
  if (f[0]) {
    slf = sh_open(f, O_BINARY | O_CREAT | O_RDWR, S_IREAD | S_IWRITE);
    if (slf < 0) lib_error("cannot open the sysop log", f, dos_errno());
  }
  if (dos_filelength(slf) != 0) {
    // A Ctrl-Z that ends an old log is replaced by the next text.
    sh_lseek(slf, -1, 2);
    char c;
    if (sh_read(slf, &c, 1) == 1 && c == 0x1A) sh_lseek(slf, -1, 2);
  }
}

// Writes a piece of the log; a short write is named on standard error (a handle that is not
// open says so itself).
void logwrite(const char *piece, int n) {
  if (n <= 0) return;
  const int wrote = sh_write(slf, piece, static_cast<unsigned>(n));
  if (isopen() && wrote != n) lib_error("cannot write the sysop log", f, wrote < 0 ? dos_errno() : ENOSPC);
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
  logwrite(l, n);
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
  logwrite(l, n);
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

// A gfilesdir with a drive, or rooted (C:\WWIV\GFILES\, \GFILES\, /srv/bbs/gfiles/), names its
// folder by itself: the board's main folder is put before a relative one only.
bool absolute(std::string_view dir) {
  return (dir.size() >= 2 && dir[1] == ':') || (!dir.empty() && (dir[0] == '\\' || dir[0] == '/'));
}

// The day's log for a date MM/DD/YY: in gfilesdir when it is there, else under the board's
// main folder.
void nameday(const char *s) {
  std::string_view dir = fieldtext(syscfg.gfilesdir);
  // Formed at full length first, so that a name too long for f is named on standard error; a
  // cut one would be another file's, so f is left empty and nothing is written.
  char name[200];
  int n = std::snprintf(name, sizeof name, "%.*s%c%c%c%c%c%c.LOG", int(dir.size()), dir.data(),
                        s[6], s[7], s[0], s[1], s[3], s[4]);
  f[0] = 0;
  if (n >= static_cast<int>(sizeof f)) {
    lib_error("cannot name the sysop log", name, ENAMETOOLONG);
    return;
  }
  if (exist(name) || absolute(dir)) {
    std::memcpy(f, name, static_cast<std::size_t>(n) + 1);
    return;
  }
  char cp[81], whole[200];
  fieldcopy(cp, sizeof cp, cpath);
  n = std::snprintf(whole, sizeof whole, "%s\\%s", allcaps(cp), name);
  if (n >= static_cast<int>(sizeof f)) {
    lib_error("cannot name the sysop log", whole, ENAMETOOLONG);
    return;
  }
  std::memcpy(f, whole, static_cast<std::size_t>(n) + 1);
}

void setday(const char *s) {
  logclose();
  // Anything but MM/DD/YY keeps the day that was set.
  if (!s || !isdate(s)) return;
  dayset = true;
  nameday(s);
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
