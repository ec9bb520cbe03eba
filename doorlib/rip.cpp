// RIPscrip detection and the one-line commands that save, restore and reset the caller's
// graphics screen. Everything goes through standard input and output, which lead to the caller.
#include <cstring>

#include "doorlib.h"
#include "platform.h"

int rip = 0;
int ripfile = 0;
int base = 0;

namespace {

// The answer wait: 60 BIOS ticks of 65536 / 1193182 s, in milliseconds (about 3296). Measured
// on the monotonic clock, because the tick count starts again from 0 at midnight.
constexpr long long answer_wait_ms = 60LL * 65536 * 1000 / 1193182;

// Sends one RIPscrip line, led by the line-start byte, when the caller's terminal speaks it.
void ripline(const char *text) {
  if (!rip) return;
  stdout_putc(0x01);
  stdout_write(text, std::strlen(text));
}

// Draws out whatever waits on standard input, one character per 100 ms.
void drain() {
  while (empty() == 0) {
    delay_ms(100);
    if (stdin_getc() < 0) break;  // the caller has gone; a closed input stays "ready"
  }
}

}  // namespace

long timer1() { return bios_ticks(); }

int empty() { return stdin_ready() ? 0 : 1; }

void ripcheck() {
  delay_ms(100);
  drain();
  stdout_write("\x1b[!", 3);
  stdout_flush();  // the query must be out before the wait for its answer starts
  const long long start = mono_ms();
  bool found = false;
  for (;;) {
    const long long left = answer_wait_ms - (mono_ms() - start);
    if (left <= 0) break;
    // Asleep until a character arrives or the time is up: an R is still taken the moment it
    // comes, and a silent caller costs no processor time.
    if (!stdin_wait(static_cast<unsigned>(left))) continue;
    const int c = stdin_getc();
    if (c == 'R' || c == 'r') {
      found = true;
      break;
    }
  }
  delay_ms(100);
  drain();
  rip = found ? 1 : 0;
}

void ripcut() {
  ripline("|1\x1b" "0000$SAVE$|1\x1b" "0000$STW$|1\x1b" "0000$SCB$|1\x1b" "0000$SMF$|1\x1b"
          "0000$COFF$\r");
}

void rippaste() {
  ripline("|1\x1b" "0000$RESTORE$|1\x1b" "0000$RTW$|1\x1b" "0000$RCB$|1\x1b" "0000$RMF$|1\x1b"
          "0000$CON$\r");
}

// The host wrote this line to a text stream, so its line feed reached the wire as CR LF.
void ripbig() { ripline("|*|w0000270O12\r\r\n"); }

void ripblip() { ripline("|1\x1b" "0000$BLIP$\r"); }
