// The drop-file writers: CHAIN.TXT, CALLINFO.BBS and DORINFO1.DEF from the door globals, and
// the two small conversions they need.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorlib.h"
#include "platform.h"

int modem_speed, baudcode, modetype;
char mode[11], level[11], where[11], port[3], baud[11];

namespace {

// The password line of CALLINFO.BBS; the sysop may set their own.
constexpr const char *callinfo_pw_env = "QUILLOMAT_CALLINFO_PW";
constexpr const char *callinfo_pw_default = "QUIXOTEBRAND";

bool local_logon() { return std::strcmp(syscomport, "KB") == 0; }

// Opens `path`\`file` (or `file` alone for an empty path) for writing; a name that does not fit
// the 80 characters of a DOS path, or a file that cannot be opened, ends the program.
std::FILE *open_drop(const char *path, const char *file) {
  const char *dir = path ? path : "";
  char name[81];
  int n = *dir ? std::snprintf(name, sizeof name, "%s\\%s", dir, file)
               : std::snprintf(name, sizeof name, "%s", file);
  std::FILE *f = n >= 0 && n < static_cast<int>(sizeof name) ? fsh_open(name, "wt") : nullptr;
  if (!f) {
    char msg[200];
    if (*dir)
      std::snprintf(msg, sizeof msg, "Could not open '%s\\%s'!", dir, file);
    else
      std::snprintf(msg, sizeof msg, "Could not open '%s'!", file);
    prt(4, 0, 1, msg);
    std::exit(1);
  }
  return f;
}

void copy(char *dst, std::size_t cap, const char *src) { std::snprintf(dst, cap, "%s", src); }

}  // namespace

void create_chain(const char *path) {
  std::FILE *f = open_drop(path, "CHAIN.TXT");
  std::fprintf(f, "%d\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%d\n", usernumber, useralias,
               userrealname, usercallsign, userage, usersex, usergold, userlaston, usercolums,
               userwidth, usersl);
  std::fprintf(f, "%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n", usercosys, usersysop, useransi,
               userremote, userseconds, sysgfilesdir, sysdatadir, syslog);
  std::fprintf(f, "%s\n", sysbaud);
  std::fprintf(f, "%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n", syscomport, sysname,
               syssysop, timefrommid, timeon, useruploadk, usernumupload, userdownloadk,
               usernumdownload, userparity, comspeed, netsysnum);
  fsh_close(f);
}

void create_callinfo(const char *path) {
  modem_speed = static_cast<int>(std::strtol(comspeed, nullptr, 10));
  const bool local = local_logon();
  if (modem_speed == 9600 || local)
    baudcode = 3;
  else if (modem_speed == 2400)
    baudcode = 0;
  else if (modem_speed == 300)
    baudcode = 1;
  else if (modem_speed == 1200)
    baudcode = 2;
  else if (modem_speed == 19200)
    baudcode = 4;
  // Any other speed keeps the code of the call before.
  copy(mode, sizeof mode, ansi_ok() ? "COLOR" : "MONO");
  copy(level, sizeof level, "NOVICE");
  if (!local) {
    copy(port, sizeof port, syscomport);
    copy(where, sizeof where, "REMOTE");
  } else {
    copy(port, sizeof port, "0");
    copy(where, sizeof where, "LOCAL");
  }

  std::FILE *f = open_drop(path, "CALLINFO.BBS");
  const char *pw = env_get(callinfo_pw_env);
  if (!pw) pw = callinfo_pw_default;
  std::fprintf(f, "%s\n%d\n%s\n%d\n%s\n%s\n%s\n%d\n0\n0\n0\nABCDE\n0\n0\n0\n0\n",
               properize(useralias), baudcode, citystate, usersl, ctimremain(userseconds), mode,
               pw, usernumber);
  std::fprintf(f, "555-555-0100\n%s 00:01\n%s\nZ\n%s\n1\n%s\n", userlaston, level, userlaston,
               usercolums);
  std::fprintf(f, "1\n%s\n%s\n%s\n%s\nCOM%s\n%s\n", usernumupload, usernumdownload, userparity,
               where, port, userage);
  if (std::strcmp(where, "LOCAL") != 0)
    std::fprintf(f, "%d\n", modem_speed);
  else
    std::fprintf(f, "9600\n");
  fsh_close(f);
}

void create_dorinfo1(const char *path) {
  if (!local_logon()) {
    copy(port, sizeof port, syscomport);
    copy(baud, sizeof baud, comspeed);
  } else {
    copy(port, sizeof port, "0");
    copy(baud, sizeof baud, "9600");
  }
  modetype = ansi_ok() ? 1 : 0;

  // A parity text short of three characters is completed from the usual 8N1.
  const char framing[3] = {'8', 'N', '1'};
  char p[3];
  const std::size_t len = std::strlen(userparity);
  for (std::size_t i = 0; i < 3; i++) p[i] = i < len ? userparity[i] : framing[i];

  std::FILE *f = open_drop(path, "DORINFO1.DEF");
  std::fprintf(f, "%s\n%s\n \nCOM%s\n%s BAUD,%c,%c,%c\n0\n%s\n \n%s\n%d\n%d\n%s\n", sysname,
               syssysop, port, baud, p[0], p[1], p[2], properize(useralias), citystate,
               modetype, usersl, ctimremain(userseconds));
  fsh_close(f);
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
