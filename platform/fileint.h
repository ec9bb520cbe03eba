// Private to platform/: DOS path translation shared by the handle layer (files.cpp) and the
// path services (paths.cpp).
#pragma once

#include <cstddef>

// Longest DOS path the routines' 81-byte texts can hold.
inline constexpr std::size_t dos_path_max = 80;
inline constexpr std::size_t host_path_max = 4096;

// What a DOS path names on the host.
struct hostpath {
  char path[host_path_max];
  bool listed;  // the last component was seen in its folder's listing
  bool held;    // from the listings held, unchecked: a failed open must ask again
  char type;    // of a listed last component, as its folder gave it ('f', 'd', 'o', 'l'), else 0
};

// Translates a DOS path; 0, or -1 with the error code stored for dos_errno(). With `held` the
// listings held are taken without checking their folders, for a caller that proves the answer
// itself (an open) and asks again, unheld, when it fails.
int path_resolve(const char *dos, hostpath *out, bool held = false);

// Records the error code of a failed call for dos_errno().
void file_seterr(int e);
