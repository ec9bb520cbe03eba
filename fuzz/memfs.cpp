// The filesystem in memory behind memfs.h.
#include "memfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "syscalls.h"

namespace memfs {

namespace {

// Descriptors from here up belong to the memory filesystem, slot 2 being memfs_fd0 + 2. The calls
// that take a descriptor test for a lower one first, and nearly all of them hand it to the real
// system call.
constexpr int memfs_fd0 = 1 << 24;

// A file or folder. The path map and the open descriptions share ownership, so a file that is
// unlinked or replaced keeps its bytes until the last descriptor on it closes.
struct node {
  bool dir = false;
  std::string data;
  mode_t mode = 0644;
  ino_t ino = 0;
  timespec mtime{};
  int exclusive = 0;  // open descriptions holding LOCK_EX (0 or 1)
  int shared = 0;     // and LOCK_SH
  // Base names only, in no kept order, since unlink_path fills a gap with the last name.
  std::vector<std::string> kids;  // a folder's names
};

// The transparent hash, with equal_to<>, lets the map be searched by string_view without building
// a string for each lookup.
struct pathhash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// An open file description: descriptors made by m_dupfd point to the same one and so share its
// position and its lock.
struct desc {
  std::shared_ptr<node> n;
  off_t pos = 0;
  int acc = O_RDONLY;
  bool append = false;
  int lock = 0;  // LOCK_SH, LOCK_EX or 0
  std::string path;  // a folder's, for the types of its names
};

struct state {
  // By absolute path without a trailing '/'; each folder also knows its names.
  std::unordered_map<std::string, std::shared_ptr<node>, pathhash, std::equal_to<>> nodes;
  // A null entry is a closed descriptor whose number is free again.
  std::vector<std::shared_ptr<desc>> fds;  // by fd - memfs_fd0, the lowest free one reused
  // Closed descriptions kept for new_desc to hand out again. Their node has already been released.
  std::vector<std::shared_ptr<desc>> spare_descs;
  std::string cwd = "/";
  bool unnamed = true;  // open_unnamed makes a file
  long long tick = 0;  // never goes back, so no node's identity or time ever repeats
};

state &st() {
  static state s;
  return s;
}

// Each call gives a later time than the one before: tick 1234 becomes 1000001 seconds and 234001
// nanoseconds. Two changes in a row therefore never carry the same time.
timespec now_tick() {
  long long t = ++st().tick;
  return timespec{static_cast<time_t>(1000000 + t / 1000), static_cast<long>(t % 1000) * 1000 + 1};
}

// The absolute form of `p`: relative to the fake current folder, "." and ".." taken out.
void add_path(std::string &out, const char *s) {
  while (*s) {
    while (*s == '/') ++s;
    const char *e = s;
    while (*e && *e != '/') ++e;
    std::size_t n = static_cast<std::size_t>(e - s);
    // ".." cuts the last name together with its slash, so "/c/DATA" and then "../X" give "/c/X".
    // At the root there is nothing to cut and the path stays empty.
    if (n == 2 && s[0] == '.' && s[1] == '.') {
      std::size_t k = out.rfind('/');
      out.resize(k == std::string::npos ? 0 : k);
    } else if (n > 0 && !(n == 1 && s[0] == '.')) {
      out += '/';
      out.append(s, n);
    }
    s = e;
  }
}

// The result lives in one of four buffers used in turn, so that a call can hold a few at once
// without allocating.
const std::string &norm(const char *p) {
  static std::string ring[4];
  static unsigned next = 0;
  // The fifth call from here overwrites the first result. Whoever needs a path across further
  // calls of norm must copy it.
  std::string &out = ring[next++ % 4];
  out.clear();
  // A null or relative path starts from the fake current folder.
  if (!p || p[0] != '/') add_path(out, st().cwd.c_str());
  if (p) add_path(out, p);
  // The root is the one path that ends in a slash. Everything else compares and hashes without
  // one.
  if (out.empty()) out = "/";
  return out;
}

// "/c/X" gives "/c", "/c" gives "/", and the root is its own parent. The result is a view into the
// argument and lives no longer than it.
std::string_view parent(std::string_view abs) {
  std::size_t k = abs.rfind('/');
  return k == 0 ? std::string_view("/") : abs.substr(0, k);
}

// The caller shares ownership of the result, so the node outlives the removal of its path.
// m_rename depends on that.
std::shared_ptr<node> find(std::string_view abs) {
  auto it = st().nodes.find(abs);
  return it == st().nodes.end() ? nullptr : it->second;
}

// The same without a reference of its own (no count to keep), for a look that holds nothing.
node *peek(std::string_view abs) {
  auto it = st().nodes.find(abs);
  return it == st().nodes.end() ? nullptr : it->second.get();
}

int fail(int e) {
  errno = e;
  return -1;
}

std::string_view base(std::string_view abs) { return abs.substr(abs.rfind('/') + 1); }

// Puts n at abs (in place of what was there) and into its folder's names.
void link(std::string_view abs, const std::shared_ptr<node> &n) {
  // True only for a path that was not in the map. A replaced node's name is already among its
  // folder's kids, and adding it again would list it twice.
  bool fresh = st().nodes.insert_or_assign(std::string(abs), n).second;
  if (abs == "/") return;
  if (node *p = peek(parent(abs))) {
    if (fresh) p->kids.emplace_back(base(abs));
    p->mtime = now_tick();
  }
}

// abs is read again after the erase, so it must not be a view of the map's own key.
void unlink_path(std::string_view abs) {
  auto it = st().nodes.find(abs);
  if (it == st().nodes.end()) return;
  st().nodes.erase(it);
  if (node *p = peek(parent(abs))) {
    auto &k = p->kids;
    for (std::size_t i = 0; i < k.size(); i++)
      if (k[i] == base(abs)) {
        // The last name fills the gap: A, B, C without A becomes C, B.
        k[i] = std::move(k.back());
        k.pop_back();
        break;
      }
    p->mtime = now_tick();
  }
}

std::shared_ptr<node> make(std::string_view abs, bool dir) {
  auto n = std::make_shared<node>();
  n->dir = dir;
  n->mode = dir ? 0755 : 0644;
  // The number comes from the tick, so a file made again at an old path shows a new inode number.
  n->ino = static_cast<ino_t>(++st().tick);
  n->mtime = now_tick();
  link(abs, n);
  return n;
}

// The parent of `abs` when it is a folder: 0, else the error.
int parent_ok(std::string_view abs) {
  node *p = peek(parent(abs));
  if (!p) return ENOENT;
  return p->dir ? 0 : ENOTDIR;
}

// Null for a real, unknown or closed descriptor. The pointer goes into the vector and holds only
// until new_fd makes it grow.
std::shared_ptr<desc> *slot(int fd) {
  std::size_t i = static_cast<std::size_t>(fd - memfs_fd0);
  if (fd < memfs_fd0 || i >= st().fds.size() || !st().fds[i]) return nullptr;
  return &st().fds[i];
}

desc *get(int fd) {
  auto *s = slot(fd);
  return s ? s->get() : nullptr;
}

int new_fd(std::shared_ptr<desc> d) {
  auto &f = st().fds;
  std::size_t i = 0;
  while (i < f.size() && f[i]) ++i;
  if (i == f.size()) f.emplace_back();
  f[i] = std::move(d);
  return memfs_fd0 + static_cast<int>(i);
}

void fill(const node &n, struct stat *s) {
  *s = {};
  // One device number for all nodes, so the inode number alone tells two files apart.
  s->st_dev = 77;
  s->st_ino = n.ino;
  s->st_mode = (n.dir ? S_IFDIR : S_IFREG) | (n.mode & 07777);
  s->st_nlink = 1;
  s->st_size = n.dir ? 4096 : static_cast<off_t>(n.data.size());
  s->st_blksize = 4096;
  s->st_mtim = n.mtime;
  s->st_ctim = n.mtime;
}

// ---- The entries ----

std::shared_ptr<desc> new_desc() {
  // A spare is set back to a fresh desc before it goes out, so no position, append flag or folder
  // path of its last use shows through.
  if (st().spare_descs.empty()) return std::make_shared<desc>();
  std::shared_ptr<desc> d = std::move(st().spare_descs.back());
  st().spare_descs.pop_back();
  *d = desc{};
  return d;
}

// A file of no name in the folder `p`, for writing.
int m_open_unnamed(const char *p, int flags, mode_t mode) {
  // The error Linux gives for O_TMPFILE on a filesystem that lacks it, so a caller can take its
  // other way of staging a file.
  if (!st().unnamed) return fail(EOPNOTSUPP);
  int acc = flags & O_ACCMODE;
  if (acc == O_RDONLY) return fail(EINVAL);
  node *dir = peek(norm(p));
  if (!dir) return fail(ENOENT);
  if (!dir->dir) return fail(ENOTDIR);
  // Built here and not with make, which would give it a path. Only the description owns it, so it
  // vanishes on close unless m_linkat names it first.
  auto n = std::make_shared<node>();
  n->mode = mode & 0777;
  n->ino = static_cast<ino_t>(++st().tick);
  n->mtime = now_tick();
  std::shared_ptr<desc> d = new_desc();
  d->n = std::move(n);
  d->acc = acc;
  return new_fd(std::move(d));
}

int m_open(const char *p, int flags, mode_t mode) {
  const std::string &abs = norm(p);
  auto n = find(abs);
  int acc = flags & O_ACCMODE;
  if (n && (flags & O_CREAT) && (flags & O_EXCL)) return fail(EEXIST);
  if (!n) {
    // A missing file is ENOENT, unless what should be its folder is a file: then ENOTDIR.
    if (!(flags & O_CREAT)) return fail(parent_ok(abs) == ENOTDIR ? ENOTDIR : ENOENT);
    if (int e = parent_ok(abs)) return fail(e);
    n = make(abs, false);
    // Replaces the 0644 that make set. No umask is applied.
    n->mode = mode & 0777;
  } else if (n->dir && acc != O_RDONLY) {
    return fail(EISDIR);
  } else if (!n->dir && (flags & O_DIRECTORY)) {
    return fail(ENOTDIR);
  }
  if ((flags & O_TRUNC) && acc != O_RDONLY && !n->dir) {
    n->data.clear();
    n->mtime = now_tick();
  }
  std::shared_ptr<desc> d = new_desc();
  d->n = n;
  // A node does not know its own path, and m_getdents needs it to look up the folder's children.
  if (n->dir) d->path = abs;
  d->acc = acc;
  d->append = flags & O_APPEND;
  return new_fd(std::move(d));
}

// Takes the description's lock out of the node's counts. With no lock held it changes nothing, so
// it may be called at any time.
void unlock(desc &d) {
  if (d.lock == LOCK_EX) d.n->exclusive--;
  if (d.lock == LOCK_SH) d.n->shared--;
  d.lock = 0;
}

int m_close(int fd) {
  if (fd < memfs_fd0) return sys_real.close(fd);
  auto *s = slot(fd);
  if (!s) return fail(EBADF);
  // The lock goes with the last descriptor of its open file description.
  if (s->use_count() == 1) {
    unlock(**s);
    (*s)->n.reset();
    // The node was let go just above, so a waiting spare keeps no deleted file's bytes alive.
    st().spare_descs.push_back(std::move(*s));
  }
  // With duplicates still open, this gives up one reference only, and position and lock stay with
  // the others.
  s->reset();
  return 0;
}

ssize_t m_pread(int fd, void *buf, size_t n, off_t off) {
  if (fd < memfs_fd0) return sys_real.pread(fd, buf, n, off);
  desc *d = get(fd);
  if (!d) return fail(EBADF);
  if (d->acc == O_WRONLY) return fail(EBADF);
  if (d->n->dir) return fail(EISDIR);
  if (off < 0) return fail(EINVAL);
  const std::string &s = d->n->data;
  if (static_cast<std::size_t>(off) >= s.size()) return 0;
  // Cut at the end of the file: 4 bytes asked at offset 8 of a 10-byte file give 2.
  std::size_t k = std::min(n, s.size() - static_cast<std::size_t>(off));
  std::memcpy(buf, s.data() + off, k);
  return static_cast<ssize_t>(k);
}

ssize_t m_read(int fd, void *buf, size_t n) {
  if (fd < memfs_fd0) return sys_real.read(fd, buf, n);
  desc *d = get(fd);
  if (!d) return fail(EBADF);
  ssize_t r = m_pread(fd, buf, n, d->pos);
  if (r > 0) d->pos += r;
  return r;
}

ssize_t m_pwrite(int fd, const void *buf, size_t n, off_t off) {
  if (fd < memfs_fd0) return sys_real.pwrite(fd, buf, n, off);
  desc *d = get(fd);
  if (!d || d->acc == O_RDONLY) return fail(EBADF);
  if (off < 0) return fail(EINVAL);
  std::string &s = d->n->data;
  // A write past the end fills the gap with NULs: 2 bytes at offset 5 of a 3-byte file make it 7
  // long, with bytes 3 and 4 zero.
  if (s.size() < static_cast<std::size_t>(off) + n) s.resize(static_cast<std::size_t>(off) + n);
  std::memcpy(s.data() + off, buf, n);
  d->n->mtime = now_tick();
  return static_cast<ssize_t>(n);
}

ssize_t m_write(int fd, const void *buf, size_t n) {
  if (fd < memfs_fd0) return sys_real.write(fd, buf, n);
  desc *d = get(fd);
  if (!d) return fail(EBADF);
  // Append goes to the end as it is now, which another descriptor may have moved since the last
  // write.
  if (d->append) d->pos = static_cast<off_t>(d->n->data.size());
  ssize_t r = m_pwrite(fd, buf, n, d->pos);
  if (r > 0) d->pos += r;
  return r;
}

off_t m_lseek(int fd, off_t off, int whence) {
  if (fd < memfs_fd0) return sys_real.lseek(fd, off, whence);
  desc *d = get(fd);
  if (!d) return fail(EBADF);
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? d->pos
             : whence == SEEK_END ? static_cast<off_t>(d->n->data.size()) : -1;
  // An unknown whence arrives here as -1. A target before the start fails too and leaves the
  // position alone: 128 back from the end of 100 bytes would be -28. Past the end is allowed.
  if (base < 0 || base + off < 0) return fail(EINVAL);
  d->pos = base + off;
  return d->pos;
}

int m_fstat(int fd, struct stat *s) {
  if (fd < memfs_fd0) return sys_real.fstat(fd, s);
  desc *d = get(fd);
  if (!d) return fail(EBADF);
  fill(*d->n, s);
  return 0;
}

int m_stat(const char *p, struct stat *s) {
  node *n = peek(norm(p));
  if (!n) return fail(ENOENT);
  fill(*n, s);
  return 0;
}

int m_flock(int fd, int op) {
  if (fd < memfs_fd0) return sys_real.flock(fd, op);
  desc *d = get(fd);
  if (!d) return fail(EBADF);
  // This drops LOCK_NB: a conflict fails at once, whether or not the caller asked not to wait.
  int want = op & (LOCK_SH | LOCK_EX | LOCK_UN);
  if (want == LOCK_UN) {
    unlock(*d);
    return 0;
  }
  node &n = *d->n;
  // The description's own lock does not count against it. A sole reader asking for LOCK_EX sees 1
  // - 1 = 0 others and gets it; with a second reader it is refused.
  int ex = n.exclusive - (d->lock == LOCK_EX), sh = n.shared - (d->lock == LOCK_SH);
  if (ex > 0 || (want == LOCK_EX && sh > 0)) return fail(EWOULDBLOCK);
  // Only after the test, so a refused change leaves the old lock in place.
  unlock(*d);
  d->lock = want;
  (want == LOCK_EX ? n.exclusive : n.shared)++;
  return 0;
}

int m_ftruncate(int fd, off_t len) {
  if (fd < memfs_fd0) return sys_real.ftruncate(fd, len);
  desc *d = get(fd);
  if (!d || d->acc == O_RDONLY) return fail(EBADF);
  if (len < 0) return fail(EINVAL);
  d->n->data.resize(static_cast<std::size_t>(len));
  d->n->mtime = now_tick();
  return 0;
}

int m_fsync(int fd) {
  // Memory has nothing to flush, so only the descriptor is checked.
  if (fd < memfs_fd0) return sys_real.fsync(fd);
  return get(fd) ? 0 : fail(EBADF);
}

int m_writeback(int fd, off_t start, off_t n) {
  if (fd < memfs_fd0) return sys_real.writeback(fd, start, n);
  return get(fd) ? 0 : fail(EBADF);
}

int m_fchmod(int fd, mode_t mode) {
  if (fd < memfs_fd0) return sys_real.fchmod(fd, mode);
  desc *d = get(fd);
  if (!d) return fail(EBADF);
  d->n->mode = mode & 07777;
  return 0;
}

int m_fchown(int fd, uid_t, gid_t) {
  // Unlike its neighbours, this does not pass a real descriptor on but refuses it. For one in
  // memory no owner is recorded.
  if (fd < memfs_fd0) return fail(EPERM);
  return get(fd) ? 0 : fail(EBADF);
}

int m_dupfd(int fd) {
  if (fd < memfs_fd0) return sys_real.dupfd(fd);
  auto *s = slot(fd);
  if (!s) return fail(EBADF);
  return new_fd(*s);
}

int m_getfd(int fd) {
  if (fd < memfs_fd0) return sys_real.getfd(fd);
  return get(fd) ? 0 : fail(EBADF);
}

int m_diropen(const char *p) { return m_open(p, O_RDONLY | O_DIRECTORY, 0); }

// The folder's entries from the position of its description on ("." and ".." first), in the
// records of a folder's batch.
ssize_t m_getdents(int fd, void *buf, size_t n) {
  if (fd < memfs_fd0) return sys_real.getdents(fd, buf, n);
  desc *d = get(fd);
  if (!d) return fail(EBADF);
  if (!d->n->dir) return fail(ENOTDIR);
  const node &dir = *d->n;
  const std::string &abs = d->path;
  auto *out = static_cast<char *>(buf);
  std::size_t used = 0;
  static std::string path;
  // The position counts entries: 0 is ".", 1 is "..", and i from 2 on is kids[i - 2]. It moves
  // only after an entry was stored, so one that did not fit opens the next batch.
  for (;; ++d->pos) {
    std::size_t i = static_cast<std::size_t>(d->pos);
    if (i >= dir.kids.size() + 2) break;
    std::string_view name = i == 0 ? "." : i == 1 ? ".." : std::string_view(dir.kids[i - 2]);
    unsigned char type = DT_DIR;
    if (i >= 2) {
      path.assign(abs);
      if (abs != "/") path += '/';
      path += name;
      node *c = peek(path);
      type = c && c->dir ? DT_DIR : DT_REG;
    }
    std::size_t took = dent_put(out, n, used, i + 1, name.data(), name.size(), type);
    if (!took) {
      // Not even one entry fits. Returning 0 would read as the end of the folder.
      if (!used) return fail(EINVAL);
      break;
    }
    used += took;
  }
  return static_cast<ssize_t>(used);
}

int m_unlink(const char *p) {
  const std::string &abs = norm(p);
  node *n = peek(abs);
  if (!n) return fail(ENOENT);
  if (n->dir) return fail(EISDIR);
  unlink_path(abs);
  return 0;
}

int m_mkdir(const char *p, mode_t) {
  const std::string &abs = norm(p);
  if (peek(abs)) return fail(EEXIST);
  if (int e = parent_ok(abs)) return fail(e);
  make(abs, true);
  return 0;
}

int m_rename(const char *from, const char *to) {
  // Two of norm's four buffers, so both paths hold at the same time.
  const std::string &a = norm(from), &b = norm(to);
  auto n = find(a);
  if (!n) return fail(ENOENT);
  if (int e = parent_ok(b)) return fail(e);
  auto old = find(b);
  if (old && old->dir != n->dir) return fail(old->dir ? EISDIR : ENOTDIR);
  if (n->dir && a != b) return fail(EXDEV);  // no fuzzed run renames a folder
  if (a == b) return 0;
  std::string to_key = b;
  // n keeps the node alive while it has no path. A file already at the target is replaced by the
  // link that follows.
  unlink_path(a);
  link(to_key, n);
  return 0;
}

// Only the one link the platform makes: a name for an open file, through /proc/self/fd.
int m_linkat(int fromdir, const char *from, int todir, const char *to, int flags) {
  constexpr std::string_view proc = "/proc/self/fd/";
  std::string_view f(from);
  if (fromdir != AT_FDCWD || todir != AT_FDCWD || !(flags & AT_SYMLINK_FOLLOW) ||
      f.substr(0, proc.size()) != proc)
    return fail(EPERM);
  // The number after the prefix must be an open descriptor of this filesystem; any other finds no
  // file.
  desc *d = get(std::atoi(from + proc.size()));
  if (!d || d->n->dir) return fail(ENOENT);
  const std::string &abs = norm(to);
  // A link never replaces, unlike m_rename.
  if (peek(abs)) return fail(EEXIST);
  if (int e = parent_ok(abs)) return fail(e);
  // The name and the open descriptor share one node, so later writes through the descriptor show
  // under the name.
  link(abs, d->n);
  return 0;
}

// /proc/self/fd is there, for the links above; whether a folder makes unnamed files is its open's
// to say.
int m_access(const char *p, int) {
  if (std::strcmp(p, "/proc/self/fd") == 0) return 0;
  // Only existence is tested; the mode asked for and the node's permission bits play no part.
  return peek(norm(p)) ? 0 : fail(ENOENT);
}

char *m_realpath(const char *p, char *out) {
  // There are no symbolic links here, so the normalised path is already the real one. out must
  // hold PATH_MAX bytes.
  const std::string &abs = norm(p);
  if (!peek(abs)) {
    errno = ENOENT;
    return nullptr;
  }
  std::snprintf(out, PATH_MAX, "%s", abs.c_str());
  return out;
}

char *m_getcwd(char *buf, size_t n) {
  if (st().cwd.size() + 1 > n) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(buf, st().cwd.c_str(), st().cwd.size() + 1);
  return buf;
}

}  // namespace

// ---- Use ----

void install(const std::string &cwd) {
  // Sets the current folder without creating it; mkdirs does that, and needs the root made on the
  // next line.
  st().cwd = norm(cwd.c_str());
  if (!peek("/")) make("/", true);
  sys.open = m_open;
  sys.close = m_close;
  sys.read = m_read;
  sys.write = m_write;
  sys.pread = m_pread;
  sys.pwrite = m_pwrite;
  sys.lseek = m_lseek;
  sys.fstat = m_fstat;
  sys.stat = m_stat;
  sys.flock = m_flock;
  sys.ftruncate = m_ftruncate;
  sys.diropen = m_diropen;
  sys.getdents = m_getdents;
  sys.open_unnamed = m_open_unnamed;
  sys.unlink = m_unlink;
  sys.mkdir = m_mkdir;
  sys.rename = m_rename;
  sys.linkat = m_linkat;
  sys.fsync = m_fsync;
  sys.writeback = m_writeback;
  sys.getcwd = m_getcwd;
  sys.fchmod = m_fchmod;
  sys.fchown = m_fchown;
  sys.access = m_access;
  sys.realpath = m_realpath;
  sys.dupfd = m_dupfd;
  sys.getfd = m_getfd;
}

void mkdirs(const std::string &path) {
  // A copy, because the recursion calls norm once per level and a deep path would overwrite the
  // buffer.
  std::string abs = norm(path.c_str());
  if (abs == "/" || peek(abs)) return;
  // Parents first, so that link finds the folder that is to list the new name.
  mkdirs(std::string(parent(abs)));
  make(abs, true);
}

void put(const std::string &path, const void *p, std::size_t n) {
  std::string abs = norm(path.c_str());
  node *f = peek(abs);
  // A folder at this path gives way to the file. The raw pointer stays good because the map owns
  // the new node. Missing parents are not made, and without them no folder lists the file.
  if (!f || f->dir) f = make(abs, false).get();
  f->data.assign(static_cast<const char *>(p), n);
  f->mtime = now_tick();
}

bool get(const std::string &path, std::string &out) {
  node *f = peek(norm(path.c_str()));
  if (!f || f->dir) return false;
  out = f->data;
  return true;
}

// The setting outlasts clear, so a target that varies it must set it on every run.
void unnamed_files(bool on) { st().unnamed = on; }

void clear() {
  st().fds.clear();
  // The root node is kept and put back, since every path needs it as its topmost parent. All other
  // folders go, the current one included, so each run makes its own again. The tick runs on.
  auto root = find("/");
  st().nodes.clear();
  st().nodes["/"] = root;
  root->kids.clear();
  root->mtime = now_tick();
}

std::size_t open_fds() {
  std::size_t n = 0;
  // Duplicates count one each, though they share a description.
  for (auto &d : st().fds) n += d != nullptr;
  return n;
}

std::vector<std::string> files() {
  std::vector<std::string> out;
  for (auto &[path, n] : st().nodes)
    if (!n->dir) out.push_back(path);
  // The map has no order of its own; sorting makes the result the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace memfs
