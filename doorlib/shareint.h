// Shared by the handle and the stream opens; not part of the library's interface.
#pragma once

// "SHARING ERROR!" in blinking red with a line end, and shareerr set: what a guarded read, write
// or seek shows for a handle or stream that is not open.
void sharing_error();

// The DOS flag word and permission word of the platform's open, from the host's O_* flags and
// S_IREAD / S_IWRITE that the library's callers pass.
int dos_access(int host);
unsigned dos_permission(unsigned host);

// Opens with the DOS flag word (sharing bits included) and, while an existing file is held by another
// process, tries again: at most 101 open calls, 10 ms apart, every second wait giving the time
// slice away instead when `timeslices` is set. Writes the countdown and busy lines when
// debuglevel is not 0. Returns the handle of the last open, or -1.
int sh_retry(const char *path, int flags, unsigned mode, bool timeslices);

// The key wait of the deepest trace level: one key, echoed.
void trace_keywait();
