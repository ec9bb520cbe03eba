// The two waiting prompts of a door: a yes/no question and the screen pause, each as a RIPscrip
// dialog, in colour or as plain text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doorlib.h"
#include "platform.h"
#include "sessionint.h"

namespace {

constexpr std::size_t partmax = 80;   // one cleaned part of the question
constexpr std::size_t linemax = 180;  // the one-line prompt
constexpr std::size_t oneline = 79;   // from this length on the prompt takes two lines

// Cleans one part: blanks thinned out, trailing blanks gone; a part that does not fit is cut.
void clean(char (&out)[partmax + 1], const char *s) {
  std::snprintf(out, sizeof out, "%s", remspace(s));
  trimstr(out);
}

void cutquestion(char *s) {
  if (char *q = std::strchr(s, '?')) *q = 0;
}

// One piece of the question or the answer: yellow or light red when the caller takes ANSI.
void piece(bool colour, int fore, const char *s) {
  if (colour)
    prt(fore, 0, 0, s);
  else
    stdout_printf("%s", s);
}

void ripsend(const char *line) {
  stdout_putc(0x01);
  stdout_write(line, std::strlen(line));
}

}  // namespace

int yn(char *s, char *s1) {
  cutquestion(s);
  cutquestion(s1);
  const bool colour = std::atol(useransi) != 0;
  if (rip) {
    ripyn(s, s1);
  } else {
    char one[partmax + 1];
    char two[partmax + 1];
    char line[linemax + 1];
    clean(one, s);
    clean(two, s1);
    const std::size_t n1 = std::strlen(one);
    if (two[0] == 0) {
      std::snprintf(line, sizeof line, "%s? ", one);
      piece(colour, 14, line);
    } else if (n1 > 0 && one[n1 - 1] == '.') {
      piece(colour, 14, one);
      nl(1);
      std::snprintf(line, sizeof line, "%s? ", two);
      piece(colour, 14, line);
    } else {
      std::snprintf(line, sizeof line, "%s %s? ", one, two);
      if (std::strlen(line) < oneline) {
        piece(colour, 14, line);
      } else {
        piece(colour, 14, one);
        nl(1);
        piece(colour, 14, two);
        piece(colour, 14, "? ");
      }
    }
  }

  char key;
  do {
    key = getkey();
    // An extended key goes whole: its scan code may be a Y or an N.
    if (key == 0) {
      getkey();
      continue;
    }
    if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 'a' + 'A');
  } while (key != 'Y' && key != 'N' && key != 13);

  if (!rip) {
    piece(colour, 12, key == 'Y' ? "Yes" : "No");
    nl(2);
  } else {
    // Led by RIPscrip's own "!" rather than Ctrl-A; the host's text stream sent its line feed
    // as CR LF.
    stdout_write("!|1K|#|#|#\r\r\n", 13);
    rippaste();
  }
  return key == 'Y' ? 1 : 0;
}

// C callers' yn: the C symbol, beside C++'s overloads.
extern "C" __attribute__((visibility("default"))) int yn_c(char *s, char *s1) __asm__("yn");
int yn_c(char *s, char *s1) { return yn(s, s1); }

int yn(const char *s, const char *s1) {
  std::string a(s ? s : ""), b(s1 ? s1 : "");
  return yn(a.data(), b.data());
}

namespace {

// The pause in its three forms around one wait for a key, which `wait` reads.
int pause_with(int (*wait)()) {
  const char prompt[] = "[PAUSE]";
  const int width = 7;
  int key;
  if (rip) {
    ripcut();
    ripsend("|1K|1B280P0201EA0400000B010300020403000000|Y00000100|1UEU8WH99K2800<>Pause<>P"
            "|#|#|#\r");
    key = wait();
    ripsend("|1K|#|#|#\r");
    rippaste();
  } else if (ansi_ok()) {
    prt(5, 0, 0, prompt);
    outs("\x1b[%dD", width);
    key = wait();
    for (int k = 0; k < width; ++k) outc(' ');
    outs("\x1b[%dD", width);
  } else {
    stdout_printf("%s", prompt);
    key = wait();
    for (int k = 0; k < width; ++k) backspace();
  }
  return key;
}

int onebyte() { return static_cast<unsigned char>(getkey()); }

}  // namespace

void pausescr() { pause_with(onebyte); }

int pause_key() { return pause_with(key_read); }
