// One key from a set, as a menu asks for it: every other key is ignored, so a stray key or a
// terminal's arrow never chooses anything.
#include "doorlib.h"
#include "sessionint.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

char hotkey(const char *keys) {
  const bool any = !keys || !*keys;
  for (;;) {
    const int k = key_read();
    if (k > 255) continue;  // an extended key is no answer
    const char c = upper(static_cast<char>(k));
    bool listed = any;
    for (const char *p = keys; !listed && *p; ++p) listed = upper(*p) == c;
    if (!listed) continue;
    if (static_cast<unsigned char>(c) >= 32 && c != 127) outc(c);
    return c;
  }
}
