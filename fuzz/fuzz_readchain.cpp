// readchain on arbitrary chain files: every door global must stay inside its capacity and end in
// a NUL, whatever the lines hold, however long they are and wherever the file ends. The file is
// in the filesystem in memory (memfs.h), so a run waits for no disk.
#include <cstdint>
#include <cstring>

#include "doorlib.h"
#include "fuzzutil.h"
#include "memfs.h"

namespace {

struct field {
  const char *s;
  std::size_t cap;
};

#define F(x) {x, sizeof x}
const field fields[] = {
    F(useralias),     F(userrealname),  F(usercallsign),    F(userage),     F(usersex),
    F(usergold),      F(userlaston),    F(usercolums),      F(userwidth),   F(usercosys),
    F(usersysop),     F(useransi),      F(userremote),      F(userseconds), F(sysgfilesdir),
    F(sysdatadir),    F(syslog),        F(sysbaud),         F(syscomport),  F(sysname),
    F(syssysop),      F(timefrommid),   F(timeon),          F(useruploadk), F(usernumupload),
    F(userdownloadk), F(usernumdownload), F(userparity),    F(comspeed),    F(netsysnum),
    F(citystate),
};
#undef F

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::string path = "/door/CHAIN.TXT";
  static bool ready = (fuzz_quiet(), memfs::install("/door"), memfs::mkdirs("/door"), true);
  (void)ready;
  // The first byte chooses the alias rule; the rest is the file.
  int alias = size > 0 ? data[0] & 1 : 0;
  if (size > 0) {
    ++data;
    --size;
  }
  memfs::put(path, data, size);

  readchain(path.c_str(), alias);

  for (const field &f : fields) FUZZ_CHECK(strnlen(f.s, f.cap) < f.cap);
  FUZZ_CHECK(std::strcmp(citystate, "SMALLTOWN, USA") == 0);
  FUZZ_CHECK(memfs::open_fds() == 0);
  return 0;
}
