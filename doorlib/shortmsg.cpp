// Short messages: one line left in SMW.DAT for a user, who is then marked as having mail waiting.
#include <cstring>

#include "datapath.h"
#include "doorlib.h"
#include "platform.h"

namespace {

constexpr unsigned msgwaiting = 0x20;  // sysstatus: short messages wait for the user

bool inuse(const shortmsgrec &r) { return r.tosys != 0 || r.touser != 0; }

// The slot right after the last one in use (0 when none is), found from the end of the file
// backwards a block of records at a time: a file that ends in many free slots costs a read per
// block, not per slot.
long lastfree(int h) {
  constexpr long block = 128;  // records a read: 10,880 bytes
  shortmsgrec buf[block];
  const long n = dos_filelength(h) / static_cast<long>(sizeof(shortmsgrec));
  for (long end = n; end > 0;) {
    const long first = end > block ? end - block : 0;
    const long want = (end - first) * static_cast<long>(sizeof(shortmsgrec));
    sh_lseek(h, first * static_cast<long>(sizeof(shortmsgrec)), 0);
    const int got = sh_read(h, buf, static_cast<unsigned>(want));
    // A slot that was not read whole is taken as in use: never overwrite what was not seen.
    const long seen = got > 0 ? got / static_cast<long>(sizeof(shortmsgrec)) : 0;
    if (first + seen < end) return end;
    for (long i = end - 1; i >= first; --i)
      if (inuse(buf[i - first])) return i + 1;
    end = first;
  }
  return 0;
}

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

  const long slot = lastfree(h);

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
