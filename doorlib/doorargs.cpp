// The door's standard command line: where the drop file is, which node, a socket or a port for
// the caller, a local logon, and a shorter time. Doors built on the library read it the same way,
// so a sysop sets up each door alike; what it does not know is left for the door.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorlib.h"
#include "dropint.h"
#include "platform.h"
#include "sessionint.h"

namespace {

struct options {
  const char *drop = nullptr;  // -D
  const char *name = nullptr;  // -U
  long node = -1, handle = -1, port = -1, minutes = -1;
  bool local = false;
};

[[noreturn]] void bad(const char *what, const char *given) {
  char msg[200];
  std::snprintf(msg, sizeof msg, "doorargs: %s, not '%.60s'", what, given ? given : "");
  lib_error(msg, nullptr, 0);
  prt(4, 0, 0, msg);
  nl(1);
  door_end(end_error);
}

long number(const char *opt, const char *s, long lo, long hi, const char *what) {
  char *end = nullptr;
  errno = 0;
  const long v = s && *s ? std::strtol(s, &end, 10) : 0;
  if (!s || !*s || *end || errno || v < lo || v > hi) {
    char t[80];
    std::snprintf(t, sizeof t, "-%s needs %s", opt, what);
    bad(t, s);
  }
  return v;
}

// Takes the option at argv[*i] when it is one of ours, its value attached ("-T30") or next.
bool take(int argc, char **argv, int *i, options &o) {
  const char *a = argv[*i];
  if (a[0] != '-' || !a[1]) return false;
  const char letter = static_cast<char>(a[1] >= 'a' && a[1] <= 'z' ? a[1] - 'a' + 'A' : a[1]);
  if (letter == 'L') {
    if (a[2]) return false;
    o.local = true;
    return true;
  }
  if (!std::strchr("DNSPUT", letter) || letter == 0) return false;
  const char *v = a + 2;
  if (!*v) {
    if (*i + 1 >= argc) {
      char t[40];
      std::snprintf(t, sizeof t, "-%c needs a value", letter);
      bad(t, "");
    }
    v = argv[++*i];
  }
  const char opt[2] = {letter, 0};
  switch (letter) {
    case 'D': o.drop = v; break;
    case 'U': o.name = v; break;
    case 'N': o.node = number(opt, v, 0, 65535, "a node number"); break;
    case 'S': o.handle = number(opt, v, 0, INT_MAX, "an open socket's handle"); break;
    case 'P': o.port = number(opt, v, 1, 65535, "a TCP port"); break;
    default: o.minutes = number(opt, v, 0, 99999999 / 60, "a number of minutes"); break;
  }
  return true;
}

// A name without the blanks around it.
void setname(char (&name)[sizeof useralias], const char *s) {
  while (*s == ' ') s++;
  copystr(name, sizeof name, s);
  trimstr(name);
}

// The sysop at this terminal: a caller with ANSI, on no port, by the name given, the drop file's,
// or one asked for.
void local_logon(const char *given) {
  char name[sizeof useralias];
  setname(name, given ? given : useralias);
  while (!name[0]) {
    char typed[sizeof useralias] = "";
    prt(11, 0, 0, "Your name: ");
    inputfield(typed, 30, 0);
    setname(name, typed);
  }
  copystr(useralias, sizeof useralias, name);
  copystr(userrealname, sizeof userrealname, name);
  copystr(syscomport, sizeof syscomport, "KB");
  copystr(userremote, sizeof userremote, "0");
  incom = 0;
  commtype = 0;
  commhandle = -1;
  if (!useransi[0]) {
    copystr(useransi, sizeof useransi, "1");
    add_env();
  }
  if (!citystate[0]) copystr(citystate, sizeof citystate, "SMALLTOWN, USA");
}

}  // namespace

int doorargs(int argc, char **argv) {
  if (argc < 1 || !argv) return argc < 1 ? 0 : argc;
  options o;
  // The options are taken wherever they stand (up to "--"); the others keep their order after
  // the ones taken, from the index returned on.
  int kept = 0;
  char **rest = static_cast<char **>(std::malloc(sizeof(char *) * static_cast<std::size_t>(argc)));
  if (!rest) bad("no memory for the command line", "");
  int i = 1;
  int ours = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      argv[ours++] = argv[i++];
      break;
    }
    const int at = i;
    if (take(argc, argv, &i, o)) {
      for (int k = at; k <= i; ++k) argv[ours++] = argv[k];
    } else {
      rest[kept++] = argv[i];
    }
  }
  const int first = ours;
  for (int k = 0; k < kept; ++k) argv[ours++] = rest[k];
  for (; i < argc; ++i) argv[ours++] = argv[i];
  std::free(rest);

  if (o.drop || !o.local) readdropfile(o.drop ? o.drop : ".");
  if (o.local) {
    local_logon(o.name);
    session_start();
  }
  if (o.node >= 0) nodenumber = static_cast<int>(o.node);
  if (o.handle >= 0) {
    if (caller_socket(static_cast<int>(o.handle))) {
      commtype = 2;
      commhandle = static_cast<int>(o.handle);
    } else {
      char what[120];
      std::snprintf(what, sizeof what,
                    "-S names handle %ld, not an open socket; the caller is on standard input and "
                    "output", o.handle);
      lib_error(what, nullptr, 0);
    }
  }
  if (o.port >= 0 && caller_connect(static_cast<int>(o.port)) != 0) {
    const int err = errno;
    char what[80];
    std::snprintf(what, sizeof what, "-P %ld: no connection to the board's port", o.port);
    lib_error(what, nullptr, err);
    prt(4, 0, 0, "No connection to the board!");
    nl(1);
    door_end(end_error);
  }
  if (o.minutes >= 0) {
    const long allowed = o.minutes * 60;
    const long given = userseconds[0] ? std::strtol(userseconds, nullptr, 10) : LONG_MAX;
    char t[24];
    std::snprintf(t, sizeof t, "%ld", allowed);  // at most 8 digits: -T is bounded to fit
    if (allowed < given) copystr(userseconds, sizeof userseconds, t);
  }
  return first;
}
