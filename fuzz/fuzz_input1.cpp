// input1 on arbitrary key streams: the line must end inside its field, whatever keys, escape
// sequences and editing keys arrive. The destination is a heap block of exactly maxlen + 1
// bytes, so that AddressSanitizer sees any byte written beyond the field.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "doorlib.h"
#include "fuzzutil.h"
#include "platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  int maxlen = data[0];
  int lc = data[1] & 1;
  int crend = (data[1] >> 1) & 1;
  std::string keys(reinterpret_cast<const char *>(data + 2), size - 2);
  // Two Enters: the first may be eaten as the last byte of an escape sequence.
  keys += "\r\r";
  fuzz_feed_keys(keys);

  std::unique_ptr<char[]> s(new char[maxlen + 1]);
  std::memset(s.get(), 'Z', maxlen + 1);
  echo = 0;
  input1(s.get(), maxlen, lc, crend);

  FUZZ_CHECK(std::memchr(s.get(), 0, maxlen + 1) != nullptr);
  FUZZ_CHECK(echo == 1);
  std::size_t n = std::strlen(s.get());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    FUZZ_CHECK(c >= 32);
    if (!lc) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  }

  // Whatever came after the Enter is dropped, so that the next run starts with its own keys.
  while (stdin_ready()) stdin_getc();
  return 0;
}
