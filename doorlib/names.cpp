// Case and name formatting: proper case for names, upper case, blank trimming.
// Only the ASCII letters change case; bytes from 128 up are PC glyphs and stay as they are, so
// none of this goes through the C library's locale-dependent toupper/tolower.
#include <cstring>

#include "doorlib.h"

namespace {

constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Copies at most cap - 1 characters and always terminates.
void bounded_copy(char *dst, const char *src, std::size_t cap) {
  std::size_t n = 0;
  while (n + 1 < cap && src[n]) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
}

bool starts(const char *s, const char *word) {
  return std::strncmp(s, word, std::strlen(word)) == 0;
}

char properbuf[81];  // properize's result
char capsbuf[81];    // allcaps's result
char spacebuf[129];  // remspace's result

}  // namespace

void proper(char *s) {
  std::size_t len = std::strlen(s);
  for (std::size_t i = 0; i < len; ++i) s[i] = lower(s[i]);
  if (len == 0) return;
  s[0] = upper(s[0]);
  // p may step onto the NUL (a trailing "mc"); the bound keeps it from going further.
  for (std::size_t p = 1; p < len; ++p) {
    if ((s[p] != ' ' && s[p] != '-') || s[p + 1] < 'a' || s[p + 1] > 'z') continue;
    ++p;
    if (starts(s + p, "mc") || starts(s + p, "o'")) {
      s[p] = upper(s[p]);
      p += 2;
      if (p < len) s[p] = upper(s[p]);
    } else if (starts(s + p, "ibm") || starts(s + p, "bbs")) {
      for (int k = 0; k < 3; ++k) s[p + k] = upper(s[p + k]);
      p += 2;
    } else if (starts(s + p, "wwiv") || starts(s + p, "pc-b")) {
      for (int k = 0; k < 4; ++k) s[p + k] = upper(s[p + k]);
      p += 3;
    } else if (starts(s + p, "tag ")) {
      s[p] = upper(s[p]);
      s[p + 1] = upper(s[p + 1]);
      p += 2;
    }
    if (p < len) s[p] = upper(s[p]);
  }
}

char *properize(const char *o) {
  bounded_copy(properbuf, o, sizeof properbuf);
  proper(properbuf);
  return properbuf;
}

char *allcaps(const char *s) {
  bounded_copy(capsbuf, s, sizeof capsbuf);
  caps(capsbuf);
  return capsbuf;
}

void caps(char *s) {
  for (; *s; ++s) *s = upper(*s);
}

void trimstr(char *s) {
  std::size_t len = std::strlen(s);
  while (len > 0 && s[len - 1] == ' ') --len;
  s[len] = 0;
}

// A blank is dropped when the blank before it was kept at the second position or later; the
// first character never pairs. A result longer than the work text is cut there.
char *remspace(const char *s) {
  std::size_t len = std::strlen(s);
  std::size_t n = 0;
  const std::size_t cap = sizeof spacebuf - 1;
  if (len > 0) spacebuf[n++] = s[0];
  for (std::size_t p = 1; p < len && n < cap; ++p) {
    spacebuf[n++] = s[p];
    if (p + 1 < len && s[p] == ' ' && s[p + 1] == ' ') ++p;
  }
  spacebuf[n] = 0;
  return spacebuf;
}
