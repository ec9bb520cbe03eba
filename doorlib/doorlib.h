/* The door utility library: shared file access, colour and cursor output, name formatting, the
   WWIV drop files, the user list, short messages, the sysop log, line input, prompts and RIPscrip.
   Usable from C11 and C++ alike; every routine and global has C linkage. docs/api.md describes
   each one: its arguments, which of them it writes, where its output goes and its errors.

   The open routines take the host's own O_* flags and S_IREAD / S_IWRITE (from <fcntl.h> and
   <sys/stat.h>, included here, so that include order does not matter), plus O_TEXT and O_BINARY,
   which the host lacks. */
#ifndef DOORLIB_H
#define DOORLIB_H

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "records.h"

/* Text mode is the default: without O_BINARY, carriage returns are dropped and Ctrl-Z ends the
   file on reading, and LF is written as CR LF. Bits that no host open flag uses. */
#ifndef O_TEXT
#define O_TEXT 0x20000000
#endif
#ifndef O_BINARY
#define O_BINARY 0x40000000
#endif
/* The permission word: a file created without S_IWRITE gets the read-only attribute. The host's
   names where it has them (glibc outside strict ISO C); the same values otherwise. */
#ifndef S_IREAD
#define S_IREAD S_IRUSR
#endif
#ifndef S_IWRITE
#define S_IWRITE S_IWUSR
#endif

#if defined(__GNUC__)
#define DOORLIB_PRINTF(f, a) __attribute__((format(printf, f, a)))
#pragma GCC visibility push(default)
#else
#define DOORLIB_PRINTF(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Shared handle I/O with retry ---------------------------------------------- shareio.cpp */
extern int shareerr;
extern int debuglevel;

int sh_open(const char *path, int file_access, unsigned mode);
int sh_open1(const char *path, int access);
int sh_read(int handle, void *buf, unsigned len);
int sh_write(int handle, const void *buf, unsigned len);
long sh_lseek(int handle, long offset, int fromwhere);
int sh_close(int f);
int exist(const char *s);

/* ---- Shared stream I/O ------------------------------------------------------- sharestream.cpp */
FILE *fsh_open(const char *path, const char *mode);
void fsh_close(FILE *f);
unsigned fsh_read(void *ptr, unsigned size, unsigned n, FILE *stream);
unsigned fsh_write(const void *ptr, unsigned size, unsigned n, FILE *stream);

/* ---- Multitasker detection and time-slice release ------------------------------ multitask.cpp */
extern int multitasker;
int get_dos_version(void);
int get_dv_version(void);
int get_win_version(void);
void detect_multitask(void);
void dv_pause(void);
void win_pause(void);
void giveup_timeslice(void);

/* ---- Colour output and ANSI detection ------------------------------ colour.cpp, outcol.cpp */
int ansi_ok(void);
void add_env(void);
void get_ansi(int fore, int back, int blink, const char *s);
void prt(int fore, int back, int blink, const char *s);
/* printf-style text with WWIV's colour codes (Ctrl-C and a digit) and pipe codes |00 to |23:
   each stretch shown as prt shows it; for a caller without ANSI the codes are dropped. */
void outcol(const char *fmt, ...) DOORLIB_PRINTF(1, 2);

/* ---- Cursor and line output ------------------------------------------------------ cursor.cpp */
extern int VSEG;
extern int echo;
void goxy(int x, int y);
void nl(int i);
int center(const char *s);
void outs(const char *s, ...) DOORLIB_PRINTF(1, 2);
void outstr(const char *s);
void outc(char c);
void backspace(void);
void up(int i);
void vmode(void);
void my_putchar(int ch, int x, int y);
void my_printf(const char *string, ...) DOORLIB_PRINTF(1, 2);
void cls(void);     /* the caller's screen (and the local one) cleared, the cursor at the top */
void clreol(void);  /* the rest of the cursor's line cleared */

/* ---- Case and name formatting ---------------------------------------------------- names.cpp */
void proper(char *s);
char *properize(const char *o);
char *allcaps(const char *s);
void caps(char *s);
void trimstr(char *s);
char *remspace(const char *s);

/* ---- The chain file, CHAIN.TXT, and the door globals --------------------------- chainfile.cpp */
/* Door globals; capacities count the NUL. */
extern char useralias[50], userrealname[50], usercallsign[20], userage[9], usersex[2],
    usergold[8], userlaston[9], usercolums[4], userwidth[4], usercosys[2], usersysop[2],
    useransi[2], userremote[2], userseconds[9], sysgfilesdir[81], sysdatadir[81], syslog[11],
    sysbaud[11], syscomport[3], sysname[81], syssysop[81], timefrommid[8], timeon[8],
    useruploadk[5], usernumupload[5], userdownloadk[5], usernumdownload[5], userparity[4],
    comspeed[11], netsysnum[6], citystate[81];
extern int usernumber, usersl, incom;
void readchain(const char *s3, int alias);
void create_chain(const char *path);

/* ---- Drop files: the board's found, and what the writers share ----------------- dropfiles.cpp */
// The readers fill the door globals above (and these) as readchain does; a drop file that cannot
// be read, or is no regular file, ends the program. A socket a drop file names becomes the
// caller's connection. Each writer takes the folder to write into, or the file itself when the
// path's last component is that drop file's own name, in the letter case to write it in.
extern int commtype;    // 0 local, 1 serial, 2 telnet (socket, or standard input and output)
extern int commhandle;  // the caller's socket, or -1
extern int nodenumber;  // the node the caller is on, 0 when the drop file does not say
extern int modem_speed, baudcode, modetype;
extern char mode[11], level[11], where[11], port[3], baud[11];
enum { drop_chain = 1, drop_door32 = 2, drop_doorsys = 3, drop_dorinfo = 4, drop_bbsdev = 5 };
// The file BBSDEV_DRP names, if set; else a file, or a folder to search. Returns which it read.
int readdropfile(const char *path);
char *ctimremain(const char *s);
unsigned char years_old(unsigned char m, unsigned char d, unsigned char y);

/* ---- DOOR32.SYS ------------------------------------------------------------------- door32.cpp */
void readdoor32(const char *path);
void create_door32(const char *path);

/* ---- DOOR.SYS -------------------------------------------------------------------- doorsys.cpp */
void readdoorsys(const char *path);
void create_doorsys(const char *path);

/* ---- DORINFO1.DEF, and the DORINFOx.DEF of any node ------------------------------ dorinfo.cpp */
void readdorinfo1(const char *path);
void create_dorinfo1(const char *path);

/* ---- CALLINFO.BBS --------------------------------------------------------------- callinfo.cpp */
void create_callinfo(const char *path);

/* ---- BBSDEV.DRP ------------------------------------------------------------------- bbsdev.cpp */
void readbbsdev(const char *path);
void create_bbsdev(const char *path);

/* ---- The door's command line ---------------------------------------------------- doorargs.cpp */
/* -D drop file or folder (else the current folder), -N node, -S socket handle, -P port to connect
   to, -L local logon (-U name), -T minutes at most. Takes its options wherever they stand and
   reads the drop file; returns the index in argv, reordered, of the first argument not taken. */
int doorargs(int argc, char **argv);

/* ---- The caller's session: time limit, idle caller, exit hooks --------------------- session.cpp */
/* Once a drop file has been read, every wait for the caller's key (getkey and all that use it)
   warns at 3, 2 and 1 minutes left and ends the door when the time in userseconds is up, and lets
   an idle caller go; the exit hooks run, last registered first, with the reason, before the
   library ends the door for any reason, and with end_normal at a normal exit. Once a hook is
   registered, a hang-up by signal (SIGHUP, SIGTERM) ends the door at its next library call or
   wait, with end_hangup, rather than at once. */
extern int timelimit;     /* 0: the caller's time left is not enforced */
extern int idle_seconds;  /* a caller who presses nothing this long is let go; 0: never */
enum { end_normal = 0, end_hangup = 1, end_timeup = 2, end_idle = 3, end_error = 4 };
void door_atexit(void (*fn)(int why));
int timeleft(void);  /* the caller's seconds left, -1 when the time is not limited */

/* ---- The caller ------------------------------------------------------------------- caller.cpp */
// Where the painting routines send their text. ANSI mode (ansi_ok): to standard output with its
// escape sequences, as ever. Otherwise to the console, and, once a drop file has been read and
// the caller is elsewhere (on a socket, or on a standard output that is not the console's
// terminal), to the caller too as plain text. A door that paints by itself asks the same.
enum { caller_none = 0, caller_plain = 1, caller_ansi = 2 };
int to_caller(void);
// The caller's screen: on a socket as their telnet client reports it (NAWS; the first call may
// wait half a second for it), on standard input and output the terminal's size when it is one,
// else what the drop file said (BBSDEV.DRP), else 80 x 24. Either pointer may be null.
void caller_size(int *cols, int *rows);
// Connects to the board's TCP port on this machine and takes that connection as the caller's
// socket, as a DOOR32.SYS socket is taken (the board's door settings put the port on the door's
// command line). 0, or -1 with errno when no connection could be made.
int caller_connect(int port);

/* ---- User file access --------------------------------------------------------- userfile.cpp */
extern configrec syscfg;
extern char cpath[81];
extern int userfile;
extern userrec thisuser;
extern statusrec status;
extern smalrec *smallist;
// Reads bbsdir's CONFIG.DAT (read only) into syscfg and sets cpath to bbsdir; a configuration
// that cannot be read ends the program, as a drop file does.
void readconfig(const char *bbsdir);
void open_user(void);
void close_user(void);
int number_userrecs(void);
void read_user(unsigned un, userrec *u);
void write_user(unsigned un, userrec *u);
void fix_user_rec(userrec *u);
unsigned finduser(const char *s);
char *nam(const userrec *u1, unsigned un);

/* ---- Short messages ------------------------------------------------------------ shortmsg.cpp */
void ssm(unsigned un, unsigned sy, const char *s);

/* ---- Sysop log ------------------------------------------------------------------ sysoplog.cpp */
void sl1(int cmd, char *s);
void sysoplog(const char *s);

/* ---- Line input and input fields ----------------------------------------------- lineinput.cpp */
char getkey(void);
void input1(char *s, int maxlen, int lc, int crend);
void input(char *s, int len);
void mpl(int i);

/* ---- Screens from files ---------------------------------------------------------- printfile.cpp */
/* name.RIP, .ANS or .ASC/.TXT by the caller's terminal when name has no extension, paused after
   each screenful of the caller's rows; 0 shown, -1 no such file. */
int printfile(const char *name);

/* ---- Hot keys and the editing field ------------------------------- hotkey.cpp, inputfield.cpp */
char hotkey(const char *keys);  /* one of keys (letters either case), upper-cased and shown */
/* Left, Right, Home, End, Backspace and Delete, Ctrl-U or Ctrl-X to empty it, Enter to end it
   with a line end. s holds len + 1 bytes, and the text typed so far at every moment. */
enum { field_edit = 1, field_password = 2, field_digits = 4, field_upper = 8 };
void inputfield(char *s, int len, int flags);

/* ---- Yes/no prompt and screen pause ---------------------------------------------- prompts.cpp */
#ifndef __cplusplus
int yn(char *s, char *s1); /* <math.h> in GNU mode declares yn too (a Bessel function) */
#endif
void pausescr(void);

/* ---- RIP detection and primitives ---------------------------------------------------- rip.cpp */
extern int rip, ripfile, base;
void ripcheck(void);
void ripcut(void);
void rippaste(void);
void ripbig(void);
void ripblip(void);
long timer1(void);
int empty(void);

/* ---- RIP yes/no button bar ----------------------------------------------------------- ripyn.cpp */
void ripyn(const char *s, const char *s1);

#ifdef __cplusplus
}  /* extern "C" */

// In C++ yn has C++ linkage, so that it overloads <cmath>'s yn (the Bessel function, which g++
// always declares); C callers reach the same routine under its C name.
int yn(char *s, char *s1);

// For C++ callers: yn and sl1 cut or fill their text arguments in place; given texts they may
// not change (a string literal), they work on copies.
int yn(const char *s, const char *s1);
void sl1(int cmd, const char *s);
inline void sl1(int cmd, decltype(nullptr)) { sl1(cmd, static_cast<char *>(nullptr)); }
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif /* DOORLIB_H */
