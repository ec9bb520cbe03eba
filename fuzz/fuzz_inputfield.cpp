// The editing field on arbitrary key streams and flags: the text must stay inside the field and
// end in a NUL at every moment, whatever arrows, deletions, escape sequences and flags arrive.
// The destination is a heap block of exactly len + 1 bytes, so that AddressSanitizer sees any
// byte written beyond the field.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "doorlib.h"
#include "fuzzutil.h"
#include "platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const int len = data[0];
  const int flags = data[1] & 15;
  std::string keys(reinterpret_cast<const char *>(data + 2), size - 2);
  // Enough Enters that one survives whatever escape sequence the input leaves open.
  keys += "\r\r\r";
  fuzz_feed_keys(keys);

  const std::size_t cap = static_cast<std::size_t>(len) + 1;
  std::unique_ptr<char[]> s(new char[cap]);
  const char start[] = "start 42 x";
  std::memset(s.get(), 0, cap);
  std::memcpy(s.get(), start, std::min(cap - 1, sizeof start - 1));
  inputfield(s.get(), len, flags);

  FUZZ_CHECK(std::memchr(s.get(), 0, cap) != nullptr);
  const std::size_t n = std::strlen(s.get());
  const std::size_t kept = (flags & field_edit) ? std::min(cap - 1, sizeof start - 1) : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    FUZZ_CHECK(c >= 32 && c != 127);
    // What was typed obeys the flags; the text the field started from is the caller's.
    if (kept == 0 && (flags & field_digits)) FUZZ_CHECK(c >= '0' && c <= '9');
    if (kept == 0 && (flags & field_upper)) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  }

  while (stdin_ready()) stdin_getc();
  return 0;
}
