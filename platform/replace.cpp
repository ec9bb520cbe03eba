// Replacing a file whole. The new contents are written to a hidden file beside the old one and
// take its name (rename(2)) only once every byte is on disk, so whoever opens the name sees the
// old file or the new one, never part of either; a failed write leaves the old file as it was.
// A name that is a device (NUL, a symbolic link to /dev/null) is written in place: it has no
// contents to keep.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fileint.h"
#include "platform.h"
#include "syscalls.h"

namespace {

// Writes `len` bytes, in text mode with LF as CR LF (a CR LF written stays one). 0, or an errno.
int put(int fd, const unsigned char *p, std::size_t len, bool text) {
  unsigned char out[4096];
  std::size_t k = 0;
  unsigned char last = 0;
  auto drain = [&]() -> int {
    std::size_t done = 0;
    while (done < k) {
      ssize_t w = os_write(fd, out + done, k - done);
      if (w < 0) return errno;
      if (w == 0) return ENOSPC;
      done += static_cast<std::size_t>(w);
    }
    k = 0;
    return 0;
  };
  for (std::size_t i = 0; i < len; i++) {
    if (k + 2 > sizeof out)
      if (int e = drain()) return e;
    if (text && p[i] == '\n' && last != '\r') out[k++] = '\r';
    out[k++] = p[i];
    last = p[i];
  }
  return drain();
}

int fail(int e) {
  file_seterr(e);
  return -1;
}

}  // namespace

int dos_replace(const char *path, const void *data, std::size_t len, int flags) {
  hostpath hp;
  if (!path || !data) return fail(EINVAL);
  if (path_resolve(path, &hp) != 0) return -1;
  const bool text = !(flags & dos_o_binary);
  const unsigned char *bytes = static_cast<const unsigned char *>(data);

  // A symbolic link is followed: the file it names is the one replaced, the link stays.
  char target[host_path_max];
  std::snprintf(target, sizeof target, "%s", hp.path);
  struct stat st;
  bool existed = os_lstat(target, &st) == 0;
  if (existed && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (!os_realpath(target, real)) return fail(errno);
    if (std::strlen(real) >= sizeof target) return fail(ENAMETOOLONG);
    std::snprintf(target, sizeof target, "%s", real);
    existed = os_stat(target, &st) == 0;
  }
  if (existed && S_ISDIR(st.st_mode)) return fail(EISDIR);
  // The read-only attribute keeps a file from being replaced as from being written.
  if (existed && (st.st_mode & 0222) == 0) return fail(EACCES);

  if (existed && !S_ISREG(st.st_mode)) {
    int fd = os_open(target, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    int e = put(fd, bytes, len, text);
    if (os_close(fd) != 0 && e == 0) e = errno;
    return e ? fail(e) : 0;
  }

  // The new file: hidden, beside the old one, so that the rename stays within one filesystem.
  const char *slash = std::strrchr(target, '/');
  const std::size_t dirlen = slash ? static_cast<std::size_t>(slash - target) + 1 : 0;
  const char *base = target + dirlen;
  char tmp[host_path_max];
  int fd = -1;
  for (unsigned n = 0; fd < 0 && n < 100; n++) {
    int w = std::snprintf(tmp, sizeof tmp, "%.*s.%s.%ld.%u", static_cast<int>(dirlen), target,
                          base, static_cast<long>(os_getpid()), n);
    if (w < 0 || static_cast<std::size_t>(w) >= sizeof tmp) return fail(ENAMETOOLONG);
    fd = os_open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);

  int e = put(fd, bytes, len, text);
  if (e == 0 && existed && os_fchmod(fd, st.st_mode & 07777) != 0) e = errno;
  // A full disk may only say so when the blocks are really allocated.
  if (e == 0 && os_fsync(fd) != 0 && errno != EINVAL) e = errno;
  if (os_close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && os_rename(tmp, target) != 0) e = errno;
  if (e != 0) {
    os_unlink(tmp);
    return fail(e);
  }
  return 0;
}
