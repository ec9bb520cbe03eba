// baseline: the least any lister of a board must do, as the yardstick for quillomat's timing.
//
//   baseline [-l] [-d] listing     (run in the board's directory)
//
// Reads CONFIG.DAT and DIRS.DAT, then for each directory one read of its whole .DIR file and one
// stat of each entry's exact host path, and writes the same listing as quillomat, formatted with
// snprintf into one stream with a 64 KiB buffer. No progress screen, no locks, no DOS path
// lookups: the names are known. With -l the disk holds the records' names in lower case
// (benchgen -u) and the baseline stats those lower-case paths directly. With -d it reads each
// file folder once instead (one opendir and its getdents, the entry types as the folder gives
// them) and answers every entry from that reading: the folder-reading baseline.
//
// The listing is put in place the way quillomat puts its own: written beside the old one under
// another name, flushed to the disk (fsync) and renamed over it, so that both do the same work
// for the same listing.
#include "records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

bool lowerdisk = false;
bool readdirs = false;

// The regular files of a folder (what a symbolic link points to; a type the folder does not give
// is asked for).
void folder(const std::string &dir, std::unordered_set<std::string> &files) {
  files.clear();
  DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  while (dirent *e = ::readdir(d)) {
    bool reg = e->d_type == DT_REG;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      reg = ::fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (reg) files.emplace(e->d_name);
  }
  ::closedir(d);
}

// A DOS path from the records as the host names it: separators turned round, and lower case
// when the disk has it so.
std::string host(const char *dos) {
  std::string s(dos);
  for (char &c : s) {
    if (c == '\\') c = '/';
    else if (lowerdisk && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The whole file, or nothing.
bool slurp(const std::string &path, std::vector<char> &out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return true;
}

// The text without its colour codes (the byte 3 and the byte after it).
void strip(const char *in, char *out, std::size_t outsz) {
  std::size_t o = 0;
  for (; *in && o + 1 < outsz; ++in) {
    if (*in == 3) {
      if (!in[1]) break;
      ++in;
      continue;
    }
    out[o++] = *in;
  }
  out[o] = 0;
}

template <std::size_t N> std::string field(const char (&f)[N]) { return std::string(f, strnlen(f, N)); }

}  // namespace

int main(int argc, char *argv[]) {
  int a = 1;
  for (; a < argc && argv[a][0] == '-' && argv[a][1]; ++a) {
    if (std::strcmp(argv[a], "-l") == 0) lowerdisk = true;
    else if (std::strcmp(argv[a], "-d") == 0) readdirs = true;
    else break;
  }
  if (argc - a != 1) {
    std::fprintf(stderr, "usage: baseline [-l] [-d] listing\n");
    return 2;
  }
  std::vector<char> buf;
  configrec cfg{};
  if (!slurp(host("CONFIG.DAT"), buf)) {
    std::perror("baseline: CONFIG.DAT");
    return 1;
  }
  std::memcpy(&cfg, buf.data(), buf.size() < sizeof cfg ? buf.size() : sizeof cfg);
  std::string datadir = field(cfg.datadir);

  std::string tmp = std::string(argv[a]) + ".new";
  std::FILE *out = std::fopen(tmp.c_str(), "wb");
  if (!out) {
    std::perror(tmp.c_str());
    return 1;
  }
  static char obuf[64 * 1024];
  std::setvbuf(out, obuf, _IOFBF, sizeof obuf);

  char line[512];
  char text[161];
  auto emit = [&](int n) {
    std::size_t len = n < 0 ? 0 : static_cast<std::size_t>(n);
    std::fwrite(line, 1, len < sizeof line ? len : sizeof line - 1, out);
  };
  emit(std::snprintf(line, sizeof line, "Download list for %s", field(cfg.systemname).c_str()));

  std::vector<char> dirsdat;
  slurp(host((datadir + "DIRS.DAT").c_str()), dirsdat);  // a missing DIRS.DAT lists no directory
  long ndirs = static_cast<long>(dirsdat.size() / sizeof(directoryrec));
  long num_dirs = 0, tot_files = 0;
  std::string path, name;
  std::unordered_set<std::string> files;
  for (long i = 0; i < ndirs; ++i) {
    directoryrec d;
    std::memcpy(&d, dirsdat.data() + i * sizeof d, sizeof d);
    ++num_dirs;
    strip(field(d.name).c_str(), text, sizeof text);
    emit(std::snprintf(line, sizeof line, "\r\n%2ld. %s:\r\n\r\n", i, text));
    emit(std::snprintf(line, sizeof line, "   Num Name         Size  Cost    Description\r\n"));
    emit(std::snprintf(line, sizeof line,
                       "   --- ------------ ----- ------- "
                       "-----------------------------------------------------------\r\n"));
    slurp(host((datadir + field(d.filename) + ".DIR").c_str()), buf);
    long nent = static_cast<long>(buf.size() / sizeof(uploadsrec));
    std::string dir = host(field(d.path).c_str());
    if (readdirs) folder(dir, files);
    long num_files = 0;
    for (long j = 1; j < nent; ++j) {
      uploadsrec u;
      std::memcpy(&u, buf.data() + j * sizeof u, sizeof u);
      name = field(u.filename);
      if (readdirs) {
        if (!files.count(lowerdisk ? host(name.c_str()) : name)) continue;
      } else {
        path.assign(dir);
        path += lowerdisk ? host(name.c_str()) : name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      }
      ++num_files;
      ++tot_files;
      char size[16], cost[16];
      std::snprintf(size, sizeof size, "%4dk", static_cast<int>((u.numbytes + 1023u) >> 10));
      if (u.gold < 0) std::snprintf(cost, sizeof cost, "UNVALID");
      else if (u.gold == 0) std::snprintf(cost, sizeof cost, "Free   ");
      else std::snprintf(cost, sizeof cost, "$%d", u.gold);
      strip(field(u.description).c_str(), text, sizeof text);
      emit(std::snprintf(line, sizeof line, "   %2ld. %-12s %5s %-7s %-59s\r\n", j, name.c_str(), size, cost,
                         text));
    }
    emit(std::snprintf(line, sizeof line, "\r\n   Files Listed: %ld\r\n", num_files));
  }
  emit(std::snprintf(line, sizeof line, "\r\nTotal Directories Listed: %ld\r\n", num_dirs));
  emit(std::snprintf(line, sizeof line, "Total Files Listed: %ld\r\n", tot_files));
  if (std::fflush(out) != 0 || ::fsync(fileno(out)) != 0 || std::fclose(out) != 0) {
    std::perror(tmp.c_str());
    return 1;
  }
  return std::rename(tmp.c_str(), argv[a]) == 0 ? 0 : 1;
}
