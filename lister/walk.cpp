// The directory walk: every directory of DIRS.DAT not left out with /N, every entry of its .DIR
// file whose file is on disk (or all of them with /X), one listing line each, with the progress
// rows on screen.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "doorlib.h"
#include "lister.h"
#include "platform.h"
#include "quick.h"

namespace {

// Paths are built whole, never cut: one longer than 80 characters is refused by the open or the
// existence test, which the walk already handles as a file that is not there.
constexpr std::size_t pathsz = 256;

inline bool control(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// A screen row of at most 80 columns (n of them), in the PC colour `fore` on black at column 1
// of row y. In ANSI mode the control bytes of the board's texts are shown as dots, so that an
// uploader's description cannot steer the sysop's terminal.
// Two rows go out for every entry listed: the mode is asked once for both (`ansi`, what ansi_ok
// said), and each row is then put as goxy and prt would put it in that mode, rather than each of
// them asking again.
void show(int y, int fore, char *buf, std::size_t n, bool ansi) {
  if (ansi) {
    if (any_control(buf, n))
      for (std::size_t i = 0; i < n; ++i)
        if (control(buf[i])) buf[i] = '.';
    if (y) {  // 0: the cursor is there already
      char move[32] = "\x1b[";  // "\x1b[%d;%dH" with x 1
      std::size_t k = 2 + decimal_signed(y, move + 2);
      std::memcpy(move + k, ";1H", 4);
      outstr(move);
    }
    get_ansi(fore, 0, 0, buf);
    return;
  }
  if (y) gotoxy(1, y);
  textcolor(fore);
  textbackground(0);
  cputs(buf);
  textcolor(7);
  textbackground(0);
}

void row(int y, int fore, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void row(int y, int fore, const char *fmt, ...) {
  char buf[81];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  show(y, fore, buf, std::strlen(buf), ansi_ok());
}

// A line put together piece by piece, the way printf's %s, %-Ns, %Ns and %Nd conversions would
// write it: every entry passes here twice, and printf costs more than the stat of its file.
struct text {
  char b[320];
  std::size_t n = 0;
  void put(const char *s, std::size_t k) {
    if (k > sizeof b - 1 - n) k = sizeof b - 1 - n;  // the record fields keep lines far shorter
    std::memcpy(b + n, s, k);
    n += k;
    b[n] = 0;
  }
  void blanks(std::size_t k) {
    if (k > sizeof b - 1 - n) k = sizeof b - 1 - n;
    std::memset(b + n, ' ', k);
    n += k;
    b[n] = 0;
  }
  void left(const char *s, std::size_t width) {  // %-Ns
    std::size_t k = std::strlen(s);
    put(s, k);
    if (k < width) blanks(width - k);
  }
  void right(const char *s, std::size_t width) {  // %Ns
    std::size_t k = std::strlen(s);
    if (k < width) blanks(width - k);
    put(s, k);
  }
  void number(long long v, std::size_t width) {  // %Nd
    char d[24];
    d[decimal_signed(v, d)] = 0;
    right(d, width);
  }
};

void fixed(int y, int fore, const char *text) {
  goxy(1, y);
  prt(fore, 0, 0, text);
}

}  // namespace

bool excluded(const runsettings &rs, long i) {
  for (int k = 1; k < rs.argc && k < not_slots; ++k)
    if (rs.notdir[k] == i) return true;
  return false;
}

char *stripcolors(const char *instr) {
  static char empty[1] = "";
  static char buf[161];
  if (!*instr) return empty;
  // The text between colour codes is copied in pieces.
  std::size_t n = 0;
  const char *p = instr, *end = instr + std::strlen(instr);
  while (p < end && n < sizeof buf - 1) {
    auto *code = static_cast<const char *>(std::memchr(p, 3, static_cast<std::size_t>(end - p)));
    const char *stop = code ? code : end;
    std::size_t k = static_cast<std::size_t>(stop - p);
    if (k > sizeof buf - 1 - n) k = sizeof buf - 1 - n;
    std::memcpy(buf + n, p, k);
    n += k;
    p += k;
    if (p != code || n >= sizeof buf - 1) break;
    if (!p[1]) break;  // a code at the very end: the 3 alone goes
    p += 2;
  }
  buf[n] = 0;
  return buf;
}

namespace {

// What the walk carries from step to step.
struct walkstate {
  const runsettings &rs;
  std::FILE *f;
  listings &more;  // the run's other listings, told each directory and entry listed
  char datadir[82];
  long num_dirs = 0, tot_files = 0;
  walkresult out{};
  // The first failed write decides the message; a stream that has failed stays failed.
  void wrote(int r) {
    if (r < 0 && !out.writeerr) out.writeerr = dos_errno() ? dos_errno() : EIO;
  }
};

// A board file that cannot be read: its message on screen row y (at the cursor, blinking, when
// y is 0) and, without a terminal, on standard error.
void complain(int y, const char *what, const boardfile &bf, fileproblem p) {
  char shown[81];
  if (std::snprintf(shown, sizeof shown, "%s %s", bf.dos, shoutof(p)) < 0) shown[0] = 0;
  if (y) {
    char padded[81];
    std::snprintf(padded, sizeof padded, "%-79s", shown);
    goxy(1, y);
    prt(4, 0, 0, padded);
  } else {
    prt(4, 0, 1, shown);
    // The drive mapping to look at, for a file that is not where the board says.
    char hint[128];
    drivehint(bf.dos, hint, sizeof hint);
    if (!hint[0] && bf.alt[0]) drivehint(bf.alt, hint, sizeof hint);
    bool notthere = p == fp_missing && (bf.openerr ? bf.openerr : bf.found.err) == ENOENT;
    if (hint[0] && (notthere || p == fp_unmapped)) {
      char row8[81];
      std::snprintf(row8, sizeof row8, "%.79s", hint);
      goxy(1, 8);
      prt(4, 0, 0, row8);
    }
  }
  char line[dos_host_max * 2 + 600];
  describe(line, sizeof line, what, bf, p);
  tell(line);
}

// Opens a board file found by findboard for reading, or names what stands in the way. -1 when
// it cannot be read; a file that is at neither path is `missing` and not opened.
int openfound(boardfile &bf, int y, const char *what, bool *missing) {
  fileproblem p = problemof(bf);
  *missing = p == fp_missing && bf.found.err == ENOENT;
  if (*missing) return -1;
  int h = p == fp_none ? openboard(bf, &p) : -1;  // gone while waited for: not a new directory
  if (h < 0) complain(y, what, bf, p);
  return h;
}

// Rows 4 to 6, before each directory record is read; the cursor is left on row 7.
void searchrows() {
  fixed(4, 11, "Searching.....");
  fixed(5, 14, "Num Directory Name");
  fixed(6, 14, "--- ----------------------------------------");
  goxy(1, 7);
}

// Row 7 and the directory's heading in the listing; the cursor is left on row 9.
void dirheading(walkstate &w, long i, const char *name) {
  const char *shown = stripcolors(name);
  row(0, 4, "%2ld. %-40s", i, shown);
  goxy(1, 9);
  w.wrote(std::fprintf(w.f, "\n%2ld. %s:\r\n\n", i, shown));
}

// Rows 9 to 11 and the column heads of the listing; the cursor is left on row 12.
void columnheads(walkstate &w) {
  prt(11, 0, 0, "   Adding.....");
  fixed(10, 14, "   Num Name         Size  Cost    Description");
  goxy(1, 11);
  w.wrote(std::fputs("   Num Name         Size  Cost    Description\r\n", w.f));
  prt(14, 0, 0, "   --- ------------ ----- ------- -----------------------------------------");
  goxy(1, 12);
  w.wrote(std::fputs("   --- ------------ ----- ------- "
                     "-----------------------------------------------------------\r\n",
                     w.f));
}

// Whether an entry's file is on disk: the directory's path with the name appended, answered from
// one reading of the folder per visit (the existence test of exist otherwise).
bool ondisk(const char *folder, const char *name) {
  char path[pathsz];
  std::size_t a = std::strlen(folder), b = std::strlen(name);
  if (a + b >= sizeof path) return false;
  std::memcpy(path, folder, a);
  std::memcpy(path + a, name, b + 1);
  return dos_present(path);
}

// How many characters of stripcolors(s) come from the first `cut` bytes of s (no NUL among
// them): what stripcolors gives for s cut there, without taking the codes out a second time. A
// code whose 3 is the last of those bytes goes, as a 3 at the very end does.
std::size_t strippedhead(const char *s, std::size_t cut) {
  std::size_t n = 0, p = 0;
  for (;;) {
    const void *code = std::memchr(s + p, 3, cut - p);
    std::size_t stop = code ? static_cast<std::size_t>(static_cast<const char *>(code) - s) : cut;
    n += stop - p;
    if (!code || stop + 1 >= cut) return n;
    p = stop + 2;
  }
}

// The cost text: "UNVALID", "Free   " or "$gold".
const char *costtext(int gold, text &buf) {
  if (gold < 0) return "UNVALID";
  if (gold == 0) return "Free   ";
  buf.put("$", 1);
  buf.number(gold, 0);
  return buf.b;
}

// One entry listed: its line in the listing, rows 12 and 14.
void listentry(walkstate &w, long j, const uploadsrec &file, const char *fname, bool there) {
  text gold;
  const char *cost = costtext(file.gold, gold);
  const char *size = w.rs.title;
  text sizetext;
  if (there) {
    // 64-bit, so that sizes near 4 GiB do not wrap; files of 32 MiB and more show their true
    // kilobytes.
    unsigned long long kb = (static_cast<unsigned long long>(file.numbytes) + 1023) >> 10;
    sizetext.number(static_cast<long long>(kb), 4);  // "%4lluk"; kb stays below 2^22
    sizetext.put("k", 1);
    size = sizetext.b;
  }
  ++w.tot_files;
  char fdesc[60];
  fieldcopy(fdesc, sizeof fdesc, file.description);
  // "   %2ld. %-12s %5s %-7s %-59s\r\n"; the screen row shares all but the description.
  text line;
  line.put("   ", 3);
  line.number(j, 2);
  line.put(". ", 2);
  line.left(fname, 12);
  line.put(" ", 1);
  line.right(size, 5);
  line.put(" ", 1);
  line.left(cost, 7);
  line.put(" ", 1);
  std::size_t head = line.n;
  const char *desc = stripcolors(fdesc);
  line.left(desc, 59);
  line.put("\r\n", 2);
  w.wrote(std::fwrite(line.b, 1, line.n, w.f) == line.n ? static_cast<int>(line.n) : -1);
  text screen;  // "   %2ld. %-12s %5s %-7s %-42s", cut at 80 columns
  screen.put(line.b, head);
  // The row shows the first 42 stored characters without their codes.
  std::size_t shown = strippedhead(fdesc, std::min<std::size_t>(std::strlen(fdesc), 42));
  screen.put(desc, shown);
  screen.blanks(42 - shown);
  if (screen.n > 80) screen.b[screen.n = 80] = 0;
  bool ansi = ansi_ok();
  show(12, 4, screen.b, screen.n, ansi);
  text total;  // "Total Files Listed: %ld"
  total.put("Total Files Listed: ", 20);
  total.number(w.tot_files, 0);
  show(14, 8, total.b, total.n, ansi);
}

// A directory whose files' folder lies on a drive that is not mapped: none of them can be
// found, which is the sysop's to hear about.
bool unmapped(walkstate &w, long i, const char *dname, const char *dpath) {
  char d = driveof(dpath);  // drive C always names a folder
  if (!d || dos_drive(d)) return false;
  char shown[81];
  std::snprintf(shown, sizeof shown, "%.45s %s", dpath, shoutof(fp_unmapped));
  char padded[81];
  std::snprintf(padded, sizeof padded, "%-79s", shown);
  goxy(1, 13);
  prt(4, 0, 0, padded);
  char hint[128], line[400];
  drivehint(dpath, hint, sizeof hint);
  std::snprintf(line, sizeof line, "quillomat: directory %ld (%s): the files' folder %s (host none): %s",
                i, stripcolors(dname), dpath, hint);
  tell(line);
  ++w.out.unread;
  return true;
}

// One directory: heading, column heads, the entries until the end of its .DIR file or a key,
// and its count. A .DIR file at neither path lists nothing: a new directory has none yet.
void listdir(walkstate &w, long i, const directoryrec &dir) {
  ++w.num_dirs;
  char dname[42], dfile[10], dpath[82], fname[14];
  fieldcopy(dname, sizeof dname, dir.name);
  fieldcopy(dfile, sizeof dfile, dir.filename);
  fieldcopy(dpath, sizeof dpath, dir.path);
  dirheading(w, i, dname);
  listings_dir(w.more, i, dname);
  char name[16];
  std::snprintf(name, sizeof name, "%s.DIR", dfile);
  boardfile bf;
  char what[80];
  std::snprintf(what, sizeof what, "directory %ld (%s)", i, stripcolors(dname));
  bool missing = false;
  int filefile = openlisted(bf, w.datadir, name);
  if (filefile < 0) {
    findboard(bf, w.datadir, w.rs.dosinput, name);
    filefile = openfound(bf, 13, what, &missing);
  }
  bool failed = filefile < 0 && !missing;
  columnheads(w);
  if (!failed) unmapped(w, i, dname, dpath);
  long num_files = 0;
  uploadsrec file;
  dos_visit();  // the folder is read, or checked, once for this directory
  int got = 0;
  for (long j = 1; filefile >= 0 && (got = readrec(filefile, j, file)) > 0; ++j) {
    fieldcopy(fname, sizeof fname, file.filename);
    bool there = ondisk(dpath, fname), wanted = there || w.rs.there == 1;
    // A dated run reads the upload date once, for the selection and every listing alike.
    long date = wanted && w.rs.since ? uploaddate(file.date) : date_unread;
    if (wanted && listings_dated(w.more, w.rs.since, date)) {
      ++num_files;
      listentry(w, j, file, fname, there);
      if (w.more.html || w.more.json) listings_entry(w.more, j, file, there, date, filefile);
    }
    if (dos_eof(filefile) || kbhit()) break;
  }
  if (got < 0) {  // a read that failed part way
    bf.openerr = dos_errno() ? dos_errno() : EIO;
    if (!bf.found.kind) dos_probe(bf.dos, &bf.found);  // opened unlooked at: the host for the message
    complain(13, what, bf, fp_unreadable);
  }
  if (failed || got < 0) ++w.out.unread;
  w.wrote(std::fprintf(w.f, "\n   Files Listed: %ld\r\n", num_files));
  listings_dirend(w.more);
  listings_close(w.more, filefile);  // the listings' threads may still read its records
}

}  // namespace

walkresult walk(const configrec &syscfg, const runsettings &rs, std::FILE *f, listings &more) {
  walkstate w{rs, f, more, {}};
  char sysname[52];
  fieldcopy(w.datadir, sizeof w.datadir, syscfg.datadir);
  fieldcopy(sysname, sizeof sysname, syscfg.systemname);
  w.wrote(std::fprintf(f, "Download list for %s", sysname));
  if (rs.since)
    w.wrote(std::fprintf(f, " (files uploaded on or after %02ld/%02ld/%04ld)", rs.since / 100 % 100,
                         rs.since % 100, rs.since / 10000));
  boardfile bf;
  directoryrec dir;
  searchrows();
  bool missing = false;
  int dirfile = openlisted(bf, w.datadir, "DIRS.DAT");
  if (dirfile < 0) {
    findboard(bf, w.datadir, rs.dosinput, "DIRS.DAT");
    dirfile = openfound(bf, 0, "DIRS.DAT", &missing);
  }
  if (dirfile < 0) {
    if (missing) complain(0, "DIRS.DAT", bf, fp_missing);
    w.out.nodirs = true;  // no directory list, no listing: the old one stays
    return w.out;
  }
  for (long i = 0;; ++i) {
    if (i) searchrows();
    int got = readrec(dirfile, i, dir);
    if (got < 0) {
      bf.openerr = dos_errno() ? dos_errno() : EIO;
      if (!bf.found.kind) dos_probe(bf.dos, &bf.found);  // opened unlooked at
      complain(0, "DIRS.DAT", bf, fp_unreadable);
      w.out.nodirs = true;
      break;
    }
    if (!got) break;
    if (!excluded(rs, i)) listdir(w, i, dir);
    // The key is not taken: a key that ended a directory ends the walk at once as well.
    if (dos_eof(dirfile) || kbhit()) break;
  }
  w.wrote(std::fprintf(f, "\nTotal Directories Listed: %ld\r\n", w.num_dirs));
  w.wrote(std::fprintf(f, "Total Files Listed: %ld\r\n", w.tot_files));
  sh_close(dirfile);
  return w.out;
}
