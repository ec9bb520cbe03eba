// The JSON document (/J), for scripts: the board, the run, each directory listed with its
// entries, and the totals, in the shape that docs/listing.schema.json describes. Written as the
// walk goes, one entry a line.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "listings.h"
#include "outtext.h"

namespace {

// A PC text as a JSON string: colour codes removed, the two characters JSON reserves escaped,
// every byte that is not printable ASCII as its glyph (so no control character ever needs an
// escape).
void jstring(outtext &o, const char *s) {
  static constexpr auto plain = plainset("\"\\");
  o.ch('"');
  for (unsigned char c; (c = o.putplain(s, plain)) != 0;) {
    if (c == 3) {
      if (!*s) break;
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

// The entries held back go out before anything else is written to the document.
void flushrows(jsonout &j) {
  if (j.rows.n) j.rows.write(j.f);
}

// Whether s is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isutf8(const unsigned char *s) {
  while (*s) {
    unsigned c = *s;
    unsigned need = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3 : 9;
    if (need == 9 || (need == 1 && c < 0xC2) || (need == 3 && c > 0xF4)) return false;
    unsigned cp = need ? c & (0x3F >> need) : c;
    ++s;
    for (unsigned k = 0; k < need; ++k, ++s) {
      if ((*s & 0xC0) != 0x80) return false;
      cp = cp << 6 | (*s & 0x3F);
    }
    bool overlong = (need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) return false;
  }
  return true;
}

// A switch as typed: the sysop's shell gives UTF-8 as a rule (a host path in /O, say), so a
// switch that is well-formed UTF-8 is kept as it is, control characters escaped; any other is
// taken as PC text like the board's.
void jswitch(outtext &o, const char *s) {
  if (!isutf8(reinterpret_cast<const unsigned char *>(s))) return jstring(o, s);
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

}  // namespace

void json_begin(jsonout &j, std::FILE *f, const runinfo &run) {
  j.f = f;
  j.dirs = j.files = j.dirfiles = 0;
  j.rows.n = 0;
  j.bytes = j.kbytes = 0;
  outtext o;
  o.lit("{\r\n\"format\":\"quillomat-listing\",\r\n\"version\":1,\r\n\"board\":{\"name\":");
  jstring(o, run.board);
  o.lit("},\r\n\"run\":{\"date\":");
  jstring(o, run.when);
  o.lit(",\"switches\":[");
  for (int i = 1; i < run.argc; ++i) {
    if (i > 1) o.ch(',');
    jswitch(o, run.argv[i]);
    if (o.n > sizeof o.b - 512) o.write(f);  // a long command line: in pieces
  }
  o.lit("],");
  o.lit("\"since\":");
  jdate(o, run.since);
  o.ch(',');
  o.lit("\"missing_listed\":");
  o.put(run.there == 1 ? "true" : "false");
  o.ch(',');
  o.lit("\"missing_text\":");
  jstring(o, run.missing);
  o.lit("},\r\n\"directories\":[");
  o.write(f);
}

void json_dir(jsonout &j, long number, const char *name) {
  flushrows(j);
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
  o.write(j.f);
}

void json_entry(jsonout &j, const entryinfo &e, const runinfo &) {
  outtext &o = j.rows;
  o.put(j.dirfiles ? ",\r\n{" : "\r\n{");
  ++j.dirfiles;
  ++j.files;
  j.bytes += e.bytes;
  o.lit("\"number\":");
  o.number(static_cast<long long>(e.number));
  o.ch(',');
  o.lit("\"name\":");
  jstring(o, e.name);
  o.ch(',');
  o.lit("\"bytes\":");
  o.number(static_cast<unsigned long long>(e.bytes));
  o.ch(',');
  o.lit("\"kilobytes\":");
  if (e.kbytes >= 0) {
    o.number(static_cast<long long>(e.kbytes));
    j.kbytes += static_cast<unsigned long long>(e.kbytes);
  } else {
    o.lit("null");
  }
  o.ch(',');
  o.lit("\"cost\":");
  if (e.gold < 0)
    o.lit("\"unvalidated\"");
  else
    o.number(static_cast<long long>(e.gold));
  o.ch(',');
  o.lit("\"on_disk\":");
  o.put(e.kbytes >= 0 ? "true" : "false");
  o.ch(',');
  o.lit("\"date\":");
  jdate(o, e.date);
  o.ch(',');
  o.lit("\"uploader\":");
  jstring(o, e.upby);
  o.ch(',');
  o.lit("\"downloads\":");
  o.number(static_cast<unsigned long long>(e.downloads));
  o.ch(',');
  o.lit("\"description\":");
  jstring(o, e.desc);
  o.ch('}');
  if (o.full()) flushrows(j);
}

void json_dirend(jsonout &j) {
  flushrows(j);
  outtext o;
  o.put(j.dirfiles ? "\r\n],\"files\":" : "],\"files\":");
  o.number(static_cast<long long>(j.dirfiles));
  o.ch('}');
  o.write(j.f);
}

void json_end(jsonout &j, long undated) {
  flushrows(j);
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
  o.write(j.f);
}
