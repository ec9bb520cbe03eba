// The RIPscrip yes/no dialog: a panel with a title bar, the question wrapped into four short
// rows, and Yes and No buttons that send Y and N. It only draws; yn reads the answer.
#include <cstring>

#include "doorlib.h"
#include "platform.h"

namespace {

constexpr std::size_t qmax = 128;  // the joined question, and every line of it
constexpr int shortline = 20;      // a blank from this count on may end a line
constexpr int longline = 28;       // past this count the last word moves to the next line

struct text {
  char s[qmax + 1] = {};
  std::size_t n = 0;
  void add(char c) {
    if (n < qmax) {
      s[n++] = c;
      s[n] = 0;
    }
  }
  void cut(std::size_t at) {
    n = at;
    s[n] = 0;
  }
  const char *lastblank() const { return std::strrchr(s, ' '); }
};

// Moves the last word of `from` to the front of `to`, with a blank standing between it and
// what `to` held; the blank before the word goes.
void moveword(text &from, text &to, const char *blank) {
  text joined;
  for (const char *p = blank + 1; *p; ++p) joined.add(*p);
  joined.add(' ');
  for (std::size_t k = 0; k < to.n; ++k) joined.add(to.s[k]);
  from.cut(static_cast<std::size_t>(blank - from.s));
  to = joined;
}

void send(const char *line) {
  stdout_putc(0x01);
  stdout_write(line, std::strlen(line));
}

// One row of the question: its place, its text, the question mark after the last row.
void row(const char *at, const char *line, bool last) {
  stdout_putc(0x01);
  stdout_printf("%s%s%s\r", at, line, last ? "?" : "");
}

}  // namespace

void ripyn(const char *s, const char *s1) {
  ripblip();

  // Clean and join; a question longer than the dialog's buffers is cut to 128 characters.
  text q;
  for (const char *p = remspace(s); *p; ++p) q.add(*p);
  q.add(' ');
  for (const char *p = remspace(s1); *p; ++p) q.add(*p);
  trimstr(q.s);
  q.n = std::strlen(q.s);

  text line[4];
  if (q.n > 0) {
    int cur = 0;
    int count = 1;
    line[0].add(q.s[0]);
    std::size_t i = 1;
    while (i < q.n) {
      const char c = q.s[i];
      if (cur == 3) {
        line[3].add(c);
        ++i;
        continue;
      }
      if (count >= shortline && c == ' ') {
        const char *blank = count > longline ? line[cur].lastblank() : nullptr;
        if (blank) {
          text moved;
          for (const char *p = blank + 1; *p; ++p) moved.add(*p);
          count = static_cast<int>(moved.n);
          moved.add(' ');  // stands for c
          line[cur].cut(static_cast<std::size_t>(blank - line[cur].s));
          ++cur;
          line[cur] = moved;
          ++i;
        } else {
          // c goes; the character after it opens the next line.
          ++cur;
          if (i + 1 < q.n) line[cur].add(q.s[i + 1]);
          count = 1;
          i += 2;
        }
        continue;
      }
      line[cur].add(c);
      ++count;
      ++i;
    }
  }

  for (int k = 0; k < 3; ++k) {
    if (line[k].n <= static_cast<std::size_t>(longline)) continue;
    if (const char *blank = line[k].lastblank()) moveword(line[k], line[k + 1], blank);
  }

  ripcut();
  send("|1K|1B00000200LK050F000B010300000003000000|1U522JCN6V0000\r");
  send("|1B00000206JK000E0000000200000000000000|Y00000100\r");
  send("|1U5D2RCC340000<>Yes or No?<>|Y00000100|=00000001|c01|L5B35CD35|c0B\r");
  send("|L5B36CD36|c00\r");
  row("|@5W3Y", line[0].s, line[1].n == 0);
  if (line[1].n)
    row("|@5W49", line[1].s, line[2].n == 0);
  else
    send("|@5W49 \r");
  if (line[2].n)
    row("|@5W4K", line[2].s, line[3].n == 0);
  else
    send("|@5W4K \r");
  if (line[3].n)
    row("|@5W4V", line[3].s, true);
  else
    send("|@5W4V \r");
  send("|1K|1B280P0201EA0400000B010300020403000000|Y00000100|1U6B5N280P2H00<>Yes<>Y\r");
  send("|1U985N280P2620<>No<>N|#|#|#\r");
}
