// A door that tells what it was handed, for the door-testing tool's tests:
//
//   dropecho -D DROPFILE [ARGS...]
//
// reads the drop file and prints one line: which kind it read, the caller's name, security
// level, minutes left, ANSI flag and comm type and handle, then its other arguments.
#include <cstdio>
#include <cstring>

#include "doorlib.h"

int main(int argc, char **argv) {
  if (argc < 3 || std::strcmp(argv[1], "-D") != 0) return 2;
  const int kind = readdropfile(argv[2]);
  std::printf("kind=%d alias=%s real=%s sl=%d minutes=%s ansi=%s ansi_ok=%d comm=%d/%d args=",
              kind, useralias, userrealname, usersl, ctimremain(userseconds), useransi, ansi_ok(),
              commtype, commhandle >= 0 ? 1 : commhandle);
  for (int a = 3; a < argc; ++a) std::printf("%s%s", a > 3 ? "," : "", argv[a]);
  std::printf("\n");
  return 0;
}
