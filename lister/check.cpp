// The check mode (/V): every file and folder a listing run would use, as it resolves on the host,
// and what is missing or unreadable, without writing a listing. A sysop who has just copied a
// board from DOS sees here which drive mapping is wrong before a nightly run finds out.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorlib.h"
#include "lister.h"
#include "platform.h"

namespace {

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
  stdout_printf("%-14s %s -> %s: %s", label, bf.dos, hostof(bf.found), causeof(p, bf, true));
  if (p == fp_missing && bf.alt[0])
    stdout_printf(" (also not at %s -> %s)", bf.alt, shownhost(bf.althost));
  char hint[128];
  drivehint(p == fp_missing && bf.alt[0] ? bf.alt : bf.dos, hint, sizeof hint);
  if (p == fp_missing || p == fp_unmapped) {
    if (!hint[0] && bf.alt[0]) drivehint(bf.dos, hint, sizeof hint);
    if (hint[0]) stdout_printf("; %s", hint);
  }
  stdout_printf("\n");
  return p;
}

// A folder's line: a directory's files, or the listing's.
bool folderline(const char *label, const char *dos, bool write, const char *shown = nullptr) {
  dos_probe_rec p;
  char path[90];
  std::snprintf(path, sizeof path, "%s", dos[0] ? dos : ".");
  dos_probe(path, &p, write);
  const char *state = "ok";
  bool ok = true;
  char d = driveof(path);
  if (d && !dos_drive(d)) {
    state = "its drive is not mapped", ok = false;
  } else if (p.kind == 0) {
    state = p.err == ENOENT ? "missing" : std::strerror(p.err), ok = false;
  } else if (p.kind != 'd') {
    state = "not a folder", ok = false;
  } else if (!p.readable) {
    state = "cannot be read", ok = false;
  } else if (write && !p.writable) {
    state = "may not be written", ok = false;
  }
  stdout_printf("%-14s %s -> %s: %s\n", label, shown && *shown ? shown : path, hostof(p), state);
  return ok;
}

// A file the run would write: made, replaced, or not (a folder, a read-only file); false when
// the run would fail on it.
bool outline(const char *label, const char *path) {
  dos_probe_rec p;
  dos_probe(path, &p, 1);
  const char *state = p.kind == 0 ? "would be made" : p.kind == 'd' ? "a folder, not a file"
                      : p.kind != 'f' ? "a device: written in place"
                      : p.writable ? "would be replaced" : "read-only: would not be replaced";
  stdout_printf("%-14s %s -> %s: %s\n", label, path, hostof(p), state);
  return !(p.kind == 'd' || (p.kind == 'f' && !p.writable));
}

// A folder the run would write files into: made when it is missing.
bool outfolder(const char *label, const char *path) {
  dos_probe_rec p;
  dos_probe(path, &p, 1);
  const char *state = p.kind == 0    ? "would be made"
                      : p.kind != 'd' ? "not a folder"
                      : !p.writable   ? "may not be written"
                                      : "ok";
  stdout_printf("%-14s %s -> %s: %s\n", label, path, hostof(p), state);
  return p.kind == 0 || (p.kind == 'd' && p.writable);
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

  boardfile cfg;
  findfile(cfg, cfgpath);
  configrec syscfg;
  std::memset(&syscfg, 0, sizeof syscfg);
  int h = -1;
  if (fileline("CONFIG.DAT", cfg) == fp_none) {
    h = openboard(cfg);
    if (h < 0) stdout_printf("%-14s held by another program\n", "");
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
        stdout_printf("%-14s a read failed: %s\n", "DIRS.DAT", std::strerror(dos_errno()));
        worst(status_none);
      }
      if (got <= 0) break;
      char dname[42], dfile[10], dpath[82], label[32], name[16];
      fieldcopy(dname, sizeof dname, dir.name);
      fieldcopy(dfile, sizeof dfile, dir.filename);
      fieldcopy(dpath, sizeof dpath, dir.path);
      bool left = excluded(rs, i);
      std::snprintf(label, sizeof label, "directory %ld", i);
      stdout_printf("%-14s %s%s\n", label, stripcolors(dname), left ? " (left out with /N)" : "");
      if (left) continue;
      std::snprintf(name, sizeof name, "%s.DIR", dfile);
      boardfile df;
      findboard(df, datadir, rs.dosinput, name);
      std::snprintf(label, sizeof label, "  .DIR");
      fileproblem p = problemof(df);
      if (p == fp_missing && df.found.err == ENOENT) {
        stdout_printf("%-14s %s -> %s: missing (a new directory: lists nothing)\n", label, df.dos,
                      hostof(df.found));
      } else if (fileline(label, df) != fp_none) {
        worst(status_partial);
      }
      used.add(dpath);
      char d = driveof(dpath);  // drive C always names a folder
      bool unmapped = d && !dos_drive(d);
      folderline("  files", dpath, false);
      if (unmapped) worst(status_partial);
    }
    if (dh >= 0) sh_close(dh);
  }

  // The listing: its folder must take a new file, and a read-only listing is never replaced.
  if (!folderline("listing folder", rs.dosoutput, true, rs.output)) worst(status_none);
  if (lockerr == EACCES) stdout_printf("%-14s held by another run: it replaces the listings\n", "");
  // The optional outputs go beside it, and are put in place with it or not at all.
  if (!outline("listing", listpath)) worst(status_none);
  for (int k = 0; k < outputkinds_n; ++k)
    if (paths[k][0] && !(outputkinds[k].folder ? outfolder : outline)(outputkinds[k].what, paths[k]))
      worst(status_none);
  if (rs.since)
    stdout_printf("%-14s only files uploaded on or after %02ld/%02ld/%04ld\n", "dated",
                  rs.since / 100 % 100, rs.since % 100, rs.since / 10000);

  for (const char *d = used.seen; *d; ++d) {
    char var[11];
    if (const char *set = drivevar(*d, var))
      stdout_printf("drive %c:       %s (%s)\n", *d, set, var);
    else if (*d == 'C')
      stdout_printf("drive C:       / (DOSDRIVE_C is not set)\n");
    else
      stdout_printf("drive %c:       not mapped (set %s)\n", *d, var);
  }
  stdout_printf("%s\n", status == status_made      ? "The board would list cleanly."
                        : status == status_partial ? "Some directories would not be listed."
                                                   : "No listing would be made.");
  return status;
}
