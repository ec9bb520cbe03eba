// CALLINFO.BBS, the 31-line drop file of older doors, written from the door globals.
#include <cstdlib>
#include <cstring>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"

namespace {

// The password line of CALLINFO.BBS; the sysop may set their own.
constexpr const char *callinfo_pw_env = "QUILLOMAT_CALLINFO_PW";
constexpr const char *callinfo_pw_default = "QUIXOTEBRAND";

}  // namespace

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
        baudcode, citystate, usersl, ctimremain(secondsleft()), mode, pw, usernumber);
  f.add("555-555-0100\n%s 00:01\n%s\nZ\n%s\n1\n%s\n", userlaston, level, userlaston, usercolums);
  f.add("1\n%s\n%s\n%s\n%s\nCOM%s\n%s\n", usernumupload, usernumdownload, userparity, where,
        port, userage);
  if (std::strcmp(where, "LOCAL") != 0)
    f.add("%d\n", modem_speed);
  else
    f.add("9600\n");
  write_drop(path, "CALLINFO.BBS", f);
}
