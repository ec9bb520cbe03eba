// The text listing (ALLFILES.TXT, or the /T name): the board's title line; for each directory its
// heading, column heads, one line per entry and its count; the two totals. Lines end in CR LF.
// With /U every PC character is written as its glyph in UTF-8.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lister.h"
#include "listings.h"
#include "platform.h"
#include "quick.h"

namespace {

struct textout {
  std::FILE *f;       // where the lines go: the file, or the UTF-8 stream over it
  std::FILE *under;   // the file under a UTF-8 stream; null without /U
};

textout &own(listing &l) { return listing_state<textout>(l); }

// With /U: line breaks stay line breaks, and every other byte that a PC screen shows as a glyph
// becomes that glyph in UTF-8 on its way into the file.
inline bool kept(unsigned char c) { return (c >= 32 && c < 127) || c == '\r' || c == '\n'; }

long utf8_write(void *file, const char *buf, std::size_t size) {
  auto *under = static_cast<std::FILE *>(file);
  char out[4096];
  std::size_t n = 0, done = 0;
  while (done < size) {
    auto c = static_cast<unsigned char>(buf[done]);
    if (kept(c))
      out[n++] = static_cast<char>(c);
    else
      n += static_cast<std::size_t>(pc_utf8(c, out + n));
    ++done;
    if (n > sizeof out - 4 || done == size) {
      if (std::fwrite(out, 1, n, under) != n) {
        errno = errno ? errno : EIO;
        return -1;
      }
      n = 0;
    }
  }
  return static_cast<long>(size);
}

void put(listing &l, const char *s, std::size_t n) {
  if (std::fwrite(s, 1, n, own(l).f) != n) listing_failed(l);
}

void printed(listing &l, int r) {
  if (r < 0) listing_failed(l);
}

int text_begin(listing &l, const runinfo &run) {
  textout &t = listing_start<textout>(l);
  t.f = set_open(*l.set, l.id, l.path, false);
  if (!t.f) return l.set->err;
  if (run.utf8) {
    t.under = t.f;
    t.f = dos_funstream(t.under, utf8_write, nullptr, 1 << 16);
    if (!t.f) return dos_errno() ? dos_errno() : ENOMEM;
  }
  printed(l, std::fprintf(t.f, "Download list for %s", run.board));
  if (run.since)
    printed(l, std::fprintf(t.f, " (files uploaded on or after %02ld/%02ld/%04ld)",
                            run.since / 100 % 100, run.since % 100, run.since / 10000));
  return 0;
}

void text_dir(listing &l, const dirinfo &d) {
  long number = d.number;
  const char *name = d.name;
  textout &t = own(l);
  printed(l, std::fprintf(t.f, "\n%2ld. %s:\r\n\n", number, stripcolors(name)));
  static constexpr char heads[] =
      "   Num Name         Size  Cost    Description\r\n"
      "   --- ------------ ----- ------- "
      "-----------------------------------------------------------\r\n";
  put(l, heads, sizeof heads - 1);
}

// "   %2ld. %-12s %5s %-7s %-59s\r\n"
void text_entry(listing &l, const entryinfo &e) {
  char line[320];
  std::size_t n, k;
  const char *head = entry_head(e, &n);
  std::memcpy(line, head, n);
  const char *desc = entry_desc(e, &k);
  std::memcpy(line + n, desc, k);
  n += k;
  if (k < 59) {
    std::memset(line + n, ' ', 59 - k);
    n += 59 - k;
  }
  line[n++] = '\r';
  line[n++] = '\n';
  put(l, line, n);
}

void text_dirend(listing &l, long files) {
  printed(l, std::fprintf(own(l).f, "\n   Files Listed: %ld\r\n", files));
}

int text_end(listing &l, const runtotals &t) {
  textout &o = own(l);
  if (!t.nodirs) {
    printed(l, std::fprintf(o.f, "\nTotal Directories Listed: %ld\r\n", t.dirs));
    printed(l, std::fprintf(o.f, "Total Files Listed: %ld\r\n", t.files));
  }
  if (o.under) {
    // The UTF-8 stream gives what it holds to the file, which the set closes.
    if (std::fclose(o.f) != 0) listing_failed(l);
    o.f = o.under;
    o.under = nullptr;
  }
  return l.err;
}

void text_failure(listing &, const failinfo &) {}

}  // namespace

const listingops text_ops = {text_begin, text_dir, text_entry, text_dirend, text_end, text_failure};
