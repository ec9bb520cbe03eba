// The tests' hooks on standard output, in the library that only the tests link: while captured,
// the library's bytes go to memory instead of the stream.
#include <string>

#include "internal.h"
#include "testhooks.h"

namespace {

std::string *captured = nullptr;  // never freed: exit handlers may still write

}  // namespace

void test_stdout_capture(bool on) {
  if (!captured) captured = new std::string;
  out_capture(on ? captured : nullptr);
}

std::string test_stdout_take() {
  if (!captured) return std::string();
  std::string s;
  s.swap(*captured);
  return s;
}
