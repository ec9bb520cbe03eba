// The board's user list (USER.LST) and name index (NAMES.LST), read and written in place while the
// board runs. The list's handle is the library's: opened on first use, held until close_user.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "datapath.h"
#include "doorlib.h"
#include "platform.h"
#include "sessionint.h"

configrec syscfg;
char cpath[81];
int userfile = -1;
userrec thisuser;
statusrec status;
smalrec *smallist = nullptr;

namespace {

// One record of the list is userreclen bytes; outside 1 to 1024 a read or write would move more
// bytes than a userrec holds, so such a length means no usable records at all.
bool reclen_ok() { return syscfg.userreclen >= 1 && syscfg.userreclen <= 1024; }

// Bounded join: 0 when the result would not fit (a cut path would name another file).
bool join(char *out, std::size_t size, std::string_view a, std::string_view b,
          std::string_view c = {}, std::string_view d = {}) {
  std::size_t n = a.size() + b.size() + c.size() + d.size();
  if (n >= size) {
    if (size) out[0] = 0;
    return false;
  }
  char *p = out;
  for (std::string_view v : {a, b, c, d}) {
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    p += v.size();
  }
  *p = 0;
  return true;
}

}  // namespace

int datapath_find(const char *name, char *path, std::size_t size) {
  std::string_view dir = fieldtext(syscfg.datadir);
  // 81 bytes is every path's limit, whatever the caller's buffer.
  std::size_t lim = size < 81 ? size : 81;
  char cand[81];
  if (join(cand, lim, dir, name) && exist(cand)) {
    join(path, size, cand, {});
    return 1;
  }
  char cp[81];
  fieldcopy(cp, sizeof cp, cpath);
  std::string_view main = allcaps(cp);
  if (join(cand, lim, main, "\\", dir, name) && exist(cand)) {
    join(path, size, cand, {});
    return 1;
  }
  if (size) path[0] = 0;
  return 0;
}

void datapath_need(const char *name, const char *msg, char *path, std::size_t size) {
  if (datapath_find(name, path, size)) return;
  // The door's log gets both places the file was looked for.
  char first[81], what[200], second[81];
  join(first, sizeof first, fieldtext(syscfg.datadir), name);
  std::snprintf(what, sizeof what, "%s neither %s nor", msg, first);
  char cp[81];
  fieldcopy(cp, sizeof cp, cpath);
  join(second, sizeof second, allcaps(cp), "\\", fieldtext(syscfg.datadir), name);
  lib_error(what, second, ENOENT);
  prt(4, 0, 1, msg);
  nl(1);
  door_end(end_error);
}

void readconfig(const char *bbsdir) {
  const char *dir = bbsdir && *bbsdir ? bbsdir : ".";
  std::size_t n = std::strlen(dir);
  // cpath names the folder without a closing separator (but for a root).
  while (n > 1 && (dir[n - 1] == '\\' || dir[n - 1] == '/') && !(n == 3 && dir[1] == ':')) --n;
  char path[200];
  std::snprintf(path, sizeof path, "%.*s\\CONFIG.DAT", static_cast<int>(n < 180 ? n : 180), dir);
  const bool fits = n < sizeof cpath && std::strlen(path) < sizeof cpath;
  configrec c;
  int got = -1, err = ENAMETOOLONG;
  if (fits) {
    // Read only, letting other readers in: the running board keeps the file.
    const int h = sh_open1(path, O_RDONLY | O_BINARY);
    err = dos_errno();
    if (h >= 0) {
      got = sh_read(h, &c, sizeof c);
      err = got < 0 ? dos_errno() : 0;
      sh_close(h);
    }
  }
  if (got == static_cast<int>(sizeof c)) {
    std::memcpy(&syscfg, &c, sizeof c);
    std::memcpy(cpath, dir, n);
    cpath[n] = 0;
    return;
  }
  char what[240];
  if (got >= 0)
    std::snprintf(what, sizeof what, "the board's configuration is %d bytes, not %zu:", got,
                  sizeof c);
  else if (fits)
    std::snprintf(what, sizeof what, "cannot read the board's configuration");
  else  // never opened: shown as given
    std::snprintf(what, sizeof what, "cannot read the board's configuration %s", path);
  lib_error(what, fits ? path : nullptr, got >= 0 ? 0 : err);
  char msg[240];
  std::snprintf(msg, sizeof msg, "Can't Open '%s'!", path);
  prt(4, 0, 0, msg);
  nl(1);
  door_end(end_error);
}

void open_user() {
  if (userfile != -1) return;
  char path[81];
  datapath_need("USER.LST", "User List not found!", path, sizeof path);
  int h = sh_open(path, O_BINARY | O_CREAT | O_RDWR, S_IREAD | S_IWRITE);
  userfile = h < 0 ? -1 : h;
}

void close_user() {
  if (userfile != -1) {
    sh_close(userfile);
    userfile = -1;
  }
}

int number_userrecs() {
  open_user();
  if (!reclen_ok()) return -1;
  return static_cast<int>(dos_filelength(userfile) / syscfg.userreclen - 1);
}

void read_user(unsigned un, userrec *u) {
  open_user();
  int n = number_userrecs();
  if (userfile == -1 || n < 0 || un > static_cast<unsigned>(n) || !reclen_ok()) {
    u->inact = 1;
  } else {
    sh_lseek(userfile, static_cast<long>(un) * syscfg.userreclen, 0);
    sh_read(userfile, u, static_cast<unsigned>(syscfg.userreclen));
  }
  fix_user_rec(u);
}

void write_user(unsigned un, userrec *u) {
  open_user();
  if (!reclen_ok()) return;
  // A new user is appended one past the last record; a number beyond that, or an offset that
  // does not fit the 32-bit seek, writes nothing. (A list that could not be opened still says so
  // through the sharing error of the seek and the write.)
  const long long at = static_cast<long long>(un) * syscfg.userreclen;
  if (userfile != -1 && (un > dos_filelength(userfile) / syscfg.userreclen || at > INT32_MAX))
    return;
  long pos = static_cast<long>(at);
  // A failed seek on an open list would leave the write at some other user's record.
  if (sh_lseek(userfile, pos, 0) != pos && userfile != -1) return;
  sh_write(userfile, u, static_cast<unsigned>(syscfg.userreclen));
}

void fix_user_rec(userrec *u) {
  u->name[sizeof u->name - 1] = 0;
  u->realname[sizeof u->realname - 1] = 0;
  u->callsign[sizeof u->callsign - 1] = 0;
  u->phone[sizeof u->phone - 1] = 0;
  u->pw[sizeof u->pw - 1] = 0;
  u->laston[sizeof u->laston - 1] = 0;
  u->note[sizeof u->note - 1] = 0;
  for (auto &m : u->macros) m[sizeof m - 1] = 0;
}

unsigned finduser(const char *s) {
  if (!s) s = "";
  long v = std::strtol(s, nullptr, 10);
  int un = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned long>(v) & 0xFFFF));
  userrec u;
  if (un > 0) {
    std::memset(&u, 0, sizeof u);
    read_user(static_cast<unsigned>(un), &u);
    close_user();
    return (u.inact & 1) ? 0 : static_cast<unsigned>(un);
  }

  char path[81];
  datapath_need("NAMES.LST", "NAMES.LST not found!", path, sizeof path);
  int h = sh_open1(path, O_BINARY | O_RDONLY);
  // Handle 0 is an open file like any other.
  if (h < 0) return 0;
  // The index is read a block of entries at a time; a part entry at the end is no entry.
  constexpr int block = 256;  // entries a read: 8,448 bytes
  smalrec buf[block];
  const smalrec *hit = nullptr;
  std::string_view want(s);
  for (int got; !hit && (got = sh_read(h, buf, sizeof buf)) > 0;) {
    const int n = got / static_cast<int>(sizeof(smalrec));
    for (int i = 0; i < n && !hit; ++i)
      if (fieldtext(buf[i].name) == want) hit = &buf[i];
    if (got < static_cast<int>(sizeof buf)) break;
  }
  sh_close(h);
  if (!hit) return 0;

  unsigned number = hit->number;
  std::memset(&u, 0, sizeof u);
  read_user(number, &u);
  close_user();
  return (u.inact & 1) ? 0 : number;
}

char *nam(const userrec *u1, unsigned un) {
  static char o[81];
  userrec u = *u1;
  std::string_view name = fieldtext(u.name);
  std::size_t p = 0;
  bool start = true;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (start) {
      o[p++] = ch;
      if (c >= 'A' && c <= 'Z') start = false;
    } else if (c >= 'A' && c <= 'Z') {
      o[p++] = static_cast<char>(c - 'A' + 'a');
    } else {
      o[p++] = ch;
      if (c >= 0x20 && c <= 0x2F) start = true;
    }
  }
  int shown = static_cast<std::int16_t>(static_cast<std::uint16_t>(un & 0xFFFF));
  std::snprintf(o + p, sizeof o - p, " #%d", shown);
  return o;
}
