// Declarations shared by the console, keyboard, standard-output, terminal and system parts of the
// platform layer. Not part of the library's interface; tests may use them to reach the pieces
// that have no terminal-free entry of their own (the key-sequence translator, the glyph table).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// ---- pctext.cpp ----
// The PC character set as Unicode code points, one per byte. 0 is a space and 255 a no-break
// space; 1 to 31 and 127 are the PC's glyphs for those bytes, never control characters.
extern const unsigned short cp437_uni[256];
int utf8_encode(unsigned cp, char *out);  // writes 1 to 3 bytes, returns how many

// ---- console.cpp ----
// The model (and, while painting, the painter's picture of the terminal) follows bytes that
// standard output sends to the terminal that is also the console.
void con_follow(const unsigned char *s, std::size_t n);
// The door's own bytes, flushed from standard output onto the console's terminal: the console
// paints what it changed before them, then follows them as DOS text-mode output (LF as CR LF).
void con_door_bytes(const unsigned char *s, std::size_t n);
bool con_unpainted();  // the painter is on and the model has changes the terminal lacks
// Paints the model onto the terminal: now when `now`, else only when the last paint is ~30 ms old.
void con_paint(bool now);
void con_exit();          // at exit: last paint, colours reset, cursor shown
void con_signal_reset();  // async-signal-safe: colours reset, cursor shown, fresh line
void con_signal_resume();  // async-signal-safe: back from a stop, the cursor shape sent again

// ---- keyboard.cpp ----
// The terminal's key sequences and the PC keys they stand for: the one list that key_translate
// and the tests read.
struct keyseq {
  const char *seq;  // from the escape on, without modifier parameters
  int scan;         // the PC scan code (scan_up ...)
};
extern const keyseq key_table[];
extern const int key_count;
void key_unread(const unsigned char *s, int n);  // bytes read from the terminal that were keys
void keys_forget();  // drops the console keys read and not yet taken
// The console keyboard looked at afresh, for the tests' hooks that feed its keys through replaced
// open, read and poll entries: kbd_reopen takes its descriptor again at the next use;
// kbd_unend forgets an end already seen and lets the next kbhit look at once.
void kbd_reopen();
void kbd_unend();
// Standard input looked at afresh: in_reopen asks its kind again at the next read (what was read
// and not taken is dropped); in_unend forgets an end already seen, keeping what was read. For
// the tests' hooks, which feed standard input through replaced read, poll and isatty entries.
void in_reopen();
void in_unend();
// Reads what the caller has sent into the keys waiting, for at most `ms` or until `enough` (when
// not null) holds, so that telnet commands among them are seen before the door reads a key.
void in_pump(unsigned ms, bool (*enough)());

// ---- console.cpp ----
void con_reset();  // the model as at start (blank page, cursor 1,1, attribute 0x07), keys forgotten

// ---- paths.cpp ----
// The environment through the table: the drive mappings' lookup (DOSDRIVE_x) for drive_root.
const char *envlook(const char *name);
// The folder listings and the resolved folder names dropped, as at start (for the tests' hooks:
// a forked child then finds the folders as a new process would).
void paths_forget();

// ---- stdout.cpp ----
void out_raw(const char *s, std::size_t n);  // painter bytes, in order with stdout's own
void out_flush_sigsafe();                    // write(2) of the buffer, for signal handlers
// Before the console changes: the door's bytes still in standard output's buffer go out now (the
// console following them), so the console takes both in program order. True when it flushed.
bool out_sync();
void out_detach();  // at exit: the console follows no more of the door's bytes
bool out_follows();  // the library's standard output reaches the console's terminal
// The system-call table's real stdout_put: the library's bytes into the C library's stdout.
void stdio_put(const char *s, std::size_t n);

// ---- terminal.cpp ----
int tty_fd();          // the controlling terminal opened read-write, or -1 when there is none
// The console keyboard: what /dev/tty opened as, read whether it is a terminal or not (only a
// terminal is painted on and has its sequences translated); -1 when there is none.
int kbd_fd();
bool tty_is_stdout();  // standard output is the same terminal device as tty_fd()
void tty_raw(int fd);  // raw input modes on fd (no echo, no line buffering, signals kept); once
bool tty_onlcr();      // the terminal turns LF into CR LF on output
void tty_size(int *cols, int *rows);
// The terminal's picture is lost since the last taking call: a SIGWINCH, or a return from a stop.
bool tty_redraw(bool take);
int tty_wake_fd();      // readable once the picture is lost (for key waits), -1 when there is none
void tty_wake_drain();
// Restore at exit, on the signals that end a process and while stopped (installed once).
void term_hooks();
// The signals whose default action ends the process (SIGXFSZ apart: a file past the size limit is
// a failed write): written to sigs, which holds ending_max; their count.
inline constexpr int ending_max = 64;
int ending_signals(int *sigs);
// Async-signal-safe: `sig` is a hang-up that the door's handler only notes (see hangup_defer).
bool hangup_deferred(int sig);
void term_restore_modes();  // async-signal-safe
bool locale_utf8();
void tty_forget();     // the terminal looked for again at the next use (for the tests' hooks)
void tty_disable();    // tests (their library): no controlling terminal, as under cron

// ---- handles.cpp ----
// Memory asked for in vain (what asked went on without it, or failed with ENOMEM): dos_nomem.
void nomem_seen();

// ---- system.cpp ----
// The wall clock now (the table's, so a test's clock counts) as local time; its nanoseconds
// within the second into *nsec when asked.
tm local_now(long *nsec = nullptr);

// ---- telnet.cpp ----
// Async-signal-safe, for the flush of a signal's handler: while on, a caller who takes nothing
// is waited for only briefly.
void caller_hurry(bool on);
bool caller_stalled();  // the caller took nothing for too long and counts as gone: no more keys
// Takes telnet commands out of `n` bytes just read from the caller's socket, in place, and turns
// CR NUL and CR LF into CR; a command split between two reads is carried over. Returns the bytes
// left.
int telnet_filter(unsigned char *s, int n);
