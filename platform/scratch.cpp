// Scratch files: a run's own data on a file nobody else can open. Where the filesystem allows it
// the file never has a name (O_TMPFILE); elsewhere it is made under a fresh name and unlinked at
// once, with the ending signals held off in between so that none leaves the name behind.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fileint.h"
#include "platform.h"
#include "syscalls.h"

std::FILE *dos_scratch() {
  const char *dir = os_getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = os_open_unnamed(dir, O_RDWR | O_CLOEXEC, 0600);
  int err = errno;
  if (fd < 0 && os_no_unnamed(err)) {
    static unsigned serial = 0;
    char name[host_path_max];
    fd = fresh_name(
        name, sizeof name, true,
        [&](int, char *out, std::size_t size) {
          int w = std::snprintf(out, size, "%s/.quillomat-scratch.%ld.%u", dir,
                                long(os_getpid()), serial++);
          return w > 0 && std::size_t(w) < size;
        },
        [](const char *n) { return os_open(n, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); },
        [](int made, const char *n) {
          if (os_unlink(n) == 0) return made;
          int e = errno;
          os_close(made);
          errno = e;
          return -1;
        });
    err = errno;
  }
  if (fd < 0) {
    file_seterr(err);
    return nullptr;
  }
  int h = handle_adopt(fd, false, true);
  if (h < 0) {
    os_close(fd);
    return nullptr;
  }
  std::FILE *f = dos_fdopen(h, "w+b");
  if (!f) {
    int keep = dos_errno();
    dos_close(h);
    file_seterr(keep);
  }
  return f;
}
