// ripyn on arbitrary questions: two parts of any length and content. The dialog has fixed
// commands and four rows, each at most the 128-character question and its question mark.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "doorlib.h"
#include "fuzzutil.h"

namespace {

std::unique_ptr<char[]> dup(const char *t, std::size_t n) {
  std::unique_ptr<char[]> p(new char[n + 1]);
  std::memcpy(p.get(), t, n);
  p[n] = 0;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static bool ready = false;
  if (!ready) {
    fuzz_quiet();
    test_stdout_capture(true);
    ready = true;
  }
  if (size < 1) return 0;
  rip = data[0] & 1;  // ripyn draws either way; the blip and the save come only with rip on
  const char *t = reinterpret_cast<const char *>(data + 1);
  std::size_t left = size - 1;
  // Part one runs to the first NUL, part two from there to the next.
  std::size_t n1 = strnlen(t, left);
  std::size_t rest = n1 < left ? left - n1 - 1 : 0;
  const char *t2 = n1 < left ? t + n1 + 1 : t + n1;
  std::size_t n2 = strnlen(t2, rest);
  auto s = dup(t, n1), s1 = dup(t2, n2);

  ripyn(s.get(), s1.get());
  std::string out = test_stdout_take();

  FUZZ_CHECK(std::strncmp(s.get(), t, n1) == 0 && std::strlen(s.get()) == n1);
  FUZZ_CHECK(std::strncmp(s1.get(), t2, n2) == 0 && std::strlen(s1.get()) == n2);
  // Ten fixed texts and four rows: a question of 128 characters and a few blanks of the passes.
  FUZZ_CHECK(out.size() < 1200);
  FUZZ_CHECK(out.find("|1U985N280P2620<>No<>N|#|#|#\r") != std::string::npos);
  return 0;
}
