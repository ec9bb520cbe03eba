// Short messages: one line left in SMW.DAT for a user, who is then marked as having mail waiting.
#include <cstring>

#include "datapath.h"
#include "doorlib.h"
#include "platform.h"

namespace {

constexpr unsigned msgwaiting = 0x20;  // sysstatus: short messages wait for the user

bool inuse(const shortmsgrec &r) { return r.tosys != 0 || r.touser != 0; }

}  // namespace

void ssm(unsigned un, unsigned sy, const char *s) {
  // touser holds 16 bits: a larger number would be stored as some other user's.
  if (un == 0 || un >= 65535) return;
  char path[81];
  datapath_need("USER.LST", "User List not found!", path, sizeof path);

  userrec u;
  std::memset(&u, 0, sizeof u);
  read_user(un, &u);
  if (u.inact & 1) return;

  datapath_need("SMW.DAT", "SMW.DAT not found!", path, sizeof path);
  int h = sh_open(path, O_BINARY | O_CREAT | O_RDWR, S_IREAD | S_IWRITE);
  if (h < 0) return;

  // The new message goes right after the last slot in use.
  long n = dos_filelength(h) / static_cast<long>(sizeof(shortmsgrec));
  long slot = 0;
  for (long i = n - 1; i >= 0; --i) {
    shortmsgrec r;
    sh_lseek(h, i * static_cast<long>(sizeof r), 0);
    // A slot that cannot be read whole is taken as in use: never overwrite what was not seen.
    if (sh_read(h, &r, sizeof r) != static_cast<int>(sizeof r) || inuse(r)) {
      slot = i + 1;
      break;
    }
  }

  shortmsgrec m;
  std::memset(&m, 0, sizeof m);
  const void *nul = std::memchr(s, 0, sizeof m.message - 1);
  std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - s) : sizeof m.message - 1;
  std::memcpy(m.message, s, len);
  m.tosys = static_cast<std::uint16_t>(sy);
  m.touser = static_cast<std::uint16_t>(un);
  sh_lseek(h, slot * static_cast<long>(sizeof m), 0);
  sh_write(h, &m, sizeof m);
  sh_close(h);

  u.sysstatus |= msgwaiting;
  write_user(un, &u);
}
