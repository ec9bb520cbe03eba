// readchain on arbitrary chain files: every door global must stay inside its capacity and end in
// a NUL, whatever the lines hold, however long they are and wherever the file ends. The file is
// in the filesystem in memory (memfs.h), so a run waits for no disk.
#include <cstdint>
#include <cstring>

#include "doorlib.h"
#include "dropint.h"
#include "fuzzutil.h"
#include "memfs.h"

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

  for (const doortext &t : doortexts) FUZZ_CHECK(strnlen(t.text, t.size) < t.size);
  FUZZ_CHECK(std::strcmp(citystate, "SMALLTOWN, USA") == 0);
  FUZZ_CHECK(memfs::open_fds() == 0);
  return 0;
}
