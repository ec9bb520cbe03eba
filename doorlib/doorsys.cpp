// DOOR.SYS, the 52-line drop file (old boards wrote the first 31): read into the door globals and
// written for the next door.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"

using namespace drop;

namespace {

// Lines 18 and 19 give the time left twice, in seconds and in minutes. Kits trust one or the
// other, and boards have written a 0 or nothing in line 18 beside a real line 19 (OpenDoors' own
// sample gives 0 seconds where it means 60 minutes): line 19 then counts.
void settimeleft(const lines &d) {
  numtext(userseconds, sizeof userseconds, d, 18, 0, LONG_MAX);
  if (userseconds[0] && std::strcmp(userseconds, "0") != 0) return;
  char seconds[sizeof userseconds];
  copystr(seconds, sizeof seconds, userseconds);
  if (!setminutes(d, 19)) copystr(userseconds, sizeof userseconds, seconds);
}

void filldoorsys(const lines &d) {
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
  settimeleft(d);
  char g[8];
  text(g, sizeof g, line(d, 20));
  setgraphics(samename(g, "GR") || samename(g, "RIP") ? 1
              : samename(g, "NG") || samename(g, "7E") ? 0
                                                       : -1,
              samename(g, "RIP"));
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

long num(const char *s) { return std::strtol(s, nullptr, 10); }

}  // namespace

void readdoorsys(const char *path) { load(path, filldoorsys); }

void create_doorsys(const char *path) {
  const long speed = speedof();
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
           trimmed(userrealname), citystate, usersl, userlaston,
           secondsleft()[0] ? secondsleft() : "0", ctimremain(secondsleft()), graphics);
  body.add("%s\nN\n1\n1\n12/31/99\n%d\nZ\n%s\n%s\n0\n9999\n", userwidth[0] ? userwidth : "25",
           usernumber, usernumupload[0] ? usernumupload : "0",
           usernumdownload[0] ? usernumdownload : "0");
  body.add("%s\n%s\n%s\n%s\n%s\nnone\nY\nN\nY\n7\n0\n%s\n00:01\n00:01\n9999\n0\n", born,
           sysdatadir, sysgfilesdir, trimmed(syssysop), trimmed(useralias), userlaston);
  body.add("%s\n%s\n\n0\n0\n", useruploadk[0] ? useruploadk : "0",
           userdownloadk[0] ? userdownloadk : "0");
  write_drop(path, "DOOR.SYS", body);
}
