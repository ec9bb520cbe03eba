// DOS paths on the host: drive letters, both separators, case-insensitive names, the directory
// search with DOS wildcards, and the path split.
//
// Caches. A board lists hundreds of thousands of entries and tests each one's file, and the
// records may spell a name in upper case while the disk has it in lower case. So that such a test
// costs about one stat whatever the case, two caches are kept:
//  - directory listings (names with their types, hashed by their folded form), keyed by the
//    host directory. Each use stats the directory and compares device, inode and modification
//    time (nanoseconds); any difference reads the listing again, so files that another process
//    creates or removes are seen. (A stat of the directory, whose inode stays in the cache, costs
//    less than a stat of each file would.) A listing read within a moment of the directory's last
//    change is "racy": a further change in the same timestamp tick would leave the time
//    unchanged, so such a listing is read again on its next use, until it is old enough to be
//    trusted.
//  - the resolution of a DOS directory prefix (as written, with the drive's mapping or the current
//    directory it was resolved against) to its host directory. It is checked by the same stat:
//    when the resolved directory is gone the prefix is resolved afresh. What it does not notice is
//    a second directory appearing beside the resolved one whose name differs only in case; a DOS
//    disk cannot hold two such names, so we accept that.
// The listings are bounded by their total size (2 MiB): when a new one would pass it, the ones used
// longest ago go first, but never the one just read, so a single huge directory is still cached
// while it is in use. The prefixes are bounded in number and emptied when full. The last prefix
// and the last listing are remembered as well, since a walk asks about one directory many times
// in a row; the stat that validates the listing is made on every use all the same. The library
// is single-threaded.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fileint.h"
#include "platform.h"

namespace {

inline bool issep(char c) { return c == '\\' || c == '/'; }
inline unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

int foldcmp(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; i++) {
    unsigned char x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

struct entry {
  std::uint32_t off;
  std::uint32_t len;
  char type;
};

struct listing {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  bool racy = true;
  std::uint64_t used = 0;            // when it was last asked for, for the eviction
  std::size_t bytes = 0;             // what it holds, as counted against listing_bytes_max
  std::string blob;                  // the names, back to back
  std::vector<entry> names;          // in the order the directory gave them
  // Open hash of the names by their folded form: index + 1 into names, 0 for a free slot (linear
  // probing). "First in name order" is found by comparing, so the names need no sorting.
  std::vector<std::uint32_t> byfold;
  std::string_view name(const entry &e) const { return {blob.data() + e.off, e.len}; }
};

std::uint32_t foldhash(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ fold(static_cast<unsigned char>(c))) * 16777619u;
  return h;
}

// The host path for a system call: "./" in front of a relative path only costs the kernel a
// step.
inline const char *syspath(const char *p) {
  return (p[0] == '.' && p[1] == '/' && p[2]) ? p + 2 : p;
}

constexpr std::size_t listings_max = 1024;
constexpr std::size_t listing_bytes_max = 2u << 20;
constexpr std::size_t prefixes_max = 2048;

using listing_map = std::map<std::string, listing, std::less<>>;
listing_map listings;
std::size_t listing_bytes = 0;
std::uint64_t listing_clock = 0;
listing_map::iterator last_listing = listings.end();  // the listing asked for last
std::map<std::string, std::string, std::less<>> prefixes;

// The prefix resolved last: its key, its host directory and that directory's listing.
char last_key[host_path_max + dos_path_max + 2];
std::size_t last_keylen = 0;  // 0: none
char last_dir[host_path_max];
std::size_t last_dirlen = 0;
listing_map::iterator last_dir_listing = listings.end();

// What a listing costs in memory: its texts, its tables, its key and the map's node.
std::size_t cost_of(const std::string &key, const listing &l) {
  return l.blob.capacity() + l.names.capacity() * sizeof(entry) +
         l.byfold.capacity() * sizeof(std::uint32_t) + key.capacity() + sizeof(listing) + 64;
}

void drop_listing(listing_map::iterator it) {
  if (it == last_listing) last_listing = listings.end();
  if (it == last_dir_listing) last_dir_listing = listings.end();
  listing_bytes -= it->second.bytes;
  listings.erase(it);
}

// Makes room for `keep` by dropping the listings used longest ago; `keep` itself stays, however
// large it is.
void evict_for(listing_map::iterator keep) {
  while ((listing_bytes > listing_bytes_max || listings.size() > listings_max) &&
         listings.size() > 1) {
    auto old = listings.end();
    for (auto it = listings.begin(); it != listings.end(); ++it)
      if (it != keep && (old == listings.end() || it->second.used < old->second.used)) old = it;
    if (old == listings.end()) break;
    drop_listing(old);
  }
}

bool ts_eq(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

char type_of(mode_t m) { return S_ISREG(m) ? 'f' : S_ISDIR(m) ? 'd' : 'o'; }

bool read_listing(const char *dir, listing &l) {
  DIR *d = opendir(syspath(dir));
  if (!d) return false;
  l.blob.clear();
  l.names.clear();
  l.byfold.clear();
  int dfd = dirfd(d);
  while (dirent *de = readdir(d)) {
    const char *n = de->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    char t;
    switch (de->d_type) {
      case DT_REG: t = 'f'; break;
      case DT_DIR: t = 'd'; break;
      case DT_LNK:
      case DT_UNKNOWN: {
        struct stat st;
        t = fstatat(dfd, n, &st, 0) == 0 ? type_of(st.st_mode) : 'o';
        break;
      }
      default: t = 'o';
    }
    std::size_t len = std::strlen(n);
    l.names.push_back({static_cast<std::uint32_t>(l.blob.size()),
                       static_cast<std::uint32_t>(len), t});
    l.blob.append(n, len);
  }
  closedir(d);
  std::size_t slots = 8;
  while (slots < 2 * l.names.size()) slots *= 2;
  l.byfold.assign(slots, 0);
  for (std::uint32_t i = 0; i < l.names.size(); i++) {
    std::size_t h = foldhash(l.name(l.names[i])) & (slots - 1);
    while (l.byfold[h]) h = (h + 1) & (slots - 1);
    l.byfold[h] = i + 1;
  }
  return true;
}

// The listing still shows the directory that `st` describes.
inline bool current(const listing &l, const struct stat &st) {
  return !l.racy && l.dev == st.st_dev && l.ino == st.st_ino && ts_eq(l.mtime, st.st_mtim);
}

listing_map::iterator find_listing(std::string_view dir) {
  if (last_listing != listings.end() && last_listing->first == dir) return last_listing;
  return listings.find(dir);
}

// The validated listing of a host directory, or null when it is not a readable directory.
const listing *get_listing(const char *dir) {
  struct stat st;
  std::string_view dv(dir);
  if (stat(syspath(dir), &st) != 0 || !S_ISDIR(st.st_mode)) {
    auto it = find_listing(dv);
    if (it != listings.end()) drop_listing(it);
    return nullptr;
  }
  auto it = find_listing(dv);
  if (it != listings.end()) {
    listing &l = it->second;
    l.used = ++listing_clock;
    last_listing = it;
    if (current(l, st)) return &l;
  } else {
    it = listings.emplace(std::string(dv), listing{}).first;
    it->second.used = ++listing_clock;
  }
  listing &l = it->second;
  listing_bytes -= l.bytes;
  l.bytes = 0;
  if (!read_listing(dir, l)) {
    drop_listing(it);
    return nullptr;
  }
  l.bytes = cost_of(it->first, l);
  listing_bytes += l.bytes;
  last_listing = it;
  evict_for(it);
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.mtime = st.st_mtim;
  // Filesystems that keep whole seconds (nanoseconds 0) need a wider margin than the kernel's
  // timestamp tick of a few milliseconds.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long long age_ns = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000LL +
                     (now.tv_nsec - st.st_mtim.tv_nsec);
  long long margin_ns = st.st_mtim.tv_nsec == 0 ? 2500000000LL : 50000000LL;
  l.racy = age_ns < margin_ns;
  return &l;
}

// Exact spelling first, then the first case-insensitive match in name order.
const entry *find_name(const listing &l, std::string_view want) {
  std::size_t mask = l.byfold.size() - 1;
  const entry *first = nullptr;
  for (std::size_t h = foldhash(want) & mask; l.byfold[h]; h = (h + 1) & mask) {
    const entry &e = l.names[l.byfold[h] - 1];
    if (e.len != want.size()) continue;
    std::string_view nm = l.name(e);
    if (nm == want) return &e;
    if (foldcmp(nm, want) == 0 && (!first || nm < l.name(*first))) first = &e;
  }
  return first;
}

// Appends "/name" to a host path held in buf (length *n); false when it does not fit.
bool append(char *buf, std::size_t *n, std::string_view name) {
  bool sep = *n > 0 && buf[*n - 1] != '/';
  if (*n + (sep ? 1 : 0) + name.size() + 1 > host_path_max) return false;
  if (sep) buf[(*n)++] = '/';
  std::memcpy(buf + *n, name.data(), name.size());
  *n += name.size();
  buf[*n] = 0;
  return true;
}

// Removes the last component, never above `floor` characters.
void pop(char *buf, std::size_t *n, std::size_t floor) {
  if (*n <= floor) return;
  std::size_t i = *n;
  while (i > floor && buf[i - 1] != '/') i--;
  if (i > floor && i > 1) i--;  // the separator itself, but keep "/" for the root
  if (i < floor) i = floor;
  *n = i;
  buf[*n] = 0;
}

// Called right after get_listing(dir) succeeded, so that last_listing is dir's.
void remember_prefix(std::string_view key, const char *dir, std::size_t dirlen) {
  std::memcpy(last_key, key.data(), key.size());
  last_keylen = key.size();
  std::memcpy(last_dir, dir, dirlen + 1);
  last_dirlen = dirlen;
  last_dir_listing = last_listing;
}

struct resolved_dir {
  char dir[host_path_max];  // host directory of the path's directory part
  std::string_view last;    // the last component as given (may be empty)
  const listing *lst;       // validated listing of dir, or null
};

// Resolves all but the last component. 0, or -1 with the error stored.
int resolve_dir(const char *dos, resolved_dir *r) {
  if (!dos) {
    file_seterr(ENOENT);
    return -1;
  }
  std::size_t len = std::strlen(dos);
  if (len > dos_path_max) {
    file_seterr(ENAMETOOLONG);
    return -1;
  }
  if (len == 0) {
    file_seterr(ENOENT);
    return -1;
  }
  char base[host_path_max];
  const char *rest = dos;
  bool drive = false;
  if (((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z')) && dos[1] == ':') {
    drive = true;
    rest = dos + 2;
  }
  if (drive || issep(rest[0])) {
    char letter = drive ? static_cast<char>(fold(static_cast<unsigned char>(dos[0]))) : 'C';
    char var[] = "DOSDRIVE_X";
    var[9] = letter;
    const char *env = std::getenv(var);
    if (env && !*env) env = nullptr;
    if (!env) {
      if (letter != 'C') {
        file_seterr(ENOENT);
        return -1;
      }
      env = "/";
    }
    if (std::snprintf(base, sizeof base, "%s", env) >= static_cast<int>(sizeof base)) {
      file_seterr(ENAMETOOLONG);
      return -1;
    }
  } else {
    // Relative paths stay relative on the host: no getcwd per call, and the listings' keys
    // ("./dl/sysop") are checked by the same stat as ever, which sees another directory after a
    // chdir by its device and inode.
    std::memcpy(base, ".", 2);
  }
  std::size_t blen = std::strlen(base);
  while (blen > 1 && base[blen - 1] == '/') base[--blen] = 0;
  // "C:X" has no per-drive current directory here: it is taken from the drive's root. A drive
  // mapped to a relative folder is taken from the current directory.
  bool relative = !(drive || issep(rest[0]));
  std::size_t floor = blen;

  // Directory part and last component; "." and ".." at the end are directories too.
  std::size_t rlen = len - static_cast<std::size_t>(rest - dos);
  std::size_t cut = rlen;
  while (cut > 0 && !issep(rest[cut - 1])) cut--;
  std::string_view last(rest + cut, rlen - cut);
  std::size_t dirlen = cut;
  if (last == "." || last == "..") {
    dirlen = rlen;
    last = {};
  }

  // Prefix cache: the base, a separator no path holds, and the directory part as written.
  char key[host_path_max + dos_path_max + 2];
  std::memcpy(key, base, blen);
  key[blen] = '\001';
  std::memcpy(key + blen + 1, rest, dirlen);
  std::string_view keyv(key, blen + 1 + dirlen);
  if (last_keylen == keyv.size() && std::memcmp(last_key, key, keyv.size()) == 0) {
    std::memcpy(r->dir, last_dir, last_dirlen + 1);
    r->lst = get_listing(r->dir);
    if (r->lst) {
      r->last = last;
      last_dir_listing = last_listing;
      return 0;
    }
    last_keylen = 0;
  }
  auto pit = prefixes.find(keyv);
  if (pit != prefixes.end()) {
    std::memcpy(r->dir, pit->second.c_str(), pit->second.size() + 1);
    r->lst = get_listing(r->dir);
    if (r->lst) {
      r->last = last;
      remember_prefix(keyv, r->dir, pit->second.size());
      return 0;
    }
    prefixes.erase(pit);
  }

  std::size_t n = blen;
  std::memcpy(r->dir, base, blen + 1);
  bool exists = true;
  std::size_t i = 0;
  while (i < dirlen) {
    while (i < dirlen && issep(rest[i])) i++;
    std::size_t s = i;
    while (i < dirlen && !issep(rest[i])) i++;
    std::string_view comp(rest + s, i - s);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (relative && (n == 1 || (n >= 3 && std::memcmp(r->dir + n - 3, "/..", 3) == 0))) {
        if (!append(r->dir, &n, "..")) {  // above the current directory
          file_seterr(ENAMETOOLONG);
          return -1;
        }
      } else {
        pop(r->dir, &n, floor);
      }
      continue;
    }
    const entry *e = nullptr;
    const listing *l = exists ? get_listing(r->dir) : nullptr;
    if (l) e = find_name(*l, comp);
    if (l && !e) exists = false;  // nothing below a missing folder exists
    if (!append(r->dir, &n, e ? l->name(*e) : comp)) {
      file_seterr(ENAMETOOLONG);
      return -1;
    }
  }
  r->lst = get_listing(r->dir);
  r->last = last;
  if (r->lst) {
    if (prefixes.size() >= prefixes_max) prefixes.clear();
    prefixes.emplace(std::string(keyv), std::string(r->dir, n));
    remember_prefix(keyv, r->dir, n);
  }
  return 0;
}

// DOS wildcard match of one field (name or extension) padded with blanks.
bool field_match(std::string_view pat, std::string_view name) {
  std::size_t i = 0;
  for (; i < pat.size(); i++) {
    char p = pat[i];
    if (p == '*') return true;
    if (i >= name.size()) {
      if (p != '?' && p != ' ') return false;
      continue;
    }
    if (p == '?') continue;
    if (fold(static_cast<unsigned char>(p)) != fold(static_cast<unsigned char>(name[i])))
      return false;
  }
  // The rest of the name must be padding.
  for (; i < name.size(); i++)
    if (name[i] != ' ') return false;
  return true;
}

void split_ext(std::string_view s, std::string_view *base, std::string_view *ext) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    *base = s;
    *ext = {};
  } else {
    *base = s.substr(0, dot);
    *ext = s.substr(dot + 1);
  }
}

// The 8.3 rule applied to each name's own parts: name and extension split at the last dot and
// compared as blank-padded fields as long as they are. A name that fits 8.3 is matched exactly as
// DOS would; a longer one is not cut first, so "*.HTML" finds "page.html" and "LONGNA*" finds
// "longname" (DOS would compare only the first 8 and 3 characters of each).
bool wild_match(std::string_view pat, std::string_view name) {
  std::string_view pb, pe, nb, ne;
  split_ext(pat, &pb, &pe);
  split_ext(name, &nb, &ne);
  return field_match(pb, nb) && field_match(pe, ne);
}

bool attr_ok(std::string_view name, char type, int attrib) {
  if (type == 'd') {
    if (!(attrib & dos_fa_direc)) return false;
  } else if (type != 'f') {
    return false;
  }
  if (!name.empty() && name[0] == '.' && !(attrib & dos_fa_hidden)) return false;
  return true;
}

void copy_out(char *found, std::size_t foundsz, std::string_view name) {
  if (!found || foundsz == 0) return;
  std::size_t n = std::min(name.size(), foundsz - 1);
  std::memcpy(found, name.data(), n);
  found[n] = 0;
}

}  // namespace

int path_resolve(const char *dos, hostpath *out) {
  resolved_dir r;
  if (resolve_dir(dos, &r) != 0) return -1;
  std::size_t n = std::strlen(r.dir);
  if (r.last.empty()) {
    std::memcpy(out->path, r.dir, n + 1);
    out->found = r.lst ? 1 : -1;
    out->type = 'd';
    return 0;
  }
  const entry *e = r.lst ? find_name(*r.lst, r.last) : nullptr;
  if (!append(r.dir, &n, e ? r.lst->name(*e) : r.last)) {
    file_seterr(ENAMETOOLONG);
    return -1;
  }
  std::memcpy(out->path, r.dir, n + 1);
  out->found = e ? 1 : (r.lst ? 0 : -1);
  out->type = e ? e->type : 0;
  return 0;
}

// A test, not a failed call: the code of the last failed open stays for dos_errno().
int dos_exists(const char *path) {
  int keep = dos_errno();
  hostpath h;
  struct stat st;
  int r = path_resolve(path, &h) == 0 && stat(h.path, &st) == 0;
  file_seterr(keep);
  return r;
}

// A walk asks about the files of one directory one after another. A relative name without
// wildcards in the directory resolved last (as written) goes straight to that directory's
// listing, checked by the stat of the directory as every lookup is. -1 when the name is not such
// a one, or the listing is no longer current: the full lookup then takes over.
namespace {

int quick_find(const char *pattern, int attrib, char *found, std::size_t foundsz) {
  // A key ".\001..." is a relative prefix; the name must then not begin with a drive or a
  // separator either, and the prefix must end where a name can begin.
  if (last_keylen < 2 || last_key[0] != '.' || last_key[1] != '\001') return -1;
  if (last_dir_listing == listings.end()) return -1;
  if (issep(pattern[0]) || (pattern[0] && pattern[1] == ':')) return -1;
  std::size_t dl = last_keylen - 2;
  if (dl > 0 && !issep(last_key[1 + dl])) return -1;
  if (std::strncmp(pattern, last_key + 2, dl) != 0) return -1;
  const char *name = pattern + dl;
  std::size_t nl = 0;
  for (; name[nl]; nl++)
    if (issep(name[nl]) || name[nl] == '*' || name[nl] == '?') return -1;
  if (nl == 0 || dl + nl > dos_path_max) return -1;
  if (name[0] == '.' && (nl == 1 || (nl == 2 && name[1] == '.'))) return -1;
  listing &l = last_dir_listing->second;
  struct stat st;
  if (stat(syspath(last_dir), &st) != 0 || !current(l, st)) return -1;
  l.used = ++listing_clock;
  last_listing = last_dir_listing;
  const entry *e = find_name(l, {name, nl});
  if (e && attr_ok(l.name(*e), e->type, attrib)) {
    copy_out(found, foundsz, l.name(*e));
    return 1;
  }
  file_seterr(ENOENT);
  return 0;
}

}  // namespace

int dos_findfirst(const char *pattern, int attrib, char *found, std::size_t foundsz) {
  if (!pattern) {
    file_seterr(ENOENT);
    return 0;
  }
  int quick = quick_find(pattern, attrib, found, foundsz);
  if (quick >= 0) return quick;
  resolved_dir r;
  if (resolve_dir(pattern, &r) != 0) return 0;
  bool wild = false;
  for (char c : r.last) wild |= c == '*' || c == '?';
  if (!r.last.empty() && !r.lst && !wild) {
    // A folder we may search but not list: the name as given is all we can try.
    char host[host_path_max];
    struct stat st;
    if (std::snprintf(host, sizeof host, "%s/%.*s", r.dir, static_cast<int>(r.last.size()),
                      r.last.data()) < static_cast<int>(sizeof host) &&
        stat(host, &st) == 0 && attr_ok(r.last, type_of(st.st_mode), attrib)) {
      copy_out(found, foundsz, r.last);
      return 1;
    }
  }
  if (r.last.empty() || !r.lst) {
    file_seterr(ENOENT);
    return 0;
  }
  const listing &l = *r.lst;
  if (!wild) {
    const entry *e = find_name(l, r.last);
    if (e && attr_ok(l.name(*e), e->type, attrib)) {
      copy_out(found, foundsz, l.name(*e));
      return 1;
    }
    file_seterr(ENOENT);
    return 0;
  }
  // The first match in name order.
  const entry *best = nullptr;
  for (const entry &e : l.names) {
    std::string_view nm = l.name(e);
    if ((!best || nm < l.name(*best)) && attr_ok(nm, e.type, attrib) && wild_match(r.last, nm))
      best = &e;
  }
  if (best) {
    copy_out(found, foundsz, l.name(*best));
    return 1;
  }
  file_seterr(ENOENT);
  return 0;
}

void dos_fnsplit(const char *path, char *drive, char *dir, char *name, char *ext) {
  auto put = [](char *out, std::size_t cap, const char *s, std::size_t n) {
    if (!out) return;
    if (n > cap - 1) n = cap - 1;
    std::memcpy(out, s, n);
    out[n] = 0;
  };
  const char *p = path ? path : "";
  std::size_t len = std::strlen(p);
  std::size_t dl = 0;
  if (len >= 2 && p[1] == ':') dl = 2;
  put(drive, 3, p, dl);
  std::size_t cut = len;
  while (cut > dl && !issep(p[cut - 1])) cut--;
  put(dir, 81, p + dl, cut - dl);
  std::string_view last(p + cut, len - cut);
  // "." and ".." are directories, not names with an extension.
  std::size_t dot = (last == "." || last == "..") ? std::string_view::npos : last.rfind('.');
  if (dot == std::string_view::npos) {
    put(name, 9, last.data(), last.size());
    put(ext, 5, "", 0);
  } else {
    put(name, 9, last.data(), dot);
    put(ext, 5, last.data() + dot, last.size() - dot);
  }
}
