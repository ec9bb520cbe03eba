// The outputs of a run behind one small interface: the walk tells each of them the run's start,
// every directory, every entry and every directory's end it lists, the end with the totals, and
// what it could not read; the text listing, the progress screen, the web page and the JSON
// document are its implementations, one file each (text.cpp, screen.cpp, html.cpp, json.cpp).
// Each is written while the walk goes, so a board of any size costs no more memory than one entry
// and the stream buffers.
//
// The optional outputs (those a switch asks for) are the rows of one table, outputkinds in
// outputs.cpp: the switch, the default name, the help line, the name the check mode (/V) and the
// result rows give it, and its calls. A new format is a new file with its calls and a row there.
//
// Every file of a run belongs to the run's set (outset): built beside the file it replaces, and
// put in place with all the others once every one is complete, or not at all.
#pragma once

#include <cstddef>
#include <cstdio>
#include <new>

#include "records.h"

// ---- What the walk tells its outputs ----

// What every output of a run is told before its first directory.
struct runinfo {
  char board[52];         // systemname, as stored (PC characters, colour codes)
  const char *missing;    // the missing-file text, as the text listing shows it (/F)
  int listmissing;        // 1: entries whose file is not on disk are listed too (/X)
  long since;             // /D as yyyymmdd; 0 without it
  int utf8;               // /U: the text listing in UTF-8
  int argc;               // the switches that shaped the run, as typed
  char *const *argv;
  char when[32];          // the run's local date and time, ISO 8601 with the UTC offset
};

// A directory listed, as the walk read it from DIRS.DAT; its texts stay until its dirend.
struct dirinfo {
  long number;            // its record number in DIRS.DAT, from 0
  const char *name;       // as stored, colour codes included
  const char *dirfile;    // the name of its .DIR file, without ".DIR"
  const char *path;       // the DOS folder of its files, as stored (its separator at the end)
};

// One entry listed, as the walk read it; the texts that several outputs show are made once, on
// first asking (entry_head, entry_desc, entry_plainname, entry_date).
struct entryinfo {
  long number;            // record number in the .DIR file, from 1
  const uploadsrec *rec;  // the record as read
  bool ondisk;
  mutable long date;      // upload date as yyyymmdd (0: it cannot be read), or date_unread
  char name[14];          // the file name as stored, to its NUL
  std::size_t namen;
  char desc[60];          // the description as stored, colour codes included
  std::size_t descn;
  const char *missing;    // the missing-file text, shown as the size of an entry not on disk
  std::size_t missingn;
  // Made on first asking:
  mutable char head[128];  // "   %2ld. %-12s %5s %-7s ", the text listing's and row 12's start
  mutable std::size_t headn = 0;
  mutable char plain[61];  // the description without its colour codes
  mutable std::size_t plainn = 0, plain42 = 0;  // its length; how much of it the first 42 stored bytes give
  mutable bool plainmade = false;
  mutable char shortname[14];  // the name without the blanks of the aligned 8.3 form
  mutable bool shortmade = false;
  mutable char diskname[14];   // the name as its folder spells it
  mutable bool diskmade = false;
};

// The start of the entry's line (number, name, size, cost and the blanks between), its length
// in *n.
const char *entry_head(const entryinfo &e, std::size_t *n);
// The description without its colour codes, its length in *n; in *first42 (may be null) how many
// of its characters come from the first 42 bytes stored (a code cut there goes).
const char *entry_desc(const entryinfo &e, std::size_t *n, std::size_t *first42 = nullptr);
// The name as DOS reads it: "PKZ204G .EXE" as "PKZ204G.EXE".
const char *entry_plainname(const entryinfo &e);
// The name as the folder on disk spells it, found by the same look-up that found the file
// ("pkz204g.exe" for the record's "PKZ204G .EXE"); entry_plainname for an entry whose file is not
// on disk. To be asked while the output is told the entry.
const char *entry_diskname(const entryinfo &e);
// The text listing's kilobytes of the entry's size, rounded up; -1 when its file is not on disk.
long entry_kbytes(const entryinfo &e);
// The upload date (yyyymmdd, 0 when it cannot be read), read from the record when the walk had not.
long entry_date(const entryinfo &e);

// What the walk could not read, told to every output (the screen shows it; the others may
// note it). The texts are made by the walk: `shown` for a screen row, `line` for a log line,
// `hint` (may be empty) the drive mapping to look at.
enum failkind {
  fail_dirlist,   // DIRS.DAT cannot be opened or read: there is no listing to make
  fail_diropen,   // a directory's .DIR file cannot be opened (before its column heads)
  fail_dirread,   // a read of its .DIR file failed part way
  fail_unmapped,  // the drive of its files' folder is not mapped: none of them can be found
  fail_folder,    // its files' folder cannot be read: none of them can be found
};
struct failinfo {
  failkind kind;
  long dir;               // the directory's number (for fail_dirlist the record being read)
  const char *shown;
  const char *hint;
  const char *line;
};

// The totals at the end of the walk.
struct runtotals {
  long dirs, files;       // directories and entries listed
  long undated;           // entries left out of a dated listing: their date cannot be read
  long tried;             // directory records the walk read or tried to read
  bool nodirs;            // the directory list could not be read: the run makes no listing
};

struct outset;
struct listing;

// An output's calls, in the order the walk makes them: begin once, then for each directory
// listed dir, entry for each entry listed and dirend, then end once; failure between them.
// begin and end give 0 or an errno-style code; a failure while writing is kept in the listing's
// err. Every file an output writes is opened through the run's set (set_open), which closes it.
struct listingops {
  int (*begin)(listing &l, const runinfo &run);
  void (*dir)(listing &l, const dirinfo &d);
  void (*entry)(listing &l, const entryinfo &e);
  void (*dirend)(listing &l, long files);
  int (*end)(listing &l, const runtotals &t);
  void (*failure)(listing &l, const failinfo &f);
};

// A row of the table of optional outputs.
struct outputkind {
  char letter;            // its switch
  const char *defname;    // the name (a file, or a folder) when the switch has no value
  bool folder;            // it writes files into a folder of that name, not one file
  const char *what;       // how the check mode and the result rows name it
  const char *help;       // its line of the help text
  const listingops *ops;
};
extern const outputkind outputkinds[];
extern const int outputkinds_n;

// The kind of the optional output asked for with switch letter `c` (upper case), or null.
const outputkind *outputkind_of(char c);

// One output of a run: its calls, where it writes (a DOS path: its file, or its folder), and its
// own state, which its begin makes in place.
inline constexpr std::size_t listing_state_max = 4352;
struct listing {
  const listingops *ops;
  const char *name;       // as the messages name it (the text listing's /T name, ALLFILES.HTM...)
  char path[81];          // DOS path; empty for the screen
  outset *set;            // the run's files
  int id;                 // the output's number in the run, which its files carry
  int err;                // errno-style: the first failure of its writing; 0
  alignas(16) unsigned char state[listing_state_max];
};

// The output's state, made in place at its begin (plain data: nothing to give back at the end).
template <class T>
T &listing_state(listing &l) {
  static_assert(sizeof(T) <= listing_state_max && alignof(T) <= 16);
  return *reinterpret_cast<T *>(l.state);
}
template <class T>
T &listing_start(listing &l) {
  return *new (l.state) T{};
}

// The output's first failure kept: the cause of the last failed call, or EIO.
void listing_failed(listing &l);

// The text listing and the progress screen, made in every run.
extern const listingops text_ops, screen_ops;

// ---- The run's set of files ----

struct outfile {
  char path[81];          // DOS path
  std::FILE *f;
  int stage;              // the staged file's number, or -1 for a scratch file of the run's own
  int owner;              // the output that writes it
};

struct outset {
  outfile *files;
  int n, cap;
  int err;                // errno-style cause of the last open that failed
  int bad;                // after set_finish: the output whose file failed first, or -1
};

// A stream on a new file for the DOS path `path` of output `owner`, or null (the cause in s.err:
// EACCES when another run holds the old file past the wait, EPERM when it is read-only or its
// folder may not be written, ENOENT when the folder is missing). `binary`: bytes as they are (the
// writer ends its lines with CR LF itself); else text mode, LF written as CR LF.
std::FILE *set_open(outset &s, int owner, const char *path, bool binary);
// A read-write scratch file of the run's own (the web page's sections), gone at the end; null when
// none can be made (the cause in s.err).
std::FILE *set_scratch(outset &s, int owner);
// A file that its output has written whole before the end of the run: its stream closed now, so
// a run of many files does not hold them all open; it is put in place with the others. 0, or an
// errno-style code.
int set_complete(outset &s, std::FILE *f);
// Flushes and closes every stream, then puts every file in place. 0, or the errno-style cause of
// the first failure (s.bad its output), and then every old file stays. Without `put`, every new
// file is removed and the old ones stay.
int set_finish(outset &s, bool put = true);
// Gives every file of the set back: the new ones removed, the old ones kept.
void set_drop(outset &s);

// ---- Shared by the outputs ----

// A date "mm/dd/yy" or "mm/dd/yyyy" as yyyymmdd, or 0 when it is no real date. Two-digit years
// are read as the board stores them: 70 to 99 are 1970 to 1999, 00 to 69 are 2000 to 2069.
long readdate(const char *s);
// The first day of the last n days, today (the local date) included, as yyyymmdd, for a text of
// digits n from 1 to days_max ("7": today and the six days before it); 0 for any other text.
inline constexpr long days_max = 36500;
long daysdate(const char *s);
// A record's upload date (its 8-byte field) as yyyymmdd, 0 when it cannot be read.
long uploaddate(const char (&stored)[9]);
// An upload date the walk has not read (a run without /D): whoever shows it reads it.
inline constexpr long date_unread = -1;
// The run's date and time into run.when.
void stamprun(runinfo &run);
// An entry as the walk hands it on, from its record and its name as stored (`name`, n bytes).
void entryfrom(entryinfo &e, long number, const uploadsrec &file, const char *name, std::size_t n,
               bool ondisk, long date, const char *missing, std::size_t missingn);
