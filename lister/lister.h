// The lister: the run driver and the directory walk.
#pragma once

#include <cstdio>

#include "doorlib.h"
#include "listings.h"
#include "platform.h"
#include "records.h"

// The whole program; returns the exit status: status_made, status_none or status_partial.
int lister_main(int argc, char *argv[]);

inline constexpr int status_made = 0;     // the listing made completely (also: the help, /V clean)
inline constexpr int status_none = 1;     // no listing made; the old one, if any, kept as it was
inline constexpr int status_partial = 2;  // made, but some directories could not be read

// The text with every colour code (the byte 3 and the byte after it) removed, in a static buffer
// of 161 bytes that the next call overwrites; an empty text gives a constant empty text. A text
// of more than 160 characters after the removal is cut there.
char *stripcolors(const char *instr);

// One slot per argument (1 to 998) of the exclusion table; slot 0 is never used.
inline constexpr int not_slots = 999;

// The run settings that the walk reads (texts of at most 80 characters).
inline constexpr int outputkinds_max = 8;  // rows of the table of optional outputs
struct runsettings {
  char name[81];
  char output[81];    // as typed (upper-cased unless a host path): what the screen shows
  char input[81];
  char dosoutput[81];  // the DOS path that names it: the paths are built from these
  char dosinput[81];
  char missingtext[81];  // /F: what the size column shows for an entry whose file is not on disk
  bool check;            // /V: the board's files looked at, no listing written
  short listmissing;     // /X: 1 lists the entries whose file is not on disk too
  short notdir[not_slots];  // the directory number each /N argument excludes, or -1
  int argc;                 // arguments plus one: slots 1 to argc - 1 are in use
  // The optional outputs asked for, one per row of outputkinds: the name of its file (or folder),
  // upper-cased, in the /O folder; empty: not asked for.
  char outname[outputkinds_max][81];
  long since;               // /D: only entries uploaded on or after this day (yyyymmdd); 0: all
  short utf8;               // /U: the text listing in UTF-8
};

// Directory number `i` is left out of the run with /N.
bool excluded(const runsettings &rs, long i);
// The drive a DOS path goes through: its letter, 'C' for a path from the root, 0 for a path
// relative to the current directory.
char driveof(const char *dos);
// Record `n` of the shared-open handle `h`: 1 when a whole record was there, 0 at the end, -1
// when the read failed.
template <class R>
int readrec(int h, long n, R &rec) {
  if (sh_lseek(h, n * static_cast<long>(sizeof rec), 0) < 0) return -1;
  int got = sh_read(h, &rec, sizeof rec);
  return got == static_cast<int>(sizeof rec) ? 1 : got < 0 ? -1 : 0;
}

// ---- The board's files ----

// What is wrong with a board file, if anything.
enum fileproblem { fp_none, fp_missing, fp_notfile, fp_unreadable, fp_busy, fp_unmapped };

// A board file as it was looked for: the DOS path chosen and what it names on the host; the
// other path tried, when there was one, for the messages.
struct boardfile {
  char dos[256];
  char alt[256];
  dos_probe_rec found;
  char althost[dos_host_max];
  int openerr;  // errno-style cause of an open that failed after all, or 0
};

// Looks for a data file as "datadir NAME", then as "input\datadir NAME"; the first path that
// names anything is taken, else the first (both are then named in the messages).
void findboard(boardfile &bf, const char *datadir, const char *input, const char *name);
// Opens "datadir NAME" for reading at once when the folder listings already held show it as a
// regular file: the open answers what findboard and problemof would ask first. -1 when it does
// not (or the open fails in any way, a busy file included): the caller then takes findboard's
// way, which waits for a busy file and names any problem. bf.found is left empty.
int openlisted(boardfile &bf, const char *datadir, const char *name);
// A single path (CONFIG.DAT).
void findfile(boardfile &bf, const char *path);
// Opens the file at a single path for reading: at once as openlisted does, else findfile's way
// (problemof, then openboard). -1 when it cannot be read, the problem in *p.
int openfile(boardfile &bf, const char *path, fileproblem *p);
// What stands in the way of reading the file (fp_none when nothing does).
fileproblem problemof(const boardfile &bf);
// Opens the file for reading only (the lister never writes the board's files, so a read-only
// board lists fine), once problemof has found nothing. -1 when it cannot be opened after all:
// the cause in bf.openerr and the problem in *p (fp_busy when it is held past the wait).
int openboard(boardfile &bf, fileproblem *p = nullptr);
// The folder that drive d's variable DOSDRIVE_d maps it to, or null while that is unset or
// empty; `var` receives the variable's name.
const char *drivevar(char d, char (&var)[11]);
// What to tell a sysop whose DOS path did not lead where it should: the drive mapping it went
// through, when one was missing or left at its default; empty when there is nothing to say.
void drivehint(const char *dos, char *out, std::size_t outsz);
// The cause of a problem in words: the system's own words where there are some, for a message;
// with `terse`, the check's short states ("ok", "missing", "cannot be read", ...).
const char *causeof(fileproblem p, const boardfile &bf, bool terse);
// The message of a problem as one line: "what: DOS path (host H): cause; hint".
void describe(char *out, std::size_t outsz, const char *what, const boardfile &bf, fileproblem p);
// A text of the board's (a name, a path from a record) as the screen, a log line or the check
// shows it: every control byte (below 32, and 127) as a dot, so that no record can steer the
// terminal, clear it or fake a line of its own.
void harmless(char *s, std::size_t n);
// One line on standard error, its control bytes shown harmlessly.
void logline(const char *line);
// A line on standard error when the screen reaches no terminal (cron, a pipe): every message the
// screen shows is then seen there too.
void tell(const char *line);
// The screen's words for a problem: "NOT FOUND!", "IS NOT A FILE!", ...
const char *shoutof(fileproblem p);

// Which output of the run (one of the n DOS paths `outs`; an empty one is not asked for) is one
// of the board's files: CONFIG.DAT at `cfgpath`, DIRS.DAT or the .DIR file of any of its
// directories, the same file (device and inode) whatever the spelling of its path. Its index,
// the board file named in `what`; -1 when none is.
int boardclash(const runsettings &rs, const char *cfgpath, const char *datadir,
               const char *const *outs, int n, char *what, std::size_t whatsz);

// The outcome of a walk.
struct walkresult {
  runtotals totals;
  bool nodirs;   // DIRS.DAT could not be read: there is no listing to make
  long unread;   // directories that could not be read (each named on the way)
};

// The check mode: every board file and folder as it resolves, to standard output; writes no
// listing. `paths` holds the DOS path of each optional output asked for (by its row of
// outputkinds; empty: not asked for); `lockerr` why the output folder is not held (EACCES:
// another run holds it), or 0. Returns the status a listing run would give.
int check(const runsettings &rs, const char *cfgpath, const char *listpath,
          const char (*paths)[81], int lockerr);

// The directory walk: tells every output of the run (`outs`, begun already) each directory and
// entry it lists and what it could not read; the caller ends them with the totals.
walkresult walk(const configrec &syscfg, const runsettings &rs, listing *outs, int nouts);

// Line breaks on standard output when a terminal or ANSI mode takes them (the screen's).
void screenlines(int n);
