// The directory walk: every directory of DIRS.DAT not left out with /N, every entry of its .DIR
// file whose file is on disk (or all of them with /X), each told to every output of the run.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorlib.h"
#include "lister.h"
#include "listings.h"
#include "platform.h"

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
  listing *outs;  // every output of the run, told each step
  int nouts;
  char datadir[82];
  runtotals t{};
  walkresult out{};
};

void tellfailure(walkstate &w, const failinfo &f) {
  for (int k = 0; k < w.nouts; ++k) w.outs[k].ops->failure(w.outs[k], f);
}

// A board file that cannot be read: its message, told to the outputs (the screen shows it on row
// 13, or for DIRS.DAT at the cursor with the drive mapping to look at on row 8).
void complain(walkstate &w, failkind kind, long dir, const char *what, const boardfile &bf,
              fileproblem p) {
  char shown[81];
  if (std::snprintf(shown, sizeof shown, "%s %s", bf.dos, shoutof(p)) < 0) shown[0] = 0;
  char hint[128] = "";
  if (kind == fail_dirlist) {
    drivehint(bf.dos, hint, sizeof hint);
    if (!hint[0] && bf.alt[0]) drivehint(bf.alt, hint, sizeof hint);
    bool notthere = p == fp_missing && (bf.openerr ? bf.openerr : bf.found.err) == ENOENT;
    if (!notthere && p != fp_unmapped) hint[0] = 0;
  }
  char line[dos_host_max * 2 + 600];
  describe(line, sizeof line, what, bf, p);
  tellfailure(w, {kind, dir, shown, hint, line});
}

// Opens a board file found by findboard for reading, or names what stands in the way. -1 when
// it cannot be read; a file that is at neither path is `missing` and not opened.
int openfound(walkstate &w, boardfile &bf, failkind kind, long dir, const char *what, bool *missing) {
  fileproblem p = problemof(bf);
  *missing = p == fp_missing && bf.found.err == ENOENT;
  if (*missing) return -1;
  int h = p == fp_none ? openboard(bf, &p) : -1;  // gone while waited for: not a new directory
  if (h < 0) complain(w, kind, dir, what, bf, p);
  return h;
}

// Whether an entry of upload date `date` (uploaddate; 0: it cannot be read) belongs in a listing
// of the entries uploaded on or after `since` (yyyymmdd; 0: every entry does, and `date` is not
// looked at). One whose date cannot be read does not, and is counted.
bool dated(walkstate &w, long date) {
  long since = w.rs.since;
  if (!since) return true;
  if (!date) ++w.t.undated;
  return date && date >= since;
}

// A directory whose files' folder lies on a drive that is not mapped: none of them can be
// found, which is the sysop's to hear about.
bool unmapped(walkstate &w, long i, const char *dname, const char *dpath) {
  char d = driveof(dpath);  // drive C always names a folder
  if (!d || dos_drive(d)) return false;
  char shown[81];
  std::snprintf(shown, sizeof shown, "%.45s %s", dpath, shoutof(fp_unmapped));
  char hint[128], line[400];
  drivehint(dpath, hint, sizeof hint);
  std::snprintf(line, sizeof line, "quillomat: directory %ld (%s): the files' folder %s (host none): %s",
                i, stripcolors(dname), dpath, hint);
  tellfailure(w, {fail_unmapped, i, shown, "", line});
  ++w.out.unread;
  return true;
}

// A files' folder in which no entry was found (or that had none): when it cannot be read, not
// one of them could have been, and the directory is one that could not be read. Asked only then,
// so a folder that showed a file costs nothing more.
bool unreadablefolder(walkstate &w, long i, const char *dname, const char *dpath) {
  dos_probe_rec p;
  dos_probe(dpath[0] ? dpath : ".", &p);
  bool readable = p.kind == 'd' ? p.readable != 0 : p.err != EACCES;
  if (readable) return false;
  char shown[81];
  std::snprintf(shown, sizeof shown, "%.45s %s", dpath, shoutof(fp_unreadable));
  char host[dos_host_max], line[dos_host_max + 300];
  std::memcpy(host, p.host, sizeof host);
  dos_hostshown(host);
  std::snprintf(line, sizeof line,
                "quillomat: directory %ld (%s): the files' folder %s (host %s): %s; none of its "
                "files can be found",
                i, stripcolors(dname), dpath, host[0] ? host : "none", std::strerror(EACCES));
  tellfailure(w, {fail_folder, i, shown, "", line});
  return true;
}

// One directory: its heading, the entries until the end of its .DIR file or a key, and its end.
// A .DIR file at neither path lists nothing: a new directory has none yet. A dated listing
// leaves out a directory with no new file: its heading is told with its first entry listed.
void listdir(walkstate &w, long i, const directoryrec &dir) {
  char dname[42], dfile[10], dpath[82];
  fieldcopy(dname, sizeof dname, dir.name);
  fieldcopy(dfile, sizeof dfile, dir.filename);
  fieldcopy(dpath, sizeof dpath, dir.path);
  dirinfo d{i, dname, dfile, dpath};
  bool told = false;
  auto heading = [&] {
    told = true;
    ++w.t.dirs;
    for (int k = 0; k < w.nouts; ++k) w.outs[k].ops->dir(w.outs[k], d);
  };
  if (!w.rs.since) heading();
  char name[16];
  std::snprintf(name, sizeof name, "%s.DIR", dfile);
  boardfile bf;
  char what[80];
  std::snprintf(what, sizeof what, "directory %ld (%s)", i, stripcolors(dname));
  bool missing = false;
  int filefile = openlisted(bf, w.datadir, name);
  if (filefile < 0) {
    findboard(bf, w.datadir, w.rs.dosinput, name);
    filefile = openfound(w, bf, fail_diropen, i, what, &missing);
  }
  bool failed = filefile < 0 && !missing;
  bool nodrive = !failed && unmapped(w, i, dname, dpath);
  long num_files = 0;
  bool anythere = false;
  uploadsrec file;
  entryinfo e;
  // An entry's file is on disk when the directory's path with its name appended, nothing in
  // between, passes the existence test of exist: the folder is read, or checked, once for this
  // directory, and each name looked up in what it holds.
  dos_visit_folder(dpath);
  int got = 0;
  std::size_t mlen = std::strlen(w.rs.missingtext);
  for (long j = 1; filefile >= 0 && (got = readrec(filefile, j, file)) > 0; ++j) {
    std::string_view fname = fieldtext(file.filename);
    bool there = dos_present_in(fname.data(), fname.size()), wanted = there || w.rs.listmissing == 1;
    anythere |= there;
    // A dated run reads the upload date once, for the selection and every output alike.
    long date = wanted && w.rs.since ? uploaddate(file.date) : date_unread;
    if (wanted && dated(w, date)) {
      if (!told) heading();
      ++num_files;
      ++w.t.files;
      entryfrom(e, j, file, fname.data(), fname.size(), there, date, w.rs.missingtext, mlen);
      for (int k = 0; k < w.nouts; ++k) w.outs[k].ops->entry(w.outs[k], e);
    }
    if (dos_eof(filefile) || kbhit()) break;
  }
  if (got < 0) {  // a read that failed part way
    bf.openerr = dos_errno() ? dos_errno() : EIO;
    if (!bf.found.kind) dos_probe(bf.dos, &bf.found);  // opened unlooked at: the host for the message
    complain(w, fail_dirread, i, what, bf, fp_unreadable);
  }
  bool nofolder = !failed && !nodrive && !anythere && unreadablefolder(w, i, dname, dpath);
  if (failed || got < 0 || nofolder) ++w.out.unread;
  if (told)
    for (int k = 0; k < w.nouts; ++k) w.outs[k].ops->dirend(w.outs[k], num_files);
  sh_close(filefile);
}

}  // namespace

walkresult walk(const configrec &syscfg, const runsettings &rs, listing *outs, int nouts) {
  walkstate w{rs, outs, nouts, {}};
  fieldcopy(w.datadir, sizeof w.datadir, syscfg.datadir);
  boardfile bf;
  directoryrec dir;
  bool missing = false;
  int dirfile = openlisted(bf, w.datadir, "DIRS.DAT");
  if (dirfile < 0) {
    findboard(bf, w.datadir, rs.dosinput, "DIRS.DAT");
    dirfile = openfound(w, bf, fail_dirlist, 0, "DIRS.DAT", &missing);
  }
  if (dirfile < 0) {
    if (missing) complain(w, fail_dirlist, 0, "DIRS.DAT", bf, fp_missing);
    w.t.nodirs = true;  // no directory list, no listing: the old one stays
  }
  for (long i = 0; dirfile >= 0; ++i) {
    w.t.tried = i + 1;
    int got = readrec(dirfile, i, dir);
    if (got < 0) {
      bf.openerr = dos_errno() ? dos_errno() : EIO;
      if (!bf.found.kind) dos_probe(bf.dos, &bf.found);  // opened unlooked at
      complain(w, fail_dirlist, i, "DIRS.DAT", bf, fp_unreadable);
      w.t.nodirs = true;
      break;
    }
    if (!got) break;
    if (!excluded(rs, i)) listdir(w, i, dir);
    // The key is not taken: a key that ended a directory ends the walk at once as well.
    if (dos_eof(dirfile) || kbhit()) break;
  }
  sh_close(dirfile);
  w.out.totals = w.t;
  w.out.nodirs = w.t.nodirs;
  return w.out;
}
