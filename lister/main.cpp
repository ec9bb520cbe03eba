/*
 * Passes the command line unchanged to lister_main, whose result becomes the exit status.
 */
#include "lister.h"

int main(int argc, char *argv[]) { return lister_main(argc, argv); }
