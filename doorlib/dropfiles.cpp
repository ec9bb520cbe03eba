// The drop-file writers: CHAIN.TXT, CALLINFO.BBS and DORINFO1.DEF from the door globals, and
// the two small conversions they need.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"
#include "quick.h"
#include "sessionint.h"

int modem_speed, baudcode, modetype;
char mode[11], level[11], where[11], port[3], baud[11];

namespace {

// The password line of CALLINFO.BBS; the sysop may set their own.
constexpr const char *callinfo_pw_env = "QUILLOMAT_CALLINFO_PW";
constexpr const char *callinfo_pw_default = "QUIXOTEBRAND";

}  // namespace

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

void write_drop(const char *path, const char *file, const droptext &text) {
  const char *dir = path ? path : "";
  char shown[200];
  if (*dir)
    std::snprintf(shown, sizeof shown, "%s\\%s", dir, file);
  else
    std::snprintf(shown, sizeof shown, "%s", file);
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
        userseconds, sysgfilesdir, sysdatadir, syslog);
  f.add("%s\n", sysbaud);
  f.add("%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n", syscomport, sysname, syssysop,
        timefrommid, timeon, useruploadk, usernumupload, userdownloadk, usernumdownload,
        userparity, comspeed, netsysnum);
  write_drop(path, "CHAIN.TXT", f);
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
  copystr(mode, sizeof mode, ansi_ok() ? "COLOR" : "MONO");
  copystr(level, sizeof level, "NOVICE");
  if (!local) {
    copystr(port, sizeof port, syscomport);
    copystr(where, sizeof where, "REMOTE");
  } else {
    copystr(port, sizeof port, "0");
    copystr(where, sizeof where, "LOCAL");
  }

  droptext f;
  const char *pw = env_get(callinfo_pw_env);
  if (!pw) pw = callinfo_pw_default;
  f.add("%s\n%d\n%s\n%d\n%s\n%s\n%s\n%d\n0\n0\n0\nABCDE\n0\n0\n0\n0\n", properize(useralias),
        baudcode, citystate, usersl, ctimremain(userseconds), mode, pw, usernumber);
  f.add("555-555-0100\n%s 00:01\n%s\nZ\n%s\n1\n%s\n", userlaston, level, userlaston, usercolums);
  f.add("1\n%s\n%s\n%s\n%s\nCOM%s\n%s\n", usernumupload, usernumdownload, userparity, where,
        port, userage);
  if (std::strcmp(where, "LOCAL") != 0)
    f.add("%d\n", modem_speed);
  else
    f.add("9600\n");
  write_drop(path, "CALLINFO.BBS", f);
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
        ctimremain(userseconds));
  write_drop(path, "DORINFO1.DEF", f);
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
