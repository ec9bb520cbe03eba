// The check mode (/V): every file and folder a listing run would use, as it resolves on the host,
// and what is missing or unreadable, without writing a listing. A sysop who has just copied a
// board from DOS sees here which drive mapping is wrong before a nightly run finds out.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "doorlib.h"
#include "lister.h"
#include "platform.h"

namespace {

// A line of the check, put together piece by piece (a board file's line has up to four), then
// written with its control bytes shown harmlessly: names and paths come from the records.
struct checkline {
  char b[dos_host_max * 3 + 600];
  std::size_t n = 0;
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void end() {
    harmless(b, n);
    b[n] = '\n';
    stdout_write(b, n + 1);
    n = 0;
  }
};

void checkline::add(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int k = std::vsnprintf(b + n, sizeof b - 1 - n, fmt, ap);
  va_end(ap);
  if (k > 0) n = std::min(n + static_cast<std::size_t>(k), sizeof b - 2);
}

// One whole line of the check.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
  checkline l;
  va_list ap;
  va_start(ap, fmt);
  int k = std::vsnprintf(l.b, sizeof l.b - 1, fmt, ap);
  va_end(ap);
  if (k > 0) l.n = std::min(static_cast<std::size_t>(k), sizeof l.b - 2);
  l.end();
}

// The drives the run goes through, in the order first met.
struct drives {
  char seen[27] = {};
  void add(const char *dos) {
    char d = driveof(dos);
    if (d && !std::strchr(seen, d)) seen[std::strlen(seen)] = d;
  }
};

// A host path as shown; two at a time may be in use in one line.
const char *shownhost(const char *host) {
  static char buf[2][dos_host_max];
  static int next = 0;
  if (!host[0]) return "(none)";
  char (&b)[dos_host_max] = buf[next ^= 1];
  std::snprintf(b, sizeof b, "%s", host);
  dos_hostshown(b);
  return b;
}

const char *hostof(const dos_probe_rec &p) { return shownhost(p.host); }

// One board file's line; its problem is returned.
fileproblem fileline(const char *label, const boardfile &bf) {
  fileproblem p = problemof(bf);
  checkline l;
  l.add("%-14s %s -> %s: %s", label, bf.dos, hostof(bf.found), causeof(p, bf, true));
  if (p == fp_missing && bf.alt[0]) l.add(" (also not at %s -> %s)", bf.alt, shownhost(bf.althost));
  char hint[128];
  drivehint(p == fp_missing && bf.alt[0] ? bf.alt : bf.dos, hint, sizeof hint);
  if (p == fp_missing || p == fp_unmapped) {
    if (!hint[0] && bf.alt[0]) drivehint(bf.dos, hint, sizeof hint);
    if (hint[0]) l.add("; %s", hint);
  }
  l.end();
  return p;
}

// What stands in the way of a folder, as the run would meet it.
enum folderstate { fs_ok, fs_unmapped, fs_missing, fs_other, fs_notfolder, fs_unreadable, fs_readonly };

const char *folderwords(folderstate f, const dos_probe_rec &p) {
  switch (f) {
    case fs_ok: return "ok";
    case fs_unmapped: return "its drive is not mapped";
    case fs_missing: return "missing";
    case fs_other: return std::strerror(p.err);
    case fs_notfolder: return "not a folder";
    case fs_unreadable: return "cannot be read";
    case fs_readonly: return "may not be written";
  }
  return "";
}

// The same as the reason a file cannot go into the folder.
const char *folderwhy(folderstate f) {
  switch (f) {
    case fs_unmapped: return "its folder's drive is not mapped";
    case fs_missing: return "its folder is missing";
    case fs_notfolder: return "its folder is not a folder";
    case fs_unreadable: return "its folder cannot be read";
    case fs_readonly: return "its folder may not be written";
    case fs_other: return "its folder cannot be reached";
    case fs_ok: break;
  }
  return "";
}

// A folder's line: a directory's files, or the listing's. A folder that may not be searched
// cannot be read either, as the run finds.
folderstate folderline(const char *label, const char *dos, bool write, const char *shown = nullptr) {
  dos_probe_rec p;
  char path[90];
  std::snprintf(path, sizeof path, "%s", dos[0] ? dos : ".");
  dos_probe(path, &p, write);
  char d = driveof(path);
  folderstate f = d && !dos_drive(d)           ? fs_unmapped
                  : p.kind == 0 && p.err == EACCES ? fs_unreadable
                  : p.kind == 0                ? (p.err == ENOENT ? fs_missing : fs_other)
                  : p.kind != 'd'              ? fs_notfolder
                  : !p.readable                ? fs_unreadable
                  : write && !p.writable       ? fs_readonly
                                               : fs_ok;
  say("%-14s %s -> %s: %s", label, shown && *shown ? shown : path, hostof(p), folderwords(f, p));
  return f;
}

// A file the run would write: made, replaced, or not (a folder, a read-only file, a folder that
// takes no new file, one of the board's own files); false when the run would fail on it.
// `folder` is what stands in the way of the listing's folder; `board` names the board file it
// is, or is null.
bool outline(const char *label, const char *path, folderstate folder, const char *board) {
  dos_probe_rec p;
  dos_probe(path, &p, 1);
  checkline l;
  l.add("%-14s %s -> %s: ", label, path, hostof(p));
  bool ok = false;
  if (board) {
    l.add("the board's own %s: would be refused", board);
  } else if (p.kind == 'd') {
    l.add("a folder, not a file");
  } else if (p.kind == 'o') {
    l.add("a device: written in place");
    ok = true;
  } else if (folder != fs_ok) {
    // Made beside its target and renamed over it: the folder must take a new file.
    l.add("would not be %s: %s", p.kind ? "replaced" : "made", folderwhy(folder));
  } else if (p.kind == 'f' && !p.writable) {
    l.add("read-only: would not be replaced");
  } else {
    l.add("%s", p.kind ? "would be replaced" : "would be made");
    ok = true;
  }
  l.end();
  return ok;
}

// A folder the run would write files into: made when it is missing.
bool outfolder(const char *label, const char *path, folderstate folder) {
  dos_probe_rec p;
  dos_probe(path, &p, 1);
  checkline l;
  l.add("%-14s %s -> %s: ", label, path, hostof(p));
  bool ok = false;
  if (p.kind == 0 && folder != fs_ok)
    l.add("would not be made: %s", folderwhy(folder));
  else if (p.kind == 0)
    l.add("would be made"), ok = true;
  else if (p.kind != 'd')
    l.add("not a folder");
  else if (!p.writable)
    l.add("may not be written");
  else
    l.add("ok"), ok = true;
  l.end();
  return ok;
}

}  // namespace

int check(const runsettings &rs, const char *cfgpath, const char *listpath,
          const char (*paths)[81], int lockerr) {
  int status = status_made;
  auto worst = [&](int s) {
    if (s == status_none || (s == status_partial && status == status_made)) status = s;
  };
  drives used;
  used.add(cfgpath);
  used.add(listpath);

  int clash = -1;
  char clashwhat[400];
  boardfile cfg;
  findfile(cfg, cfgpath);
  configrec syscfg;
  std::memset(&syscfg, 0, sizeof syscfg);
  int h = -1;
  if (fileline("CONFIG.DAT", cfg) == fp_none) {
    h = openboard(cfg);
    if (h < 0) say("%-14s held by another program", "");
  }
  if (h < 0) {
    worst(status_none);
  } else {
    sh_read(h, &syscfg, sizeof syscfg);
    sh_close(h);
    char datadir[82];
    fieldcopy(datadir, sizeof datadir, syscfg.datadir);
    used.add(datadir);
    folderline("datadir", datadir, false);
    boardfile dirs;
    findboard(dirs, datadir, rs.dosinput, "DIRS.DAT");
    int dh = fileline("DIRS.DAT", dirs) == fp_none ? openboard(dirs) : -1;
    if (dh < 0) worst(status_none);
    directoryrec dir;
    for (long i = 0; dh >= 0; ++i) {
      int got = readrec(dh, i, dir);
      if (got < 0) {
        say("%-14s a read failed: %s", "DIRS.DAT", std::strerror(dos_errno()));
        worst(status_none);
      }
      if (got <= 0) break;
      char dname[42], dfile[10], dpath[82], label[32], name[16];
      fieldcopy(dname, sizeof dname, dir.name);
      fieldcopy(dfile, sizeof dfile, dir.filename);
      fieldcopy(dpath, sizeof dpath, dir.path);
      bool left = excluded(rs, i);
      std::snprintf(label, sizeof label, "directory %ld", i);
      say("%-14s %s%s", label, stripcolors(dname), left ? " (left out with /N)" : "");
      if (left) continue;
      std::snprintf(name, sizeof name, "%s.DIR", dfile);
      boardfile df;
      findboard(df, datadir, rs.dosinput, name);
      std::snprintf(label, sizeof label, "  .DIR");
      fileproblem p = problemof(df);
      if (p == fp_missing && df.found.err == ENOENT) {
        say("%-14s %s -> %s: missing (a new directory: lists nothing)", label, df.dos,
                      hostof(df.found));
      } else if (fileline(label, df) != fp_none) {
        worst(status_partial);
      }
      used.add(dpath);
      // None of the files of a folder that cannot be read (nor of an unmapped drive) is found.
      folderstate f = folderline("  files", dpath, false);
      if (f == fs_unmapped || f == fs_unreadable) worst(status_partial);
    }
    if (dh >= 0) sh_close(dh);
    // No listing may be one of the board's own files.
    const char *outs[outputkinds_max + 1];
    int n = 0;
    outs[n++] = listpath;
    for (int k = 0; k < outputkinds_n; ++k) outs[n++] = outputkinds[k].folder ? "" : paths[k];
    clash = boardclash(rs, cfgpath, datadir, outs, n, clashwhat, sizeof clashwhat);
  }

  // The listing: its folder must take a new file, and a read-only listing is never replaced.
  folderstate folder = folderline("listing folder", rs.dosoutput, true, rs.output);
  if (folder != fs_ok) worst(status_none);
  if (lockerr == EACCES) say("%-14s held by another run: it replaces the listings", "");
  // The optional outputs go beside it, and are put in place with it or not at all.
  auto board = [&](int k) { return clash == k ? clashwhat : nullptr; };
  if (!outline("listing", listpath, folder, board(0))) worst(status_none);
  for (int k = 0; k < outputkinds_n; ++k) {
    if (!paths[k][0]) continue;
    bool ok = outputkinds[k].folder ? outfolder(outputkinds[k].what, paths[k], folder)
                                    : outline(outputkinds[k].what, paths[k], folder, board(k + 1));
    if (!ok) worst(status_none);
  }
  if (rs.since)
    say("%-14s only files uploaded on or after %02ld/%02ld/%04ld", "dated",
                  rs.since / 100 % 100, rs.since % 100, rs.since / 10000);

  for (const char *d = used.seen; *d; ++d) {
    char var[11];
    if (const char *set = drivevar(*d, var))
      say("drive %c:       %s (%s)", *d, set, var);
    else if (*d == 'C')
      say("drive C:       / (DOSDRIVE_C is not set)");
    else
      say("drive %c:       not mapped (set %s)", *d, var);
  }
  say("%s", status == status_made      ? "The board would list cleanly."
                        : status == status_partial ? "Some directories could not be read."
                                                   : "No listing would be made.");
  return status;
}
