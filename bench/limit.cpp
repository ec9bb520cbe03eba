// limit: the least work that makes quillomat's text listing, as the yardstick that the lister's
// own work per entry is measured against.
//
//   limit listing     (run in the board's directory)
//
// Each .DIR file is read once, whole; each files' folder is read once, in one getdents64 pass,
// into a table of its regular files' names; every line is put together by hand into one buffer
// that holds the whole listing; the listing goes out in one write, is flushed to the disk
// (fsync) and renamed over the old one, as quillomat puts its own. No progress screen, no locks,
// no DOS path look-ups: the names on disk are the records' own.
#include "records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A DOS path from the records as the host names it.
std::string host(const char *dos, std::size_t n) {
  std::string s(dos, strnlen(dos, n));
  for (char &c : s)
    if (c == '\\') c = '/';
  return s;
}
template <std::size_t N> std::string host(const char (&f)[N]) { return host(f, N); }

// The whole file, or nothing.
void slurp(const std::string &path, std::vector<char> &out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (ssize_t n; got < out.size() && (n = ::read(fd, out.data() + got, out.size() - got)) > 0;)
      got += static_cast<std::size_t>(n);
    out.resize(got);
  }
  ::close(fd);
}

// The regular files of one folder: an open-addressed table of their names (at most 12 bytes),
// filled from one getdents64 pass.
struct folder {
  std::vector<char> names;  // 16 bytes a slot, the name NUL-padded; an empty slot starts with 0
  std::size_t mask = 0;
  static std::uint32_t hash(const char *s, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
    return h;
  }
  void add(const char *s, std::size_t n) {
    for (std::size_t i = hash(s, n) & mask;; i = (i + 1) & mask) {
      char *slot = &names[i * 16];
      if (!slot[0]) {
        std::memcpy(slot, s, n);
        return;
      }
    }
  }
  bool has(const char *s, std::size_t n) const {
    for (std::size_t i = hash(s, n) & mask;; i = (i + 1) & mask) {
      const char *slot = &names[i * 16];
      if (!slot[0]) return false;
      if (std::memcmp(slot, s, n) == 0 && (n == 16 || !slot[n])) return true;
    }
  }
  void read(const std::string &dir, std::size_t expect) {
    std::size_t cap = 64;
    while (cap < expect * 2) cap *= 2;
    names.assign(cap * 16, 0);
    mask = cap - 1;
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buf[1 << 16];
    std::size_t used = 0;
    for (long n; (n = ::syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0;)
      for (long at = 0; at < n;) {
        struct linux_dirent64 {
          std::uint64_t ino;
          std::int64_t off;
          unsigned short reclen;
          unsigned char type;
          char name[];
        };
        auto *e = reinterpret_cast<linux_dirent64 *>(buf + at);
        at += e->reclen;
        bool reg = e->type == DT_REG;
        if (e->type == DT_LNK || e->type == DT_UNKNOWN) {
          struct stat st;
          reg = ::fstatat(fd, e->name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        std::size_t k = std::strlen(e->name);
        if (reg && k <= 12 && used * 2 < cap) {
          add(e->name, k);
          ++used;
        }
      }
    ::close(fd);
  }
};

// The listing, put together in one buffer.
struct out {
  std::vector<char> b;
  std::size_t n = 0;
  void room(std::size_t k) {
    if (n + k > b.size()) b.resize((n + k) * 2);
  }
  void put(const char *s, std::size_t k) {
    room(k);
    std::memcpy(&b[n], s, k);
    n += k;
  }
  template <std::size_t N> void lit(const char (&s)[N]) { put(s, N - 1); }
  void blanks(std::size_t k) {
    room(k);
    std::memset(&b[n], ' ', k);
    n += k;
  }
  // v right-aligned in at least w places (%Nd, and %Nlu for the sizes).
  void number(unsigned long v, std::size_t w, bool neg = false) {
    char d[24];
    std::size_t k = sizeof d;
    do d[--k] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    if (neg) d[--k] = '-';
    if (sizeof d - k < w) blanks(w - (sizeof d - k));
    put(d + k, sizeof d - k);
  }
  // The field without its colour codes (the byte 3 and the byte after it), to its NUL; returns
  // how many characters went in.
  template <std::size_t N> std::size_t stripped(const char (&f)[N]) {
    room(N);
    std::size_t start = n;
    for (std::size_t i = 0; i < N && f[i]; ++i) {
      if (f[i] == 3) {
        if (i + 1 >= N || !f[i + 1]) break;
        ++i;
        continue;
      }
      b[n++] = f[i];
    }
    return n - start;
  }
};

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: limit listing\n");
    return 2;
  }
  std::vector<char> buf, dirs, dirfile;
  slurp("CONFIG.DAT", buf);
  configrec cfg{};
  std::memcpy(&cfg, buf.data(), buf.size() < sizeof cfg ? buf.size() : sizeof cfg);
  std::string datadir = host(cfg.datadir);
  out o;
  o.b.resize(1 << 20);
  o.lit("Download list for ");
  o.put(cfg.systemname, strnlen(cfg.systemname, sizeof cfg.systemname));
  slurp(datadir + "DIRS.DAT", dirs);
  long ndirs = static_cast<long>(dirs.size() / sizeof(directoryrec)), tot = 0;
  folder files;
  for (long i = 0; i < ndirs; ++i) {
    directoryrec d;
    std::memcpy(&d, dirs.data() + i * static_cast<long>(sizeof d), sizeof d);
    o.lit("\r\n");
    o.number(static_cast<unsigned long>(i), 2);
    o.lit(". ");
    o.stripped(d.name);
    o.lit(":\r\n\r\n   Num Name         Size  Cost    Description\r\n"
          "   --- ------------ ----- ------- -----------------------------------------------------------\r\n");
    slurp(datadir + std::string(d.filename, strnlen(d.filename, sizeof d.filename)) + ".DIR", dirfile);
    long nent = static_cast<long>(dirfile.size() / sizeof(uploadsrec)), listed = 0;
    files.read(host(d.path), static_cast<std::size_t>(nent));
    for (long j = 1; j < nent; ++j) {
      const auto *u = reinterpret_cast<const uploadsrec *>(dirfile.data()) + j;
      std::size_t k = strnlen(u->filename, sizeof u->filename);
      if (!files.has(u->filename, k)) continue;
      ++listed;
      o.lit("   ");
      o.number(static_cast<unsigned long>(j), 2);
      o.lit(". ");
      o.put(u->filename, k);
      if (k < 12) o.blanks(12 - k);
      o.lit(" ");
      o.number((u->numbytes + 1023ul) >> 10, 4);
      o.lit("k ");
      if (u->gold < 0) {
        o.lit("UNVALID");
      } else if (u->gold == 0) {
        o.lit("Free   ");
      } else {
        std::size_t at = o.n;
        o.lit("$");
        o.number(static_cast<unsigned long>(u->gold), 0);
        if (o.n - at < 7) o.blanks(7 - (o.n - at));
      }
      o.lit(" ");
      std::size_t w = o.stripped(u->description);
      if (w < 59) o.blanks(59 - w);
      o.lit("\r\n");
    }
    tot += listed;
    o.lit("\r\n   Files Listed: ");
    o.number(static_cast<unsigned long>(listed), 0);
    o.lit("\r\n");
  }
  o.lit("\r\nTotal Directories Listed: ");
  o.number(static_cast<unsigned long>(ndirs), 0);
  o.lit("\r\nTotal Files Listed: ");
  o.number(static_cast<unsigned long>(tot), 0);
  o.lit("\r\n");
  std::string tmp = std::string(argv[1]) + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(tmp.c_str());
    return 1;
  }
  std::size_t done = 0;
  for (ssize_t w; done < o.n && (w = ::write(fd, o.b.data() + done, o.n - done)) > 0;)
    done += static_cast<std::size_t>(w);
  if (done != o.n || ::fsync(fd) != 0 || ::close(fd) != 0) {
    std::perror(tmp.c_str());
    return 1;
  }
  return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
