// DOS paths on the host: each component found in its folder case-insensitively and the DOS way
// (blank padding is no part of a name), the directory search, and the existence test of a walk.
// The rules that need no disk are in dospath.cpp; this file adds the folders and their caches.
//
// Caches. A board lists hundreds of thousands of entries and tests each one's file, and the
// records may spell a name in upper case while the disk has it in lower case. So that such a test
// costs about one stat whatever the case, one object (`cache`) keeps
//  - folder listings (names with their types, hashed by their folded form), keyed by the host
//    folder. Each use stats the folder and compares device, inode and modification time
//    (nanoseconds); any difference reads the listing again, so files that another process
//    creates or removes are seen. A listing read within a moment of the folder's last change is
//    "racy": a further change in the same timestamp tick would leave the time unchanged, so such
//    a listing is read again on its next use, until it is old enough to be trusted.
//    During a visit (dos_visit) a listing is checked once, on its first use in the visit, and
//    trusted for the rest of it: a walk tests every file of a folder in a row.
//  - the resolution of a DOS folder prefix (as written, with the drive's mapping or the current
//    directory it was resolved against) to its host folder. It is checked by the same stat: when
//    the resolved folder is gone the prefix is resolved afresh. What it does not notice is a
//    second folder appearing beside the resolved one whose name differs only in case; a DOS disk
//    cannot hold two such names, so we accept that.
// The listings are bounded by their total size (2 MiB) and number (1,024): when a new one would
// pass either, the ones used longest ago go first, but never the one just read, so a single huge
// folder is still cached while it is in use. The prefixes are bounded in number and emptied when
// full. Listings are shared (a reader keeps the one it holds even when the cache drops or replaces
// it), so no one holds a pointer that an eviction could leave dangling.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dospath.h"
#include "fileint.h"
#include "internal.h"
#include "platform.h"
#include "syscalls.h"

const char *envlook(const char *name) { return os_getenv(name); }

namespace {

// Types: 'f' regular file, 'd' folder, 'o' anything else, 'l' a symbolic link or a name whose
// type the folder did not give: what it is, or points to, is asked on every use of that name
// (the folder does not change when a link's target does).
struct entry {
  std::uint32_t off;
  std::uint32_t len;
  std::uint32_t hash;  // foldhash of the name: most probes end on it
  char type;
};

struct listing {
  std::string dir;  // the host folder
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  bool racy = true;
  // Its place in the cache's order of use, newest last, for the eviction; the cache keeps the
  // links, and clears them when it drops the listing.
  listing *older = nullptr, *newer = nullptr;
  std::uint64_t visit = 0;  // the visit it was checked in
  std::size_t bytes = 0;    // what it holds, as counted against the bound
  std::string blob;         // the names, back to back
  std::vector<entry> names; // in the order the folder gave them
  // Open hash of the names by their folded form: index + 1 into names, 0 for a free slot (linear
  // probing). "First in name order" is found by comparing, so the names need no sorting.
  std::vector<std::uint32_t> byfold;
  std::string_view name(const entry &e) const { return {blob.data() + e.off, e.len}; }
};

using listref = std::shared_ptr<listing>;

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

char type_of(mode_t m) { return S_ISREG(m) ? 'f' : S_ISDIR(m) ? 'd' : 'o'; }

bool ts_eq(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A folder is read into one buffer kept for the process: a folder of 400 names of up to 140
// characters comes in one batch, and a larger one in as many as it needs.
constexpr std::size_t dents_sz = 65536;

char type_from(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return 'f';
    case DT_DIR: return 'd';
    case DT_LNK:
    case DT_UNKNOWN: return 'l';
    default: return 'o';
  }
}

// Takes the names of one batch of records; false when a record does not hold together.
bool take_names(listing &l, const char *buf, std::size_t n) {
  dent e;
  std::size_t at = 0;
  int r;
  while ((r = dent_next(buf, n, &at, &e)) > 0) {
    const char *nm = e.name;
    std::size_t len = e.len;
    if (len == 0 || (nm[0] == '.' && (len == 1 || (len == 2 && nm[1] == '.')))) continue;
    l.names.push_back({static_cast<std::uint32_t>(l.blob.size()),
                       static_cast<std::uint32_t>(len), foldhash({nm, len}), type_from(e.type)});
    l.blob.append(nm, len);
  }
  return r == 0;
}

bool read_listing(listing &l, char *buf) {
  int fd = os_diropen(syspath(l.dir.c_str()));
  if (fd < 0) return false;
  // A folder that could not be read to its end is no listing: its missing names would count as
  // files that are not there.
  bool whole;
  for (;;) {
    ssize_t n = os_getdents(fd, buf, dents_sz);
    if (n <= 0) {
      whole = n == 0;
      break;
    }
    if (!take_names(l, buf, static_cast<std::size_t>(n))) {
      whole = false;
      break;
    }
  }
  os_close(fd);
  if (!whole) return false;
  std::size_t slots = 8;
  while (slots < 2 * l.names.size()) slots *= 2;
  l.byfold.assign(slots, 0);
  for (std::uint32_t i = 0; i < l.names.size(); i++) {
    std::size_t h = l.names[i].hash & (slots - 1);
    while (l.byfold[h]) h = (h + 1) & (slots - 1);
    l.byfold[h] = i + 1;
  }
  return true;
}

// The listing still shows the folder that `st` describes.
bool current(const listing &l, const struct stat &st) {
  return !l.racy && l.dev == st.st_dev && l.ino == st.st_ino && ts_eq(l.mtime, st.st_mtim);
}

// How far a lookup may trust the listings it holds: each use checks the folder; a visit takes a
// listing checked in the current visit as it is; an open, which proves by itself that the name
// it opens is there, takes any listing it holds (and asks again when the open fails).
enum class trust { checked, visit, held };

class pathcache {
 public:
  // The listing of a host folder as `t` allows, or null when it is not a readable folder.
  listref get(const char *dir, trust t);
  // The host folder that a prefix key was resolved to, or null.
  const std::string *prefix(std::string_view key);
  void remember(std::string_view key, std::string_view host);
  void forget(std::string_view key);
  void visit() {
    ++visit_;
    folder_.lst.reset();
  }
  // Everything forgotten. The listings that others still hold leave the order of use first, so
  // none keeps a link to a listing that goes with this cache.
  void reset() {
    while (oldest_) unchain(oldest_);
    *this = pathcache{};
  }
  // The folder of the visit: the DOS folder part last asked about, as written, and its listing.
  // Within a visit neither the folder's listing nor the resolution of its name is asked again.
  struct visitfolder {
    std::string dos;
    listref lst;
  };
  visitfolder &folder() { return folder_; }

 private:
  static constexpr std::size_t listings_max = 1024;
  static constexpr std::size_t bytes_max = 2u << 20;
  static constexpr std::size_t prefixes_max = 2048;

  listref find(std::string_view dir);
  void drop(std::string_view dir);
  listref read(std::string_view dir);  // a new listing of the folder, or null
  void keep(const listref &l);  // a listing just read joins the cache
  void touch(listing *l);       // l, which the cache holds, is the one used last
  void unchain(listing *l);     // l out of the order of use
  char *dents() {
    if (!dents_) dents_ = std::make_unique<char[]>(dents_sz);
    return dents_.get();
  }
  void evict_for(const listref &keep);

  std::map<std::string, listref, std::less<>> listings_;
  std::size_t bytes_ = 0;
  listing *oldest_ = nullptr, *newest_ = nullptr;  // the order of use, for the eviction
  std::uint64_t visit_ = 1;
  listref last_;  // the listing asked for last: a walk asks about one folder many times in a row
  std::map<std::string, std::string, std::less<>> prefixes_;
  std::string lastkey_, lasthost_;  // the prefix asked for last
  visitfolder folder_;
  std::unique_ptr<char[]> dents_;  // the folder-reading buffer, made at the first read
};

// What a listing costs in memory: its texts, its tables, its key (twice) and the map's node.
std::size_t cost_of(const listing &l) {
  return l.blob.capacity() + l.names.capacity() * sizeof(entry) +
         l.byfold.capacity() * sizeof(std::uint32_t) + 2 * l.dir.capacity() + sizeof(listing) +
         96;
}

listref pathcache::find(std::string_view dir) {
  if (last_ && last_->dir == dir) return last_;
  auto it = listings_.find(dir);
  return it == listings_.end() ? nullptr : it->second;
}

void pathcache::drop(std::string_view dir) {
  auto it = listings_.find(dir);
  if (it == listings_.end()) return;
  if (last_ == it->second) last_.reset();
  unchain(it->second.get());
  bytes_ -= it->second->bytes;
  listings_.erase(it);
}

void pathcache::unchain(listing *l) {
  if (!l->older && !l->newer && oldest_ != l) return;  // not in the order (yet)
  (l->older ? l->older->newer : oldest_) = l->newer;
  (l->newer ? l->newer->older : newest_) = l->older;
  l->older = l->newer = nullptr;
}

void pathcache::touch(listing *l) {
  if (newest_ == l) return;
  unchain(l);
  l->older = newest_;
  (newest_ ? newest_->newer : oldest_) = l;
  newest_ = l;
}

// Makes room for `keep` by dropping the listings used longest ago; `keep` itself stays, however
// large it is. A board of thousands of folders evicts at each one it reads: the oldest is at
// hand, not searched for.
void pathcache::evict_for(const listref &keep) {
  while ((bytes_ > bytes_max || listings_.size() > listings_max) && listings_.size() > 1) {
    listing *old = oldest_ == keep.get() ? oldest_->newer : oldest_;
    if (!old) break;
    listref hold = find(old->dir);  // its name stays whole while the map lets go of it
    if (!hold) break;
    drop(hold->dir);
  }
}

listref pathcache::get(const char *dir, trust t) {
  std::string_view dv(dir);
  listref l = find(dv);
  if (l && (t == trust::held || (t == trust::visit && l->visit == visit_))) {
    touch(l.get());
    last_ = l;
    return l;
  }
  if (!l) {
    // A folder never read is read at once, without the stat that would date the listing: the
    // listing is then unproven (racy), so its next use reads it again, this time dated. A walk
    // reads each folder once; it saves that walk a call per folder.
    l = read(dv);
    if (!l) return nullptr;
    keep(l);
    return l;
  }
  struct stat st;
  if (os_stat(syspath(dir), &st) != 0 || !S_ISDIR(st.st_mode)) {
    drop(dv);
    return nullptr;
  }
  if (current(*l, st)) {
    touch(l.get());
    l->visit = visit_;
    last_ = l;
    return l;
  }
  // A fresh listing replaces the old one, which its holders keep as it was.
  drop(dv);
  l = read(dv);
  if (!l) return nullptr;
  l->dev = st.st_dev;
  l->ino = st.st_ino;
  l->mtime = st.st_mtim;
  // Filesystems that keep whole seconds (nanoseconds 0) need a wider margin than the kernel's
  // timestamp tick of a few milliseconds.
  timespec now;
  os_clock_gettime(CLOCK_REALTIME, &now);
  long long age_ns = (static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000LL +
                     (now.tv_nsec - st.st_mtim.tv_nsec);
  long long margin_ns = st.st_mtim.tv_nsec == 0 ? 2500000000LL : 50000000LL;
  l->racy = age_ns < margin_ns;
  keep(l);
  return l;
}

// Memory is what a cache may go without: a listing that cannot be made or held leaves its folder
// asked about by name, and says so (dos_nomem).
listref pathcache::read(std::string_view dir) {
  try {
    listref l = std::make_shared<listing>();
    l->dir = dir;
    if (!read_listing(*l, dents())) return nullptr;
    return l;
  } catch (const std::bad_alloc &) {
    nomem_seen();
    return nullptr;
  }
}

void pathcache::keep(const listref &l) {
  l->visit = visit_;
  l->bytes = cost_of(*l);
  try {
    if (!listings_.emplace(l->dir, l).second) return;
  } catch (const std::bad_alloc &) {
    nomem_seen();  // used by its caller, not held (nor found again as the one asked for last)
    return;
  }
  last_ = l;
  bytes_ += l->bytes;
  touch(l.get());
  evict_for(l);
}

const std::string *pathcache::prefix(std::string_view key) {
  if (!lastkey_.empty() && lastkey_ == key) return &lasthost_;
  auto it = prefixes_.find(key);
  if (it == prefixes_.end()) return nullptr;
  try {
    lastkey_ = key;
    lasthost_ = it->second;
  } catch (const std::bad_alloc &) {
    nomem_seen();
    lastkey_.clear();
    return &it->second;
  }
  return &lasthost_;
}

void pathcache::remember(std::string_view key, std::string_view host) {
  try {
    if (prefixes_.size() >= prefixes_max) prefixes_.clear();
    prefixes_.insert_or_assign(std::string(key), std::string(host));
    lastkey_ = key;
    lasthost_ = host;
  } catch (const std::bad_alloc &) {
    nomem_seen();  // not remembered: found afresh next time
    lastkey_.clear();
  }
}

void pathcache::forget(std::string_view key) {
  auto it = prefixes_.find(key);
  if (it != prefixes_.end()) prefixes_.erase(it);
  if (lastkey_ == key) lastkey_.clear();
}

pathcache cache;
std::string visitdir;  // the folder of dos_visit_folder, as written
bool visitbad = false;  // ... which there was no memory to keep

// Exact spelling first, then the first case-insensitive match in name order.
const entry *find_name(const listing &l, std::string_view want, bool fold_too = true) {
  std::size_t mask = l.byfold.size() - 1;
  const entry *first = nullptr;
  std::uint32_t hash = foldhash(want);
  for (std::size_t h = hash & mask; l.byfold[h]; h = (h + 1) & mask) {
    const entry &e = l.names[l.byfold[h] - 1];
    if (e.hash != hash || e.len != want.size()) continue;
    std::string_view nm = l.name(e);
    if (nm == want) return &e;
    if (fold_too && foldcmp(nm, want) == 0 && (!first || nm < l.name(*first))) first = &e;
  }
  return first;
}

// A name looked up the DOS way: as written when the folder has that very spelling, else without
// its padding (exact spelling first, then in any case).
const entry *lookup(const listing &l, std::string_view want, std::string_view plain) {
  if (plain.size() == want.size()) return find_name(l, want);
  if (const entry *e = find_name(l, want, false)) return e;
  return find_name(l, plain);
}

// The name without its padding, in buf (dos_path_max + 1 bytes); longer names stand as they are.
std::string_view plain_of(std::string_view name, char *buf) {
  return name.size() <= dos_path_max ? dos_unpad(name, buf) : name;
}

// What an entry is, asking the host only about a name whose type its folder did not give.
char type_now(const listing &l, const entry &e) {
  if (e.type != 'l') return e.type;
  char host[host_path_max];
  int n = std::snprintf(host, sizeof host, "%s/%.*s", syspath(l.dir.c_str()),
                        static_cast<int>(e.len), l.blob.data() + e.off);
  if (n < 0 || n >= static_cast<int>(sizeof host)) return 'o';
  struct stat st;
  return os_stat(host, &st) == 0 ? type_of(st.st_mode) : 'o';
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

// Appends the folder part as written to buf when every component is a plain name (no "." or
// "..", no padding); false when it is not such a one or does not fit.
bool exact_dir(std::string_view dir, char *buf, std::size_t *n) {
  std::size_t i = 0;
  while (i < dir.size()) {
    std::string_view comp = nextcomp(dir, i);
    if (comp.empty()) continue;
    char tmp[dos_path_max + 1];
    if (comp == "." || comp == ".." || plain_of(comp, tmp).size() != comp.size()) return false;
    if (!append(buf, n, comp)) return false;
  }
  return true;
}

struct resolved_dir {
  char dir[host_path_max];  // host folder of the path's folder part
  std::size_t dirlen;
  std::string_view last;    // the last component as given (may be empty)
  listref lst;              // validated listing of dir, or null
};

// Resolves all but the last component. 0, or -1 with the error stored.
int resolve_dir(const char *dos, resolved_dir *r, trust t) {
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
  dosparts p = dos_parse({dos, len});
  // Relative paths stay relative on the host: no getcwd per call, and the listings' keys
  // ("./dl/sysop") are checked by the same stat as ever, which sees another folder after a
  // chdir by its device and inode. "C:X" has no per-drive current directory here: it is taken
  // from the drive's root. A drive mapped to a relative folder is taken from the current
  // directory.
  bool relative = !p.drive && !p.rooted;
  const char *base = ".";
  if (p.host) {
    base = "/";
  } else if (!relative) {
    base = drive_root(p.drive ? p.drive : 'C', envlook);
    if (!base) {
      file_seterr(ENOENT);
      return -1;
    }
  }
  std::size_t blen = std::strlen(base);
  if (blen >= host_path_max) {
    file_seterr(ENAMETOOLONG);
    return -1;
  }
  while (blen > 1 && base[blen - 1] == '/') blen--;
  r->last = p.last;

  // Prefix key: the base, a separator no path holds, and the folder part as written.
  char key[host_path_max + dos_path_max + 2];
  std::memcpy(key, base, blen);
  key[blen] = '\001';
  std::memcpy(key + blen + 1, p.dir.data(), p.dir.size());
  std::string_view keyv(key, blen + 1 + p.dir.size());
  if (const std::string *host = cache.prefix(keyv)) {
    std::memcpy(r->dir, host->c_str(), host->size() + 1);
    r->dirlen = host->size();
    r->lst = cache.get(r->dir, t);
    if (r->lst) return 0;
    cache.forget(keyv);
  }

  std::size_t n = blen, floor = blen;
  std::memcpy(r->dir, base, blen);
  r->dir[n] = 0;
  // Exact spelling first: when the folder exists as written, each of its components was found
  // by its exact spelling, which is what the walk below would find, with one stat in all.
  if (exact_dir(p.dir, r->dir, &n)) {
    r->lst = cache.get(r->dir, t);
    if (r->lst) {
      r->dirlen = n;
      cache.remember(keyv, {r->dir, n});
      return 0;
    }
  }
  n = blen;
  r->dir[n] = 0;
  bool exists = true;
  std::string_view rest = p.dir;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::string_view comp = nextcomp(rest, i);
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
    char buf[dos_path_max + 1];
    std::string_view plain = plain_of(comp, buf);
    const entry *e = nullptr;
    listref l = exists ? cache.get(r->dir, t) : nullptr;
    if (l) e = lookup(*l, comp, plain);
    if (l && !e) exists = false;  // nothing below a missing folder exists
    if (!append(r->dir, &n, e ? l->name(*e) : plain)) {
      file_seterr(ENAMETOOLONG);
      return -1;
    }
  }
  r->dirlen = n;
  r->lst = cache.get(r->dir, t);
  if (r->lst) cache.remember(keyv, {r->dir, n});
  return 0;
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

// `seen`, when not null, receives the listing the search answered from.
int search(const char *pattern, int attrib, char *found, std::size_t foundsz, trust t,
           listref *seen = nullptr) {
  resolved_dir r;
  if (resolve_dir(pattern, &r, t) != 0) return 0;
  if (seen) *seen = r.lst;
  bool wild = has_wild(r.last);
  char buf[dos_path_max + 1];
  std::string_view plain = plain_of(r.last, buf);
  if (!r.last.empty() && !r.lst && !wild) {
    // A folder we may search but not list: the name is all we can try.
    char host[host_path_max];
    struct stat st;
    if (std::snprintf(host, sizeof host, "%s/%.*s", r.dir, static_cast<int>(plain.size()),
                      plain.data()) < static_cast<int>(sizeof host) &&
        os_stat(host, &st) == 0 && attr_ok(plain, type_of(st.st_mode), attrib)) {
      copy_out(found, foundsz, plain);
      return 1;
    }
  }
  if (r.last.empty() || !r.lst) {
    file_seterr(ENOENT);
    return 0;
  }
  const listing &l = *r.lst;
  if (!wild) {
    const entry *e = lookup(l, r.last, plain);
    if (e && attr_ok(l.name(*e), type_now(l, *e), attrib)) {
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
    if ((!best || nm < l.name(*best)) && wild_match(r.last, nm) &&
        attr_ok(nm, type_now(l, e), attrib))
      best = &e;
  }
  if (best) {
    copy_out(found, foundsz, l.name(*best));
    return 1;
  }
  file_seterr(ENOENT);
  return 0;
}

}  // namespace

int path_resolve(const char *dos, hostpath *out, bool held) {
  resolved_dir r;
  if (resolve_dir(dos, &r, held ? trust::held : trust::checked) != 0) return -1;
  out->held = held;
  std::size_t n = r.dirlen;
  out->listed = r.last.empty() && r.lst;
  out->type = out->listed ? 'd' : 0;
  if (!r.last.empty()) {
    char buf[dos_path_max + 1];
    std::string_view plain = plain_of(r.last, buf);
    const entry *e = r.lst ? lookup(*r.lst, r.last, plain) : nullptr;
    out->listed = e != nullptr;
    out->type = e ? e->type : 0;
    // A name that is not there (a file being created) keeps its spelling, but not its padding.
    if (!append(r.dir, &n, e ? r.lst->name(*e) : plain)) {
      file_seterr(ENAMETOOLONG);
      return -1;
    }
  }
  std::memcpy(out->path, r.dir, n + 1);
  return 0;
}

// A test, not a failed call: the code of the last failed open stays for dos_errno().
int dos_exists(const char *path) {
  int keep = dos_errno();
  hostpath h;
  struct stat st;
  int r = path_resolve(path, &h, false) == 0 && os_stat(h.path, &st) == 0;
  file_seterr(keep);
  return r;
}

int dos_findfirst(const char *pattern, int attrib, char *found, std::size_t foundsz) {
  return search(pattern, attrib, found, foundsz, trust::checked);
}

void dos_visit() { cache.visit(); }

namespace {

// What dos_present_in found last, while the visit holds its listing; null when it found none.
const listing *foundin = nullptr;
const entry *found = nullptr;

// The existence test of a plain name (`blank`: it holds a blank) in a folder's listing.
int present_in(const listing &l, std::string_view name, bool blank) {
  char buf[dos_path_max + 1];
  // Only a blank or a trailing dot can be padding.
  std::string_view bare = blank || name.back() == '.' ? plain_of(name, buf) : name;
  const entry *e = lookup(l, name, bare);
  foundin = &l;
  found = e && attr_ok(l.name(*e), type_now(l, *e), dos_fa_hidden) ? e : nullptr;
  if (found) return 1;
  file_seterr(ENOENT);
  return 0;
}

}  // namespace

void paths_forget() { cache.reset(); }

int dos_present(const char *path) {
  // A name in the folder asked about last in this visit goes straight to its listing; anything
  // else (a wildcard, "." or "..", another folder) takes the full search.
  // One pass from the end over the name: where it begins, and whether it holds a wildcard or
  // a blank (padding, perhaps).
  std::size_t len = path ? std::strlen(path) : 0, cut = len;
  bool wild = false, blank = false;
  for (; cut > 0 && !issep(path[cut - 1]); cut--) {
    char c = path[cut - 1];
    wild |= c == '*' || c == '?';
    blank |= c == ' ';
  }
  std::string_view dir(path, cut), name(path + cut, len - cut);
  bool plain = cut > 0 && len <= dos_path_max && !name.empty() && name != "." && name != ".." &&
               !wild;
  auto &v = cache.folder();
  if (plain && v.lst && v.dos == dir) return present_in(*v.lst, name, blank);
  listref seen;
  int r = search(path, dos_fa_hidden, nullptr, 0, trust::visit, &seen);
  v.lst.reset();
  if (plain) {
    try {
      v.dos.assign(dir);
      v.lst = seen;
    } catch (const std::bad_alloc &) {
      nomem_seen();  // the next name takes the full search again
    }
  }
  return r;
}

void dos_visit_folder(const char *dir) {
  cache.visit();
  visitbad = false;
  try {
    visitdir.assign(dir ? dir : "");
  } catch (const std::bad_alloc &) {
    nomem_seen();
    visitbad = true;
  }
}

int dos_present_found(char *out, std::size_t outsz) {
  if (!outsz) return 0;
  std::string_view name = found ? foundin->name(*found) : std::string_view();
  std::size_t n = name.size() < outsz - 1 ? name.size() : outsz - 1;
  if (n) std::memcpy(out, name.data(), n);
  out[n] = 0;
  return found != nullptr;
}

int dos_mkdir(const char *path) {
  hostpath h;
  if (path_resolve(path, &h) != 0) return -1;
  if (os_mkdir(h.path, 0777) != 0) {
    file_seterr(errno);
    return -1;
  }
  return 0;
}

int dos_present_in(const char *name, std::size_t n) {
  if (visitbad) {
    file_seterr(ENOMEM);
    return 0;
  }
  auto &v = cache.folder();
  // A plain name (no separator, no wildcard, not "." or "..") in the visit's folder, once the
  // folder has been found: straight to its listing.
  bool plain = n > 0 && visitdir.size() + n <= dos_path_max && !(n <= 2 && name[0] == '.' && name[n - 1] == '.');
  bool blank = false;
  for (std::size_t i = 0; i < n && plain; ++i) {
    char c = name[i];
    plain = !issep(c) && c != '*' && c != '?';
    blank |= c == ' ';
  }
  if (plain && v.lst && v.dos == visitdir) return present_in(*v.lst, std::string_view(name, n), blank);
  // The first name of the visit, or one that is not plain: the whole path, the DOS way.
  char path[dos_path_max * 2 + 2];
  if (visitdir.size() + n >= sizeof path) {
    file_seterr(ENAMETOOLONG);
    return 0;
  }
  std::memcpy(path, visitdir.data(), visitdir.size());
  std::memcpy(path + visitdir.size(), name, n);
  path[visitdir.size() + n] = 0;
  found = nullptr;
  int r = dos_present(path);
  // The first name of a visit found: its spelling on disk from the listing the visit now holds.
  if (r && plain && v.lst && v.dos == visitdir) present_in(*v.lst, std::string_view(name, n), blank);
  return r;
}
