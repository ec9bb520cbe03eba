// What the listings of a run share: reading the board's upload dates, the file name as a web page
// and a script want it, one entry decoded once for every listing, and the calls that hand each
// step of the walk to every listing asked for.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "doorlib.h"
#include "lister.h"
#include "listings.h"
#include "platform.h"
#include "worker.h"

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

long uploaddate(const char (&stored)[9]) {
  char text[10];
  fieldcopy(text, sizeof text, stored);
  return readdate(text);
}

void entryview(entryinfo &e, long number, const uploadsrec &file, bool ondisk, long date) {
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
  e.date = date == date_unread ? uploaddate(file.date) : date;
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

bool listings_dated(listings &o, long since, long date) {
  if (!since) return true;
  if (!date) ++o.undated;
  return date && date >= since;
}

// ---- The listings' own threads ----
//
// The walk's steps go into batches of a ring that every listing's thread reads. Every byte the
// walk writes there is a cache line that another core then reads and that the walk's core must
// win back to write the ring again, which costs the walk far more than its own work on an
// entry. So an entry is handed on as its record number and the walk's answers about it (on
// disk, upload date): each listing's thread reads the record itself, from the .DIR file that
// the walk holds open (and locked against writers) until every thread is done with it. An entry
// of no such file goes whole.

namespace {

constexpr std::size_t batch_bytes = 32768;
constexpr std::size_t step_max = 256;  // the longest step: an entry handed on whole
constexpr int ring_depth = 8;
constexpr int closes_max = 4;          // .DIR files whose end a batch holds: at most 32 held open
constexpr int window_records = 448;    // a listing's thread reads 64 KiB of records at a time

enum : unsigned char { step_dir, step_ref, step_entry, step_dirend, step_end };

struct batch {
  std::size_t n;
  int closes[closes_max];  // the .DIR handles to close once every thread is done with the batch
  int nclose;
  unsigned char b[batch_bytes];
};

// One listing's thread: the listing it makes, the file it writes, and the records it last read.
// The listing's state is kept here for the run, on cache lines of its own, not beside what the
// walk reads each entry.
struct alignas(64) lane {
  feed *fed;
  htmlout *html;
  jsonout *json;
  output *to;
  htmlout ownhtml;
  jsonout ownjson;
  int failed;        // a record could not be read
  int records;       // the .DIR handle the window holds records of, or -1
  long first, count;  // the records in the window
  uploadsrec window[window_records];
};

// A listing's failure told to its file, the first one only.
void note(output *to, int failed) {
  if (to && failed && !to->err) to->err = failed;
}

// ---- Packing ----

// An entry handed on whole: what the listings take of its record, and the walk's answers.
struct entrystep {
  long number, date;
  std::uint32_t numbytes;
  std::int16_t gold;
  std::uint16_t numdloads;
  bool ondisk;
  char filename[sizeof uploadsrec{}.filename];
  char description[sizeof uploadsrec{}.description];
  char upby[sizeof uploadsrec{}.upby];
  char datetext[sizeof uploadsrec{}.date];  // read on the listing's thread when the walk has not
};

struct packer {
  unsigned char *p;
  template <class T>
  void put(T v) {
    std::memcpy(p, &v, sizeof v);
    p += sizeof v;
  }
  void text(std::string_view t) {  // at most 255 bytes: every text packed is a record's field
    auto k = static_cast<unsigned char>(t.size() < 255 ? t.size() : 255);
    *p++ = k;
    std::memcpy(p, t.data(), k);
    p += k;
  }
};

struct unpacker {
  const unsigned char *p;
  template <class T>
  T get() {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
  }
  template <std::size_t N>
  void text(char (&field)[N]) {  // into a record's field, NUL-padded as the board pads it
    std::size_t k = *p++;
    std::size_t fit = k < N ? k : N;
    std::memcpy(field, p, fit);
    if (fit < N) std::memset(field + fit, 0, N - fit);
    p += k;
  }
};

static_assert(1 + sizeof(entrystep) <= step_max);
static_assert(1 + sizeof(long) + 1 + sizeof directoryrec{}.name <= step_max);
static_assert(sizeof(lane::window) <= 65536);

// Record `number` of the .DIR handle, through the lane's window; false when it cannot be read.
bool readref(lane &l, int records, long number, uploadsrec &file) {
  if (records != l.records || number < l.first || number >= l.first + l.count) {
    l.records = records;
    l.first = number;
    l.count = 0;
    int got = dos_pread(records, l.window, sizeof l.window, number * static_cast<long>(sizeof file));
    if (got > 0) l.count = got / static_cast<long>(sizeof file);
    if (l.count == 0) return false;
  }
  file = l.window[number - l.first];
  return true;
}

}  // namespace

struct feed {
  workers *w;
  const runinfo *run;
  int slot;  // the batch being filled, or -1
  lane lanes[2];
  batch ring[ring_depth];
};

namespace {

void show(lane &l, long number, const uploadsrec &file, bool ondisk, long date) {
  entryinfo e;
  entryview(e, number, file, ondisk, date);
  if (l.html) html_entry(*l.html, e, *l.fed->run);
  if (l.json) json_entry(*l.json, e, *l.fed->run);
}

void work(void *ctx, int slot) {
  lane &l = *static_cast<lane *>(ctx);
  const batch &b = l.fed->ring[slot];
  unpacker u{b.b};
  while (u.p < b.b + b.n) {
    switch (u.get<unsigned char>()) {
      case step_dir: {
        long number = u.get<long>();
        char name[sizeof directoryrec{}.name + 1];
        u.text(name);
        name[sizeof name - 1] = 0;
        if (l.html) html_dir(*l.html, number, name);
        if (l.json) json_dir(*l.json, number, name);
        break;
      }
      case step_ref: {  // by reference: the .DIR handle, the record number, the date, on disk
        std::int32_t records = u.get<std::int32_t>();
        std::int32_t number = u.get<std::int32_t>();
        std::int32_t date = u.get<std::int32_t>();
        bool ondisk = u.get<unsigned char>() != 0;
        uploadsrec file;
        if (readref(l, records, number, file))
          show(l, number, file, ondisk, date);
        else if (!l.failed)
          l.failed = dos_errno() ? dos_errno() : EIO;
        break;
      }
      case step_entry: {
        auto st = u.get<entrystep>();
        uploadsrec file{};
        std::memcpy(file.filename, st.filename, sizeof file.filename);
        std::memcpy(file.description, st.description, sizeof file.description);
        std::memcpy(file.upby, st.upby, sizeof file.upby);
        std::memcpy(file.date, st.datetext, sizeof file.date);
        file.numbytes = st.numbytes;
        file.gold = st.gold;
        file.numdloads = st.numdloads;
        show(l, st.number, file, st.ondisk, st.date);
        break;
      }
      case step_dirend:
        // The directory's handle may be closed, and its number given to another file, from here.
        l.records = -1;
        if (l.html) html_dirend(*l.html);
        if (l.json) json_dirend(*l.json);
        break;
      case step_end: {
        long undated = u.get<long>();
        note(l.to, l.failed);
        if (l.html) note(l.to, html_end(*l.html, undated));
        if (l.json) json_end(*l.json, undated);
        // Flushed and on disk here, while the walk's thread finishes the text listing.
        if (l.to) output_complete(*l.to);
        break;
      }
    }
  }
}

// The .DIR handles whose directories every thread is done with.
void closeheld(batch &b) {
  for (int k = 0; k < b.nclose; ++k) sh_close(b.closes[k]);
  b.nclose = 0;
}

// Room for the next step, in the batch being filled or a new one.
packer next(feed &f) {
  if (f.slot < 0) {
    f.slot = workers_claim(f.w);
    f.ring[f.slot].n = 0;
    closeheld(f.ring[f.slot]);
  }
  batch &b = f.ring[f.slot];
  return packer{b.b + b.n};
}

// The step packed into the batch; the batch handed on once another might not fit, and at the end.
void packed(feed &f, const packer &p, bool last) {
  batch &b = f.ring[f.slot];
  b.n = static_cast<std::size_t>(p.p - b.b);
  if (last || b.n > batch_bytes - step_max || b.nclose == closes_max) {
    workers_publish(f.w);
    f.slot = -1;
  }
}

void startthreads(listings &o) {
  auto *f = new (std::nothrow) feed;
  if (!f) return;
  f->run = o.run;
  f->slot = -1;
  for (lane &l : f->lanes) l.html = nullptr, l.json = nullptr;
  for (batch &b : f->ring) b.nclose = 0;
  void *ctx[2];
  int n = 0;
  if (o.html) {
    lane &l = f->lanes[n++];
    l.ownhtml = *o.html;
    l.html = &l.ownhtml;
  }
  if (o.json) {
    lane &l = f->lanes[n++];
    l.ownjson = *o.json;
    l.json = &l.ownjson;
  }
  for (int k = 0; k < n; ++k) {
    lane &l = f->lanes[k];
    l.fed = f;
    l.to = l.html ? o.htmlto : o.jsonto;
    l.failed = 0;
    l.records = -1;
    l.first = l.count = 0;
  }
  for (int k = 0; k < n; ++k) ctx[k] = &f->lanes[k];
  f->w = n ? workers_start(n, work, ctx, ring_depth) : nullptr;
  if (!f->w) {
    delete f;  // made here instead
    return;
  }
  o.fed = f;
}

}  // namespace

void listings_begin(listings &o, long handover) {
  o.fed = nullptr;
  o.handover = handover;
  o.listed = 0;
  if (o.html) html_begin(*o.html, o.html->f, *o.run);
  if (o.json) json_begin(*o.json, o.json->f, *o.run);
  if (handover == 0) startthreads(o);
}

void listings_dir(listings &o, long number, const char *name) {
  if (o.fed) {
    packer p = next(*o.fed);
    p.put<unsigned char>(step_dir);
    p.put(number);
    std::size_t k = std::strlen(name);
    p.text(std::string_view(name, k < sizeof directoryrec{}.name ? k : sizeof directoryrec{}.name));
    return packed(*o.fed, p, false);
  }
  if (o.html) html_dir(*o.html, number, name);
  if (o.json) json_dir(*o.json, number, name);
}

void listings_entry(listings &o, long number, const uploadsrec &file, bool ondisk, long date,
                    int records) {
  if (o.listed++ == o.handover && o.handover > 0) startthreads(o);
  if (o.fed && records >= 0) {
    packer p = next(*o.fed);
    p.put<unsigned char>(step_ref);  // 14 bytes
    p.put<std::int32_t>(records);
    p.put(static_cast<std::int32_t>(number));
    p.put(static_cast<std::int32_t>(date));
    p.put<unsigned char>(ondisk);
    return packed(*o.fed, p, false);
  }
  if (o.fed) {
    packer p = next(*o.fed);
    p.put<unsigned char>(step_entry);
    entrystep st;
    st.number = number;
    st.date = date;
    st.numbytes = file.numbytes;
    st.gold = file.gold;
    st.numdloads = file.numdloads;
    st.ondisk = ondisk;
    std::memcpy(st.filename, file.filename, sizeof st.filename);
    std::memcpy(st.description, file.description, sizeof st.description);
    std::memcpy(st.upby, file.upby, sizeof st.upby);
    std::memcpy(st.datetext, file.date, sizeof st.datetext);
    p.put(st);
    return packed(*o.fed, p, false);
  }
  entryinfo e;
  entryview(e, number, file, ondisk, date);
  if (o.html) html_entry(*o.html, e, *o.run);
  if (o.json) json_entry(*o.json, e, *o.run);
}

void listings_dirend(listings &o) {
  if (o.fed) {
    packer p = next(*o.fed);
    p.put<unsigned char>(step_dirend);
    return packed(*o.fed, p, false);
  }
  if (o.html) html_dirend(*o.html);
  if (o.json) json_dirend(*o.json);
}

void listings_close(listings &o, int records) {
  if (records < 0) return;
  if (!o.fed) {
    sh_close(records);
    return;
  }
  // Closed once every thread is done with this batch, and so with the directory.
  packer p = next(*o.fed);
  batch &b = o.fed->ring[o.fed->slot];
  b.closes[b.nclose++] = records;
  packed(*o.fed, p, false);
}

void listings_end(listings &o) {
  if (o.fed) {
    packer p = next(*o.fed);
    p.put<unsigned char>(step_end);
    p.put(o.undated);
    packed(*o.fed, p, true);
    workers_finish(o.fed->w);
    for (batch &b : o.fed->ring) closeheld(b);
    for (const lane &l : o.fed->lanes) {
      if (l.html) *o.html = *l.html;
      if (l.json) *o.json = *l.json;
    }
    delete o.fed;
    o.fed = nullptr;
  } else {
    if (o.html) note(o.htmlto, html_end(*o.html, o.undated));
    if (o.json) json_end(*o.json, o.undated);
  }
  if (o.html) html_close(*o.html);
}
