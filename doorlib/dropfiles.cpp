// What the drop files share: writing one whole, reading one into the door globals line by line,
// finding the one a board left (readdropfile), and the two small conversions of the writers.
// Boards write these files by hand-rolled code of every age, so every line is checked: a text is
// cut to its global, a number that is not one or does not fit is refused (the global is left
// empty), and a file that ends early leaves the rest empty.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"
#include "sessionint.h"
#include "quick.h"

int modem_speed, baudcode, modetype;
char mode[11], level[11], where[11], port[3], baud[11];
int commtype, commhandle = -1, nodenumber;

// ---- Writing ----------------------------------------------------------------------------------

void copystr(char *dst, std::size_t cap, const char *src) { std::snprintf(dst, cap, "%s", src); }

bool local_logon() { return std::strcmp(syscomport, "KB") == 0; }

void droptext::add(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  format_to<512>([this](const char *t, std::size_t k) { s.append(t, k); }, fmt, ap);
  va_end(ap);
}

namespace {

[[noreturn]] void cannot_write(const char *shown, const char *name, int err) {
  char msg[200];
  std::snprintf(msg, sizeof msg, "Could not open '%s'!", shown);
  lib_error("cannot write the drop file", name, err);
  prt(4, 0, 1, msg);
  door_end(end_error);
}

}  // namespace

void write_drop(const char *path, const char *file, const droptext &text,
                bool (*isname)(const char *name)) {
  const char *dir = path ? path : "";
  const char *last = basename_of(dir);
  const bool named = *last && (isname ? isname(last) : samename(last, file));
  char shown[200];
  if (named || !*dir)
    std::snprintf(shown, sizeof shown, "%s", named ? dir : file);
  else
    std::snprintf(shown, sizeof shown, "%s\\%s", dir, file);
  char name[81];
  int n = std::snprintf(name, sizeof name, "%s", shown);
  if (n < 0 || n >= static_cast<int>(sizeof name)) cannot_write(shown, shown, ENAMETOOLONG);
  // The new file is built beside the old one and takes its place only once all of it is on the
  // disk; a signal on the way leaves the old file and nothing beside it. Whoever holds the old
  // file is waited for as by any shared open, and kept out until the new one is in place.
  int id = -1, h = dos_stage_open(name, dos_o_text, &id);
  for (int tries = 1; h < 0 && dos_errno() == EACCES && tries <= 100; ++tries) {
    delay_ms(10);
    h = dos_stage_open(name, dos_o_text, &id);
  }
  if (h < 0) cannot_write(shown, name, dos_errno());
  const unsigned len = static_cast<unsigned>(text.s.size());
  int err = dos_write(h, text.s.data(), len) == static_cast<int>(len) ? 0 : dos_errno();
  if (dos_close(h) != 0 && err == 0) err = dos_errno();
  if (err != 0) {
    dos_stage_drop(id);
    cannot_write(shown, name, err);
  }
  if (dos_stage_commit(&id, 1) != 0) cannot_write(shown, name, dos_errno());
}

const char *trimmed(const char *s) {
  static char buf[4][81];
  static int next = 0;
  char *b = buf[next++ % 4];
  drop::text(b, sizeof buf[0], s);
  return b;
}

int emulation() {
  if (rip) return 3;
  return std::strtol(useransi, nullptr, 10) != 0 ? 1 : 0;
}

long speedof() { return std::strtol(comspeed[0] ? comspeed : sysbaud, nullptr, 10); }

// ---- Reading ----------------------------------------------------------------------------------

bool readline(std::FILE *f, char *s, std::size_t cap) {
  std::size_t n = 0;
  bool cut = false;
  auto put = [&](int c) {
    if (n + 1 < cap)
      s[n++] = static_cast<char>(c);
    else
      cut = true;
  };
  for (;;) {
    int c = std::fgetc(f);
    if (c == EOF || c == '\n') break;
    if (c == '\r') {
      int next = std::fgetc(f);
      if (next == '\n' || next == EOF) break;
      std::ungetc(next, f);
    }
    put(c);
  }
  s[n] = 0;
  return cut;
}

const char *basename_of(const char *path) {
  const char *base = path ? path : "";
  for (const char *p = base; *p; p++)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  return base;
}

bool samename(const char *a, const char *b) { return dos_namecmp(a, b) == 0; }

void cantread(const char *path, int err, const char *why) {
  char msg[200];
  std::snprintf(msg, sizeof msg, "Can't Open '%s'!", path ? path : "");
  // A path that does not fit was never opened: its cause is its length, not the last call's.
  const bool toolong = path && std::strlen(path) >= 81;
  if (why)
    lib_error_why("cannot read the drop file", path, why);
  else
    lib_error("cannot read the drop file", toolong ? nullptr : path, toolong ? ENAMETOOLONG : err);
  prt(4, 0, 0, msg);
  door_end(end_error);
}

bool takesocket(const char *file, int handle, const char *shown) {
  if (handle >= 0 && caller_socket(handle)) return true;
  char h[24], what[200];
  drop::text(h, sizeof h, shown ? shown : "");
  // The line goes to the door's log as it stands, but no control byte reaches a terminal there.
  for (char *p = h; *p; p++)
    if (static_cast<unsigned char>(*p) < 32 || static_cast<unsigned char>(*p) >= 127) *p = '?';
  std::snprintf(what, sizeof what,
                "%s names handle '%s', not an open socket; the caller is on standard input and "
                "output",
                file, h);
  lib_error(what, nullptr, 0);
  return false;
}

void dropcheck(const char *path) {
  if (!path || std::strlen(path) >= 81) return;  // refused as too long by the open
  dos_probe_rec p;
  dos_probe(path, &p);
  if (const char *why = dos_notfile(p)) cantread(path, 0, why);
}

namespace drop {

namespace {

// Reads up to maxlines lines, as the chain file's are read. Nothing past maxlines is looked at.
void readlines(std::FILE *f, lines &d) {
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

}  // namespace

void load(const char *path, void (*fill)(const lines &)) {
  static lines d;  // 6.6 KiB: kept off the stack
  dropcheck(path);
  char p[81];
  const char *src = path ? path : "";
  const bool fits = std::snprintf(p, sizeof p, "%s", src) < static_cast<int>(sizeof p);
  std::FILE *f = fits ? fsh_open(p, "r") : nullptr;
  if (!f) cantread(src, dos_errno());
  readlines(f, d);
  fsh_close(f);
  clearglobals();
  fill(d);
  dropdone();
}

void clearglobals() {
  for (const doortext &t : doortexts) t.text[0] = 0;
  usernumber = usersl = incom = 0;
  commtype = 0;
  commhandle = -1;
  nodenumber = 0;
  rip = 0;
  dropsize(0, 0);
}

const char *line(const lines &d, int no) { return d.line[no - 1]; }

void text(char *dst, std::size_t cap, const char *src) {
  while (*src == ' ' || *src == '\t') src++;
  std::size_t len = std::strlen(src);
  while (len > 0 && (src[len - 1] == ' ' || src[len - 1] == '\t')) len--;
  if (len >= cap) len = cap - 1;
  std::memcpy(dst, src, len);
  dst[len] = 0;
}

bool number(const char *s, long lo, long hi, long *out) {
  char *end;
  while (*s == ' ' || *s == '\t') s++;
  if (!((*s >= '0' && *s <= '9') || ((*s == '-' || *s == '+') && s[1] >= '0' && s[1] <= '9')))
    return false;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  while (*end == ' ' || *end == '\t') end++;
  if (*end || errno == ERANGE || v < lo || v > hi) return false;
  if (out) *out = v;
  return true;
}

bool number(const lines &d, int no, long lo, long hi, long *out) {
  return !d.cut[no - 1] && number(line(d, no), lo, hi, out);
}

void numtext(char *dst, std::size_t cap, const char *s, long lo, long hi) {
  long v;
  dst[0] = 0;
  if (!number(s, lo, hi, &v)) return;
  char t[24];
  int n = std::snprintf(t, sizeof t, "%ld", v);
  if (n > 0 && static_cast<std::size_t>(n) < cap) copystr(dst, cap, t);
}

void numtext(char *dst, std::size_t cap, const lines &d, int no, long lo, long hi) {
  numtext(dst, cap, d.cut[no - 1] ? "" : line(d, no), lo, hi);
}

int numint(const lines &d, int no, long lo, long hi, int dflt) {
  long v;
  return number(d, no, lo, hi, &v) ? static_cast<int>(v) : dflt;
}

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

void datetext(char *dst, std::size_t cap, const char *s) {
  int m, d, y;
  char t[32] = "";
  if (date(s, &m, &d, &y)) std::snprintf(t, sizeof t, "%02d/%02d/%02d", m, d, y % 100);
  copystr(dst, cap, t);
}

bool comport(const char *s, char *digits, std::size_t cap) {
  while (*s == ' ') s++;
  if (dos_namecmp(std::string(s, strnlen(s, 3)).c_str(), "COM") != 0) return false;
  s += 3;
  std::size_t n = 0;
  while (s[n] >= '0' && s[n] <= '9') n++;
  if (n == 0 || n >= cap) return false;
  std::memcpy(digits, s, n);
  digits[n] = 0;
  return true;
}

void setremote(bool remote, const char *portdigits) {
  if (remote)
    copystr(syscomport, sizeof syscomport, portdigits);
  else
    copystr(syscomport, sizeof syscomport, "KB");
  copystr(userremote, sizeof userremote, remote ? "1" : "0");
  incom = remote ? 1 : 0;
}

void setgraphics(int ansi, int ripscrip) {
  if (ansi < 0) return;
  copystr(useransi, sizeof useransi, ansi ? "1" : "0");
  rip = ripscrip;
  if (ansi) add_env();
}

void setspeed(const char *s) {
  numtext(comspeed, sizeof comspeed, s, 0, LONG_MAX);
  numtext(sysbaud, sizeof sysbaud, s, 0, LONG_MAX);
}

void setspeed(const lines &d, int no) { setspeed(d.cut[no - 1] ? "" : line(d, no)); }

bool setminutes(const lines &d, int no) {
  long v;
  userseconds[0] = 0;
  if (!number(d, no, 0, 99999999 / 60, &v)) return false;
  std::snprintf(userseconds, sizeof userseconds, "%ld", v * 60);
  return true;
}

void defaults() {
  copystr(citystate, sizeof citystate, "SMALLTOWN, USA");
  if (!usercolums[0]) copystr(usercolums, sizeof usercolums, "80");
  if (!userwidth[0]) copystr(userwidth, sizeof userwidth, "25");
  if (!userparity[0]) copystr(userparity, sizeof userparity, "8N1");
}

}  // namespace drop

// ---- Finding the board's drop file ------------------------------------------------------------

namespace {

struct dropname {
  const char *name;
  int kind;
};
// In the order a folder is searched.
constexpr dropname names[] = {{"CHAIN.TXT", drop_chain},
                              {"DOOR32.SYS", drop_door32},
                              {"DOOR.SYS", drop_doorsys},
                              {"DORINFO1.DEF", drop_dorinfo},
                              {"BBSDEV.DRP", drop_bbsdev}};

// The kind of drop file a name is, 0 for none.
int kindof(const char *name) {
  for (const auto &n : names)
    if (samename(name, n.name)) return n.kind;
  return dorinfo_node(name) > 0 ? drop_dorinfo : 0;
}

// `dir` and `name` joined as one DOS path in `out` (81 bytes); false when it does not fit.
bool joined(char (&out)[81], const char *dir, const char *name) {
  const std::size_t len = std::strlen(dir);
  const bool sep = len > 0 && (dir[len - 1] == '/' || dir[len - 1] == '\\');
  const int w = std::snprintf(out, sizeof out, "%s%s%s", dir, *dir && !sep ? "\\" : "", name);
  return w >= 0 && w < static_cast<int>(sizeof out);
}

// Whether the folder holds `name` (any letter case). A name there that is no regular file ends
// the door: it is the board's drop file, and cannot be read.
bool present(char (&file)[81], const char *dir, const char *name) {
  if (!joined(file, dir, name)) return false;
  dos_probe_rec p;
  if (!dos_probe(file, &p)) return false;
  if (const char *why = dos_notfile(p)) cantread(file, 0, why);
  return true;
}

// The DORINFO file of any node in the folder: DORINFO1.DEF first, then the other nodes of one
// character (a digit or a letter, as the name is spelt there), then Synchronet's hexadecimal
// numbers from node 16 on.
bool dorinfo_in(char (&file)[81], const char *dir) {
  if (present(file, dir, "DORINFO1.DEF")) return true;
  char pattern[16];
  for (const char *c = "234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ"; *c; c++) {
    std::snprintf(pattern, sizeof pattern, "DORINFO%c.DEF", *c);
    char found[81];
    if (joined(file, dir, pattern) && dos_findfirst(file, 0, found, sizeof found) &&
        joined(file, dir, found))
      return true;
  }
  for (const char *wild : {"DORINFO??.DEF", "DORINFO???.DEF", "DORINFO????.DEF"}) {
    char found[81];
    if (joined(file, dir, wild) && dos_findfirst(file, 0, found, sizeof found) &&
        dorinfo_node(found) > 0 && joined(file, dir, found))
      return true;
  }
  return false;
}

// The host path that BBSDEV_DRP names (a path from / is a host path to every routine); the
// door ends when it does not fit a DOS path's 80 characters.
void bbsdev_path(const char *host, char (&dos)[81]) {
  if (std::snprintf(dos, sizeof dos, "%s", host) < static_cast<int>(sizeof dos)) return;
  cantread(host, ENAMETOOLONG);
}

}  // namespace

int readdropfile(const char *path) {
  char file[81];
  // The board that writes BBSDEV.DRP says so in the environment, and that file comes first.
  if (const char *env = env_get("BBSDEV_DRP"); env && *env) {
    bbsdev_path(env, file);
    readbbsdev(file);
    return drop_bbsdev;
  }
  const char *src = path ? path : "";
  int kind = kindof(basename_of(src));
  const char *use = file;
  if (kind) {
    // A path too long for the drop-file texts is handed on whole, and refused there as too long:
    // cut, it could name another file.
    if (std::strlen(src) < sizeof file)
      copystr(file, sizeof file, src);
    else
      use = src;
  } else {
    // A folder, searched for the files in order of preference, whatever their letter case.
    for (const auto &n : names) {
      if (n.kind == drop_dorinfo ? dorinfo_in(file, src) : present(file, src, n.name)) {
        kind = n.kind;
        break;
      }
    }
    if (!kind) {
      char msg[200];
      std::snprintf(msg, sizeof msg, "No drop file in '%s'!", src);
      lib_error("no CHAIN.TXT, DOOR32.SYS, DOOR.SYS, DORINFO*.DEF or BBSDEV.DRP in", src, 0);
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
    case drop_bbsdev: readbbsdev(use); break;
    default: readdorinfo1(use); break;
  }
  return kind;
}

// ---- Minutes and age ----------------------------------------------------------------------------

const char *secondsleft() {
  static char now[12];  // never more than userseconds gave, but an int's digits fit
  const int left = timeleft();
  if (left < 0) return userseconds;
  std::snprintf(now, sizeof now, "%d", left);
  return now;
}

char *ctimremain(const char *s) {
  static char buf[10];
  double m = std::atof(s ? s : "") / 60.0;
  // Whole minutes toward zero, kept to what the nine places of the buffer can show.
  if (std::isnan(m)) m = 0;
  if (m > 999999999.0) m = 999999999.0;
  if (m < -99999999.0) m = -99999999.0;
  std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(m));
  return buf;
}

unsigned char years_old(unsigned char m, unsigned char d, unsigned char y) {
  int year = 0, month = 0, day = 0;
  date_today(&year, &month, &day);
  const int now = year - 1900;
  if (y > now) return 0;
  const bool before = month < m || (month == m && day < d);
  if (y == now && before) return 0;
  return static_cast<unsigned char>(now - y - (before ? 1 : 0));
}
