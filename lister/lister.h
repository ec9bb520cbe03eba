// The lister: the run driver and the directory walk.
#pragma once

#include <cstdio>

#include "listings.h"
#include "records.h"

// The whole program; returns the exit status.
int lister_main(int argc, char *argv[]);

// The text with every colour code (the byte 3 and the byte after it) removed, in a static buffer
// of 161 bytes that the next call overwrites; an empty text gives a constant empty text. A text
// of more than 160 characters after the removal is cut there.
char *stripcolors(const char *instr);

// One slot per argument (1 to 998) of the exclusion table; slot 0 is never used.
inline constexpr int not_slots = 999;

// The run settings that the walk reads (texts of at most 80 characters).
struct runsettings {
  char name[81];
  char output[81];
  char input[81];
  char title[81];
  short there;
  short notdir[not_slots];  // the directory number each /N argument excludes, or -1
  int argc;                 // arguments plus one: slots 1 to argc - 1 are in use
  char html[81];            // /W: file name of the web page; empty: none
  char json[81];            // /J: file name of the JSON document; empty: none
  long since;               // /D: only entries uploaded on or after this day (yyyymmdd); 0: all
  short utf8;               // /U: the text listing in UTF-8
};

// The outputs of a run (the listing, and any other file made from the same walk). Each is built
// beside the file it replaces and all are put in place together, only once all are complete: a
// run that fails, or is ended by a signal, leaves every old file as it was and no new one behind.
inline constexpr int outputs_max = 4;
struct output {
  char path[81];  // DOS path
  std::FILE *f;
  int stage;
};
struct outputs {
  output o[outputs_max];
  int n;
  int err;  // errno-style cause of the last open that failed
};

// A text-mode stream on a new file for the DOS path `path`, or null (the cause in set.err:
// EACCES when another run holds the old file past the wait, EPERM when it is read-only or its
// folder may not be written, ENOENT when the folder is missing).
std::FILE *output_open(outputs &set, const char *path);
// Flushes and closes every stream, then puts every file in place. 0, or the errno-style cause
// of the first failure, and then the old files all stay.
int outputs_finish(outputs &set);
// Closes every stream and removes the new files; the old ones stay.
void outputs_drop(outputs &set);

// The directory walk: writes the listing through `f`, hands every directory and entry it lists to
// the other listings of the run (`more`), and draws the progress rows 4 to 14. Returns 0, or the
// error code (errno style) of the first write to the listing that failed.
int walk(const configrec &syscfg, const runsettings &rs, std::FILE *f, listings &more);
