// What the drop files share: the door's text globals as one table, writing a file whole, and
// reading one into the door globals. Each drop file has a source file of its own (chainfile,
// door32, doorsys, dorinfo, callinfo, bbsdev) with its reader and its writer; this is not part of
// the library's interface.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// ---- The door's text globals ------------------------------------------------------------------

struct doortext {
  const char *name;
  char *text;
  std::size_t size;  // with the NUL
};
// Every text global of the door: the chain file's lines in their order (lines 1 and 11, the two
// numbers, left out), then citystate.
inline constexpr std::size_t ndoortexts = 31;
extern const doortext doortexts[ndoortexts];

// ---- Writing ----------------------------------------------------------------------------------

// A drop file's text, put together in memory: the file on disk is replaced only once all of it
// is there, so the next door never reads half a file.
struct droptext {
  std::string s;
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};

// Writes `text` as `path`\`file` (or `file` alone for an empty path) in text mode. A path whose
// last component is itself a name of this drop file (`isname`, any letter case) names the file,
// written with that spelling: a board whose doors look for lower-case names gets them. A name
// that does not fit the 80 characters of a DOS path, a file held by another process past the
// waits of a shared open, or a write that fails ends the program, the old file left as it was.
void write_drop(const char *path, const char *file, const droptext &text,
                bool (*isname)(const char *name) = nullptr);

// Copies as much of `src` as fits in `cap` bytes, with the NUL.
void copystr(char *dst, std::size_t cap, const char *src);

// The call is a local logon: "KB" on the port line, as the chain file marks one.
bool local_logon();

// A text global as the next door should see it: no blanks around it (readchain pads the traded
// names). Four at a time may be in use.
const char *trimmed(const char *s);
// The emulation of DOOR32.SYS line 10: 3 RIPscrip, 1 ANSI, 0 none.
int emulation();
// The connection's speed as a number: comspeed, or sysbaud when it is empty.
long speedof();

// ---- Reading ----------------------------------------------------------------------------------

// The socket a drop file names (`file`, its line as `shown`) as the caller's connection; a handle
// that is no open socket is named on standard error (the door's log), and the caller is then on
// standard input and output: false.
bool takesocket(const char *file, int handle, const char *shown);
// The node a DORINFO file's name gives (DORINFO1.DEF 1, DORINFO0.DEF 10, DORINFOA.DEF 10,
// DORINFOa.DEF 11, DORINFO10.DEF 16), 0 when the name is no DORINFO file's.
int dorinfo_node(const char *name);

// Reads one line into s (capacity cap, with the NUL). The line ends at LF, at the end of the
// file or at a read error; a CR right before the LF, or the end, is not part of the value.
// Characters past cap - 1 are read and dropped so that the next line starts where it should;
// true when any were.
bool readline(std::FILE *f, char *s, std::size_t cap);

// The last component of a path: what follows its last \, / or drive colon.
const char *basename_of(const char *path);
// Two names alike but for the case of their letters, as DOS compares names.
bool samename(const char *a, const char *b);

// A drop file that is no regular file is refused at once, as a missing one is: a pipe would hold
// the door for ever and a device (/dev/zero) never end. The message names the file and why.
void dropcheck(const char *path);
// A drop file that cannot be read ends the door: "Can't Open '<path>'!" in red, the cause (an
// errno value; `why`, when not null, in its place) on standard error, exit status 1.
[[noreturn]] void cantread(const char *path, int err, const char *why = nullptr);

namespace drop {

constexpr int maxlines = 52;          // DOOR.SYS, the longest of the formats
constexpr std::size_t linecap = 128;  // more than any global holds

struct lines {
  char line[maxlines][linecap];
  bool cut[maxlines];  // the line was longer than linecap - 1 and lost its end
  int n;               // lines present
};

// Reads the file at `path` (refused unless a regular file, the door ended when it cannot be
// read), empties every door global, has `fill` take the lines into them and ends with the
// readers' common last step.
void load(const char *path, void (*fill)(const lines &));

// Every door global back to empty, so nothing of an earlier read lingers.
void clearglobals();

// Line `no` (counting from 1), empty when the file had no such line.
const char *line(const lines &d, int no);
// A text without its leading and trailing blanks, cut to the global.
void text(char *dst, std::size_t cap, const char *src);
// A text holding one decimal number (blanks around it allowed) within lo..hi.
bool number(const char *s, long lo, long hi, long *out);
// Line `no` as a number; a line cut short is none.
bool number(const lines &d, int no, long lo, long hi, long *out);
// A number as text in a global, when it is one and its digits fit; else the global is empty.
void numtext(char *dst, std::size_t cap, const char *s, long lo, long hi);
void numtext(char *dst, std::size_t cap, const lines &d, int no, long lo, long hi);
int numint(const lines &d, int no, long lo, long hi, int dflt);
// A date MM/DD/YY, MM-DD-YY, MM/DD/YYYY or MM-DD-YYYY. The year comes back in full; a two-digit
// year is taken in this century unless that lies in the future.
bool date(const char *s, int *m, int *dd, int *y);
// The date as MM/DD/YY, the form the chain file carries; empty when it is none.
void datetext(char *dst, std::size_t cap, const char *s);
// "COM1:", "COM2", "COM0:" (local): the digits after COM.
bool comport(const char *s, char *digits, std::size_t cap);

// Local or remote, as the chain file says it: "KB" on the port line marks a local logon.
void setremote(bool remote, const char *portdigits);
// ANSI (and RIPscrip) as the file says; ANSI turns ANSI mode on, as in readchain. A negative
// `ansi` is a line that was refused: the flag stays empty.
void setgraphics(int ansi, int ripscrip);
// A speed into both speed globals.
void setspeed(const char *s);
void setspeed(const lines &d, int no);
// Minutes into the seconds the chain file carries; false (and empty) when the line is none.
bool setminutes(const lines &d, int no);
// Nothing of the formats names the caller's town or screen: the defaults the writers expect.
void defaults();

}  // namespace drop

// BBSDEV.DRP's lines checked by the format's rules: true and the 19 fields (pointing into `b`), or
// false with the first line that breaks a rule and why.
struct bbsdevfile {
  static constexpr int nlines = 19;
  std::string_view f[nlines];
  int bad = 0;  // the line, from 1
  char why[120] = "";
};
bool bbsdev_parse(const char *b, std::size_t n, bbsdevfile &out);

// The caller's seconds left as the next door is told them: the time left now while the door's
// clock runs, else what the drop file said (userseconds).
const char *secondsleft();

// Every reader's last step, once the door globals hold what the file says: the door has a
// caller from here on (caller.cpp).
void dropdone();
// The caller's screen as the drop file gives it (0, 0: it gives none), for caller_size.
void dropsize(int cols, int rows);
// The door has a caller who does not see the console: on a socket, or (once a drop file has been
// read) on a standard output that is not the console's terminal.
bool caller_elsewhere();
