// The lister: the run driver and the directory walk.
#pragma once

// The whole program; returns the exit status.
int lister_main(int argc, char *argv[]);

// The text with every colour code (the byte 3 and the byte after it) removed, in a static buffer
// of 161 bytes that the next call overwrites; an empty text gives a constant empty text.
char *stripcolors(const char *instr);
