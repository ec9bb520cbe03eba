// Private to platform/: the DOS path rules that need no disk. A DOS path is taken apart, its
// drive mapped to a host folder, names compared and wildcards matched as DOS compares them, all
// as pure functions of their inputs, so that the resolver (paths.cpp) only adds the host's
// folders and its caches.
#pragma once

#include <cstddef>
#include <string_view>

inline bool issep(char c) { return c == '\\' || c == '/'; }
// The next component of a DOS path from i on, separators before it skipped, i moved past it;
// empty once only separators are left.
inline std::string_view nextcomp(std::string_view path, std::size_t &i) {
  while (i < path.size() && issep(path[i])) i++;
  std::size_t s = i;
  while (i < path.size() && !issep(path[i])) i++;
  return path.substr(s, i - s);
}
inline unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Case-insensitive order of two names (ASCII letters folded).
int foldcmp(std::string_view a, std::string_view b);

// A DOS path taken apart; the views point into the path.
struct dosparts {
  char drive = 0;          // the drive letter in upper case, 0 when the path names none
  bool rooted = false;     // the path (after its drive) begins with a separator
  bool host = false;       // it begins with "/" and names no drive: a host path, rooted at the
                           // host's own root whatever drive C maps to
  std::string_view dir;    // everything after the drive up to and with the last separator
  std::string_view last;   // the last component; empty when the path ends in a separator,
                           // "." or "..", which name folders (then dir holds the whole path)
};
dosparts dos_parse(std::string_view path);

// The host folder a drive maps to: the value of DOSDRIVE_X as `lookup` gives it (an empty
// value counts as unset); drive C is "/" while unset; any other unmapped drive is null.
const char *drive_root(char drive, const char *(*lookup)(const char *name));

// A name without its DOS padding. Name and extension are blank-padded fields of 8 and 3, so
// trailing blanks of either part and a trailing dot with nothing after it are not part of the
// name: "PKZ204G .EXE" is "PKZ204G.EXE", "README  .   " and "README." are "README". A name that
// is not 8.3 (a part too long, a blank inside a part, a second dot, no name part) is returned as
// it stands. The result is `name` itself, or a view of `buf` (at least name.size() bytes).
std::string_view dos_unpad(std::string_view name, char *buf);

// The DOS wildcard match of a pattern against a host name, both split into name and extension at
// their last dot and compared as blank-padded fields: `*` fills the rest of its field, `?`
// matches any one character or the padding, letters match in either case.
bool wild_match(std::string_view pattern, std::string_view name);
bool has_wild(std::string_view s);
