// The JSON document (/J), for scripts: the board, the run, each directory listed with its
// entries, and the totals, in the shape that docs/listing.schema.json describes. Written as the
// walk goes, one entry a line.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "listings.h"
#include "outtext.h"
#include "platform.h"

namespace {

// A PC text as a JSON string: colour codes removed, the two characters JSON reserves escaped,
// every byte that is not printable ASCII as its glyph (so no control character ever needs an
// escape).
void jstring(outtext &o, const char *s, std::size_t n) {
  static constexpr auto plain = plainset("\"\\");
  const char *end = s + n;
  o.ch('"');
  for (unsigned char c; (c = o.putplain(s, end, plain, plainword<'"', '\\'>)) != 0 || s < end;) {
    if (c == 3) {
      if (s == end) break;
      ++s;
    } else if (c == '"' || c == '\\') {
      o.ch('\\');
      o.ch(static_cast<char>(c));
    } else {
      o.glyph(c);
    }
  }
  o.ch('"');
}

void jstring(outtext &o, const char *s) { jstring(o, s, std::strlen(s)); }
void jstring(outtext &o, std::string_view s) { jstring(o, s.data(), s.size()); }

// A date (yyyymmdd) as a "yyyy-mm-dd" string; 0, no date, as null.
void jdate(outtext &o, long date) {
  if (date) {
    o.ch('"');
    o.isodate(date);
    o.ch('"');
  } else {
    o.lit("null");
  }
}

// The JSON document, written as it goes.
struct jsonout {
  std::FILE *f;
  long dirs, files, dirfiles;
  unsigned long long bytes, kbytes;
  outtext rows;           // entries not yet written: they go to the stream a few KiB at a time
};

jsonout &own(listing &l) { return listing_state<jsonout>(l); }

void emit(listing &l, outtext &o) {
  if (!o.write(own(l).f)) listing_failed(l);
}

// The entries held back go out before anything else is written to the document.
void flushrows(listing &l) {
  if (own(l).rows.n) emit(l, own(l).rows);
}

// A switch as typed: the sysop's shell gives UTF-8 as a rule (a host path in /O, say), so a
// switch that is well-formed UTF-8 is kept as it is, control characters escaped; any other is
// taken as PC text like the board's.
void jswitch(outtext &o, const char *s) {
  if (utf8_pc(s, std::strlen(s), nullptr, 0) < 0) return jstring(o, s);  // no UTF-8: PC text
  static const char hex[] = "0123456789abcdef";
  o.ch('"');
  for (; *s; ++s) {
    auto c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      o.ch('\\');
      o.ch(static_cast<char>(c));
    } else if (c < 32) {
      o.lit("\\u00");
      o.ch(hex[c >> 4]);
      o.ch(hex[c & 15]);
    } else {
      o.ch(static_cast<char>(c));
    }
  }
  o.ch('"');
}

int json_begin(listing &l, const runinfo &run) {
  jsonout &j = listing_start<jsonout>(l);
  j.f = set_open(*l.set, l.id, l.path, true);
  if (!j.f) return l.set->err;
  outtext o;
  o.lit("{\r\n\"format\":\"quillomat-listing\",\r\n\"version\":2,\r\n\"board\":{\"name\":");
  jstring(o, run.board);
  o.lit("},\r\n\"run\":{\"date\":");
  jstring(o, run.when);
  o.lit(",\"switches\":[");
  for (int i = 1; i < run.argc; ++i) {
    if (i > 1) o.ch(',');
    jswitch(o, run.argv[i]);
    if (o.n > sizeof o.b - 512) emit(l, o);  // a long command line: in pieces
  }
  o.lit("],");
  o.lit("\"since\":");
  jdate(o, run.since);
  o.ch(',');
  o.lit("\"missing_listed\":");
  o.put(run.listmissing == 1 ? "true" : "false");
  o.ch(',');
  o.lit("\"missing_text\":");
  jstring(o, run.missing);
  o.lit("},\r\n\"directories\":[");
  emit(l, o);
  return 0;
}

void json_dir(listing &l, const dirinfo &d) {
  long number = d.number;
  const char *name = d.name;
  jsonout &j = own(l);
  flushrows(l);
  outtext o;
  o.put(j.dirs ? ",\r\n{" : "\r\n{");
  ++j.dirs;
  j.dirfiles = 0;
  o.lit("\"number\":");
  o.number(static_cast<long long>(number));
  o.ch(',');
  o.lit("\"name\":");
  jstring(o, name);
  o.lit(",\"entries\":[");
  emit(l, o);
}

void json_entry(listing &l, const entryinfo &e) {
  jsonout &j = own(l);
  outtext &o = j.rows;
  if (j.dirfiles)
    o.lit(",\r\n{");
  else
    o.lit("\r\n{");
  ++j.dirfiles;
  ++j.files;
  j.bytes += e.rec->numbytes;
  long kb = entry_kbytes(e);
  o.lit("\"number\":");
  o.number(static_cast<long long>(e.number));
  o.lit(",\"name\":");
  jstring(o, std::string_view(entry_plainname(e)));
  o.lit(",\"bytes\":");
  o.number(static_cast<unsigned long long>(e.rec->numbytes));
  o.lit(",\"kilobytes\":");
  if (kb >= 0) {
    o.number(static_cast<long long>(kb));
    j.kbytes += static_cast<unsigned long long>(kb);
  } else {
    o.lit("null");
  }
  // A file the sysop has not validated holds no cost in its record: 0, so that sums and
  // comparisons of costs stay numbers, and "validated" tells it apart from a free file.
  o.lit(",\"cost\":");
  if (e.rec->gold < 0) {
    o.lit("0,\"validated\":false");
  } else {
    o.number(static_cast<long long>(e.rec->gold));
    o.lit(",\"validated\":true");
  }
  if (kb >= 0)
    o.lit(",\"on_disk\":true,\"date\":");
  else
    o.lit(",\"on_disk\":false,\"date\":");
  jdate(o, entry_date(e));
  o.lit(",\"uploader\":");
  jstring(o, fieldtext(e.rec->upby));
  o.lit(",\"downloads\":");
  o.number(static_cast<unsigned long long>(e.rec->numdloads));
  o.lit(",\"description\":");
  jstring(o, e.desc, e.descn);
  o.ch('}');
  if (o.full()) flushrows(l);
}

void json_dirend(listing &l, long) {
  jsonout &j = own(l);
  flushrows(l);
  outtext o;
  o.put(j.dirfiles ? "\r\n],\"files\":" : "],\"files\":");
  o.number(static_cast<long long>(j.dirfiles));
  o.ch('}');
  emit(l, o);
}

int json_end(listing &l, const runtotals &t) {
  jsonout &j = own(l);
  long undated = t.undated;
  flushrows(l);
  outtext o;
  o.put(j.dirs ? "\r\n],\r\n\"totals\":{" : "],\r\n\"totals\":{");
  o.lit("\"directories\":");
  o.number(static_cast<long long>(j.dirs));
  o.ch(',');
  o.lit("\"files\":");
  o.number(static_cast<long long>(j.files));
  o.ch(',');
  o.lit("\"bytes\":");
  o.number(j.bytes);
  o.ch(',');
  o.lit("\"kilobytes\":");
  o.number(j.kbytes);
  o.ch(',');
  o.lit("\"undated_left_out\":");
  o.number(static_cast<long long>(undated));
  o.lit("}\r\n}\r\n");
  emit(l, o);
  return l.err;
}

void json_failure(listing &, const failinfo &) {}

}  // namespace

extern const listingops json_ops;
const listingops json_ops = {json_begin, json_dir, json_entry, json_dirend, json_end, json_failure};
