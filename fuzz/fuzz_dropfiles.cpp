// The readers of today's drop files on arbitrary files: DOOR32.SYS, DOOR.SYS, DORINFO1.DEF and
// BBSDEV.DRP. Every door global must stay inside its capacity and end in a NUL, whatever the lines
// hold. A BBSDEV.DRP that breaks a rule must be refused with the line that breaks it; one that
// passes is read. The file is in the filesystem in memory (memfs.h).
#include <cstdint>
#include <cstring>

#include "doorlib.h"
#include "dropint.h"
#include "fuzzutil.h"
#include "memfs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static bool ready = (fuzz_quiet(), memfs::install("/door"), memfs::mkdirs("/door"), true);
  (void)ready;
  // The first byte chooses the format; the rest is the file.
  static const char *const names[] = {"/door/DOOR32.SYS", "/door/DOOR.SYS", "/door/DORINFO3.DEF",
                                      "/door/BBSDEV.DRP"};
  const int which = size > 0 ? data[0] & 3 : 0;
  if (size > 0) {
    ++data;
    --size;
  }
  const char *path = names[which];
  if (which == 3) {
    bbsdevfile file;
    if (!bbsdev_parse(reinterpret_cast<const char *>(data), size, file)) {
      FUZZ_CHECK(file.bad >= 1 && file.bad <= bbsdevfile::nlines && file.why[0]);
      return 0;
    }
  }
  memfs::put(path, data, size);
  switch (which) {
    case 0: readdoor32(path); break;
    case 1: readdoorsys(path); break;
    case 2: readdorinfo1(path); break;
    default: readbbsdev(path); break;
  }
  for (const doortext &t : doortexts) FUZZ_CHECK(strnlen(t.text, t.size) < t.size);
  FUZZ_CHECK(nodenumber >= 0 && nodenumber <= 65535);
  FUZZ_CHECK(memfs::open_fds() == 0);
  return 0;
}
