// The board's data files (USER.LST, NAMES.LST, SMW.DAT) are looked for in datadir, then under the
// board's main directory; shared by the user list and the short messages.
#pragma once

#include <cstddef>

// Fills `path` (81 bytes) with where the data file `name` lives: datadir + name, else
// CPATH\datadir + name. A candidate longer than 80 characters counts as not found there.
// Returns 1 when found, else 0 (and `path` is empty).
int datapath_find(const char *name, char *path, std::size_t size);

// As datapath_find, but a file found at neither place ends the program: `msg` in red, blinking,
// a line end, exit code 1.
void datapath_need(const char *name, const char *msg, char *path, std::size_t size);
