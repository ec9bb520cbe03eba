// The caller's session inside the library: its end for a reason, the clock that the drop-file
// readers start, the wait for the caller's next key and whole keys. Not part of the library's
// interface.
#pragma once

// Ends the door for `why` (end_hangup ...): the exit hooks, last registered first, then the
// process with status 1 for end_error, else 0.
[[noreturn]] void door_end(int why);

// A drop file has been read (or a local logon made): the caller's time left, `userseconds`,
// counts from now.
void session_start();

// getkey's wait: the caller's next byte, with the time limit and the idle caller enforced and the
// end of the input taken as a hang-up. Inside the exit hooks nothing ends the door: where it
// would, an Enter (13) comes instead.
int session_key();
// While set, `fn(arg)` runs after each warning a wait shows: a field whose line the warning broke
// draws itself again below it. A null fn clears it.
void session_redraw(void (*fn)(void *), void *arg);

// The screen pause of pausescr, its key read whole and returned.
int pause_key();

// A whole key: a byte, or 256 + the scan code of an extended key, whether it came as the PC's two
// bytes or as the escape sequence of the caller's terminal.
int key_read();
