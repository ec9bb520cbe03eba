// The text routines on arbitrary texts: stripcolors, proper, properize, allcaps, caps, trimstr,
// remspace. Each gets the text cut to the length its callers must respect and the text as long
// as it comes: the routines promise to cut rather than to write past their buffers. Every copy
// lives in a heap block of its exact size, so that AddressSanitizer sees any byte beyond it.
#include <cstdint>
#include <cstring>
#include <memory>

#include "doorlib.h"
#include "fuzzutil.h"
#include "lister.h"

namespace {

bool isletter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// A NUL-terminated copy of the first n bytes of t in a block of exactly n + 1 bytes.
std::unique_ptr<char[]> dup(const char *t, std::size_t n) {
  std::unique_ptr<char[]> p(new char[n + 1]);
  std::memcpy(p.get(), t, n);
  p[n] = 0;
  return p;
}

// Case changes touch the ASCII letters only and never the length.
void same_but_case(const char *before, const char *after) {
  std::size_t n = std::strlen(before);
  FUZZ_CHECK(std::strlen(after) == n);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(before[i]), a = static_cast<unsigned char>(after[i]);
    if (isletter(b))
      FUZZ_CHECK(fold(a) == fold(b));
    else
      FUZZ_CHECK(a == b);
  }
}

void run(const char *raw, std::size_t n) {
  auto orig = dup(raw, n);
  const char *t = orig.get();
  // proper in place, and properize as a copy: the same rule; the argument stays as it was.
  auto p = dup(t, n);
  proper(p.get());
  same_but_case(t, p.get());
  auto q = dup(t, n);
  char *r = properize(q.get());
  FUZZ_CHECK(std::strcmp(q.get(), t) == 0);
  FUZZ_CHECK(std::strlen(r) <= 80);
  if (n <= 80) FUZZ_CHECK(std::strcmp(r, p.get()) == 0);

  // allcaps as a copy, caps in place.
  auto c = dup(t, n);
  caps(c.get());
  same_but_case(t, c.get());
  for (char *k = c.get(); *k; ++k) FUZZ_CHECK(!(*k >= 'a' && *k <= 'z'));
  auto a = dup(t, n);
  r = allcaps(a.get());
  FUZZ_CHECK(std::strlen(r) <= 80);
  FUZZ_CHECK(std::strncmp(r, c.get(), 80) == 0);

  // trimstr: a prefix of the text, with no blank at its end.
  auto s = dup(t, n);
  trimstr(s.get());
  std::size_t sl = std::strlen(s.get());
  FUZZ_CHECK(sl <= n && std::strncmp(s.get(), t, sl) == 0);
  FUZZ_CHECK(sl == 0 || s[sl - 1] != ' ');
  for (std::size_t i = sl; i < n; ++i) FUZZ_CHECK(t[i] == ' ');

  // remspace: never longer than the text nor than its 128-character work text; blanks only go.
  auto m = dup(t, n);
  r = remspace(m.get());
  std::size_t ml = std::strlen(r);
  FUZZ_CHECK(ml <= n && ml <= 128);
  FUZZ_CHECK(n == 0 || r[0] == t[0]);
  if (n <= 128) {
    std::size_t nonblank = 0, kept = 0;
    for (std::size_t i = 0; i < n; ++i) nonblank += t[i] != ' ';
    for (std::size_t i = 0; i < ml; ++i) kept += r[i] != ' ';
    FUZZ_CHECK(kept == nonblank);
  }

  // stripcolors: no colour code left, at most 160 characters.
  auto o = dup(t, n);
  r = stripcolors(o.get());
  std::size_t ol = std::strlen(r);
  FUZZ_CHECK(ol <= 160 && ol <= n);
  FUZZ_CHECK(std::memchr(r, 3, ol) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *t = reinterpret_cast<const char *>(data);
  std::size_t n = strnlen(t, size);  // the text ends at its first NUL, as a caller's would
  // As the callers must give it: at most 80 characters (properize, allcaps), 128 (remspace).
  run(t, n < 80 ? n : 80);
  if (n > 80) run(t, n < 128 ? n : 128);
  if (n > 128) run(t, n);
  return 0;
}
