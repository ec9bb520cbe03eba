// Today's drop files: DOOR32.SYS and DOOR.SYS (and DORINFO1.DEF) read into the door globals,
// whichever of them a board left in a folder, and DOOR32.SYS and DOOR.SYS written for the next
// door. Boards write these files by hand-rolled code of every age, so every line is checked: a
// text is cut to its global, a number that is not one or does not fit is refused (the global is
// left empty), and a file that ends early leaves the rest empty.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "doorlib.h"
#include "dospath.h"
#include "dropint.h"
#include "platform.h"
#include "sessionint.h"

int commtype, commhandle = -1, nodenumber;

namespace {

// ---- Reading ----------------------------------------------------------------------------------

constexpr int maxlines = 52;     // DOOR.SYS, the longest of the formats
constexpr std::size_t linecap = 128;  // more than any global holds

struct dropfile {
  char line[maxlines][linecap];
  bool cut[maxlines];  // the line was longer than linecap - 1 and lost its end
  int n;               // lines present
};

// Reads up to maxlines lines, as the chain file's are read. Nothing past maxlines is looked at.
void readlines(std::FILE *f, dropfile &d) {
  d.n = 0;
  for (int c; d.n < maxlines && (c = std::fgetc(f)) != EOF; d.n++) {
    std::ungetc(c, f);
    d.cut[d.n] = readline(f, d.line[d.n], linecap);
  }
  for (int i = d.n; i < maxlines; i++) {
    d.line[i][0] = 0;
    d.cut[i] = false;
  }
}

// Line `no` (counting from 1), empty when the file had no such line.
const char *line(const dropfile &d, int no) { return d.line[no - 1]; }

// A text without its leading and trailing blanks, cut to the global.
void text(char *dst, std::size_t cap, const char *src) {
  while (*src == ' ' || *src == '\t') src++;
  std::size_t len = std::strlen(src);
  while (len > 0 && (src[len - 1] == ' ' || src[len - 1] == '\t')) len--;
  if (len >= cap) len = cap - 1;
  std::memcpy(dst, src, len);
  dst[len] = 0;
}

// A text holding one decimal number (blanks around it allowed) within lo..hi.
bool number(const char *s, long lo, long hi, long *out) {
  char *end;
  while (*s == ' ' || *s == '\t') s++;
  if (!((*s >= '0' && *s <= '9') || ((*s == '-' || *s == '+') && s[1] >= '0' && s[1] <= '9')))
    return false;
  long v = std::strtol(s, &end, 10);
  while (*end == ' ' || *end == '\t') end++;
  if (*end || v < lo || v > hi) return false;
  if (out) *out = v;
  return true;
}

// Line `no` as a number; a line cut short is none.
bool number(const dropfile &d, int no, long lo, long hi, long *out) {
  return !d.cut[no - 1] && number(line(d, no), lo, hi, out);
}

// A number as text in a global, when it is one and its digits fit; else the global is empty.
void numtext(char *dst, std::size_t cap, const char *s, long lo, long hi) {
  long v;
  dst[0] = 0;
  if (!number(s, lo, hi, &v)) return;
  char t[24];
  int n = std::snprintf(t, sizeof t, "%ld", v);
  if (n > 0 && static_cast<std::size_t>(n) < cap) copystr(dst, cap, t);
}

void numtext(char *dst, std::size_t cap, const dropfile &d, int no, long lo, long hi) {
  numtext(dst, cap, d.cut[no - 1] ? "" : line(d, no), lo, hi);
}

int numint(const dropfile &d, int no, long lo, long hi, int dflt) {
  long v;
  return number(d, no, lo, hi, &v) ? static_cast<int>(v) : dflt;
}

// A date MM/DD/YY, MM-DD-YY, MM/DD/YYYY or MM-DD-YYYY. The year comes back in full; a two-digit
// year is taken in this century unless that lies in the future.
bool date(const char *s, int *m, int *dd, int *y) {
  int a = 0, b = 0, c = 0, na = 0, nb = 0, nc = 0;
  const char *p = s;
  while (*p == ' ') p++;
  for (; *p >= '0' && *p <= '9' && na < 2; p++, na++) a = a * 10 + (*p - '0');
  if (na == 0 || (*p != '/' && *p != '-')) return false;
  const char sep = *p++;
  for (; *p >= '0' && *p <= '9' && nb < 2; p++, nb++) b = b * 10 + (*p - '0');
  if (nb == 0 || *p++ != sep) return false;
  for (; *p >= '0' && *p <= '9' && nc < 4; p++, nc++) c = c * 10 + (*p - '0');
  while (*p == ' ') p++;
  if (*p || (nc != 2 && nc != 4) || a < 1 || a > 12 || b < 1 || b > 31) return false;
  if (nc == 2) {
    int ty = 0, tm = 0, td = 0;
    date_today(&ty, &tm, &td);
    c += (2000 + c > ty) ? 1900 : 2000;
  }
  if (c < 1900 || c > 1900 + UCHAR_MAX) return false;
  *m = a;
  *dd = b;
  *y = c;
  return true;
}

// The date of a line as MM/DD/YY, the form the chain file carries.
void datetext(char *dst, std::size_t cap, const char *s) {
  int m, d, y;
  char t[32] = "";
  if (date(s, &m, &d, &y)) std::snprintf(t, sizeof t, "%02d/%02d/%02d", m, d, y % 100);
  copystr(dst, cap, t);
}

// Every door global back to empty before a file is read, so nothing of an earlier call lingers.
void clearglobals() {
  char *texts[] = {useralias,     userrealname,  usercallsign,  userage,         usersex,
                   usergold,      userlaston,    usercolums,    userwidth,       usercosys,
                   usersysop,     useransi,      userremote,    userseconds,     sysgfilesdir,
                   sysdatadir,    syslog,        sysbaud,       syscomport,      sysname,
                   syssysop,      timefrommid,   timeon,        useruploadk,     usernumupload,
                   userdownloadk, usernumdownload, userparity,  comspeed,        netsysnum,
                   citystate};
  for (char *t : texts) t[0] = 0;
  usernumber = usersl = incom = 0;
  commtype = 0;
  commhandle = -1;
  nodenumber = 0;
  rip = 0;
  dropsize(0, 0);
}

// Local or remote, as the chain file says it: "KB" on the port line marks a local logon.
void setremote(bool remote, const char *portdigits) {
  if (remote)
    copystr(syscomport, sizeof syscomport, portdigits);
  else
    copystr(syscomport, sizeof syscomport, "KB");
  copystr(userremote, sizeof userremote, remote ? "1" : "0");
  incom = remote ? 1 : 0;
}

// ANSI (and RIPscrip) as the emulation line says; ANSI turns ANSI mode on, as in readchain.
void setgraphics(int ansi, int ripscrip) {
  if (ansi < 0) return;  // refused: the flag stays empty
  copystr(useransi, sizeof useransi, ansi ? "1" : "0");
  rip = ripscrip;
  if (ansi) add_env();
}

// A speed into both speed globals; each keeps it only when its digits fit.
void setspeed(const char *s) {
  numtext(comspeed, sizeof comspeed, s, 0, LONG_MAX);
  numtext(sysbaud, sizeof sysbaud, s, 0, LONG_MAX);
}

void setspeed(const dropfile &d, int no) { setspeed(d.cut[no - 1] ? "" : line(d, no)); }

// Minutes into the seconds the chain file carries.
void setminutes(const dropfile &d, int no) {
  long v;
  userseconds[0] = 0;
  if (number(d, no, 0, 99999999 / 60, &v))
    std::snprintf(userseconds, sizeof userseconds, "%ld", v * 60);
}

bool openread(const char *path, dropfile &d) {
  char p[81];
  const char *src = path ? path : "";
  bool fits = std::snprintf(p, sizeof p, "%s", src) < static_cast<int>(sizeof p);
  std::FILE *f = fits ? fsh_open(p, "r") : nullptr;
  if (!f) return false;
  readlines(f, d);
  fsh_close(f);
  return true;
}

// As readchain: a drop file that cannot be read ends the door.
void cantopen(const char *path) {
  char msg[200];
  std::snprintf(msg, sizeof msg, "Can't Open '%s'!", path ? path : "");
  // A path that does not fit was never opened: its cause is its length, not the last call's.
  bool toolong = path && std::strlen(path) >= 81;
  lib_error("cannot read the drop file", path, toolong ? ENAMETOOLONG : dos_errno());
  prt(4, 0, 0, msg);
  door_end(end_error);
}

void load(const char *path, void (*fill)(const dropfile &)) {
  static dropfile d;  // 6.6 KiB: kept off the stack
  if (!openread(path, d)) cantopen(path);
  clearglobals();
  fill(d);
  dropdone();
}

// Nothing of the format names the caller's town or screen: the defaults the writers expect.
void defaults() {
  copystr(citystate, sizeof citystate, "SMALLTOWN, USA");
  copystr(usercolums, sizeof usercolums, "80");
  if (!userwidth[0]) copystr(userwidth, sizeof userwidth, "25");
  if (!userparity[0]) copystr(userparity, sizeof userparity, "8N1");
}

// Comm type 2: the caller is on the inherited socket of line 2. Handle -1 is how some boards say
// that the caller is on standard input and output; anything else that is no socket is named on
// standard error (the door's log) and the door talks to standard input and output.
void usesocket(const dropfile &d) {
  if (commhandle >= 0 && caller_socket(commhandle)) return;
  if (commhandle == -1 && number(d, 2, -1, -1, nullptr)) return;
  char h[24], what[160];
  text(h, sizeof h, line(d, 2));
  // The line goes to the door's log as it stands, but no control byte reaches a terminal there.
  for (char *p = h; *p; p++)
    if (static_cast<unsigned char>(*p) < 32 || static_cast<unsigned char>(*p) >= 127) *p = '?';
  std::snprintf(what, sizeof what,
                "DOOR32.SYS names handle '%s', not an open socket; the caller is on standard input "
                "and output",
                h);
  lib_error(what, nullptr, 0);
}

void filldoor32(const dropfile &d) {
  commtype = numint(d, 1, 0, 2, 0);
  commhandle = commtype == 0 ? -1 : numint(d, 2, -1, INT_MAX, -1);
  setremote(commtype != 0, "1");
  setspeed(d, 3);
  // Line 4 names the board's software, not the board: sysname stays empty.
  usernumber = numint(d, 5, 0, 65535, 0);
  text(userrealname, sizeof userrealname, line(d, 6));
  text(useralias, sizeof useralias, line(d, 7));
  usersl = numint(d, 8, 0, 255, 0);
  setminutes(d, 9);
  const int emu = numint(d, 10, 0, 4, -1);
  setgraphics(emu < 0 ? -1 : emu > 0, emu == 3);
  nodenumber = numint(d, 11, 0, 65535, 0);
  defaults();
  if (commtype == 2) usesocket(d);
}

// Two names alike but for the case of their letters, as DOS compares names.
bool same(std::string_view a, std::string_view b) { return foldcmp(a, b) == 0; }

// "COM1:", "COM2", "COM0:" (local); the digits after COM.
bool comport(const char *s, char *digits, std::size_t cap) {
  while (*s == ' ') s++;
  if (!same(std::string_view(s, strnlen(s, 3)), "COM")) return false;
  s += 3;
  std::size_t n = 0;
  while (s[n] >= '0' && s[n] <= '9') n++;
  if (n == 0 || n >= cap) return false;
  std::memcpy(digits, s, n);
  digits[n] = 0;
  return true;
}

void filldoorsys(const dropfile &d) {
  char digits[3];
  if (comport(line(d, 1), digits, sizeof digits))
    setremote(std::strtol(digits, nullptr, 10) != 0, digits);
  setspeed(d, 2);
  const int bits = numint(d, 3, 7, 8, 0);
  if (bits) copystr(userparity, sizeof userparity, bits == 7 ? "7E1" : "8N1");
  nodenumber = numint(d, 4, 0, 65535, 0);
  text(userrealname, sizeof userrealname, line(d, 10));
  usersl = numint(d, 15, 0, 255, 0);
  datetext(userlaston, sizeof userlaston, line(d, 17));
  numtext(userseconds, sizeof userseconds, d, 18, 0, LONG_MAX);
  if (!userseconds[0]) setminutes(d, 19);
  char g[8];
  text(g, sizeof g, line(d, 20));
  setgraphics(same(g, "GR") || same(g, "RIP") ? 1 : same(g, "NG") || same(g, "7E") ? 0 : -1,
              same(g, "RIP"));
  numtext(userwidth, sizeof userwidth, d, 21, 1, 999);
  usernumber = numint(d, 26, 0, 65535, 0);
  numtext(usernumupload, sizeof usernumupload, d, 28, 0, LONG_MAX);
  numtext(usernumdownload, sizeof usernumdownload, d, 29, 0, LONG_MAX);
  int m, dd, y;
  if (date(line(d, 32), &m, &dd, &y))
    std::snprintf(userage, sizeof userage, "%u",
                  years_old(static_cast<unsigned char>(m), static_cast<unsigned char>(dd),
                            static_cast<unsigned char>(y - 1900)));
  text(sysdatadir, sizeof sysdatadir, line(d, 33));
  text(sysgfilesdir, sizeof sysgfilesdir, line(d, 34));
  text(syssysop, sizeof syssysop, line(d, 35));
  text(useralias, sizeof useralias, line(d, 36));
  // The first 31 lines carry no alias: the caller goes by their name.
  if (!useralias[0]) copystr(useralias, sizeof useralias, userrealname);
  numtext(useruploadk, sizeof useruploadk, d, 48, 0, LONG_MAX);
  numtext(userdownloadk, sizeof userdownloadk, d, 49, 0, LONG_MAX);
  defaults();
  if (line(d, 11)[0]) text(citystate, sizeof citystate, line(d, 11));
  commtype = incom ? 2 : 0;  // the caller is on standard input and output
}

// First and last name on two lines, as one name.
void twonames(char *dst, std::size_t cap, const char *first, const char *last) {
  char a[linecap], b[linecap], t[2 * linecap + 1];
  text(a, sizeof a, first);
  text(b, sizeof b, last);
  std::snprintf(t, sizeof t, "%s%s%s", a, a[0] && b[0] ? " " : "", b);
  copystr(dst, cap, t);
}

void filldorinfo(const dropfile &d) {
  text(sysname, sizeof sysname, line(d, 1));
  twonames(syssysop, sizeof syssysop, line(d, 2), line(d, 3));
  char digits[3];
  if (comport(line(d, 4), digits, sizeof digits))
    setremote(std::strtol(digits, nullptr, 10) != 0, digits);
  // "2400 BAUD,8,N,1": the speed, then the framing one character at a time.
  const char *s = line(d, 5);
  char speed[12];
  std::size_t n = 0;
  while (*s == ' ') s++;
  while (s[n] >= '0' && s[n] <= '9' && n + 1 < sizeof speed) speed[n] = s[n], n++;
  speed[n] = 0;
  if (n > 0 && (s[n] == ' ' || s[n] == 0)) setspeed(speed);
  if (const char *b = std::strchr(s, ',')) {
    char p[4];
    std::size_t k = 0;
    for (b++; *b && k < 3; b++)
      if (*b != ',' && *b != ' ') p[k++] = *b;
    p[k] = 0;
    if (k == 3) copystr(userparity, sizeof userparity, p);
  }
  twonames(useralias, sizeof useralias, line(d, 7), line(d, 8));
  copystr(userrealname, sizeof userrealname, useralias);
  const int g = numint(d, 10, 0, 3, -1);
  setgraphics(g < 0 ? -1 : g > 0, 0);
  usersl = numint(d, 11, 0, 255, 0);
  setminutes(d, 12);
  defaults();
  if (line(d, 9)[0]) text(citystate, sizeof citystate, line(d, 9));
  commtype = incom ? 2 : 0;
}

// ---- Writing ----------------------------------------------------------------------------------

// A text global as the next door should see it: no blanks padded on by readchain. Blanks go from
// both ends, as the readers of these files take them; CHAIN.TXT's writer keeps leading ones,
// since readchain gives a line back to the letter.
const char *trimmed(const char *s) {
  static char buf[4][81];
  static int next = 0;
  char *b = buf[next++ % 4];
  text(b, sizeof buf[0], s);
  return b;
}

int emulation() {
  if (rip) return 3;
  return std::strtol(useransi, nullptr, 10) != 0 ? 1 : 0;
}

long num(const char *s) { return std::strtol(s, nullptr, 10); }

}  // namespace

void readdoor32(const char *path) { load(path, filldoor32); }
void readdoorsys(const char *path) { load(path, filldoorsys); }
void readdorinfo1(const char *path) { load(path, filldorinfo); }

int readdropfile(const char *path) {
  static const struct {
    const char *name;
    int kind;
  } names[] = {{"CHAIN.TXT", drop_chain},
               {"DOOR32.SYS", drop_door32},
               {"DOOR.SYS", drop_doorsys},
               {"DORINFO1.DEF", drop_dorinfo}};
  const char *src = path ? path : "";
  char file[81];
  int kind = 0;
  // A file is known by its name; a folder is searched for the files in order of preference.
  // Names are found whatever their letter case (boards on Linux write them in lower case).
  const char *base = src;
  for (const char *p = src; *p; p++)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  for (const auto &n : names)
    if (same(base, n.name)) kind = n.kind;
  const char *use = file;
  if (kind) {
    // A path too long for the drop-file texts is handed on whole, and refused there as too long:
    // cut, it could name another file.
    if (std::strlen(src) < sizeof file)
      copystr(file, sizeof file, src);
    else
      use = src;
  } else {
    for (const auto &n : names) {
      const std::size_t len = std::strlen(src);
      const bool sep = len > 0 && (src[len - 1] == '/' || src[len - 1] == '\\');
      int w = std::snprintf(file, sizeof file, "%s%s%s", src, *src && !sep ? "\\" : "", n.name);
      if (w < 0 || w >= static_cast<int>(sizeof file)) continue;
      std::FILE *f = fsh_open(file, "r");
      if (!f) continue;
      fsh_close(f);
      kind = n.kind;
      break;
    }
    if (!kind) {
      char msg[200];
      std::snprintf(msg, sizeof msg, "No drop file in '%s'!", src);
      lib_error("no CHAIN.TXT, DOOR32.SYS, DOOR.SYS or DORINFO1.DEF in", src, 0);
      prt(4, 0, 0, msg);
      door_end(end_error);
    }
  }
  switch (kind) {
    case drop_chain:
      // The chain file has no comm type, handle or node: none of an earlier file's lingers.
      commtype = 0;
      commhandle = -1;
      nodenumber = 0;
      readchain(use, 1);
      break;
    case drop_door32: readdoor32(use); break;
    case drop_doorsys: readdoorsys(use); break;
    default: readdorinfo1(use); break;
  }
  return kind;
}

void create_door32(const char *path) {
  int type = commtype, handle = commhandle;
  if (local_logon()) {
    type = 0;
    handle = 0;
  } else if (type != 1 && type != 2) {
    type = 2;  // the caller on standard input and output
    handle = -1;
  }
  droptext body;
  body.add("%d\n%d\n%ld\nQuillomat\n%d\n%s\n%s\n%d\n%s\n%d\n%d\n", type, handle,
      num(comspeed[0] ? comspeed : sysbaud), usernumber, trimmed(userrealname),
      trimmed(useralias), usersl, ctimremain(userseconds), emulation(),
      nodenumber > 0 ? nodenumber : 1);
  write_drop(path, "DOOR32.SYS", body);
}

void create_doorsys(const char *path) {
  const long speed = num(comspeed[0] ? comspeed : sysbaud);
  const char *graphics = rip ? "RIP" : emulation() ? "GR" : "NG";
  // A birth date that gives the same age back: New Year's Day of the year of birth.
  char born[12] = "00/00/00";
  if (userage[0]) {
    int y = 0, m = 0, d = 0;
    date_today(&y, &m, &d);
    std::snprintf(born, sizeof born, "01/01/%02ld", ((y - num(userage)) % 100 + 100) % 100);
  }
  droptext body;
  body.add("COM%s:\n%ld\n%d\n%d\n%ld\nY\nN\nY\nY\n",
      local_logon() ? "0" : syscomport[0] ? syscomport : "1", speed,
      userparity[0] == '7' ? 7 : 8, nodenumber > 0 ? nodenumber : 1, speed);
  body.add("%s\n%s\n555-555-0100\n555-555-0100\n\n%d\n0\n%s\n%s\n%s\n%s\n",
      trimmed(userrealname), citystate, usersl, userlaston, userseconds[0] ? userseconds : "0",
      ctimremain(userseconds), graphics);
  body.add("%s\nN\n1\n1\n12/31/99\n%d\nZ\n%s\n%s\n0\n9999\n",
      userwidth[0] ? userwidth : "25", usernumber, usernumupload[0] ? usernumupload : "0",
      usernumdownload[0] ? usernumdownload : "0");
  body.add("%s\n%s\n%s\n%s\n%s\nnone\nY\nN\nY\n7\n0\n%s\n00:01\n00:01\n9999\n0\n",
      born, sysdatadir, sysgfilesdir, trimmed(syssysop), trimmed(useralias), userlaston);
  body.add("%s\n%s\n\n0\n0\n", useruploadk[0] ? useruploadk : "0",
      userdownloadk[0] ? userdownloadk : "0");
  write_drop(path, "DOOR.SYS", body);
}
