// CHAIN.TXT, the WWIV chain file: one fact of the call to a line, read into the door globals and
// written back from them. This is also where the door globals live, and their one list.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"
#include "sessionint.h"

char useralias[50], userrealname[50], usercallsign[20], userage[9], usersex[2], usergold[8],
    userlaston[9], usercolums[4], userwidth[4], usercosys[2], usersysop[2], useransi[2],
    userremote[2], userseconds[9], sysgfilesdir[81], sysdatadir[81], syslog[11], sysbaud[11],
    syscomport[3], sysname[81], syssysop[81], timefrommid[8], timeon[8], useruploadk[5],
    usernumupload[5], userdownloadk[5], usernumdownload[5], userparity[4], comspeed[11],
    netsysnum[6], citystate[81];
int usernumber, usersl, incom;

#define DOORTEXT(g) {#g, g, sizeof g}
const doortext doortexts[ndoortexts] = {
    DOORTEXT(useralias),     DOORTEXT(userrealname),    DOORTEXT(usercallsign),
    DOORTEXT(userage),       DOORTEXT(usersex),         DOORTEXT(usergold),
    DOORTEXT(userlaston),    DOORTEXT(usercolums),      DOORTEXT(userwidth),
    DOORTEXT(usercosys),     DOORTEXT(usersysop),       DOORTEXT(useransi),
    DOORTEXT(userremote),    DOORTEXT(userseconds),     DOORTEXT(sysgfilesdir),
    DOORTEXT(sysdatadir),    DOORTEXT(syslog),          DOORTEXT(sysbaud),
    DOORTEXT(syscomport),    DOORTEXT(sysname),         DOORTEXT(syssysop),
    DOORTEXT(timefrommid),   DOORTEXT(timeon),          DOORTEXT(useruploadk),
    DOORTEXT(usernumupload), DOORTEXT(userdownloadk),   DOORTEXT(usernumdownload),
    DOORTEXT(userparity),    DOORTEXT(comspeed),        DOORTEXT(netsysnum),
    DOORTEXT(citystate),
};
#undef DOORTEXT

namespace {

// A number the way atol reads it; the texts are short enough that no int overflows.
int number(const char *s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

}  // namespace

void readchain(const char *s3, int alias) {
  std::snprintf(citystate, sizeof citystate, "%s", "SMALLTOWN, USA");

  // A longer path would be cut into some other file's name: refuse it like a missing file.
  char path[81];
  const char *src = s3 ? s3 : "";
  bool fits = std::snprintf(path, sizeof path, "%s", src) < static_cast<int>(sizeof path);
  if (fits) dropcheck(path);
  std::FILE *f = fits ? fsh_open(path, "r") : nullptr;
  if (!f) {
    char msg[200];
    std::snprintf(msg, sizeof msg, "Can't Open '%s'!", src);
    lib_error("Can't Open the chain file", fits ? path : nullptr, fits ? dos_errno() : ENAMETOOLONG);
    prt(4, 0, 0, msg);
    door_end(end_error);
  }

  char charusernumber[5], charusersl[4];
  readline(f, charusernumber, sizeof charusernumber);
  readline(f, useralias, sizeof useralias);
  readline(f, userrealname, sizeof userrealname);
  readline(f, usercallsign, sizeof usercallsign);
  readline(f, userage, sizeof userage);
  readline(f, usersex, sizeof usersex);
  readline(f, usergold, sizeof usergold);
  readline(f, userlaston, sizeof userlaston);
  readline(f, usercolums, sizeof usercolums);
  readline(f, userwidth, sizeof userwidth);
  readline(f, charusersl, sizeof charusersl);
  readline(f, usercosys, sizeof usercosys);
  readline(f, usersysop, sizeof usersysop);
  readline(f, useransi, sizeof useransi);
  if (std::strtol(useransi, nullptr, 10) != 0) add_env();
  readline(f, userremote, sizeof userremote);
  incom = number(userremote);
  readline(f, userseconds, sizeof userseconds);
  readline(f, sysgfilesdir, sizeof sysgfilesdir);
  readline(f, sysdatadir, sizeof sysdatadir);
  readline(f, syslog, sizeof syslog);
  readline(f, sysbaud, sizeof sysbaud);
  readline(f, syscomport, sizeof syscomport);
  readline(f, sysname, sizeof sysname);
  readline(f, syssysop, sizeof syssysop);
  readline(f, timefrommid, sizeof timefrommid);
  readline(f, timeon, sizeof timeon);
  readline(f, useruploadk, sizeof useruploadk);
  readline(f, usernumupload, sizeof usernumupload);
  readline(f, userdownloadk, sizeof userdownloadk);
  readline(f, usernumdownload, sizeof usernumdownload);
  readline(f, userparity, sizeof userparity);
  readline(f, comspeed, sizeof comspeed);
  readline(f, netsysnum, sizeof netsysnum);
  fsh_close(f);

  usernumber = number(charusernumber);
  usersl = number(charusersl);

  if (!alias) {
    // A door that shows useralias then shows the caller's real name.
    char s1[sizeof useralias], s2[sizeof userrealname];
    std::snprintf(s1, sizeof s1, "%-40s", useralias);
    std::snprintf(s2, sizeof s2, "%-40s", userrealname);
    std::snprintf(useralias, sizeof useralias, "%s", s2);
    std::snprintf(userrealname, sizeof userrealname, "%s", s1);
  }
  dropsize(0, 0);  // the chain file's screen values are the board's settings, not the caller's
  dropdone();
}

namespace {

// A name as the board writes it: without trailing blanks (readchain pads the traded names).
const char *unpadded(const char *s, char (&buf)[81]) {
  std::snprintf(buf, sizeof buf, "%s", s);
  trimstr(buf);
  return buf;
}

}  // namespace

void create_chain(const char *path) {
  char alias[81], real[81];
  droptext f;
  f.add("%d\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%d\n", usernumber,
        unpadded(useralias, alias), unpadded(userrealname, real), usercallsign, userage, usersex,
        usergold, userlaston, usercolums, userwidth, usersl);
  f.add("%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n", usercosys, usersysop, useransi, userremote,
        secondsleft(), sysgfilesdir, sysdatadir, syslog);
  f.add("%s\n", sysbaud);
  f.add("%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n", syscomport, sysname, syssysop,
        timefrommid, timeon, useruploadk, usernumupload, userdownloadk, usernumdownload,
        userparity, comspeed, netsysnum);
  write_drop(path, "CHAIN.TXT", f);
}
