// What a DOS path names on the host, asked before anything is opened (a pipe or a device is never
// opened by asking), and the host path as a message shows it to a sysop.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "dospath.h"
#include "fileint.h"
#include "internal.h"
#include "platform.h"
#include "syscalls.h"

static_assert(dos_host_max == host_path_max);

namespace {

// A host path as a sysop reads it best: its folder without "." and ".." where it exists (the
// folder's realpath), then its last component as it is, a symbolic link not followed. Left
// alone otherwise.
// An absolute path with "." and ".." taken out by their text alone, for a folder that is not
// there to ask.
void lexical(char (&host)[host_path_max]) {
  if (host[0] != '/') return;
  char out[host_path_max];
  std::size_t n = 0;
  for (const char *p = host; *p;) {
    while (*p == '/') ++p;
    const char *s = p;
    while (*p && *p != '/') ++p;
    std::size_t k = static_cast<std::size_t>(p - s);
    if (k == 0 || (k == 1 && s[0] == '.')) continue;
    if (k == 2 && s[0] == '.' && s[1] == '.') {
      while (n > 0 && out[n - 1] != '/') --n;
      if (n > 0) --n;
      continue;
    }
    if (n + 1 + k >= sizeof out) return;
    out[n++] = '/';
    std::memcpy(out + n, s, k);
    n += k;
  }
  if (n == 0) out[n++] = '/';
  out[n] = 0;
  std::memcpy(host, out, n + 1);
}

void tidy(char (&host)[host_path_max]) {
  char real[PATH_MAX];
  char *slash = std::strrchr(host, '/');
  if (!slash || slash == host) return;
  *slash = 0;
  bool ok = os_realpath(host, real) != nullptr;
  *slash = '/';
  if (!ok) {
    lexical(host);
    return;
  }
  char whole[host_path_max];
  int w = std::snprintf(whole, sizeof whole, "%s%s", std::strcmp(real, "/") ? real : "", slash);
  if (w > 0 && static_cast<std::size_t>(w) < sizeof whole) std::memcpy(host, whole, std::size_t(w) + 1);
}

}  // namespace

int dos_probe(const char *path, dos_probe_rec *out, int write) {
  out->host[0] = 0;
  out->kind = 0;
  out->readable = out->writable = 0;
  out->err = 0;
  int keep = dos_errno();  // a question, not a failed call
  // A name found in the listings held is proved by the stat below; anything else, or a stat
  // that fails, asks the folders afresh.
  hostpath hp;
  struct stat st;
  bool held = path_resolve(path, &hp, true) == 0 && hp.listed && os_stat(hp.path, &st) == 0;
  if (!held && path_resolve(path, &hp) != 0) {
    out->err = dos_errno();
    file_seterr(keep);
    return 0;
  }
  file_seterr(keep);
  std::memcpy(out->host, hp.path, std::strlen(hp.path) + 1);
  if (!held && os_stat(hp.path, &st) != 0) {
    out->err = errno;
    return 0;
  }
  out->kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : 'o';
  out->readable = os_access(hp.path, R_OK) == 0;
  // The read-only attribute holds for root too.
  if (write) out->writable = (st.st_mode & 0222) != 0 && os_access(hp.path, W_OK) == 0;
  return out->kind;
}

int dos_fileid(const char *path, unsigned long long *dev, unsigned long long *ino) {
  *dev = *ino = 0;
  int keep = dos_errno();
  hostpath hp;
  struct stat st;
  // Found as dos_probe finds it: in the listings held, proved by the stat, else afresh.
  bool ok = path_resolve(path, &hp, true) == 0 && hp.listed && os_stat(hp.path, &st) == 0;
  if (!ok) ok = path_resolve(path, &hp) == 0 && os_stat(hp.path, &st) == 0;
  ok = ok && S_ISREG(st.st_mode);
  file_seterr(keep);
  if (!ok) return 0;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return 1;
}

const char *dos_notfile(const dos_probe_rec &p) {
  if (p.kind == 'd') return "a folder, not a file";
  if (p.kind == 'o') return "not a regular file";
  return nullptr;
}

void dos_hostshown(char (&host)[dos_host_max]) {
  if (!host[0]) return;
  if (host[0] != '/') {
    // Told to a sysop, a path is whole: the current folder in front of a relative one.
    const char *rel = host;
    while (rel[0] == '.' && rel[1] == '/') rel += 2;
    if (rel[0] == '.' && !rel[1]) ++rel;
    char cwd[host_path_max], whole[host_path_max];
    if (os_getcwd(cwd, sizeof cwd)) {
      std::size_t n = std::strlen(cwd);
      int w = std::snprintf(whole, sizeof whole, "%s%s%s", cwd,
                            *rel && (n == 0 || cwd[n - 1] != '/') ? "/" : "", rel);
      if (w > 0 && static_cast<std::size_t>(w) < sizeof whole)
        std::memcpy(host, whole, static_cast<std::size_t>(w) + 1);
    }
  }
  tidy(host);
}

const char *dos_drive(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return drive_root(letter, envlook);
}
