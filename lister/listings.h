// The listings beside the text one: a web page (/W), a JSON document (/J), and the selection by
// upload date (/D) that every listing of a run shares. Each listing is written while the walk
// goes, one call per directory and per entry, so a board of any size costs no more memory than
// one entry and the stream buffers. In a run each of them is made by a thread of its own, fed
// the walk's steps in batches through a ring of a few of them: the walk goes on with the text
// listing and the screen meanwhile, and waits only when the ring is full.
#pragma once

#include <cstdio>

#include "outtext.h"
#include "records.h"

// What every listing of a run is told before its first directory.
struct runinfo {
  char board[52];         // systemname, as stored (PC characters, colour codes)
  const char *missing;    // the missing-file text, as the text listing shows it
  int there;              // 1: entries whose file is not on disk are listed too (/X)
  long since;             // /D as yyyymmdd; 0 without it
  int argc;               // the switches that shaped the run, as typed
  char *const *argv;
  char when[32];          // the run's local date and time, ISO 8601 with the UTC offset
};

// One entry as the listings show it, decoded once from its record.
struct entryinfo {
  long number;            // record number in the .DIR file, from 1
  char name[14];          // the file name without the blanks of the aligned 8.3 form
  char desc[60];          // as stored, colour codes included
  char upby[47];          // as stored
  unsigned long bytes;    // the record's size in bytes
  long kbytes;            // the text listing's kilobytes; -1 when the file is not on disk
  int gold;               // below 0: not validated
  unsigned downloads;
  long date;              // upload date as yyyymmdd; 0 when the stored date cannot be read
};

struct output;  // lister.h: where a listing is written, and its failure
struct feed;    // the listings' own threads and the batches handed to them

// The web page. Which directories are listed is known only at the end (a key ends the walk), so
// the index lines are kept in a scratch file until html_end puts them after the sections.
struct htmlout {
  std::FILE *f;           // the page
  std::FILE *index;       // the index lines, until html_end
  long dirs, files, dirfiles;
  int failed;             // errno-style: a write or the scratch file failed
  outtext rows;           // entry rows not yet written: they go to the stream a few KiB at a time
};

// The JSON document, written as it goes.
struct jsonout {
  std::FILE *f;
  long dirs, files, dirfiles;
  unsigned long long bytes, kbytes;
  outtext rows;           // entries not yet written: they go to the stream a few KiB at a time
};

// Every listing of the run besides the text one (a null member is a listing not asked for), and
// what the walk tells them all.
struct listings {
  htmlout *html;
  jsonout *json;
  const runinfo *run;
  long undated;           // entries left out of a dated listing: their date cannot be read
  output *htmlto, *jsonto;  // their files, which are told a listing's failure; null: not told
  feed *fed;              // while their own threads make them; null: made by the caller's
  long handover;          // the entry before which their threads start; -1: none will
  long listed;            // entries listed so far
};

// A run's listings start on the walk's own thread and are handed to threads of their own at this
// entry. Starting, feeding and ending the threads costs a run some 50 us; each entry made on them
// rather than inline saves the walk about 0.18 us, so they pay from about 300 entries on. At 256
// a big board loses under 50 us, and a small one (a test's, a fuzzed one) starts no thread.
inline constexpr long listings_handover = 256;

// ---- Shared by the listings ----

// A date "mm/dd/yy" or "mm/dd/yyyy" as yyyymmdd, or 0 when it is no real date. Two-digit years
// are read as the board stores them: 70 to 99 are 1970 to 1999, 00 to 69 are 2000 to 2069.
long readdate(const char *s);
// A record's upload date (its 8-byte field) as yyyymmdd, 0 when it cannot be read.
long uploaddate(const char (&stored)[9]);
// An upload date the walk has not read (a run without /D): whoever shows it reads it.
inline constexpr long date_unread = -1;
// The entry as the listings show it; `date` is uploaddate of its record, or date_unread.
void entryview(entryinfo &e, long number, const uploadsrec &file, bool ondisk, long date);
// The run's date and time into run.when.
void stamprun(runinfo &run);

// Whether an entry of upload date `date` (uploaddate; 0: it cannot be read) belongs in a listing
// of the entries uploaded on or after `since` (yyyymmdd; 0: every entry does, and `date` is not
// looked at). One whose date cannot be read does not, and is counted in o.undated.
bool listings_dated(listings &o, long since, long date);
// `handover` >= 0: from that entry of the run on (0: from the start), each listing is made by a
// thread of its own (by the caller's when they cannot be had), handed exactly the state it would
// have had; the steps of the walk are then handed to them, and listings_end waits for them, each
// listing's file flushed and on disk or its failure told to its output. -1: made by the caller's.
void listings_begin(listings &o, long handover = -1);
void listings_dir(listings &o, long number, const char *name);
// An entry listed: its record number in the .DIR file, the record, whether its file is on disk,
// and its upload date as uploaddate read it (or date_unread). `records`: the .DIR file's handle
// (binary), from which the listings' threads read the record themselves; -1 for none.
void listings_entry(listings &o, long number, const uploadsrec &file, bool ondisk, long date,
                    int records = -1);
// Closes a directory's .DIR handle once no listing reads from it any more (at once when the
// listings have no threads): the walk's sh_close of it.
void listings_close(listings &o, int records);
void listings_dirend(listings &o);
void listings_end(listings &o);

// ---- The web page ----
// Returns 0, or an errno-style code when the scratch file cannot be made.
int html_begin(htmlout &h, std::FILE *f, const runinfo &run);
void html_dir(htmlout &h, long number, const char *name);
void html_entry(htmlout &h, const entryinfo &e, const runinfo &run);
void html_dirend(htmlout &h);
// Puts the index after the sections and writes the totals; 0, or an errno-style code.
int html_end(htmlout &h, long undated);
// Gives back the index's scratch file (after html_end, or in place of it).
void html_close(htmlout &h);

// ---- The JSON document ----
void json_begin(jsonout &j, std::FILE *f, const runinfo &run);
void json_dir(jsonout &j, long number, const char *name);
void json_entry(jsonout &j, const entryinfo &e, const runinfo &run);
void json_dirend(jsonout &j);
void json_end(jsonout &j, long undated);
