// The door utility library: shared file access, colour and cursor output, name formatting, the
// WWIV drop files, the user list, short messages, the sysop log, line input, prompts and RIPscrip.
//
// The library speaks DOS values for its open modes (O_RDWR is 0x0004, and so on). Include any
// host header that defines the same names (<fcntl.h>, <sys/stat.h>) before this one; the names
// below replace the host's for the rest of the file.
#pragma once

#include <cstdio>

#include "records.h"

// ---- Shared handle I/O with retry ------------------------------------------------ shareio.cpp
#undef O_RDONLY
#undef O_WRONLY
#undef O_RDWR
#undef O_CREAT
#undef O_TRUNC
#undef O_TEXT
#undef O_BINARY
#undef S_IWRITE
#undef S_IREAD
#define O_RDONLY 0x0001
#define O_WRONLY 0x0002
#define O_RDWR 0x0004
#define O_CREAT 0x0100
#define O_TRUNC 0x0200
#define O_TEXT 0x4000
#define O_BINARY 0x8000
#define S_IWRITE 0x0080
#define S_IREAD 0x0100
inline constexpr int sh_denyrw = 0x0010;  // deny read and write, added by sh_open / fsh_open
inline constexpr int sh_denywr = 0x0020;  // deny write, added by sh_open / fsh_open

extern int shareerr;
extern int debuglevel;

int sh_open(const char *path, int file_access, unsigned mode);
int sh_open1(const char *path, int access);
int sh_read(int handle, void *buf, unsigned len);
int sh_write(int handle, const void *buf, unsigned len);
long sh_lseek(int handle, long offset, int fromwhere);
int sh_close(int f);
int exist(const char *s);

// ---- Shared stream I/O ------------------------------------------------------- sharestream.cpp
std::FILE *fsh_open(const char *path, const char *mode);
void fsh_close(std::FILE *f);
unsigned fsh_read(void *ptr, unsigned size, unsigned n, std::FILE *stream);
unsigned fsh_write(const void *ptr, unsigned size, unsigned n, std::FILE *stream);

// ---- Multitasker detection and time-slice release ------------------------------ multitask.cpp
extern int multitasker;
int get_dos_version();
int get_dv_version();
int get_win_version();
void detect_multitask();
void dv_pause();
void win_pause();
void giveup_timeslice();

// ---- Colour output and ANSI detection ------------------------------------------- colour.cpp
int ansi_ok();
void add_env();
void get_ansi(int fore, int back, int blink, const char *s);
void prt(int fore, int back, int blink, const char *s);

// ---- Cursor and line output ------------------------------------------------------ cursor.cpp
extern int VSEG;
extern int echo;
void goxy(int x, int y);
void nl(int i);
int center(const char *s);
void outs(const char *s, ...) __attribute__((format(printf, 1, 2)));
void outstr(const char *s);
void outc(char c);
void backspace();
void up(int i);
void vmode();
void my_putchar(int ch, int x, int y);
void my_printf(const char *string, ...) __attribute__((format(printf, 1, 2)));

// ---- Case and name formatting ---------------------------------------------------- names.cpp
void proper(char *s);
char *properize(const char *o);
char *allcaps(const char *s);
void caps(char *s);
void trimstr(char *s);
char *remspace(const char *s);

// ---- Chain file reader -------------------------------------------------------- chainfile.cpp
// Door globals; capacities count the NUL.
extern char useralias[50], userrealname[50], usercallsign[20], userage[9], usersex[2],
    usergold[8], userlaston[9], usercolums[4], userwidth[4], usercosys[2], usersysop[2],
    useransi[2], userremote[2], userseconds[9], sysgfilesdir[81], sysdatadir[81], syslog[11],
    sysbaud[7], syscomport[3], sysname[81], syssysop[81], timefrommid[8], timeon[8],
    useruploadk[5], usernumupload[5], userdownloadk[5], usernumdownload[5], userparity[4],
    comspeed[6], netsysnum[6], citystate[81];
extern int usernumber, usersl, incom;
void readchain(const char *s3, int alias);

// ---- Drop-file writers -------------------------------------------------------- dropfiles.cpp
extern int modem_speed, baudcode, modetype;
extern char mode[11], level[11], where[11], port[3], baud[11];
void create_chain(const char *path);
void create_callinfo(const char *path);
void create_dorinfo1(const char *path);
char *ctimremain(const char *s);
unsigned char years_old(unsigned char m, unsigned char d, unsigned char y);

// ---- Today's drop files: DOOR32.SYS, DOOR.SYS, DORINFO1.DEF ------------------------ doorsys.cpp
// The readers fill the door globals above (and these) as readchain does; a drop file that cannot
// be read ends the program. DOOR32.SYS comm type 2 with an open socket puts the caller on it.
extern int commtype;    // 0 local, 1 serial, 2 telnet (socket, or standard input and output)
extern int commhandle;  // the caller's socket, or -1
extern int nodenumber;  // the node the caller is on, 0 when the drop file does not say
enum { drop_chain = 1, drop_door32 = 2, drop_doorsys = 3, drop_dorinfo = 4 };
void readdoor32(const char *path);
void readdoorsys(const char *path);
void readdorinfo1(const char *path);
int readdropfile(const char *path);  // a file, or a folder to search; returns which it read
void create_door32(const char *path);
void create_doorsys(const char *path);

// ---- User file access --------------------------------------------------------- userfile.cpp
extern configrec syscfg;
extern char cpath[81];
extern int userfile;
extern userrec thisuser;
extern statusrec status;
extern smalrec *smallist;
void open_user();
void close_user();
int number_userrecs();
void read_user(unsigned un, userrec *u);
void write_user(unsigned un, userrec *u);
void fix_user_rec(userrec *u);
unsigned finduser(const char *s);
char *nam(const userrec *u1, unsigned un);

// ---- Short messages ------------------------------------------------------------ shortmsg.cpp
void ssm(unsigned un, unsigned sy, const char *s);

// ---- Sysop log ------------------------------------------------------------------ sysoplog.cpp
void sl1(int cmd, char *s);
void sysoplog(const char *s);

// ---- Line input and input fields ----------------------------------------------- lineinput.cpp
char getkey();
void input1(char *s, int maxlen, int lc, int crend);
void input(char *s, int len);
void mpl(int i);

// ---- Yes/no prompt and screen pause ---------------------------------------------- prompts.cpp
int yn(char *s, char *s1);
void pausescr();

// ---- RIP detection and primitives ---------------------------------------------------- rip.cpp
extern int rip, ripfile, base;
void ripcheck();
void ripcut();
void rippaste();
void ripbig();
void ripblip();
long timer1();
int empty();

// ---- RIP yes/no button bar ----------------------------------------------------------- ripyn.cpp
void ripyn(const char *s, const char *s1);
