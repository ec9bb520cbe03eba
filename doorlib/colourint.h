// ANSI mode decided again at the next ansi_ok, for a program that has changed ANSI or BBS in its
// environment itself (the tests). Not part of the library's interface.
#pragma once

void ansi_forget();
