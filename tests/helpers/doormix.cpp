// A door run by hand on a terminal (in console mode unless BBS or ANSI is set): its own printf,
// puts, fputs and cout mixed with the library's console (prt, goxy, gotoxy) and standard output
// (outstr), all onto the one terminal.
//   doormix            waits for a key twice, so that a test can read the screen, resize it and
//                      read it again; writes a little more after the first key
//   doormix unbuffered sets stdout unbuffered, draws on the console, prints "now" and sleeps
//                      for 5 s without flushing
//   doormix tall       draws on the console, prints 30 lines of its own (more than the page's
//                      25), then the console and itself once more; waits for a key
//   doormix page FILE  writes to FILE what the console's page holds afterwards: rows 1, 2, 3, 10
//                      and 11, the cursor, and whether stdout is still descriptor 1 and a terminal
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

#include "doorlib.h"
#include "platform.h"

namespace {

std::string page_row(int row) {
  std::string t;
  for (int c = 0; c < con_cols; c++) t += static_cast<char>(video_page()[(row * con_cols + c) * 2]);
  return t.erase(t.find_last_not_of(' ') + 1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "unbuffered") == 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    clrscr();
    std::printf("now");
    sleep(5);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "tall") == 0) {
    prt(14, 0, 0, "start");
    std::printf("\n");
    for (int i = 1; i <= 30; i++) std::printf("line %d\n", i);
    prt(10, 0, 0, "after");
    std::printf(" door");
    getkey();
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "page") == 0) {
    clrscr();  // the page starts at the terminal's top, with no question to the terminal
    std::printf("one ");
    cputs("two");
    std::printf(" three\n");  // a DOS program's LF reaches the screen as CR LF
    std::puts("four");
    outstr("five");
    std::cout << "-six";  // a C++ door's cout is the same stream as its printf
    gotoxy(30, 10);
    cputs("seven");
    std::fputs("eight", stdout);
    outstr("\r\n");  // a line end of the library's: stdio sends the line out at once
    std::printf("x");
    std::fflush(stdout);  // the door's own flush is enough for the console to take them in
    std::string r;
    for (int row : {0, 1, 2, 9, 10}) r += page_row(row) + "|";
    r += std::to_string(wherex()) + "," + std::to_string(wherey());
    r += fileno(stdout) == 1 && isatty(fileno(stdout)) ? " tty" : " no tty";
    FILE *f = std::fopen(argv[2], "w");
    if (!f) return 1;
    std::fputs(r.c_str(), f);
    std::fclose(f);
    return 0;
  }
  std::printf("one ");
  prt(14, 0, 0, "two");
  std::printf(" three\n");
  std::puts("four");
  outstr("five");
  std::printf("-six");
  goxy(30, 10);
  prt(10, 0, 0, "seven");
  std::fputs("eight", stdout);
  getkey();
  goxy(1, 12);
  std::printf("nine");
  prt(12, 0, 0, "ten");
  std::printf("eleven");
  getkey();
  return 0;
}
