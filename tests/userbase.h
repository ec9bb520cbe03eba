// What the tests' user-base doors share (they run as real second processes, several at once): the
// board's configuration loaded into syscfg, and whether a short message is in SMW.DAT yet.
#pragma once

#include <cstdio>
#include <cstring>

#include "datapath.h"
#include "doorlib.h"

// CONFIG.DAT of the current folder into syscfg; false when it cannot be read whole.
inline bool load_syscfg() {
  std::FILE *f = std::fopen("CONFIG.DAT", "rb");
  if (!f) return false;
  bool ok = std::fread(&syscfg, sizeof syscfg, 1, f) == 1;
  std::fclose(f);
  return ok;
}

// 1 when SMW.DAT holds the message `msg` for user `un`, 0 when not, -1 when the file could not be
// read now (another door holds it). A record's text is read no further than its field.
inline int stored(unsigned un, const char *msg) {
  char path[81];
  if (!datapath_find("SMW.DAT", path, sizeof path)) return -1;
  int h = sh_open1(path, O_BINARY | O_RDONLY);
  if (h < 0) return -1;
  int found = 0;
  shortmsgrec r;
  while (sh_read(h, &r, sizeof r) == static_cast<int>(sizeof r))
    if (r.touser == un && std::strncmp(r.message, msg, sizeof r.message) == 0) found = 1;
  sh_close(h);
  return found;
}
