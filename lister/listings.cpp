// What the outputs of a run share: reading the board's upload dates, the run's date, and the texts
// of an entry that several outputs show, made once for all of them.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "doorlib.h"
#include "lister.h"
#include "listings.h"
#include "platform.h"
#include "quick.h"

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

long daysdate(const char *s) {
  long n = 0;
  std::size_t k = 0;
  for (; s[k] >= '0' && s[k] <= '9' && k < 6; ++k) n = n * 10 + (s[k] - '0');
  if (k == 0 || s[k] || n < 1 || n > days_max) return 0;
  int y, mo, d, h, mi, sec, off;
  datetime_now(&y, &mo, &d, &h, &mi, &sec, &off);
  long long year;
  int month, day;
  civil_date(civil_days(y, mo, d) - (n - 1), &year, &month, &day);
  return static_cast<long>(year * 10000 + month * 100 + day);
}

long uploaddate(const char (&stored)[9]) {
  char text[10];
  fieldcopy(text, sizeof text, stored);
  return readdate(text);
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

void entryfrom(entryinfo &e, long number, const uploadsrec &file, const char *name, std::size_t n,
               bool ondisk, long date, const char *missing, std::size_t missingn) {
  e.number = number;
  e.rec = &file;
  e.ondisk = ondisk;
  e.date = date;
  std::memcpy(e.name, name, n);
  e.name[n] = 0;
  e.namen = n;
  std::string_view d = fieldtext(file.description);
  std::memcpy(e.desc, d.data(), d.size());
  e.desc[d.size()] = 0;
  e.descn = d.size();
  e.missing = missing;
  e.missingn = missingn;
  e.headn = 0;
  e.plainmade = false;
  e.shortmade = false;
  e.diskmade = false;
}

namespace {

// A line put together piece by piece, the way printf's %-Ns, %Ns and %Nd conversions would write
// it: every entry passes here, and printf costs more than the look-up of its file.
struct line {
  char *b;
  std::size_t cap, n = 0;
  void put(const char *s, std::size_t k) {
    if (k > cap - n) k = cap - n;
    std::memcpy(b + n, s, k);
    n += k;
  }
  void blanks(std::size_t k) {
    if (k > cap - n) k = cap - n;
    std::memset(b + n, ' ', k);
    n += k;
  }
  void left(const char *s, std::size_t k, std::size_t width) {  // %-Ns
    put(s, k);
    if (k < width) blanks(width - k);
  }
  void right(const char *s, std::size_t k, std::size_t width) {  // %Ns
    if (k < width) blanks(width - k);
    put(s, k);
  }
};

}  // namespace

const char *entry_head(const entryinfo &e, std::size_t *n) {
  if (!e.headn) {
    line l{e.head, sizeof e.head};
    char d[24];
    l.put("   ", 3);
    l.right(d, decimal_signed(e.number, d), 2);
    l.put(". ", 2);
    l.left(e.name, e.namen, 12);
    l.put(" ", 1);
    if (e.ondisk) {
      // "%4dk" of the kilobytes, in 64 bits so that sizes near 4 GiB do not wrap: files of 32 MiB
      // and more show their true kilobytes.
      std::size_t k = decimal(static_cast<unsigned long long>(entry_kbytes(e)), d);
      d[k++] = 'k';
      l.right(d, k, 5);
    } else {
      l.right(e.missing, e.missingn, 5);
    }
    l.put(" ", 1);
    int gold = e.rec->gold;
    if (gold < 0) {
      l.put("UNVALID", 7);
    } else if (gold == 0) {
      l.put("Free   ", 7);
    } else {
      d[0] = '$';
      std::size_t k = 1 + decimal(static_cast<unsigned long long>(gold), d + 1);
      l.left(d, k, 7);
    }
    l.put(" ", 1);
    e.headn = l.n;
  }
  *n = e.headn;
  return e.head;
}

const char *entry_desc(const entryinfo &e, std::size_t *n, std::size_t *first42) {
  if (!e.plainmade) {
    // stripcolors' rule: a colour code is the byte 3 and the byte after it; a 3 at the very end
    // goes alone.
    std::size_t o = 0, cut = e.descn < 42 ? e.descn : 42;
    e.plain42 = ~std::size_t{0};
    for (std::size_t i = 0; i < e.descn; ++i) {
      if (i >= cut && e.plain42 == ~std::size_t{0}) e.plain42 = o;
      if (e.desc[i] != 3) {
        e.plain[o++] = e.desc[i];
      } else if (++i >= cut && e.plain42 == ~std::size_t{0}) {
        e.plain42 = o;  // a code whose 3 is the last of the 42 goes
      }
    }
    if (e.plain42 == ~std::size_t{0}) e.plain42 = o;
    e.plain[o] = 0;
    e.plainn = o;
    e.plainmade = true;
  }
  *n = e.plainn;
  if (first42) *first42 = e.plain42;
  return e.plain;
}

const char *entry_plainname(const entryinfo &e) {
  if (!e.shortmade) {
    // At most the 12 characters of an 8.3 name, even from a field with no NUL.
    char stored[13];
    std::size_t k = strnlen(e.name, sizeof stored - 1);
    std::memcpy(stored, e.name, k);
    stored[k] = 0;
    dos_plainname(stored, e.shortname, sizeof e.shortname);
    e.shortmade = true;
  }
  return e.shortname;
}

const char *entry_diskname(const entryinfo &e) {
  if (!e.diskmade) {
    if (!e.ondisk || !dos_present_found(e.diskname, sizeof e.diskname))
      std::snprintf(e.diskname, sizeof e.diskname, "%s", entry_plainname(e));
    e.diskmade = true;
  }
  return e.diskname;
}

long entry_kbytes(const entryinfo &e) {
  return e.ondisk ? static_cast<long>((static_cast<unsigned long long>(e.rec->numbytes) + 1023) >> 10)
                  : -1;
}

long entry_date(const entryinfo &e) {
  if (e.date == date_unread) e.date = uploaddate(e.rec->date);
  return e.date;
}

void listing_failed(listing &l) {
  if (!l.err) l.err = dos_errno() ? dos_errno() : EIO;
}
