// benchgen: builds a large board for the benchmark, deterministically from a seed.
//
//   benchgen [-u] [-s seed] entries dirs outdir
//
// The board is relative, so `cd outdir && quillomat` lists it: CONFIG.DAT with datadir DATA\,
// DATA\DIRS.DAT, one DATA\DIRnnnn.DIR per directory and the entries' files under FILES\Dnnnn\.
// About half of the entries have their file on disk (an empty file); descriptions hold 40 to 58
// bytes, colour codes included. With -u the records still say upper case but every name on disk
// (directories, data files, entries' files) is lower case, as on a board unpacked by a tool that
// lower-cases names.
#include "records.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// splitmix64: small, fast and the same on every machine, unlike the standard distributions.
struct rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

const char *const words[] = {
    "utility", "for",     "the",    "BBS",     "sysop",   "archive", "shareware", "game",
    "door",    "ANSI",    "editor", "viewer",  "modem",   "terminal", "with",    "source",
    "v2.1",    "DOS",     "fast",   "new",     "update",  "fix",      "menu",    "network",
    "FidoNet", "mailer",  "tosser", "pack",    "of",      "fonts",    "GIF",     "images",
    "music",   "MOD",     "player", "WWIV",    "mod",     "text",     "files",   "and"};
const char *const exts[] = {"ZIP", "ARJ", "LZH", "TXT", "EXE", "GIF", "ZOO", "ARC"};
const char *const topics[] = {"Utilities", "Games", "Doors", "Graphics", "Music", "Sysop Tools",
                              "Communications", "Programming", "Text Files", "Networking"};

void lower(char *s) {
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s - 'A' + 'a');
}

// Copies `s` into a fixed field, bounded and NUL-terminated.
template <std::size_t N> void put(char (&field)[N], const char *s) {
  std::size_t n = strnlen(s, N - 1);
  std::memcpy(field, s, n);
  field[n] = 0;
}

// A description of exactly `len` stored bytes (40 to 58), with a colour code now and then.
void describe(rng &r, char *out, int len) {
  std::string d;
  if (r.below(3) == 0) { d += '\x03'; d += static_cast<char>('0' + r.below(10)); }
  while (static_cast<int>(d.size()) < len) {
    if (d.size() >= 2 && d.back() != ' ' && d[d.size() - 2] != '\x03') d += ' ';
    if (r.below(8) == 0) { d += '\x03'; d += static_cast<char>('0' + r.below(10)); }
    d += words[r.below(sizeof words / sizeof *words)];
  }
  d.resize(static_cast<std::size_t>(len));
  // A cut must not leave half a colour code or a trailing blank.
  if (d.back() == '\x03' || d.back() == ' ') d.back() = '.';
  std::memcpy(out, d.data(), d.size());
  out[d.size()] = 0;
}

bool writeall(const std::string &path, const void *data, std::size_t n) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

bool mkdir1(const std::string &path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

int usage() {
  std::fprintf(stderr, "usage: benchgen [-u] [-s seed] entries dirs outdir\n");
  return 2;
}

}  // namespace

int main(int argc, char *argv[]) {
  bool lowerdisk = false;
  std::uint64_t seed = 1995;
  int a = 1;
  for (; a < argc && argv[a][0] == '-'; ++a) {
    if (std::strcmp(argv[a], "-u") == 0) lowerdisk = true;
    else if (std::strcmp(argv[a], "-s") == 0 && a + 1 < argc) seed = std::strtoull(argv[++a], nullptr, 10);
    else return usage();
  }
  if (argc - a != 3) return usage();
  long entries = std::strtol(argv[a], nullptr, 10);
  long dirs = std::strtol(argv[a + 1], nullptr, 10);
  std::string root = argv[a + 2];
  if (entries < 0 || dirs < 1 || dirs > 9999 || entries / dirs > 32000) {
    std::fprintf(stderr, "benchgen: entries 0 or more, dirs 1 to 9999, at most 32000 a directory\n");
    return 2;
  }
  rng r{seed};

  // Names as the records spell them, and as the disk does.
  auto disk = [&](const char *name) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", name);
    if (lowerdisk) lower(buf);
    return std::string(buf);
  };
  std::string data = root + "/" + disk("DATA");
  std::string files = root + "/" + disk("FILES");
  if (!mkdir1(root) || !mkdir1(data) || !mkdir1(files)) {
    std::perror("benchgen: mkdir");
    return 1;
  }

  static configrec cfg;  // 5660 bytes: kept off the stack
  std::memset(&cfg, 0, sizeof cfg);
  put(cfg.systemname, "The Benchmark Board");
  put(cfg.sysopname, "Sysop");
  put(cfg.datadir, "DATA\\");
  put(cfg.gfilesdir, "GFILES\\");
  cfg.userreclen = 1024;
  cfg.max_dirs = 9999;
  if (!writeall(root + "/" + disk("CONFIG.DAT"), &cfg, sizeof cfg)) {
    std::perror("benchgen: CONFIG.DAT");
    return 1;
  }

  std::vector<directoryrec> dirv(static_cast<std::size_t>(dirs));
  std::vector<uploadsrec> up;
  long present = 0, made = 0;
  for (long i = 0; i < dirs; ++i) {
    directoryrec &d = dirv[static_cast<std::size_t>(i)];
    std::memset(&d, 0, sizeof d);
    char buf[96];
    if (r.below(2) == 0)
      std::snprintf(buf, sizeof buf, "\x03%u%s #%04ld", r.below(10), topics[r.below(10)], i);
    else
      std::snprintf(buf, sizeof buf, "%s Area %04ld", topics[r.below(10)], i);
    put(d.name, buf);
    std::snprintf(buf, sizeof buf, "DIR%04ld", i);
    put(d.filename, buf);
    std::snprintf(buf, sizeof buf, "FILES\\D%04ld\\", i);
    put(d.path, buf);
    d.maxfiles = 32000;

    std::snprintf(buf, sizeof buf, "D%04ld", i);
    std::string hostdir = files + "/" + disk(buf);
    if (!mkdir1(hostdir)) {
      std::perror("benchgen: mkdir");
      return 1;
    }

    long n = entries / dirs + (i < entries % dirs ? 1 : 0);
    up.assign(static_cast<std::size_t>(n + 1), uploadsrec{});  // record 0 is no entry
    for (long j = 1; j <= n; ++j) {
      uploadsrec &u = up[static_cast<std::size_t>(j)];
      std::snprintf(buf, sizeof buf, "%c%c%06ld.%s", 'A' + r.below(26), 'A' + r.below(26), made % 1000000,
                    exts[r.below(8)]);
      put(u.filename, buf);
      describe(r, u.description, 40 + static_cast<int>(r.below(19)));
      std::snprintf(buf, sizeof buf, "%02u/%02u/9%u", 1 + r.below(12), 1 + r.below(28), r.below(6));
      put(u.date, buf);
      put(u.upby, "SYSOP #1");
      u.numdloads = static_cast<std::uint16_t>(r.below(500));
      u.ownerusr = 1;
      u.daten = 0x2f000000u + r.below(0x1000000);
      // Under 32 MiB, so every size fits the kilobyte count's 16 bits.
      switch (r.below(4)) {
      case 0: u.numbytes = r.below(2048); break;
      case 1: u.numbytes = r.below(1u << 20); break;
      default: u.numbytes = r.below(32u << 20); break;
      }
      unsigned g = r.below(10);
      u.gold = static_cast<std::int16_t>(g == 0 ? -1 : g < 6 ? 0 : r.below(1000));
      ++made;
      if (r.below(2) == 0) {
        ++present;
        std::string p = hostdir + "/" + disk(u.filename);
        std::FILE *f = std::fopen(p.c_str(), "wb");
        if (!f || std::fclose(f) != 0) {
          std::perror(p.c_str());
          return 1;
        }
      }
    }
    std::snprintf(buf, sizeof buf, "DIR%04ld.DIR", i);
    if (!writeall(data + "/" + disk(buf), up.data(), up.size() * sizeof(uploadsrec))) {
      std::perror("benchgen: .DIR");
      return 1;
    }
  }
  if (!writeall(data + "/" + disk("DIRS.DAT"), dirv.data(), dirv.size() * sizeof(directoryrec))) {
    std::perror("benchgen: DIRS.DAT");
    return 1;
  }
  std::printf("%s: %ld entries (%ld on disk) in %ld directories%s\n", root.c_str(), made, present, dirs,
              lowerdisk ? ", lower-case disk" : "");
  return 0;
}
