// Runs the console, keyboard and standard output the way a program would, for tests that need a
// second process (a real terminal under tmux, standard output as a pipe, signals).
//   conpaint stdout          writes a fixed mix of bytes through the stdout functions
//   conpaint sigterm         writes bytes, then SIGTERM arrives before any flush
//   conpaint nokeys          what kbhit and getch give without a terminal
//   conpaint stdin           echoes standard input's bytes as numbers until its end
//   conpaint paint FILE      draws a test screen, then writes each key's code to FILE until 'q'
//   conpaint hold FILE       hides the cursor, draws, writes its pid to FILE and waits for keys
//   conpaint prompt          prints a line through the console at the cursor, waits for a key
//   conpaint ansiwalk FILE   the same through standard output's escape sequences alone
//   conpaint flood           hides the cursor, takes the keyboard, writes lines to stdout forever
//   conpaint held FILE       holds FILE open (as a door holds USER.LST) while writing to the screen
//   conpaint shape [draw]    hidden, normal, hidden cursor, a key between each; with `draw` the
//                            console is drawn on first, so the painter sends the shapes
//   conpaint lines           prints 30 numbered lines through the console, waits for a key
//   conpaint walk FILE       hides the cursor, draws, writes its pid to FILE, then counts on row
//                            17 until a key is pressed, as the lister's walk does; appends the key
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform.h"

namespace {

void draw() {
  textattr(0x1E);  // yellow on blue
  clrscr();
  gotoxy(3, 2);
  cputs("Hello");
  textattr(0x0C);  // light red on black
  gotoxy(1, 4);
  cputs("\xC9\xCD\xBB\xB0\xE1\xFE\x7F");
  gotoxy(10, 5);
  textattr(0x07);
  putch(1);
  putch(0x1B);
  video_poke(0xB800, (6 * 80 + 0) * 2, 0x4F41);  // 'A', white on red, row 7
  textattr(0x8A);                                // blinking light green
  gotoxy(1, 9);
  cprintf("Blink%d", 7);
  textattr(0x07);
  gotoxy(1, 10);
  stdout_write("plain", 5);  // standard output on the same terminal: the cursor moves on
  cputs("+con");
  gotoxy(75, 12);
  cputs("WRAPPED");  // six cells on row 12, the last on row 13
  gotoxy(1, 15);
  cputs("ready");
}

// One number written into the file at path, opened with `how` ("w" anew, "a" at its end), as
// `fmt` puts it; false when the file cannot be opened.
bool note(const char *path, const char *how, const char *fmt, int v) {
  FILE *f = fopen(path, how);
  if (!f) return false;
  fprintf(f, fmt, v);
  fclose(f);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stdout") {
    static const char mix[] = "A\r\n\x1b[1;31mB\xb0\xff";
    stdout_write(mix, sizeof mix - 1);
    stdout_putc(0);
    stdout_putc(0x80);
    stdout_printf("%d|%s", 42, "\n");
    return 0;
  }
  if (mode == "sigterm") {
    stdout_write("pending", 7);
    raise(SIGTERM);
    return 3;
  }
  if (mode == "nokeys") {
    int k = kbhit();
    int g = getch();
    char buf[8] = {5};
    cgets(buf);
    stdout_printf("kbhit=%d getch=%d cgets=%d\n", k, g, buf[1]);
    return 0;
  }
  if (mode == "stdin") {
    for (int c; (c = stdin_getc()) != -1;) stdout_printf("%d ", c);
    stdout_printf("ready=%d\n", stdin_ready());
    return 0;
  }
  if ((mode == "paint" || mode == "hold") && argc > 2) {
    if (mode == "hold") setcursortype(cursor_hidden);
    draw();
    FILE *f = fopen(argv[2], "w");
    if (!f) return 2;
    if (mode == "hold") {
      fprintf(f, "%d\n", static_cast<int>(getpid()));
      fclose(f);
      for (;;) getch();
    }
    for (;;) {
      int c = getch();
      fprintf(f, "%d ", c);
      fflush(f);
      if (c == 'q') break;
    }
    fclose(f);
    gotoxy(1, 20);
    cputs("bye");
    return 0;
  }
  if (mode == "walk" && argc > 2) {
    setcursortype(cursor_hidden);
    draw();
    if (!note(argv[2], "w", "%d\n", static_cast<int>(getpid()))) return 2;
    for (long n = 1; !kbhit(); n++) {
      gotoxy(1, 17);  // a row wider than a narrow terminal, changing as the lister's does
      cprintf("entry %ld. F%ld.ZIP %s", n, n % 1000, "a description of the file that runs on");
      delay_ms(5);
    }
    return note(argv[2], "a", "key %d\n", getch()) ? 0 : 2;
  }
  if (mode == "ansiwalk" && argc > 2) {
    setcursortype(cursor_hidden);
    stdout_printf("\x1b[2J\x1b[2;3H\x1b[1;33;44mHello\x1b[0m\x1b[15;1Hready");
    if (!note(argv[2], "w", "%d\n", static_cast<int>(getpid()))) return 2;
    for (long n = 1; !kbhit(); n++) {
      stdout_printf("\x1b[17;1Hentry %ld. F%ld.ZIP %s", n, n % 1000,
                    "a description of the file that runs on");
      delay_ms(5);
    }
    return note(argv[2], "a", "key %d\n", getch()) ? 0 : 2;
  }
  if (mode == "flood") {  // for a reader that goes away: SIGPIPE
    setcursortype(cursor_hidden);
    kbhit();
    for (;;) {
      stdout_write("flood\n", 6);
      stdout_flush();
    }
  }
  if (mode == "held" && argc > 2) {
    int h = dos_open(argv[2], dos_o_rdwr | dos_sh_denyrw | dos_o_binary, dos_s_iread | dos_s_iwrite);
    if (h < 0) return 2;
    static const char screen[] = "\x1b[2J\x1b[1;31mscreen text\r\n";
    stdout_write(screen, sizeof screen - 1);
    stdout_flush();
    char buf[16] = {};
    int n = dos_read(h, buf, sizeof buf - 1);
    dos_close(h);
    return n == 7 ? 0 : 3;
  }
  if (mode == "shape") {
    if (argc > 2 && std::string(argv[2]) == "draw") draw();
    for (int sh : {cursor_hidden, cursor_normal, cursor_hidden}) {
      setcursortype(sh);
      if (getcursortype() != sh) return 3;
      getch();
    }
    return 0;
  }
  if (mode == "lines") {  // console output that scrolls the terminal
    for (int i = 1; i <= 30; i++) cprintf("line %d\r\n", i);
    getch();
    return 0;
  }
  if (mode == "prompt") {
    cputs("at the cursor");
    getch();
    return 0;
  }
  return 1;
}
