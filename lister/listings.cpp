// What the listings of a run share: reading the board's upload dates, the file name as a web page
// and a script want it, one entry decoded once for every listing, and the calls that hand each
// step of the walk to every listing asked for.
#include <cstdio>
#include <cstring>

#include "listings.h"
#include "platform.h"

namespace {

int twodigits(const char *s) {
  if (s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return -1;
  return (s[0] - '0') * 10 + (s[1] - '0');
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

long readdate(const char *s) {
  std::size_t len = std::strlen(s);
  if ((len != 8 && len != 10) || s[2] != '/' || s[5] != '/') return 0;
  int m = twodigits(s), d = twodigits(s + 3), y = twodigits(s + 6);
  if (m < 0 || d < 0 || y < 0) return 0;
  if (len == 10) {
    int lo = twodigits(s + 8);
    if (lo < 0) return 0;
    y = y * 100 + lo;
    if (y == 0) return 0;
  } else {
    y += y >= 70 ? 1900 : 2000;
  }
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return 0;
  if (d > days[m - 1] + (m == 2 && leap(y) ? 1 : 0)) return 0;
  return y * 10000L + m * 100L + d;
}

void entryview(entryinfo &e, long number, const uploadsrec &file, bool ondisk) {
  e.number = number;
  // At most the 12 characters of an 8.3 name, even from a field with no NUL.
  char stored[13];
  fieldcopy(stored, sizeof stored, file.filename);
  dos_plainname(stored, e.name, sizeof e.name);
  fieldcopy(e.desc, sizeof e.desc, file.description);
  fieldcopy(e.upby, sizeof e.upby, file.upby);
  e.bytes = file.numbytes;
  // The text listing's rule, in 64 bits so that sizes near 4 GiB do not wrap.
  e.kbytes = ondisk ? static_cast<long>((static_cast<unsigned long long>(file.numbytes) + 1023) >> 10)
                    : -1;
  e.gold = file.gold;
  e.downloads = file.numdloads;
  char date[10];
  fieldcopy(date, sizeof date, file.date);
  e.date = readdate(date);
}

void stamprun(runinfo &run) {
  int y, mo, d, h, mi, s, off;
  datetime_now(&y, &mo, &d, &h, &mi, &s, &off);
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // Unsigned, so that the compiler sees every field bounded to its width.
  auto u = [](int v, unsigned m) { return static_cast<unsigned>(v) % m; };
  std::snprintf(run.when, sizeof run.when, "%04u-%02u-%02uT%02u:%02u:%02u%c%02u:%02u", u(y, 10000),
                u(mo, 100), u(d, 100), u(h, 100), u(mi, 100), u(s, 100), sign, u(off / 60, 100),
                u(off, 60));
}

bool listings_dated(listings &o, long since, const char (&stored)[9]) {
  if (!since) return true;
  char text[10];
  fieldcopy(text, sizeof text, stored);
  long d = readdate(text);
  if (!d) ++o.undated;
  return d && d >= since;
}

void listings_begin(listings &o) {
  if (o.html) html_begin(*o.html, o.html->f, *o.run);
  if (o.json) json_begin(*o.json, o.json->f, *o.run);
}

void listings_dir(listings &o, long number, const char *name) {
  if (o.html) html_dir(*o.html, number, name);
  if (o.json) json_dir(*o.json, number, name);
}

void listings_entry(listings &o, const entryinfo &e) {
  if (o.html) html_entry(*o.html, e, *o.run);
  if (o.json) json_entry(*o.json, e, *o.run);
}

void listings_dirend(listings &o) {
  if (o.html) html_dirend(*o.html);
  if (o.json) json_dirend(*o.json);
}

void listings_end(listings &o) {
  if (o.html) html_end(*o.html, o.undated);
  if (o.json) json_end(*o.json, o.undated);
}
