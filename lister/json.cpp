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
  for (;;) {
    const char *from = s;
    while (plain[static_cast<unsigned char>(*s)]) ++s;
    o.put(from, static_cast<std::size_t>(s - from));
    auto c = static_cast<unsigned char>(*s);
    if (!c) break;
    ++s;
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

template <std::size_t N>
void key(outtext &o, const char (&name)[N]) {
  o.ch('"');
  o.lit(name);
  o.lit("\":");
}

}  // namespace

void json_begin(jsonout &j, std::FILE *f, const runinfo &run) {
  j.f = f;
  j.dirs = j.files = j.dirfiles = 0;
  j.bytes = j.kbytes = 0;
  outtext o;
  o.lit("{\n\"format\":\"quillomat-listing\",\n\"version\":1,\n\"board\":{\"name\":");
  jstring(o, run.board);
  o.lit("},\n\"run\":{\"date\":");
  jstring(o, run.when);
  o.lit(",\"switches\":[");
  for (int i = 1; i < run.argc; ++i) {
    if (i > 1) o.ch(',');
    jstring(o, run.argv[i]);
    if (o.n > sizeof o.b - 512) o.write(f);  // a long command line: in pieces
  }
  o.lit("],");
  key(o, "since");
  if (run.since) {
    o.ch('"');
    o.isodate(run.since);
    o.ch('"');
  } else {
    o.lit("null");
  }
  o.ch(',');
  key(o, "missing_listed");
  o.put(run.there == 1 ? "true" : "false");
  o.ch(',');
  key(o, "missing_text");
  jstring(o, run.missing);
  o.lit("},\n\"directories\":[");
  o.write(f);
}

void json_dir(jsonout &j, long number, const char *name) {
  outtext o;
  o.put(j.dirs ? ",\n{" : "\n{");
  ++j.dirs;
  j.dirfiles = 0;
  key(o, "number");
  o.number(static_cast<long long>(number));
  o.ch(',');
  key(o, "name");
  jstring(o, name);
  o.lit(",\"entries\":[");
  o.write(j.f);
}

void json_entry(jsonout &j, const entryinfo &e, const runinfo &) {
  outtext o;
  o.put(j.dirfiles ? ",\n{" : "\n{");
  ++j.dirfiles;
  ++j.files;
  j.bytes += e.bytes;
  key(o, "number");
  o.number(static_cast<long long>(e.number));
  o.ch(',');
  key(o, "name");
  jstring(o, e.name);
  o.ch(',');
  key(o, "bytes");
  o.number(static_cast<unsigned long long>(e.bytes));
  o.ch(',');
  key(o, "kilobytes");
  if (e.kbytes >= 0) {
    o.number(static_cast<long long>(e.kbytes));
    j.kbytes += static_cast<unsigned long long>(e.kbytes);
  } else {
    o.lit("null");
  }
  o.ch(',');
  key(o, "cost");
  if (e.gold < 0)
    o.lit("\"unvalidated\"");
  else
    o.number(static_cast<long long>(e.gold));
  o.ch(',');
  key(o, "on_disk");
  o.put(e.kbytes >= 0 ? "true" : "false");
  o.ch(',');
  key(o, "date");
  if (e.date) {
    o.ch('"');
    o.isodate(e.date);
    o.ch('"');
  } else {
    o.lit("null");
  }
  o.ch(',');
  key(o, "uploader");
  jstring(o, e.upby);
  o.ch(',');
  key(o, "downloads");
  o.number(static_cast<unsigned long long>(e.downloads));
  o.ch(',');
  key(o, "description");
  jstring(o, e.desc);
  o.ch('}');
  o.write(j.f);
}

void json_dirend(jsonout &j) {
  outtext o;
  o.put(j.dirfiles ? "\n],\"files\":" : "],\"files\":");
  o.number(static_cast<long long>(j.dirfiles));
  o.ch('}');
  o.write(j.f);
}

void json_end(jsonout &j, long undated) {
  outtext o;
  o.put(j.dirs ? "\n],\n\"totals\":{" : "],\n\"totals\":{");
  key(o, "directories");
  o.number(static_cast<long long>(j.dirs));
  o.ch(',');
  key(o, "files");
  o.number(static_cast<long long>(j.files));
  o.ch(',');
  key(o, "bytes");
  o.number(j.bytes);
  o.ch(',');
  key(o, "kilobytes");
  o.number(j.kbytes);
  o.ch(',');
  key(o, "undated_left_out");
  o.number(static_cast<long long>(undated));
  o.lit("}\n}\n");
  o.write(j.f);
}
