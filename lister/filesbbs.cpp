// FILES.BBS lists (/B): for each directory listed, a FILES.BBS in a folder of its own, named
// after its .DIR file, under the folder the switch names (FILESBBS\GAMES\FILES.BBS), for the
// sysop to copy beside the directory's files on a board that imports such lists (Synchronet's
// ADDFILES, Mystic's MUTIL, ENiGMA's oputil). Each line is one that all three read alike: the
// name as the disk spells it, padded to 12 columns, a blank, and the description from column 14;
// PC characters as they are, CR LF after every line, nothing else in the file.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lister.h"
#include "listings.h"
#include "outtext.h"
#include "platform.h"

namespace {

constexpr std::size_t desc_max = 45;  // what every importer takes whole on the first line

struct bbsout {
  std::FILE *f;         // the directory's list while its entries come; null: none for it
  long leftout;         // entries whose names no importer reads alike
  long skipped;         // directories given no list: a .DIR name that is no folder's name
  outtext rows;         // lines not yet written
};

bbsout &own(listing &l) { return listing_state<bbsout>(l); }

bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A name every importer takes: an 8.3 name that starts with a letter, a digit or "_", then only
// those and "_ . ! # -", one dot at most.
bool safename(const char *s) {
  std::size_t n = std::strlen(s), dot = n, dots = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      dot = i;
      ++dots;
    } else if (!letter(c) && !digit(c) && c != '_' && (i == 0 || (c != '!' && c != '#' && c != '-'))) {
      return false;
    }
  }
  return n > 0 && s[0] != '.' && dots <= 1 && dot <= 8 && n - dot <= 4 && (dots == 0 || n - dot >= 2);
}

// A .DIR file's name as a folder's: 1 to 8 characters of a DOS name, no dot, no separator.
bool safefolder(const char *s) {
  std::size_t n = std::strlen(s);
  if (n == 0 || n > 8) return false;
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!letter(c) && !digit(c) && !std::strchr("_-!#$%&'()@^`{}~", c)) return false;
  }
  return true;
}

// The description as every importer reads it: its colour codes out, a control byte as a blank,
// "|" (which starts a line of more description) as "/", leading blanks gone; one that then
// does not start with a letter (which one importer would skip up to) behind "File: "; at most
// desc_max characters, without blanks at the end.
std::size_t bbsdesc(const entryinfo &e, char (&out)[desc_max + 1]) {
  std::size_t n;
  const char *s = entry_desc(e, &n);
  std::size_t i = 0, k = 0;
  while (i < n && (s[i] == ' ' || static_cast<unsigned char>(s[i]) < 32 || s[i] == 127)) ++i;
  if (i < n && !letter(static_cast<unsigned char>(s[i]))) {
    std::memcpy(out, "File: ", 6);
    k = 6;
  }
  for (; i < n && k < desc_max; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    out[k++] = c < 32 || c == 127 ? ' ' : c == '|' ? '/' : static_cast<char>(c);
  }
  while (k > 0 && out[k - 1] == ' ') --k;
  out[k] = 0;
  return k;
}

void flush(listing &l) {
  bbsout &b = own(l);
  if (b.rows.n && !b.rows.write(b.f)) listing_failed(l);
}

int bbs_begin(listing &l, const runinfo &) {
  listing_start<bbsout>(l);
  // The folder is made when it is missing, and held, as the listing's own is, against other runs.
  if (dos_mkdir(l.path) != 0 && dos_errno() != EEXIST) return dos_errno();
  int r = dos_stage_folder(l.path);
  for (int tries = 1; r < 0 && dos_errno() == EACCES && tries < 100; ++tries) {
    delay_ms(10);
    r = dos_stage_folder(l.path);
  }
  return r < 0 && dos_errno() == EACCES ? EACCES : 0;
}

// The host folder a DOS path names, whole, without a separator at its end.
void hostfolder(const char *dos, char (&host)[dos_host_max]) {
  dos_probe_rec p;
  dos_probe(dos, &p);
  std::memcpy(host, p.host, sizeof host);
  dos_hostshown(host);
  for (std::size_t n = std::strlen(host); n > 1 && host[n - 1] == '/';) host[--n] = 0;
}

void bbs_dir(listing &l, const dirinfo &d) {
  bbsout &b = own(l);
  b.f = nullptr;
  char folder[128], path[140];
  std::snprintf(folder, sizeof folder, "%s\\%s", l.path, d.dirfile);
  std::snprintf(path, sizeof path, "%s\\FILES.BBS", folder);
  if (std::strlen(path) > 80) {  // no DOS path: the run cannot make this list
    if (!l.err) l.err = ENAMETOOLONG;
    return;
  }
  // A folder of the board itself never gets a list; nor does a .DIR file named twice.
  char mine[dos_host_max], theirs[dos_host_max];
  hostfolder(folder, mine);
  hostfolder(d.path, theirs);
  bool twice = false;
  for (int k = 0; k < l.set->n && !twice; ++k) twice = strcasecmp(l.set->files[k].path, path) == 0;
  if (!safefolder(d.dirfile) || std::strcmp(mine, theirs) == 0 || twice) {
    ++b.skipped;
    return;
  }
  if (dos_mkdir(folder) != 0 && dos_errno() != EEXIST) return listing_failed(l);
  b.f = set_open(*l.set, l.id, path, true);
  if (!b.f && !l.err) l.err = l.set->err;
}

void bbs_entry(listing &l, const entryinfo &e) {
  bbsout &b = own(l);
  if (!b.f) return;
  const char *name = entry_diskname(e);
  if (!safename(name)) {
    ++b.leftout;
    return;
  }
  char desc[desc_max + 1];
  std::size_t k = bbsdesc(e, desc), n = std::strlen(name);
  outtext &o = b.rows;
  o.put(name, n);
  if (k) {
    for (; n < 13; ++n) o.ch(' ');
    o.put(desc, k);
  }
  o.lit("\r\n");
  if (o.full()) flush(l);
}

void bbs_dirend(listing &l, long) {
  bbsout &b = own(l);
  if (!b.f) return;
  flush(l);
  if (int err = set_complete(*l.set, b.f)) l.err = l.err ? l.err : err;
  b.f = nullptr;
}

int bbs_end(listing &l, const runtotals &) {
  bbsout &b = own(l);
  char line[200];
  if (b.leftout) {
    std::snprintf(line, sizeof line,
                  "quillomat: %ld file%s left out of the FILES.BBS lists: not an 8.3 name that "
                  "every importer reads", b.leftout, b.leftout == 1 ? "" : "s");
    tell(line);
  }
  if (b.skipped) {
    std::snprintf(line, sizeof line,
                  "quillomat: %ld director%s given no FILES.BBS list: its .DIR name is no folder's "
                  "name, is named twice, or its folder is the board's own", b.skipped,
                  b.skipped == 1 ? "y" : "ies");
    tell(line);
  }
  return l.err;
}

void bbs_failure(listing &, const failinfo &) {}

}  // namespace

extern const listingops filesbbs_ops;
const listingops filesbbs_ops = {bbs_begin, bbs_dir, bbs_entry, bbs_dirend, bbs_end, bbs_failure};
