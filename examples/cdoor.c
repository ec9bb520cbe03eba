/* A door written in C against the door library.

     cdoor -D CHAIN.TXT

   Reads its command line as every door of the library does (doorargs) and so the board's chain
   file, greets the caller in colour (the door's own printf and the
   library's output are one stream), asks whether to hand the call on and, if so, writes
   DORINFO1.DEF into the current directory for the next door. The texts that yn cuts at the
   question mark are arrays of the door's own: a string literal may not be changed in C. */
#include <stdio.h>
#include <string.h>

#include "doorlib.h"

int main(int argc, char **argv) {
  char question[] = "Hand the call on to the next door?";
  char none[] = "";
  doorargs(argc, argv); /* the board's options; CHAIN.TXT read as readchain(path, 1) reads it */
  printf("Hello from C, ");
  prt(14, 0, 0, useralias);
  printf("! You have %s minutes left.", ctimremain(userseconds));
  nl(1);
  if (yn(question, none)) create_dorinfo1("");
  fflush(stdout);
  return 0;
}
