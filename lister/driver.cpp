#include "lister.h"

#include <cstdio>

// Placeholder until the run driver lands.
int lister_main(int, char *[]) {
  std::puts("Quillomat");
  return 0;
}
