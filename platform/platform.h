// The DOS and PC services that the door library and the lister were written for, provided on
// Linux. This layer is the only code that calls the operating system; everything above it speaks
// DOS paths, DOS open modes and PC colour attributes, and this layer translates.
//
// Conventions: functions return -1 (or 0 / null where stated) on failure and leave an errno-style
// code for dos_errno(). "Held by another process" is always EACCES.
#pragma once

#include <cstddef>
#include <cstdio>

// ---------------------------------------------------------------------------------------------
// Files: DOS handles
// ---------------------------------------------------------------------------------------------

// Bits of the DOS open-mode flag word, as the library passes them.
inline constexpr int dos_o_rdonly = 0x0001;
inline constexpr int dos_o_wronly = 0x0002;
inline constexpr int dos_o_rdwr = 0x0004;
inline constexpr int dos_sh_denyrw = 0x0010;  // deny read and write: exclusive flock
inline constexpr int dos_sh_denywr = 0x0020;  // deny write: shared flock
inline constexpr int dos_o_creat = 0x0100;
inline constexpr int dos_o_trunc = 0x0200;
// Open only a name that the folder listings already held show as a regular file, read-only, and
// fail at once (ENOENT, no call made) for anything else, or on any failure of the open itself:
// for a caller that looks at the file the ordinary way when this fails. A pipe is never waited
// on, a link never followed. What was opened is read at once rather than looked at: a name that
// has since become a folder, a pipe or a device fails that read and is refused as well.
inline constexpr int dos_o_listed = 0x0400;
inline constexpr int dos_o_text = 0x4000;
inline constexpr int dos_o_binary = 0x8000;
// Permission word: a file created without dos_s_iwrite gets the read-only attribute.
inline constexpr unsigned dos_s_iwrite = 0x0080;
inline constexpr unsigned dos_s_iread = 0x0100;

// Attribute bits of a directory search: the two that change what matches (read-only and archive
// files always match; system files and the volume label do not exist here).
inline constexpr int dos_fa_hidden = 0x02;
inline constexpr int dos_fa_direc = 0x10;

// errno-style code of the last failed file call (EACCES, ENOENT, ...).
int dos_errno();
// 1 once this layer could not get memory for something asked of it since the process began: that
// call failed with ENOMEM, or went on without what the memory was for (a folder's listing, so that
// a name in another case may have gone unfound). A run that must be whole fails on it.
int dos_nomem();

// Opens a DOS path. `flags` is the flag word with at most one sharing bit; the lock is taken
// without blocking right after the open and a refused lock is EACCES; truncation happens only once
// the lock is held. Without dos_o_binary the handle is in text mode (CR dropped and Ctrl-Z ends
// the file on reading, LF written as CR LF). Returns a handle of 0 or more, or -1.
int dos_open(const char *path, int flags, unsigned perm);
int dos_read(int handle, void *buf, unsigned len);          // bytes read, 0 at end, -1
int dos_write(int handle, const void *buf, unsigned len);   // bytes written, -1
long dos_lseek(int handle, long offset, int whence);        // new position, -1
int dos_close(int handle);                                  // 0, or -1
long dos_filelength(int handle);                            // -1 when not open
// 1 when the position is at or past the end, or the handle is not open; 0 when a read to find
// out fails, so that the next read reports the error.
int dos_eof(int handle);
// 1 when the path names an existing file or directory (its attributes can be read), else 0.
int dos_exists(const char *path);
// Directory search: 1 when some entry matches `pattern` (whose last component may hold * and ?)
// under the attribute mask, else 0. Normal and read-only files always match; hidden files (names
// beginning with a dot) only with dos_fa_hidden; directories only with dos_fa_direc. The first
// match's name is copied to `found` (bounded by `foundsz`) when `found` is not null.
int dos_findfirst(const char *pattern, int attrib, char *found, std::size_t foundsz);
// The existence test of a directory search with the hidden attribute (the library's exist) for
// a walk that tests the files of one folder after another. Between two calls of dos_visit each
// folder is read, or checked for changes, once, on its first test; the other tests of the visit
// are answered from that reading, asking the host only about names whose type the folder did not
// give. A walk calls dos_visit when it comes to the next folder.
void dos_visit();
int dos_present(const char *path);
// The same for a walk that has the folder apart from the names: dos_visit_folder starts the visit
// of the DOS folder `dir` (written as a path's folder part, its separator at the end, or empty for
// the current folder), and dos_present_in answers for `dir` followed by the n bytes of `name`, as
// dos_present would for that path, without putting the path together again for each name.
void dos_visit_folder(const char *dir);
int dos_present_in(const char *name, std::size_t n);
// The name on disk, as its folder spells it, of the file that the last dos_present_in found
// (cut to outsz); 1, or 0 with an empty text when it found none or the name was not a plain one.
int dos_present_found(char *out, std::size_t outsz);
// Makes the folder of the DOS path `path` (its parent must exist): 0, or -1 with the cause
// (EEXIST when something of that name is there already).
int dos_mkdir(const char *path);
// Splits a DOS path: drive "X:" (3 bytes), directory with its trailing separator (81 bytes), base
// name (9 bytes, at most 8 characters) and extension with its dot (5 bytes, at most 4). Any output
// may be null; every part is cut to its buffer.
void dos_fnsplit(const char *path, char *drive, char *dir, char *name, char *ext);
// A file name as DOS reads it, without the blank padding of the aligned 8.3 form that records
// may store: "PKZ204G .EXE" gives "PKZ204G.EXE", "README  .   " gives "README". A name that is
// not 8.3 is copied as it stands. Cut to `outsz`.
void dos_plainname(const char *name, char *out, std::size_t outsz);
// Two DOS names compared as DOS compares them, the letters a to z taken as A to Z: less than 0,
// 0 or more than 0.
int dos_namecmp(const char *a, const char *b);
// Attaches a buffered stream to an open handle (fopencookie); closing the stream closes the
// handle. Text translation stays the handle's. Null when no stream can be made.
std::FILE *dos_fdopen(int handle, const char *mode);
// A write-only stream, buffered by `bufsz` bytes, whose bytes go to write(cookie, bytes, n) (which
// gives how many it took, or -1) and whose fclose then calls close(cookie) when it is not null:
// for a stream that turns what is written into something else. Null when none can be made.
std::FILE *dos_funstream(void *cookie, long (*write)(void *cookie, const char *s, std::size_t n),
                         int (*close)(void *cookie), std::size_t bufsz);
// A read-write binary stream on a file of no name in $TMPDIR (or /tmp), for a run's own scratch
// data: nobody else can open it and it is gone once the stream is closed, or the process ends.
// Null with the code for dos_errno() when no such file can be made.
std::FILE *dos_scratch();

// What a DOS path names on the host, found without opening it (a pipe or a device is never
// opened by asking). Returns the kind: 'f' a regular file, 'd' a directory, 'o' anything else
// (a pipe, a device, a socket), 0 nothing, the cause in `err` (ENOENT, also for a drive that
// is not mapped; ENAMETOOLONG; EACCES for a folder that may not be searched). `host` is the
// host path the DOS path became (relative when the DOS path is), empty when it became none.
// `writable` is asked only with `write`, and is 0 for a file with the read-only attribute, root
// or not.
inline constexpr std::size_t dos_host_max = 4096;
struct dos_probe_rec {
  char host[dos_host_max];
  char kind;
  int readable;
  int writable;
  int err;
};
int dos_probe(const char *path, dos_probe_rec *out, int write = 0);
// Whether a DOS path names a regular file, and which: 1 with its device and inode in *dev and
// *ino (symbolic links followed), so that two paths of any spelling can be told to lead to the
// same file; 0 when it names anything else or nothing. One question to the host; not a failed
// call.
int dos_fileid(const char *path, unsigned long long *dev, unsigned long long *ino);
// Why what a probe found must not be read as a file, or null when it is a regular file or names
// nothing (an open then says why): a pipe would hold the reader for ever and a device such as
// /dev/zero never end, so only a regular file is read.
const char *dos_notfile(const dos_probe_rec &p);
// A host path as a message shows it: whole (the current folder in front of a relative one) and
// its folder without "." and ".." where that folder exists; its last component is left as it is.
void dos_hostshown(char (&host)[dos_host_max]);
// The host folder of drive `letter` (DOSDRIVE_X), "/" for an unmapped drive C, null for any
// other unmapped drive.
const char *dos_drive(char letter);

// Files built beside their target and put in place only once complete. dos_stage_open gives a
// write-only handle (text mode unless `flags` holds dos_o_binary) on a new, empty file in the
// folder of the DOS path `path`, and a stage number in *id. An existing target is held (as an
// exclusive open would hold it: a second stage on it gets EACCES) until the commit, the drop or
// dos_stage_done; one with the read-only attribute, or a folder that may not be written, gives
// EPERM. A target that is a device or a pipe is opened and written in place. After the handles
// are closed, dos_stage_commit puts each file of the set onto its target by rename, once all of
// them are safely on disk (0, or -1 with the cause); dos_stage_drop removes the new file and
// keeps the old. A process that ends by a signal, SIGKILL included, leaves no new file behind
// once the next program has taken the folder.
int dos_stage_open(const char *path, int flags, int *id);
// A staged file complete before the commit (its handle closed): its own descriptors and the hold
// on the old file given back now, so that a set of many files holds few open. 0, or -1.
int dos_stage_done(int id);
int dos_stage_commit(const int *ids, int n);
void dos_stage_drop(int id);
// Puts a staged file's bytes on disk ahead of the commit (0, or -1 with the cause), so that a
// failure there is known as that file's; the commit then has it done already.
int dos_stage_sync(int id);
// Takes the folder of the DOS path `path` against every other program that takes it, until
// dos_stage_leave (0; -1 with EACCES while another holds it, or the cause when it cannot be
// opened), and puts it in order first: a set whose renames a killed program had begun there is
// put in place whole, and the files of a set it had not come to are removed. The journal that
// makes this so is kept in the first folder taken, for every set staged until the leave; a set
// of several files staged while no folder is taken has none.
int dos_stage_folder(const char *path);
void dos_stage_leave();

// ---------------------------------------------------------------------------------------------
// Standard output: the C library's stdout, shared with the door's own stdio; bytes leave exactly
// as written, in program order with the console.
// ---------------------------------------------------------------------------------------------
void stdout_write(const char *s, std::size_t n);
void stdout_putc(int c);
int stdout_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void stdout_flush();  // fflush(stdout), after painting the console when it shares the terminal
// Sends every byte bound for standard output (the library's and the door's own stdio) to `fn`
// instead of file descriptor 1, from now on: stdout becomes a stream whose writes call it. `fn`
// returns how many bytes it took (0 is a failed write). A null `fn` after a diversion drops the
// bytes. 0, or -1 when no stream could be made.
int stdout_divert(std::size_t (*fn)(const char *s, std::size_t n));
// The translation that DOSUTF8=1 asks for (the library's bytes of 128 and above as UTF-8), on or
// off from now on, for a caller whose terminal takes UTF-8.
void stdout_utf8(int on);
int stdout_utf8_on();

// Standard error: `what`, the host path that `dospath` names (when not null) and the cause
// (strerror of `err`, when not 0) as one line, after flushing standard output.
void lib_error(const char *what, const char *dospath, int err);
// The same with the cause in words of the caller's (null: none).
void lib_error_why(const char *what, const char *dospath, const char *why);
// One line of text and a line end on standard error, after flushing standard output.
void stderr_line(const char *text);
// 1 when standard output is a terminal.
int stdout_terminal();
// 1 when what the program shows reaches a terminal: standard output in ANSI mode (`ansi`), the
// console's controlling terminal otherwise.
int screen_seen(int ansi);

// ---------------------------------------------------------------------------------------------
// The PC console: an emulated 80 x 25 text screen (conio names), painted onto the controlling
// terminal when there is one. Coordinates count from 1.
// ---------------------------------------------------------------------------------------------
inline constexpr int con_cols = 80;
inline constexpr int con_rows = 25;
void gotoxy(int x, int y);   // outside the window: the cursor stays
int wherex();
int wherey();
void textcolor(int c);       // attr = (attr & 0x70) | (c & 0x8F)
void textbackground(int c);  // attr = (attr & 0x8F) | ((c << 4) & 0x70)
void textattr(int a);
int gettextattr();
int cprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void cputs(const char *s);
void putch(int c);
void clrscr();
// conio's clreol: the cursor's row blank in the current attribute from the cursor to the window's
// right edge; the cursor stays. (Named apart from the door library's own clreol.)
void con_clreol();
inline constexpr int cursor_hidden = 0;
inline constexpr int cursor_normal = 2;
void setcursortype(int shape);
int getcursortype();
// Console line read: buf[0] is the limit (at most 254), buf[1] receives the length and the text
// follows from buf[2], NUL-terminated; returns buf + 2. buf must hold buf[0] + 3 bytes.
char *cgets(char *buf);
int getch();   // waits for a key; an extended key reads as 0, then its scan code
int kbhit();   // 1 when a key waits; the key stays waiting

// Video memory: the console's own 80 x 25 page, two bytes a cell (character, attribute).
int bios_videomode();  // 3, or 7 when DOSVIDEO=MONO
// Stores a cell word at byte `offset` of segment `seg`; nothing happens unless `seg` is the
// current mode's text segment (0xB800, or 0xB000 in mode 7) and the word lies inside the page.
void video_poke(unsigned seg, unsigned offset, unsigned short word);
// The page itself, 4000 bytes, for reading.
const unsigned char *video_page();

// ---------------------------------------------------------------------------------------------
// Standard input: the door caller's keys.
// ---------------------------------------------------------------------------------------------
int stdin_ready();  // 1 when a character waits; never blocks
int stdin_getc();   // next byte (0 then the scan code for a terminal's extended keys); -1 at end
// Waits up to `ms` for a character on standard input: 1 as soon as one waits, 0 when the time
// is up (also at the end of the input, after the same wait).
int stdin_wait(unsigned ms);
// 1 when standard input is at its end (the caller has gone) and nothing read is left; never blocks.
int stdin_ended();

// The PC's scan codes of its extended keys, as the keyboard reads deliver them after a 0.
enum pc_scan {
  scan_f1 = 59,  // F2 to F10 follow: 60 to 68
  scan_home = 71,
  scan_up = 72,
  scan_pgup = 73,
  scan_left = 75,
  scan_right = 77,
  scan_end = 79,
  scan_down = 80,
  scan_pgdn = 81,
  scan_ins = 82,
  scan_del = 83,
};
// Translates the first key of `in` (n bytes from a terminal, or from a caller whose keys arrive
// as the terminal sent them): writes the PC key bytes to `out` (nothing for a swallowed sequence,
// 1 byte, or 0 and a scan code) and their count to *nout, and returns the number of input bytes
// used; 0 when the bytes may be the start of a longer sequence and `final` is false (more may
// follow). With `final` an incomplete sequence is a lone Escape.
int key_translate(const unsigned char *in, int n, bool final, unsigned char *out, int *nout);

// The door caller on an inherited telnet socket instead of standard input and output: 1 when `fd`
// is an open stream socket, and from then on the caller's keys come from it (telnet commands taken
// out, CR NUL and CR LF one CR) and every byte bound for standard output goes to it (255 doubled);
// 0, nothing changed, when it is not.
int caller_socket(int fd);
// The caller's socket, or -1 while the caller is on standard input and output.
int caller_fd();
// Connects to `port` on this machine (127.0.0.1) and takes the connection as the caller's socket,
// as caller_socket does: the board's end of it is its bridge to the caller, so no telnet option
// is ever asked of it. The descriptor (inheritable, for a door started next), or -1 with errno.
int caller_tcp(int port);
// 1 when what is sent to the caller does not reach the terminal the console paints on: the
// caller is on a socket, or standard output is not that terminal.
int caller_apart();
// The caller's window as their telnet client reports it (NAWS): 1 and the size, 0 while it has
// said none, or the caller is not on a socket. The first call on a socket whose client has said
// nothing asks it (IAC DO NAWS) and waits up to half a second for the answer; the keys that come
// meanwhile are kept for the door. Later reports, as the window changes, are taken as they come.
int caller_naws(int *cols, int *rows);
// The size of the terminal on standard output, or else on standard input: 1 and the size, 0 when
// neither is a terminal (or it does not say).
int stdio_size(int *cols, int *rows);

// ---------------------------------------------------------------------------------------------
// Time, environment, printer, multitasking
// ---------------------------------------------------------------------------------------------
void delay_ms(unsigned ms);  // sleeps
long bios_ticks();           // ticks since local midnight, 1193182 / 65536 a second
// Monotonic milliseconds, for waits that may span midnight. With `real`, the machine's own clock
// even while a test fakes the clock.
long long mono_ms(int real = 0);
void date_today(int *year, int *month, int *day);  // local date, year in full (1995)
// The time now in seconds since 1970-01-01 00:00 UTC (the table's clock).
long long utc_now();
// The local date and time, and the local offset from UTC in minutes.
void datetime_now(int *year, int *month, int *day, int *hour, int *minute, int *second,
                  int *utcoff);
// The days from 1970-01-01 to a day of the proleptic Gregorian calendar, and the day of such a
// count (Howard Hinnant's civil-date algorithms, valid for every year here).
long long civil_days(long long year, int month, int day);
void civil_date(long long days, long long *year, int *month, int *day);
const char *env_get(const char *name);              // exact name; null when absent
// 1 when the environment holds a variable named `a` or one named `b` (exact names; `b` may be
// null), else 0: one pass over the environment as it is at the call.
int env_has(const char *a, const char *b);
int env_put(char *entry);                           // putenv: the text must live for the run
void printer_write(const char *s, std::size_t n);   // appended to $DOSPRN; dropped when unset
int dos_version_major();  // 5
unsigned dv_check();      // DESQview version word: 0, there is none
unsigned win_check();     // Windows enhanced-mode check word: 0, there is none
void timeslice_release(); // sched_yield
// The board's hang-up by signal (SIGHUP: a stdio caller's line dropped; SIGTERM) while a door has
// exit hooks: from the call on, its handler only notes it. The library's waits give up at once,
// and the next library call that meets the note (output, a key or a wait) calls end(sig), which
// ends the door and does not return. A second hang-up before that ends the process at once, as
// every hang-up does while `end` is null.
void hangup_defer(void (*end)(int sig));
// The noted hang-up acted on now, through the `end` of hangup_defer (the library's calls do this).
void hangup_check();
// Ends the process with `status` from inside an exit handler, where exit may not be called
// again: the console painted a last time, standard output flushed, the terminal restored.
[[noreturn]] void exit_now(int status);

// ---------------------------------------------------------------------------------------------
// PC text as UTF-8, for the listings read in browsers and by scripts
// ---------------------------------------------------------------------------------------------
// The UTF-8 form of the glyph that a PC screen shows for byte c (controls included): 1 to 3 bytes
// into out; returns how many.
int pc_utf8(unsigned char c, char *out);
// UTF-8 text (n bytes) as PC text in `out` (cut to `cap`, with the NUL); a character that the PC
// character set lacks becomes '?'. The bytes written, or -1 when the text is not UTF-8. With cap 0
// (out may be null) it only tells whether the text is UTF-8.
int utf8_pc(const char *s, std::size_t n, char *out, std::size_t cap);
