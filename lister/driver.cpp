// The run driver: switches, the board's configuration, the head of the progress screen, the
// listing file, the walk, the result row and the closing notice.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "doorlib.h"
#include "lister.h"
#include "platform.h"

namespace {

const char *const helptext[] = {
    "\nQuillomat Help.\r\n",
    "Switches:\r\n\n",
    "/A or -A      : Ansi is enabled vice normal screen writes.\r\n",
    "/Nxxx or -Nxxx: Directory xxx is not listed. (xxx is an integer\r\n",
    "                between 0 and 999.\r\n",
    "/Isss or -Isss: CONFIG.DAT Path. Default is current directory.\r\n",
    "/Osss or -Osss: Output file Path. Default is current directory.\r\n",
    "/Tsss or -Tsss: Output file Name. Default is 'ALLFILES.TXT'.\r\n",
    "/X or -X      : Include files that don't physically exist. Default is off.\r\n",
    "/Fsss or -Fsss: Name for files that don't physically exist. Default is 'N/A'.\r\n",
    nullptr,  // the optional outputs' lines, from their table
    "/Dmm/dd/yy    : Only files uploaded on or after that date (or mm/dd/yyyy).\r\n",
    "/Dnnn or -Dnnn: Only files uploaded in the last nnn days, today included.\r\n",
    "/U or -U      : The text listing in UTF-8 instead of the PC character set.\r\n",
    "/V or -V      : Check the board's files and folders; no listing is made.\r\n",
    "/H or -H      : Command Line Help.\r\n\n",
    "End of help.\r\n",
};

const char *const address[] = {
    "Marrowvale Software",
    "17 Quill Lane",
    "Inkwell, OR 97000",
};

// Every way out gives the cursor back its normal shape, and the output folder to other runs.
int leave(int status) {
  dos_stage_leave();
  setcursortype(cursor_normal);
  stdout_flush();
  return status;
}

// The value of /N: leading blanks, an optional sign, digits up to the first other character;
// no digits give 0. Only the low 16 bits count, so the sum may wrap freely.
short switchnumber(const char *s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') ++s;
  bool neg = false;
  if (*s == '-' || *s == '+') neg = *s++ == '-';
  unsigned v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = (v * 10 + static_cast<unsigned>(*s - '0')) & 0xFFFFu;
  if (neg) v = (0u - v) & 0xFFFFu;
  return static_cast<short>(static_cast<std::uint16_t>(v));
}

// Why the run cannot start: on standard output, and on standard error too when no terminal shows
// the screen (cron with its output thrown away still mails the reason).
void refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char *fmt, ...) {
  char text[400];
  va_list ap;
  va_start(ap, fmt);
  if (std::vsnprintf(text, sizeof text, fmt, ap) < 0) text[0] = 0;
  va_end(ap);
  harmless(text, std::strlen(text));  // it may name a board file
  stdout_printf("%s\r\n", text);
  char line[420];
  std::snprintf(line, sizeof line, "quillomat: %s", text);
  tell(line);
}

// A text of at most 80 characters, or false (the caller refuses the run).
bool setvalue(char (&dst)[81], const char *src) {
  int n = std::snprintf(dst, sizeof dst, "%s", src);
  return n >= 0 && n < static_cast<int>(sizeof dst);
}

// A screen row's text, cut at 80 columns.
void rowtext(char (&buf)[81], const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void rowtext(char (&buf)[81], const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (std::vsnprintf(buf, sizeof buf, fmt, ap) < 0) buf[0] = 0;
  va_end(ap);
}

// A red screen row for a listing that failed, filled to 79 columns with blanks so that it
// covers what the walk left on that row.
void failrow(int y, int blink, const char *text) {
  char padded[81];
  rowtext(padded, "%-79s", text);
  goxy(1, y);
  prt(4, 0, blink, padded);
}

// The run settings at their defaults.
void defaults(runsettings &rs, int argc) {
  std::memset(&rs, 0, sizeof rs);
  std::strcpy(rs.name, "ALLFILES.TXT");
  std::strcpy(rs.missingtext, "N/A");
  rs.listmissing = 0;
  rs.argc = argc;
}

// The switches, one argument after the other. -1 to go on, or the exit status of a run
// that ends here (the help, an argument that is not a switch or does not fit).
int readswitches(runsettings &rs, int argc, char *argv[]) {
  for (int i = 1; i < argc; ++i) {
    // The exclusion table has a slot for each of the first 998 arguments only.
    if (i >= not_slots) {
      refuse("Too many arguments: at most %d.", not_slots - 1);
      return 1;
    }
    rs.notdir[i] = -1;
    char s[81];
    if (!setvalue(s, argv[i])) {
      refuse("Argument %d is longer than 80 characters.", i);
      return 1;
    }
    if (s[0] != '-' && s[0] != '/') {
      refuse("Switch not found '%s'!", s);
      return 1;
    }
    char ch = s[0] ? s[1] : 0;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    // The help as a Linux user asks for it too.
    if (ch == '?' || std::strcmp(s, "--help") == 0) ch = 'H';
    const char *value = std::strlen(s) > 2 ? s + 2 : "";
    switch (ch) {
      case 'A':
        add_env();
        break;
      case 'F':
        std::strcpy(rs.missingtext, value);
        break;
      case 'H':
        for (const char *t : helptext) {
          if (t) {
            stdout_write(t, std::strlen(t));
            continue;
          }
          for (int k = 0; k < outputkinds_n; ++k)
            stdout_write(outputkinds[k].help, std::strlen(outputkinds[k].help));
        }
        return 0;
      case 'I':
      case 'O': {
        std::size_t n = std::strlen(s);
        if (n > 0 && s[n - 1] == '\\') s[n - 1] = 0;
        value = std::strlen(s) > 2 ? s + 2 : "";
        std::strcpy(ch == 'I' ? rs.input : rs.output, value);
        break;
      }
      case 'N':
        rs.notdir[i] = switchnumber(value);
        break;
      case 'T':
        std::strcpy(rs.name, value);
        break;
      case 'V':
        rs.check = true;
        break;
      case 'X':
        rs.listmissing = 1;
        break;
      case 'D':
        rs.since = std::strchr(value, '/') ? readdate(value) : daysdate(value);
        if (!rs.since) {
          refuse("Date not understood '%s': give it as mm/dd/yy, mm/dd/yyyy or a number of days "
                 "from 1 to %ld.", s, days_max);
          return 1;
        }
        break;
      case 'U':
        rs.utf8 = 1;
        break;
      default:
        if (const outputkind *k = outputkind_of(ch)) {
          std::strcpy(rs.outname[k - outputkinds], *value ? value : k->defname);
        } else if (ch) {
          // Still no reason to stop the run, but a typing slip should not pass unseen.
          char line[120];
          std::snprintf(line, sizeof line, "quillomat: unknown switch '%s' ignored", s);
          logline(line);
        }
        break;
    }
  }
  return -1;
}

// The DOS path of an /I or /O value: upper-cased, unless it begins with "/", which makes it a
// host path (as a Linux sysop types it, whatever drive C stands for) that keeps its case.
void dosform(char (&typed)[81], char (&dos)[81]) {
  if (typed[0] != '/') caps(typed);
  std::memcpy(dos, typed, sizeof dos);
}

// After the switches: the cases of the texts, and the DOS forms of the folders.
void settle(runsettings &rs) {
  char *up = allcaps(rs.name);
  std::snprintf(rs.name, sizeof rs.name, "%s", up);
  for (int k = 0; k < outputkinds_n; ++k) caps(rs.outname[k]);
  proper(rs.missingtext);
  dosform(rs.input, rs.dosinput);
  dosform(rs.output, rs.dosoutput);
}

// The paths of CONFIG.DAT and of the listing. Both must fit their 81-byte
// texts; a run that cannot use them writes nothing.
bool buildpaths(const runsettings &rs, char (&cfgpath)[81], char (&listpath)[81]) {
  int n = rs.input[0] ? std::snprintf(cfgpath, sizeof cfgpath, "%s\\CONFIG.DAT", rs.dosinput)
                      : std::snprintf(cfgpath, sizeof cfgpath, "CONFIG.DAT");
  if (n < 0 || n >= static_cast<int>(sizeof cfgpath)) {
    refuse("The path of CONFIG.DAT is longer than 80 characters: %s\\CONFIG.DAT", rs.input);
    return false;
  }
  n = rs.output[0] ? std::snprintf(listpath, sizeof listpath, "%s\\%s", rs.dosoutput, rs.name)
                   : std::snprintf(listpath, sizeof listpath, "%s", rs.name);
  if (n < 0 || n >= static_cast<int>(sizeof listpath)) {
    refuse("The path of the listing is longer than 80 characters: %s\\%s", rs.output, rs.name);
    return false;
  }
  return true;
}

// The paths of the optional outputs asked for, in the listing's folder; empty for one not asked
// for. Like the listing's, they must fit.
bool morepaths(const runsettings &rs, char (*paths)[81]) {
  for (int k = 0; k < outputkinds_n; ++k) {
    const char *name = rs.outname[k];
    int n = !*name         ? std::snprintf(paths[k], 81, "%s", "")
            : rs.output[0] ? std::snprintf(paths[k], 81, "%s\\%s", rs.dosoutput, name)
                           : std::snprintf(paths[k], 81, "%s", name);
    if (n < 0 || n >= 81) {
      refuse("The path of the listing is longer than 80 characters: %s\\%s", rs.output, name);
      return false;
    }
  }
  // All go to one folder, and one file cannot be two outputs of the run (the names are upper
  // case by now).
  const char *twice = nullptr;
  for (int k = 0; k < outputkinds_n && !twice; ++k)
    if (*rs.outname[k] && !std::strcmp(rs.outname[k], rs.name)) twice = rs.name;
  for (int k = 0; k < outputkinds_n && !twice; ++k)
    for (int m = k + 1; m < outputkinds_n && !twice; ++m)
      if (*rs.outname[k] && !std::strcmp(rs.outname[k], rs.outname[m])) twice = rs.outname[k];
  if (twice) {
    refuse("'%s' is named for two listings of the run.", twice);
    return false;
  }
  return true;
}

// The board's configuration, opened for reading only; false (after the message)
// when it cannot be read.
bool loadconfig(const char *cfgpath, configrec &syscfg) {
  boardfile bf;
  fileproblem p;
  int h = openfile(bf, cfgpath, &p);
  if (h < 0) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "%s %s", cfgpath, shoutof(p));
    prt(4, 0, 1, msg);
    char line[dos_host_max + 400];
    describe(line, sizeof line, "CONFIG.DAT", bf, p);
    tell(line);
    return false;
  }
  std::memset(&syscfg, 0, sizeof syscfg);  // a short CONFIG.DAT leaves the rest zero
  sh_read(h, &syscfg, sizeof syscfg);
  sh_close(h);
  return true;
}

// The screen cleared and its head.
void drawhead() {
  if (ansi_ok())
    outstr("\x1b[2J");
  else
    clrscr();
  goxy(center("Quillomat by Marrowvale"), 1);
  prt(9, 0, 0, "Quillomat by Marrowvale");
  goxy(center("Press any key to abort."), 2);
  prt(9, 0, 0, "Press any key to abort.");
  if (ansi_ok()) {
    goxy(center("Ansi Enabled."), 3);
    prt(9, 0, 0, "Ansi Enabled.");
  }
}

// What joins the listing's folder and its name on the screen: a host path's own separator.
const char *sepof(const runsettings &rs) {
  return !rs.output[0] ? "" : rs.output[0] == '/' ? "/" : "\\";
}

// The listing as the messages name it: the DOS path and the host path it became.
void listingline(char *out, std::size_t outsz, const runsettings &rs, const char *name,
                 const char *listpath, const char *what, int err, const char *after) {
  dos_probe_rec p;
  dos_probe(listpath, &p);
  dos_hostshown(p.host);
  std::snprintf(out, outsz, "quillomat: the listing %s%s%s (host %s) %s: %s%s", rs.output, sepof(rs),
                name, p.host[0] ? p.host : "none", what, std::strerror(err), after);
}

// No output of the run may be one of the board's own files: a listing named CONFIG.DAT or
// GAMES.DIR in the data folder would replace the board itself. False (after the message) when one
// is.
bool boardsafe(const runsettings &rs, const configrec &syscfg, const char *cfgpath,
               const char *listpath, const char (*paths)[81]) {
  char datadir[82];
  fieldcopy(datadir, sizeof datadir, syscfg.datadir);
  const char *outs[outputkinds_max + 1];
  const char *names[outputkinds_max + 1];
  int n = 0;
  outs[n] = listpath, names[n++] = rs.name;
  for (int k = 0; k < outputkinds_n; ++k)
    outs[n] = outputkinds[k].folder ? "" : paths[k], names[n++] = rs.outname[k];
  char what[400];
  int k = boardclash(rs, cfgpath, datadir, outs, n, what, sizeof what);
  if (k < 0) return true;
  refuse("'%s%s%s' is the board's own %s: no listing is made.", rs.output, sepof(rs), names[k], what);
  return false;
}

// The rows of a listing (`name`: the text listing or another of the run, at the DOS
// path `path`) that could not be created.
void createfailed(const runsettings &rs, const char *name, const char *path, int err) {
  goxy(1, 10);
  prt(4, 0, 1, "File Write Error!!!");
  char line[81];
  if (rs.output[0])
    rowtext(line, "File '%s%s%s' may already exist and be set to read only", rs.output, sepof(rs),
            name);
  else
    rowtext(line, "File '%s' may already exist and be set to read only", name);
  goxy(1, 11);
  prt(4, 0, 0, line);
  goxy(1, 12);
  prt(4, 0, 0, "or may be invalid.");
  char msg[dos_host_max + 300];
  const char *why = err == EPERM ? " (it is read-only, or its folder may not be written)"
                    : err == EACCES ? " (another run holds it)" : "";
  listingline(msg, sizeof msg, rs, name, path, "could not be made", err, why);
  tell(msg);
}

// The rows under the result row: the other outputs made, the entries a dated listing left out.
void moremade(const runsettings &rs, const runtotals &t) {
  const char *sep = sepof(rs);
  char line[81];
  int asked[outputkinds_max], n = 0;
  for (int k = 0; k < outputkinds_n; ++k)
    if (rs.outname[k][0]) asked[n++] = k;
  if (n) {
    // "So has 'A'.", "So have 'A' and 'B'.", "So have 'A', 'B' and 'C'."
    int w = std::snprintf(line, sizeof line, "So %s", n == 1 ? "has" : "have");
    for (int i = 0; i < n && w >= 0 && w < static_cast<int>(sizeof line); ++i)
      w += std::snprintf(line + w, sizeof line - static_cast<std::size_t>(w), "%s'%s%s%s'",
                         i == 0 ? " " : i == n - 1 ? " and " : ", ", rs.output, sep,
                         rs.outname[asked[i]]);
    if (w >= 0 && w < static_cast<int>(sizeof line) - 1) std::strcat(line, ".");
    goxy(1, 17);
    prt(2, 0, 0, line);
  }
  if (t.undated) {
    rowtext(line, "%ld file%s left out: upload date cannot be read.", t.undated,
            t.undated == 1 ? "" : "s");
    goxy(1, 18);
    prt(14, 0, 0, line);
    char msg[120];
    std::snprintf(msg, sizeof msg,
                  "quillomat: %ld file%s left out of the dated listing: upload date cannot be read",
                  t.undated, t.undated == 1 ? "" : "s");
    tell(msg);
  }
}

// The result when DIRS.DAT could not be read: without the list of directories there is nothing to
// list, and an empty listing in place of the last good one would be worse than none.
int nolisting(const runsettings &rs) {
  char line[81];
  failrow(10, 1, "No listing made!!!");
  rowtext(line, "The directories of the board could not be read; the file '%s%s%s'", rs.output,
          sepof(rs), rs.name);
  failrow(11, 0, line);
  failrow(12, 0, "is left as it was.");
  return status_none;
}

// The result when a listing of the run (`name`, at the DOS path `path`) could not be written
// whole: the old ones all stay.
int writefailed(const runsettings &rs, const char *name, const char *listpath, int failure) {
  char line[81], reason[81];
  rowtext(reason, "%s.", std::strerror(failure));
  failrow(10, 1, "File Write Error!!!");
  rowtext(line, "File '%s%s%s' could not be written completely:", rs.output, sepof(rs), name);
  failrow(11, 0, line);
  failrow(12, 0, reason);
  char msg[dos_host_max + 300];
  listingline(msg, sizeof msg, rs, name, listpath, "could not be written", failure,
              "; the old one is kept");
  tell(msg);
  return status_none;
}

// The result for a listing in place: row 16, the rows of the other listings, and the warning for
// the directories that could not be read.
int made(const runsettings &rs, long unread, const runtotals &t) {
  char line[81];
  rowtext(line, "The file '%s%s%s' has been made.", rs.output, sepof(rs), rs.name);
  goxy(1, 16);
  prt(unread ? 4 : 2, 0, 0, line);
  moremade(rs, t);
  if (!unread) return status_made;
  rowtext(line, "Warning: %ld director%s could not be read.", unread, unread == 1 ? "y" : "ies");
  goxy(1, 15);
  prt(4, 0, 1, line);
  char msg[dos_host_max + 300];
  std::snprintf(msg, sizeof msg, "quillomat: the listing %s%s%s is made, but %ld director%s could not be read",
                rs.output, sepof(rs), rs.name, unread, unread == 1 ? "y" : "ies");
  tell(msg);
  return status_partial;
}

// The outputs of the run, the walk and the result row. `paths` holds the optional outputs'
// paths. Returns the exit status.
int makelisting(const configrec &syscfg, const runsettings &rs, const char *listpath,
                const char (*paths)[81], runinfo &run, int lockerr) {
  fieldcopy(run.board, sizeof run.board, syscfg.systemname);
  run.missing = rs.missingtext;
  run.listmissing = rs.listmissing;
  run.since = rs.since;
  run.utf8 = rs.utf8;
  stamprun(run);
  // The text listing first, the optional ones in the order of their table, the screen last: it
  // starts once every file of the run has been made.
  listing ls[outputkinds_max + 2];
  int n = 0;
  auto add = [&](const listingops *ops, const char *name, const char *path) {
    listing &l = ls[n];
    l.ops = ops;
    l.name = name;
    std::snprintf(l.path, sizeof l.path, "%.80s", path);
    l.id = n++;
    l.err = 0;
  };
  add(&text_ops, rs.name, listpath);
  for (int k = 0; k < outputkinds_n; ++k)
    if (rs.outname[k][0]) add(outputkinds[k].ops, rs.outname[k], paths[k]);
  add(&screen_ops, "", "");
  outset set{};
  for (int k = 0; k < n; ++k) {
    ls[k].set = &set;
    // Another run that holds the output folder holds every file of the set.
    int err = lockerr == EACCES && ls[k].path[0] ? EACCES : ls[k].ops->begin(ls[k], run);
    if (err) {
      set_drop(set);
      createfailed(rs, ls[k].name, ls[k].path, err);
      return status_none;
    }
  }
  walkresult r = walk(syscfg, rs, ls, n);
  for (int k = 0; k < n; ++k) ls[k].ops->end(ls[k], r.totals);
  // Every output's failure is its own: the first in the order begun (the text listing, then the
  // table's) is the one named.
  int failure = 0;
  const listing *bad = &ls[0];
  for (int k = 0; k < n && !failure; ++k)
    if (ls[k].err) failure = ls[k].err, bad = &ls[k];
  // Memory that ran out on the way may have cost the walk a name or a directory: no whole
  // listing, so the old ones stay.
  if (!failure && dos_nomem()) failure = ENOMEM;
  if (failure) {
    set_drop(set);
  } else {
    // Without the directories there is no listing to put in place: the old files all stay.
    failure = set_finish(set, !r.nodirs);
    if (failure && set.bad >= 0) bad = &ls[set.bad];
  }
  if (r.nodirs && !failure) return nolisting(rs);
  if (failure) return writefailed(rs, bad->name, bad->path, failure);
  return made(rs, r.unread, r.totals);
}

// The output folder, held against other runs until the end of this one (waiting for it a while,
// as every shared open does), and what a run killed there left put in order: 0, or the cause
// why it is not held (EACCES: another run holds it).
int takefolder(const runsettings &rs) {
  const char *dir = rs.output[0] ? rs.dosoutput : ".";
  int r = dos_stage_folder(dir);
  for (int tries = 1; r < 0 && dos_errno() == EACCES && tries < 100; ++tries) {
    delay_ms(10);
    r = dos_stage_folder(dir);
  }
  return r < 0 ? dos_errno() : 0;
}

// The closing notice and the colours reset.
void closing() {
  goxy(1, 19);
  prt(15, 0, 0, "");
  goxy(1, 20);
  prt(15, 0, 0, "and a floppy to:");
  for (int k = 0; k < 3; ++k) {
    goxy(center(address[k]), 21 + k);
    prt(5, 0, 0, address[k]);
  }
  screenlines(1);
  if (ansi_ok()) {
    outstr("\x1b[0m");
  } else {
    textcolor(7);
    textbackground(0);
  }
}

}  // namespace

int lister_main(int argc, char *argv[]) {
  setcursortype(cursor_hidden);
  runsettings rs;
  defaults(rs, argc);
  int status = readswitches(rs, argc, argv);
  if (status >= 0) return leave(status);
  settle(rs);
  char cfgpath[81], listpath[81], paths[outputkinds_max][81];
  if (!buildpaths(rs, cfgpath, listpath) || !morepaths(rs, paths)) return leave(status_none);
  // Before anything else: the output folder taken from other runs, and what a run killed there
  // left put in order.
  int lockerr = takefolder(rs);
  if (rs.check) return leave(check(rs, cfgpath, listpath, paths, lockerr));
  configrec syscfg;
  if (!loadconfig(cfgpath, syscfg)) return leave(status_none);
  if (!boardsafe(rs, syscfg, cfgpath, listpath, paths)) return leave(status_none);
  drawhead();
  runinfo run{};
  run.argc = argc;
  run.argv = argv;
  status = makelisting(syscfg, rs, listpath, paths, run, lockerr);
  closing();
  return leave(status);
}
