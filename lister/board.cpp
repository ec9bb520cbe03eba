// The board's files as the lister finds them: which of the two paths, what it names on the host,
// what stands in the way of reading it, and the words a sysop needs when something does.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorlib.h"
#include "lister.h"
#include "platform.h"
#include "quick.h"

namespace {

// A path that is too long for the board's texts names nothing either: the other path may do.
bool names_something(const dos_probe_rec &p) {
  return p.kind != 0 || (p.err != ENOENT && p.err != ENAMETOOLONG);
}

}  // namespace

char driveof(const char *dos) {
  if (((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z')) && dos[1] == ':')
    return static_cast<char>(dos[0] & ~0x20);
  return dos[0] == '\\' || dos[0] == '/' ? 'C' : 0;
}

void findfile(boardfile &bf, const char *path) {
  bf.openerr = 0;
  std::snprintf(bf.dos, sizeof bf.dos, "%s", path);
  bf.alt[0] = 0;
  bf.althost[0] = 0;
  dos_probe(bf.dos, &bf.found);
}

void findboard(boardfile &bf, const char *datadir, const char *input, const char *name) {
  bf.openerr = 0;
  std::snprintf(bf.dos, sizeof bf.dos, "%s%s", datadir, name);
  dos_probe(bf.dos, &bf.found);
  bf.alt[0] = 0;
  bf.althost[0] = 0;
  if (names_something(bf.found)) return;
  // The second chance: under the configuration's folder (with no /I, from the root).
  boardfile second;
  std::snprintf(second.dos, sizeof second.dos, "%s\\%s%s", input, datadir, name);
  dos_probe(second.dos, &second.found);
  if (names_something(second.found)) {
    std::memcpy(bf.alt, bf.dos, sizeof bf.alt);
    std::memcpy(bf.althost, bf.found.host, sizeof bf.althost);
    std::memcpy(bf.dos, second.dos, sizeof bf.dos);
    bf.found = second.found;
    return;
  }
  std::memcpy(bf.alt, second.dos, sizeof bf.alt);
  std::memcpy(bf.althost, second.found.host, sizeof bf.althost);
}

int openlisted(boardfile &bf, const char *datadir, const char *name) {
  bf.openerr = 0;
  std::snprintf(bf.dos, sizeof bf.dos, "%s%s", datadir, name);
  bf.alt[0] = 0;
  bf.althost[0] = 0;
  bf.found.host[0] = 0;
  bf.found.kind = 0;
  bf.found.readable = bf.found.writable = 0;
  bf.found.err = 0;
  // The same shared lock as sh_open takes for reading.
  return dos_open(bf.dos, dos_o_rdonly | dos_o_binary | dos_sh_denywr | dos_o_listed, 0);
}

int openfile(boardfile &bf, const char *path, fileproblem *p) {
  *p = fp_none;
  int h = openlisted(bf, "", path);
  if (h >= 0) return h;
  findfile(bf, path);
  *p = problemof(bf);
  return *p == fp_none ? openboard(bf, p) : -1;
}

fileproblem problemof(const boardfile &bf) {
  const dos_probe_rec &p = bf.found;
  if (p.kind == 0) {
    char d = driveof(bf.dos);
    if (d && !dos_drive(d)) return fp_unmapped;
    return p.err == EACCES ? fp_unreadable : fp_missing;
  }
  if (dos_notfile(p)) return fp_notfile;
  if (!p.readable) return fp_unreadable;
  return fp_none;
}

int openboard(boardfile &bf, fileproblem *p) {
  int h = sh_open(bf.dos, O_RDONLY | O_BINARY, S_IREAD);
  bf.openerr = h < 0 ? (dos_errno() ? dos_errno() : EIO) : 0;
  if (h < 0 && p)
    *p = bf.openerr == EACCES ? fp_busy : bf.openerr == ENOENT ? fp_missing : fp_unreadable;
  return h;
}

const char *drivevar(char d, char (&var)[11]) {
  std::memcpy(var, "DOSDRIVE_X", sizeof var);
  var[9] = d;
  const char *set = env_get(var);
  return set && *set ? set : nullptr;
}

void drivehint(const char *dos, char *out, std::size_t outsz) {
  out[0] = 0;
  char d = driveof(dos);
  if (!d) return;
  char var[11];
  if (drivevar(d, var)) return;
  if (d == 'C')
    std::snprintf(out, outsz, "drive C is /; set DOSDRIVE_C to the folder that holds the board");
  else
    std::snprintf(out, outsz, "drive %c is not mapped; set DOSDRIVE_%c to the folder it stands for",
                  d, d);
}

const char *shoutof(fileproblem p) {
  switch (p) {
    case fp_missing: return "NOT FOUND!";
    case fp_notfile: return "IS NOT A FILE!";
    case fp_unreadable: return "CANNOT BE READ!";
    case fp_busy: return "IS BUSY!";
    case fp_unmapped: return "IS ON A DRIVE THAT IS NOT MAPPED!";
    case fp_none: break;
  }
  return "";
}

const char *causeof(fileproblem p, const boardfile &bf, bool terse) {
  const dos_probe_rec &f = bf.found;
  switch (p) {
    case fp_none: return terse ? "ok" : "";
    case fp_missing:
      if (terse) return f.err == ENOENT ? "missing" : std::strerror(f.err);
      return std::strerror(bf.openerr ? bf.openerr : f.err ? f.err : ENOENT);
    case fp_notfile: return dos_notfile(f);
    case fp_unreadable: return terse ? "cannot be read" : std::strerror(bf.openerr ? bf.openerr : EACCES);
    case fp_busy: return terse ? "held by another program" : "held by another program past the wait";
    case fp_unmapped: return "its drive is not mapped";
  }
  return "";
}

void describe(char *out, std::size_t outsz, const char *what, const boardfile &bf,
              fileproblem p) {
  const dos_probe_rec &f = bf.found;
  const char *cause = causeof(p, bf, false);
  char hint[128];
  drivehint(bf.dos, hint, sizeof hint);
  if (!hint[0] && bf.alt[0]) drivehint(bf.alt, hint, sizeof hint);
  int why = bf.openerr ? bf.openerr : f.err;
  // The mapping is worth a look only when the file was not where the path led.
  if (p != fp_unmapped && (p != fp_missing || (why && why != ENOENT))) hint[0] = 0;
  char host[dos_host_max], althost[dos_host_max];
  std::memcpy(host, f.host, sizeof host);
  std::memcpy(althost, bf.althost, sizeof althost);
  dos_hostshown(host);
  dos_hostshown(althost);
  char other[dos_host_max + 300];
  other[0] = 0;
  if (bf.alt[0])
    std::snprintf(other, sizeof other, ", nor %s (host %s)", bf.alt, althost[0] ? althost : "none");
  std::snprintf(out, outsz, "quillomat: %s: %s (host %s)%s: %s%s%s", what, bf.dos,
                host[0] ? host : "none", other, cause, hint[0] ? "; " : "", hint);
}

namespace {

struct fileid {
  unsigned long long dev, ino;
  bool operator==(const fileid &) const = default;
};

constexpr int nofile = -2;

// The output (of the n whose files exist, `outs`) that is the board's file at the DOS path `dos`;
// -1 when none is, nofile when the path names no regular file.
int whichis(const fileid *outs, int n, const char *dos) {
  fileid id;
  if (!dos_fileid(dos, &id.dev, &id.ino)) return nofile;
  for (int k = 0; k < n; ++k)
    if (outs[k] == id) return k;
  return -1;
}

// The same for a data file, at the path the walk takes: "datadir NAME", else "input\datadir
// NAME" when the first names no file. The path in `dos`.
int whichisdata(const fileid *outs, int n, const char *datadir, const char *input, const char *name,
                char (&dos)[256]) {
  std::snprintf(dos, sizeof dos, "%s%s", datadir, name);
  int k = whichis(outs, n, dos);
  if (k != nofile) return k;
  std::snprintf(dos, sizeof dos, "%s\\%s%s", input, datadir, name);
  return whichis(outs, n, dos);
}

}  // namespace

int boardclash(const runsettings &rs, const char *cfgpath, const char *datadir,
               const char *const *outs, int n, char *what, std::size_t whatsz) {
  what[0] = 0;
  // A board file that exists is a file that exists at the output's path: with no such file there
  // is nothing to ask the board about (a first run into an empty folder).
  fileid found[outputkinds_max + 1];
  int m = 0, index[outputkinds_max + 1];
  for (int k = 0; k < n && m < outputkinds_max + 1; ++k)
    if (outs[k][0] && dos_fileid(outs[k], &found[m].dev, &found[m].ino)) index[m++] = k;
  if (!m) return -1;
  if (int k = whichis(found, m, cfgpath); k >= 0) {
    std::snprintf(what, whatsz, "CONFIG.DAT (%s)", cfgpath);
    return index[k];
  }
  char dos[256];
  if (int k = whichisdata(found, m, datadir, rs.dosinput, "DIRS.DAT", dos); k >= 0) {
    std::snprintf(what, whatsz, "DIRS.DAT (%s)", dos);
    return index[k];
  }
  // Opened as the walk opens it; one that cannot be read fails the walk, not this question.
  boardfile bf;
  int h = openlisted(bf, datadir, "DIRS.DAT");
  if (h < 0) {
    findboard(bf, datadir, rs.dosinput, "DIRS.DAT");
    h = problemof(bf) == fp_none ? openboard(bf) : -1;
  }
  directoryrec dir;
  int clash = -1;
  // Every directory's, those left out with /N too: this run does not read them, but the board
  // does.
  for (long i = 0; h >= 0 && clash < 0 && readrec(h, i, dir) > 0; ++i) {
    char dfile[10], dname[42], name[16];
    fieldcopy(dfile, sizeof dfile, dir.filename);
    std::snprintf(name, sizeof name, "%s.DIR", dfile);
    if (int k = whichisdata(found, m, datadir, rs.dosinput, name, dos); k >= 0) {
      fieldcopy(dname, sizeof dname, dir.name);
      std::snprintf(what, whatsz, "%s (the files of directory %ld, %s)", dos, i, stripcolors(dname));
      clash = index[k];
    }
  }
  sh_close(h);
  return clash;
}

void harmless(char *s, std::size_t n) {
  if (!any_control(s, n)) return;
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) < 32 || s[i] == 127) s[i] = '.';
}

void logline(const char *line) {
  char shown[dos_host_max * 2 + 1024];
  std::snprintf(shown, sizeof shown, "%s", line);
  harmless(shown, std::strlen(shown));
  stderr_line(shown);
}

void tell(const char *line) {
  if (!screen_seen(ansi_ok())) logline(line);
}
