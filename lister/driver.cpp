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
    "/H or -H      : Command Line Help.\r\n\n",
    "End of help.\r\n",
};

const char *const address[] = {
    "Marrowvale Software",
    "17 Quill Lane",
    "Inkwell, OR 97000",
};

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

}  // namespace

int lister_main(int argc, char *argv[]) {
  setcursortype(cursor_hidden);

  runsettings rs;
  std::memset(&rs, 0, sizeof rs);
  std::strcpy(rs.name, "ALLFILES.TXT");
  std::strcpy(rs.title, "N/A");
  rs.there = 0;
  rs.argc = argc;

  for (int i = 1; i < argc; ++i) {
    // The exclusion table has a slot for each of the first 998 arguments only.
    if (i >= not_slots) {
      stdout_printf("Too many arguments: at most %d.\r\n", not_slots - 1);
      return leave(1);
    }
    rs.notdir[i] = -1;
    char s[81];
    if (!setvalue(s, argv[i])) {
      stdout_printf("Argument %d is longer than 80 characters.\r\n", i);
      return leave(1);
    }
    if (s[0] != '-' && s[0] != '/') {
      stdout_printf("Switch not found '%s'!\r\n", s);
      return leave(1);
    }
    char ch = s[0] ? s[1] : 0;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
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
        return leave(0);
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
          return leave(1);
        }
        break;
      case 'U':
        rs.utf8 = 1;
        break;
      default:
        break;
    }
  }

  char *up = allcaps(rs.name);
  std::snprintf(rs.name, sizeof rs.name, "%s", up);
  caps(rs.html);
  caps(rs.json);
  proper(rs.title);
  caps(rs.input);
  caps(rs.output);

  // Both paths must fit their 81-byte texts; a run that cannot use them writes nothing.
  char cfgpath[81];
  int n = rs.input[0] ? std::snprintf(cfgpath, sizeof cfgpath, "%s\\CONFIG.DAT", rs.input)
                      : std::snprintf(cfgpath, sizeof cfgpath, "CONFIG.DAT");
  if (n < 0 || n >= static_cast<int>(sizeof cfgpath)) {
    stdout_printf("The path of CONFIG.DAT is longer than 80 characters: %s\\CONFIG.DAT\r\n",
                  rs.input);
    return leave(1);
  }
  char listpath[81];
  n = rs.output[0] ? std::snprintf(listpath, sizeof listpath, "%s\\%s", rs.output, rs.name)
                   : std::snprintf(listpath, sizeof listpath, "%s", rs.name);
  if (n < 0 || n >= static_cast<int>(sizeof listpath)) {
    stdout_printf("The path of the listing is longer than 80 characters: %s\\%s\r\n", rs.output,
                  rs.name);
    return leave(1);
  }

  char htmlpath[81], jsonpath[81];
  for (auto [path, name] : {std::pair{htmlpath, rs.html}, std::pair{jsonpath, rs.json}}) {
    n = !*name        ? std::snprintf(path, 81, "%s", "")
        : rs.output[0] ? std::snprintf(path, 81, "%s\\%s", rs.output, name)
                       : std::snprintf(path, 81, "%s", name);
    if (n < 0 || n >= 81) {
      stdout_printf("The path of the listing is longer than 80 characters: %s\\%s\r\n", rs.output,
                    name);
      return leave(1);
    }
  }

  int h = sh_open1(cfgpath, O_RDWR | O_BINARY);
  if (h < 0) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "%s NOT FOUND!", cfgpath);
    prt(4, 0, 1, msg);
    return leave(1);
  }
  configrec syscfg;  // a short CONFIG.DAT leaves the rest zero
  std::memset(&syscfg, 0, sizeof syscfg);
  sh_read(h, &syscfg, sizeof syscfg);
  sh_close(h);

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

  const char *sep = rs.output[0] ? "\\" : "";
  int status = 0;
  outputs outs;
  std::memset(&outs, 0, sizeof outs);
  std::FILE *f = output_open(outs, listpath);
  // The other listings of the run: made with the text one, put in place with it or not at all.
  const char *failedname = rs.name;
  htmlout html{};
  jsonout json{};
  runinfo run{};
  listings more{};
  more.run = &run;
  if (f && rs.html[0]) {
    html.f = output_open(outs, htmlpath);
    more.html = &html;
    if (!html.f) failedname = rs.html;
  }
  if (f && (!more.html || html.f) && rs.json[0]) {
    json.f = output_open(outs, jsonpath);
    more.json = &json;
    if (!json.f) failedname = rs.json;
  }
  // /U: the text listing through a stream that writes each PC character as its glyph in UTF-8.
  std::FILE *text = f;
  if (f && rs.utf8) text = utf8_stream(f);
  if (f && (failedname != rs.name || !text)) {
    if (text && text != f) std::fclose(text);
    outputs_drop(outs);
    f = nullptr;
  }
  if (!f) {
    goxy(1, 10);
    prt(4, 0, 1, "File Write Error!!!");
    char line[81];
    if (rs.output[0])
      rowtext(line, "File '%s\\%s' may already exist and be set to read only",
                    rs.output, failedname);
    else
      rowtext(line, "File '%s' may already exist and be set to read only",
                    failedname);
    goxy(1, 11);
    prt(4, 0, 0, line);
    goxy(1, 12);
    prt(4, 0, 0, "or may be invalid.");
    status = 1;
  } else {
    nl(2);
    fieldcopy(run.board, sizeof run.board, syscfg.systemname);
    run.missing = rs.title;
    run.there = rs.there;
    run.since = rs.since;
    run.argc = argc;
    run.argv = argv;
    stamprun(run);
    listings_begin(more);
    int failure = walk(syscfg, rs, text, more);
    listings_end(more);
    if (text != f && std::fclose(text) != 0 && !failure) failure = dos_errno() ? dos_errno() : EIO;
    if (more.html && html.failed && !failure) failure = html.failed;
    if (failure) outputs_drop(outs);
    else failure = outputs_finish(outs);
    if (failure) {
      char reason[81];
      rowtext(reason, "%s.", std::strerror(failure));
      failrow(10, 1, "File Write Error!!!");
      char line[81];
      rowtext(line, "File '%s%s%s' could not be written completely:",
                    rs.output, sep, rs.name);
      failrow(11, 0, line);
      failrow(12, 0, reason);
      status = 1;
    } else {
      char line[81];
      rowtext(line, "The file '%s%s%s' has been made.", rs.output, sep,
                    rs.name);
      goxy(1, 16);
      prt(2, 0, 0, line);
      if (more.html || more.json) {
        const char *a = more.html ? rs.html : rs.json, *b = more.html && more.json ? rs.json : "";
        rowtext(line, "So have '%s%s%s'%s%s%s%s%s.", rs.output, sep, a, *b ? " and '" : "",
                *b ? rs.output : "", *b ? sep : "", b, *b ? "'" : "");
        goxy(1, 17);
        prt(2, 0, 0, line);
      }
      if (more.undated) {
        rowtext(line, "%ld file%s left out: upload date cannot be read.", more.undated,
                more.undated == 1 ? "" : "s");
        goxy(1, 18);
        prt(14, 0, 0, line);
      }
    }
  }

  goxy(1, 19);
  prt(15, 0, 0, "");
  goxy(1, 20);
  prt(15, 0, 0, "and a floppy to:");
  for (int k = 0; k < 3; ++k) {
    goxy(center(address[k]), 21 + k);
    prt(5, 0, 0, address[k]);
  }
  nl(1);
  if (ansi_ok()) {
    outstr("\x1b[0m");
  } else {
    textcolor(7);
    textbackground(0);
  }
  return leave(status);
}
