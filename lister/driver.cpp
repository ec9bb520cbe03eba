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
    "/Wsss or -Wsss: Also a web page, named sss. Default is 'ALLFILES.HTM'.\r\n",
    "/Jsss or -Jsss: Also a JSON listing, named sss. Default is 'ALLFILES.JSON'.\r\n",
    "/Dmm/dd/yy    : Only files uploaded on or after that date (or mm/dd/yyyy).\r\n",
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

// Line breaks on standard output move a terminal's cursor with the console's; into a pipe or a
// file (cron mails what it gets) they are noise.
void lines(int n) {
  if (ansi_ok() || stdout_terminal()) nl(n);
}

// Every way out gives the cursor back its normal shape.
int leave(int status) {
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
  std::strcpy(rs.title, "N/A");
  rs.there = 0;
  rs.argc = argc;
}

// The switches, one argument after the other. -1 to go on, or the exit status of a run
// that ends here (the help, an argument that is not a switch or does not fit).
int readswitches(runsettings &rs, int argc, char *argv[]) {
  for (int i = 1; i < argc; ++i) {
    // The exclusion table has a slot for each of the first 998 arguments only.
    if (i >= not_slots) {
      stdout_printf("Too many arguments: at most %d.\r\n", not_slots - 1);
      return 1;
    }
    rs.notdir[i] = -1;
    char s[81];
    if (!setvalue(s, argv[i])) {
      stdout_printf("Argument %d is longer than 80 characters.\r\n", i);
      return 1;
    }
    if (s[0] != '-' && s[0] != '/') {
      stdout_printf("Switch not found '%s'!\r\n", s);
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
        std::strcpy(rs.title, value);
        break;
      case 'H':
        for (const char *t : helptext) stdout_write(t, std::strlen(t));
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
        rs.there = 1;
        break;
      case 'W':
        std::strcpy(rs.html, *value ? value : "ALLFILES.HTM");
        break;
      case 'J':
        std::strcpy(rs.json, *value ? value : "ALLFILES.JSON");
        break;
      case 'D':
        rs.since = readdate(value);
        if (!rs.since) {
          stdout_printf("Date not understood '%s': give it as mm/dd/yy or mm/dd/yyyy.\r\n", s);
          return 1;
        }
        break;
      case 'U':
        rs.utf8 = 1;
        break;
      default:
        if (ch) {
          // Still no reason to stop the run, but a typing slip should not pass unseen.
          char line[120];
          std::snprintf(line, sizeof line, "quillomat: unknown switch '%s' ignored", s);
          stderr_line(line);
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
  caps(rs.html);
  caps(rs.json);
  proper(rs.title);
  dosform(rs.input, rs.dosinput);
  dosform(rs.output, rs.dosoutput);
}

// The paths of CONFIG.DAT and of the listing. Both must fit their 81-byte
// texts; a run that cannot use them writes nothing.
bool buildpaths(const runsettings &rs, char (&cfgpath)[81], char (&listpath)[81]) {
  int n = rs.input[0] ? std::snprintf(cfgpath, sizeof cfgpath, "%s\\CONFIG.DAT", rs.dosinput)
                      : std::snprintf(cfgpath, sizeof cfgpath, "CONFIG.DAT");
  if (n < 0 || n >= static_cast<int>(sizeof cfgpath)) {
    stdout_printf("The path of CONFIG.DAT is longer than 80 characters: %s\\CONFIG.DAT\r\n",
                  rs.input);
    return false;
  }
  n = rs.output[0] ? std::snprintf(listpath, sizeof listpath, "%s\\%s", rs.dosoutput, rs.name)
                   : std::snprintf(listpath, sizeof listpath, "%s", rs.name);
  if (n < 0 || n >= static_cast<int>(sizeof listpath)) {
    stdout_printf("The path of the listing is longer than 80 characters: %s\\%s\r\n", rs.output,
                  rs.name);
    return false;
  }
  return true;
}

// The paths of the web page and the JSON document, in the listing's folder; empty for one not
// asked for. Like the listing's, they must fit.
bool morepaths(const runsettings &rs, char (&htmlpath)[81], char (&jsonpath)[81]) {
  for (auto [path, name] : {std::pair{htmlpath, rs.html}, std::pair{jsonpath, rs.json}}) {
    int n = !*name         ? std::snprintf(path, 81, "%s", "")
            : rs.output[0] ? std::snprintf(path, 81, "%s\\%s", rs.dosoutput, name)
                           : std::snprintf(path, 81, "%s", name);
    if (n < 0 || n >= 81) {
      stdout_printf("The path of the listing is longer than 80 characters: %s\\%s\r\n", rs.output,
                    name);
      return false;
    }
  }
  // All go to one folder, and one file cannot be two listings of the run (the names are upper
  // case by now).
  const char *twice = (*rs.html && !std::strcmp(rs.html, rs.name)) ||
                              (*rs.json && !std::strcmp(rs.json, rs.name))
                          ? rs.name
                      : *rs.html && !std::strcmp(rs.html, rs.json) ? rs.html
                                                                   : nullptr;
  if (twice) {
    stdout_printf("'%s' is named for two listings of the run.\r\n", twice);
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

// The other listings of the run, staged with the text one so that all are put in place together
// or none is. The name of the one that cannot be created, or null.
const char *openmore(outputs &outs, const runsettings &rs, const char *htmlpath,
                     const char *jsonpath, listings &more) {
  if (rs.html[0]) {
    more.html->f = output_open(outs, htmlpath, true);
    if (!more.html->f) return rs.html;
    more.htmlto = &outs.o[outs.n - 1];
  } else {
    more.html = nullptr;
  }
  if (rs.json[0]) {
    more.json->f = output_open(outs, jsonpath, true);
    if (!more.json->f) return rs.json;
    more.jsonto = &outs.o[outs.n - 1];
  } else {
    more.json = nullptr;
  }
  return nullptr;
}

// The rows under the result row: the other listings made, the entries a dated listing left out.
void moremade(const runsettings &rs, const listings &more) {
  const char *sep = sepof(rs);
  char line[81];
  if (more.html || more.json) {
    const char *a = more.html ? rs.html : rs.json, *b = more.html && more.json ? rs.json : "";
    if (*b)
      rowtext(line, "So have '%s%s%s' and '%s%s%s'.", rs.output, sep, a, rs.output, sep, b);
    else
      rowtext(line, "So has '%s%s%s'.", rs.output, sep, a);
    goxy(1, 17);
    prt(2, 0, 0, line);
  }
  if (more.undated) {
    rowtext(line, "%ld file%s left out: upload date cannot be read.", more.undated,
            more.undated == 1 ? "" : "s");
    goxy(1, 18);
    prt(14, 0, 0, line);
    char msg[120];
    std::snprintf(msg, sizeof msg,
                  "quillomat: %ld file%s left out of the dated listing: upload date cannot be read",
                  more.undated, more.undated == 1 ? "" : "s");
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
int made(const runsettings &rs, long unread, const listings &more) {
  char line[81];
  rowtext(line, "The file '%s%s%s' has been made.", rs.output, sepof(rs), rs.name);
  goxy(1, 16);
  prt(unread ? 4 : 2, 0, 0, line);
  moremade(rs, more);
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

// The listing (with the run's other listings), the walk and the result row.
// Returns the exit status.
int makelisting(const configrec &syscfg, const runsettings &rs, const char *listpath,
                const char *htmlpath, const char *jsonpath, runinfo &run) {
  outputs outs;
  std::memset(&outs, 0, sizeof outs);
  std::FILE *f = output_open(outs, listpath);
  if (!f) {
    createfailed(rs, rs.name, listpath, outs.err);
    return status_none;
  }
  htmlout html{};
  jsonout json{};
  listings more{&html, &json, &run, 0, nullptr, nullptr, nullptr, -1, 0};
  const char *failed = openmore(outs, rs, htmlpath, jsonpath, more);
  // /U: the text listing through a stream that writes each PC character as its glyph in UTF-8.
  std::FILE *text = failed ? nullptr : rs.utf8 ? utf8_stream(f) : f;
  if (failed || !text) {
    int err = failed ? outs.err : ENOMEM;
    outputs_drop(outs);
    createfailed(rs, failed ? failed : rs.name,
                 !failed ? listpath : failed == rs.html ? htmlpath : jsonpath, err);
    return status_none;
  }
  lines(2);
  fieldcopy(run.board, sizeof run.board, syscfg.systemname);
  run.missing = rs.title;
  run.there = rs.there;
  run.since = rs.since;
  stamprun(run);
  listings_begin(more, listings_handover);
  walkresult r = walk(syscfg, rs, text, more);
  // Every listing's failure is its output's: the first in the order opened (the text listing,
  // the web page, the JSON) is the one named.
  outs.o[0].err = r.writeerr;
  if (text != f && std::fclose(text) != 0 && !outs.o[0].err)
    outs.o[0].err = dos_errno() ? dos_errno() : EIO;
  // The text listing goes to the disk while the other listings' threads finish theirs.
  if (!r.nodirs && !outs.o[0].err) output_complete(outs.o[0]);
  listings_end(more);
  // Without the directories there is no listing to put in place: the old files all stay.
  int failure = outputs_finish(outs, !r.nodirs);
  const char *badname = rs.name, *badpath = listpath;
  if (outs.bad > 0) {
    bool page = more.html && outs.bad == 1;
    badname = page ? rs.html : rs.json;
    badpath = page ? htmlpath : jsonpath;
  }
  if (r.nodirs && !failure) return nolisting(rs);
  if (failure) return writefailed(rs, badname, badpath, failure);
  return made(rs, r.unread, more);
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
  lines(1);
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
  char cfgpath[81], listpath[81], htmlpath[81], jsonpath[81];
  if (!buildpaths(rs, cfgpath, listpath) || !morepaths(rs, htmlpath, jsonpath))
    return leave(status_none);
  if (rs.check) return leave(check(rs, cfgpath, listpath, htmlpath, jsonpath));
  configrec syscfg;
  if (!loadconfig(cfgpath, syscfg)) return leave(status_none);
  drawhead();
  runinfo run{};
  run.argc = argc;
  run.argv = argv;
  status = makelisting(syscfg, rs, listpath, htmlpath, jsonpath, run);
  closing();
  return leave(status);
}
