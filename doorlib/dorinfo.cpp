// DORINFO1.DEF and its siblings of other nodes (DORINFO2.DEF, DORINFOA.DEF, DORINFO10.DEF...):
// read into the door globals and written for the next door.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"

using namespace drop;

namespace {

// First and last name on two lines, as one name.
void twonames(char *dst, std::size_t cap, const char *first, const char *last) {
  char a[linecap], b[linecap], t[2 * linecap + 1];
  text(a, sizeof a, first);
  text(b, sizeof b, last);
  std::snprintf(t, sizeof t, "%s%s%s", a, a[0] && b[0] ? " " : "", b);
  copystr(dst, cap, t);
}

// Line 5: the speed, then the framing, in either order of data bits and parity: most boards write
// "38400 BAUD,N,8,1", some "38400 BAUD,8,N,1", others the bare number. The framing is kept as the
// chain file has it (8N1); what the line leaves out is the usual 8, N or 1.
void setline5(const char *s) {
  while (*s == ' ') s++;
  char speed[12];
  std::size_t n = 0;
  while (s[n] >= '0' && s[n] <= '9' && n + 1 < sizeof speed) speed[n] = s[n], n++;
  speed[n] = 0;
  if (n > 0 && !(s[n] >= '0' && s[n] <= '9')) setspeed(speed);
  const char *p = std::strchr(s, ',');
  if (!p) return;
  char data = 0, parity = 0, stop = 0;
  while (p && *p) {
    p++;
    char raw[8], field[8];
    const std::size_t k = std::strcspn(p, ",");
    copystr(raw, k + 1 < sizeof raw ? k + 1 : sizeof raw, p);
    text(field, sizeof field, raw);
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(field[0])));
    if (field[0] && !field[1]) {
      if (std::strchr("NEOMS", c) && !parity)
        parity = c;
      else if (c >= '5' && c <= '8' && !data)
        data = c;
      else if ((c == '1' || c == '2') && !stop)
        stop = c;
    }
    p = std::strchr(p, ',');
  }
  if (!data && !parity && !stop) return;
  const char framing[4] = {data ? data : '8', parity ? parity : 'N', stop ? stop : '1', 0};
  copystr(userparity, sizeof userparity, framing);
}

const char *reading = "";  // the file being read: its name gives the node

void filldorinfo(const lines &d) {
  text(sysname, sizeof sysname, line(d, 1));
  twonames(syssysop, sizeof syssysop, line(d, 2), line(d, 3));
  char digits[3];
  if (comport(line(d, 4), digits, sizeof digits))
    setremote(std::strtol(digits, nullptr, 10) != 0, digits);
  setline5(line(d, 5));
  twonames(useralias, sizeof useralias, line(d, 7), line(d, 8));
  copystr(userrealname, sizeof userrealname, useralias);
  const int g = numint(d, 10, 0, 3, -1);
  setgraphics(g < 0 ? -1 : g > 0, 0);
  usersl = numint(d, 11, 0, 255, 0);
  setminutes(d, 12);
  defaults();
  if (line(d, 9)[0]) text(citystate, sizeof citystate, line(d, 9));
  commtype = incom ? 2 : 0;
  nodenumber = dorinfo_node(basename_of(reading));
}

bool isdorinfo(const char *name) { return dorinfo_node(name) > 0; }

}  // namespace

int dorinfo_node(const char *name) {
  const std::size_t len = std::strlen(name);
  if (len < 12 || len > 15) return 0;
  char head[8], tail[5];
  copystr(head, sizeof head, name);
  copystr(tail, sizeof tail, name + len - 4);
  if (!samename(head, "DORINFO") || !samename(tail, ".DEF")) return 0;
  const char *n = name + 7;
  const std::size_t k = len - 11;
  if (k == 1) {
    const char c = n[0];
    if (c >= '1' && c <= '9') return c - '0';
    if (c == '0') return 10;                    // ENiGMA's node 10
    if (c >= 'A' && c <= 'Z') return 10 + (c - 'A');  // Synchronet's and OpenDoors' 10 on
    if (c >= 'a' && c <= 'z') return 11 + (c - 'a');  // ENiGMA's 11 on
    return 0;
  }
  // Synchronet numbers its nodes in hexadecimal: DORINFO10.DEF is node 16.
  int v = 0;
  for (std::size_t i = 0; i < k; i++) {
    if (!std::isxdigit(static_cast<unsigned char>(n[i]))) return 0;
    v = v * 16 + (std::isdigit(static_cast<unsigned char>(n[i]))
                      ? n[i] - '0'
                      : std::toupper(static_cast<unsigned char>(n[i])) - 'A' + 10);
  }
  return v;
}

void readdorinfo1(const char *path) {
  reading = path ? path : "";
  load(path, filldorinfo);
}

void create_dorinfo1(const char *path) {
  if (!local_logon()) {
    copystr(port, sizeof port, syscomport);
    copystr(baud, sizeof baud, comspeed);
  } else {
    copystr(port, sizeof port, "0");
    copystr(baud, sizeof baud, "9600");
  }
  modetype = ansi_ok() ? 1 : 0;

  // A parity text short of three characters is completed from the usual 8N1.
  const char framing[3] = {'8', 'N', '1'};
  char p[3];
  const std::size_t len = std::strlen(userparity);
  for (std::size_t i = 0; i < 3; i++) p[i] = i < len ? userparity[i] : framing[i];

  droptext f;
  f.add("%s\n%s\n \nCOM%s\n%s BAUD,%c,%c,%c\n0\n%s\n \n%s\n%d\n%d\n%s\n", sysname, syssysop,
        port, baud, p[0], p[1], p[2], properize(useralias), citystate, modetype, usersl,
        ctimremain(secondsleft()));
  write_drop(path, "DORINFO1.DEF", f, isdorinfo);
}
