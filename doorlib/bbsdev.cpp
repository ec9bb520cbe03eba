// BBSDEV.DRP (version 1.0), the drop file of the newest boards: 19 lines of UTF-8 with strict
// rules, read into the door globals and written for the next door. Unlike the older files, one
// that breaks a rule is not read as far as it goes: it ends the door, naming the line.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"
#include "sessionint.h"

using namespace drop;

namespace {

constexpr int nlines = bbsdevfile::nlines;
constexpr std::size_t maxbytes = 1 << 16;  // far more than 19 fields take

const char *readpath = "";  // the file being read, for the messages

// The file breaks a rule at line `no`: false, and why in `out`.
bool fail(bbsdevfile &out, int no, const char *what) {
  out.bad = no;
  std::snprintf(out.why, sizeof out.why, "line %d %s", no, what);
  return false;
}

[[noreturn]] void refuse(const bbsdevfile &b) {
  char msg[200];
  std::snprintf(msg, sizeof msg, "Bad drop file '%s' at line %d!", readpath, b.bad);
  lib_error_why("cannot use the drop file", readpath, b.why);
  prt(4, 0, 0, msg);
  door_end(end_error);
}

bool yesno(std::string_view s) { return s == "Y" || s == "N"; }

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A whole decimal number within lo..hi.
bool decimal(std::string_view s, long lo, long hi, long *out = nullptr) {
  if (!digits(s) || s.size() > 10) return false;
  long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  if (v < lo || v > hi) return false;
  if (out) *out = v;
  return true;
}

// Dotted digits, such as 1.316.
bool dotted(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = s.find('.', start);
    if (!digits(s.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// YYYY-MM-DDTHH:MM:SSZ as seconds since the epoch; false when it is not that.
bool utctime(std::string_view s, long long *out) {
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z')
    return false;
  long y, mo, d, h, mi, se;
  if (!decimal(s.substr(0, 4), 1970, 9999, &y) || !decimal(s.substr(5, 2), 1, 12, &mo) ||
      !decimal(s.substr(8, 2), 1, 31, &d) || !decimal(s.substr(11, 2), 0, 23, &h) ||
      !decimal(s.substr(14, 2), 0, 59, &mi) || !decimal(s.substr(17, 2), 0, 60, &se))
    return false;
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > mdays[mo - 1] || (mo == 2 && d == 29 && !leap)) return false;
  *out = civil_days(y, static_cast<int>(mo), static_cast<int>(d)) * 86400 +
         h * 3600 + mi * 60 + se;
  return true;
}

// The file's lines, each checked as the format asks of every line: no byte-order mark, a line
// end of CR LF or LF (a lone CR is an error), no control character, valid UTF-8, no blanks at
// either end. Lines after the 19th belong to a later 1.x and are not looked at.
bool split(const char *b, std::size_t n, bbsdevfile &out) {
  if (n >= 3 && std::memcmp(b, "\xef\xbb\xbf", 3) == 0)
    return fail(out, 1, "begins with a byte-order mark (the file is UTF-8 without one)");
  std::size_t pos = 0;
  for (int no = 1; no <= nlines; no++) {
    if (pos >= n) {
      char why[80];
      std::snprintf(why, sizeof why, "is missing (the file ends after %d lines, not %d)", no - 1,
                    nlines);
      return fail(out, no, why);
    }
    std::size_t end = pos;
    while (end < n && b[end] != '\n' && b[end] != '\r') end++;
    std::size_t next = end;
    if (end < n && b[end] == '\r') {
      if (end + 1 >= n || b[end + 1] != '\n') return fail(out, no, "ends in a carriage return alone");
      next = end + 2;
    } else if (end < n) {
      next = end + 1;
    }
    const std::string_view s(b + pos, end - pos);
    for (char c : s)
      if (static_cast<unsigned char>(c) < 32 || c == 127)
        return fail(out, no, "holds a control character");
    char pc[2];
    if (utf8_pc(s.data(), s.size(), pc, sizeof pc) < 0) return fail(out, no, "is not UTF-8");
    if (!s.empty() && (s.front() == ' ' || s.back() == ' '))
      return fail(out, no, "begins or ends with a blank");
    out.f[no - 1] = s;
    pos = next;
  }
  return true;
}

// A field as PC text in a global.
void pctext(char *dst, std::size_t cap, std::string_view s) { utf8_pc(s.data(), s.size(), dst, cap); }

// A number as text in a global, when its digits fit; else the global stays empty.
void pcnumber(char *dst, std::size_t cap, std::string_view s) {
  if (s.size() < cap) pctext(dst, cap, s);
}

// The fields, each as its line asks.
bool check(bbsdevfile &out) {
  const std::string_view(&f)[nlines] = out.f;
  const std::size_t dot = f[0].find('.');
  if (dot == std::string_view::npos || !digits(f[0].substr(0, dot)) || !digits(f[0].substr(dot + 1)))
    return fail(out, 1, "is no version number such as 1.0");
  if (f[0].substr(0, dot) != "1") return fail(out, 1, "is a version this door cannot read (1.x only)");
  static const char *const kinds[] = {"local", "stdio", "socket", "serial", "winserial", "uart",
                                      "fossil"};
  bool known = false;
  for (const char *k : kinds) known |= f[1] == k;
  if (!known) return fail(out, 2, "is not local, stdio, socket, serial, winserial, uart or fossil");
  const std::string_view param = f[2];
  if ((f[1] == "local" || f[1] == "stdio") && !param.empty())
    return fail(out, 3, "must be empty for a local or stdio connection");
  if (f[1] == "socket" && !decimal(param, 0, INT_MAX)) return fail(out, 3, "is no socket descriptor");
  if (f[1] == "fossil" && !decimal(param, 0, 254)) return fail(out, 3, "is no FOSSIL port from 0 to 254");
  if (f[1] == "uart" && param.empty()) return fail(out, 3, "must name the UART's port and IRQ");
  if (f[3].empty()) return fail(out, 4, "is empty: the caller has no alias");
  if (!decimal(f[5], 1, 65535)) return fail(out, 6, "is no screen width from 1 to 65535");
  if (!decimal(f[6], 1, 65535)) return fail(out, 7, "is no screen height from 1 to 65535");
  if (!yesno(f[7])) return fail(out, 8, "is neither Y nor N");
  if (!yesno(f[8])) return fail(out, 9, "is neither Y nor N");
  if (!f[9].empty() && !dotted(f[9])) return fail(out, 10, "is no version such as 1.316");
  long long t;
  if (!f[10].empty() && !utctime(f[10], &t)) return fail(out, 11, "is no time such as 2027-01-31T23:59:00Z");
  if (f[11].empty()) return fail(out, 12, "is empty: it names the terminal's character set");
  if (f[16] != "sysop" && f[16] != "cosysop" && !decimal(f[16], 0, LONG_MAX))
    return fail(out, 17, "is not sysop, cosysop or a number");
  if (!decimal(f[17], 0, 65535)) return fail(out, 18, "is no node number");
  if (!yesno(f[18])) return fail(out, 19, "is neither Y nor N");
  return true;
}

bool utf8name(std::string_view s) {
  return samename(std::string(s).c_str(), "UTF-8") || samename(std::string(s).c_str(), "csUTF8");
}

void fill(const bbsdevfile &b) {
  const std::string_view(&f)[nlines] = b.f;
  clearglobals();
  const std::string_view how = f[1];
  if (how == "local") {
    setremote(false, "");
  } else if (how == "socket") {
    setremote(true, "1");
    commtype = 2;
    commhandle = std::atoi(std::string(f[2]).c_str());
    if (!takesocket("BBSDEV.DRP", commhandle, std::string(f[2]).c_str())) commhandle = -1;
  } else if (how == "stdio") {
    setremote(true, "1");
    commtype = 2;  // as for a DOOR.SYS caller: remote, on standard input and output
  } else {
    // A FOSSIL port counts from 0 (COM1), as far as the port line's two places go.
    long com = 0;
    char digits[24] = "1";
    if (how == "fossil" && decimal(f[2], 0, 98, &com))
      std::snprintf(digits, sizeof digits, "%ld", com + 1);
    setremote(true, digits);
    commtype = 1;
  }
  pctext(useralias, sizeof useralias, f[3]);
  copystr(userrealname, sizeof userrealname, useralias);  // the only name the file gives
  long v;
  if (decimal(f[4], 0, 65535, &v)) usernumber = static_cast<int>(v);
  long cols = 0, rows = 0;
  decimal(f[5], 1, 65535, &cols);
  decimal(f[6], 1, 65535, &rows);
  dropsize(static_cast<int>(cols), static_cast<int>(rows));
  pcnumber(usercolums, sizeof usercolums, f[5]);
  pcnumber(userwidth, sizeof userwidth, f[6]);
  setgraphics(f[7] == "Y", f[8] == "Y");
  long long off;
  if (utctime(f[10], &off)) {
    long long left = off - utc_now();
    if (left < 0) left = 0;
    if (left > 99999999) left = 99999999;
    std::snprintf(userseconds, sizeof userseconds, "%lld", left);
  }
  stdout_utf8(utf8name(f[11]));
  pctext(sysname, sizeof sysname, f[14]);
  pctext(syssysop, sizeof syssysop, f[15]);
  if (f[16] == "sysop") {
    usersl = 255;
    copystr(usersysop, sizeof usersysop, "1");
  } else if (f[16] == "cosysop") {
    usersl = 254;  // one below the sysop: no level of its own in the file
    copystr(usercosys, sizeof usercosys, "1");
  } else if (decimal(f[16], 0, 65535, &v)) {
    usersl = static_cast<int>(v);
  }
  if (!usersysop[0]) copystr(usersysop, sizeof usersysop, "0");
  if (!usercosys[0]) copystr(usercosys, sizeof usercosys, "0");
  nodenumber = std::atoi(std::string(f[17]).c_str());
  defaults();
}

// ---- Writing ----

// A global as a field: blanks gone from both ends, control bytes left out, the PC's characters
// in UTF-8.
std::string field(const char *pc) {
  std::string out;
  for (const char *p = trimmed(pc); *p; p++) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 32 || c == 127) continue;
    char u[4];
    out.append(u, static_cast<std::size_t>(pc_utf8(c, u)));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

bool bbsdev_parse(const char *b, std::size_t n, bbsdevfile &out) {
  out.bad = 0;
  out.why[0] = 0;
  return split(b, n, out) && check(out);
}

void readbbsdev(const char *path) {
  readpath = path ? path : "";
  dropcheck(path);
  char p[81];
  const bool fits = std::snprintf(p, sizeof p, "%s", readpath) < static_cast<int>(sizeof p);
  std::FILE *f = fits ? fsh_open(p, "rb") : nullptr;
  if (!f) cantread(readpath, dos_errno());
  // What a later 1.x adds after the 19 lines is not looked at, nor read past 64 KiB.
  static char b[maxbytes];
  std::size_t n = 0;
  while (n < maxbytes) {
    const unsigned r = fsh_read(b + n, 1, static_cast<unsigned>(maxbytes - n), f);
    if (r == 0) break;
    n += r;
  }
  fsh_close(f);
  bbsdevfile file;
  if (!bbsdev_parse(b, n, file)) refuse(file);
  fill(file);
  dropdone();
}

void create_bbsdev(const char *path) {
  const char *how = "stdio";
  char param[16] = "";
  if (local_logon()) {
    how = "local";
  } else if (commtype == 2 && commhandle >= 0) {
    how = "socket";
    std::snprintf(param, sizeof param, "%d", commhandle);
  } else if (commtype == 1) {
    how = "serial";
  }
  std::string alias = field(useralias);
  if (alias.empty()) alias = field(userrealname);
  if (alias.empty()) alias = "Caller";
  int cols = 80, rows = 24;
  caller_size(&cols, &rows);
  char logoff[96] = "";
  if (const char *left = secondsleft(); left[0]) {
    const long long t = utc_now() + std::atol(left);
    const long long sec = t % 86400;
    long long y;
    int m, d;
    civil_date(t / 86400, &y, &m, &d);
    std::snprintf(logoff, sizeof logoff, "%04lld-%02d-%02dT%02lld:%02lld:%02lldZ", y, m, d,
                  sec / 3600, sec / 60 % 60, sec % 60);
  }
  const char *access = std::atoi(usersysop) ? "sysop" : std::atoi(usercosys) ? "cosysop" : nullptr;
  char sl[12];
  std::snprintf(sl, sizeof sl, "%d", usersl < 0 ? 0 : usersl);
  droptext body;
  body.add("1.0\n%s\n%s\n%s\n%d\n%d\n%d\n%s\n%s\n\n%s\n%s\nen-US\nQuillomat\n", how, param,
           alias.c_str(), usernumber, cols, rows, emulation() ? "Y" : "N", rip ? "Y" : "N", logoff,
           stdout_utf8_on() ? "UTF-8" : "IBM437");
  body.add("%s\n%s\n%s\n%d\nY\n", field(sysname).c_str(), field(syssysop).c_str(),
           access ? access : sl, nodenumber > 0 ? nodenumber : 1);
  write_drop(path, "BBSDEV.DRP", body);
}
