// DOS file handles on the host: sharing modes as flock locks, the read-only attribute, text mode,
// and buffered streams on handles.
//
// Sharing. Deny read and write is an exclusive flock, deny write a shared one, taken without
// blocking on the new open file description, so two opens in this process conflict just as two
// processes do. Flock locks are advisory: they hold among programs that use this layer (or take
// flock locks themselves), on local filesystems; any other program can still open the file.
//
// Read-ahead. While a handle holds an exclusive lock, or a shared one and only reads, nobody that
// uses this layer can write the file, so a block read ahead stays valid until our own writes
// (which drop it) or the close. Unlocked handles read through. (A program that opens for writing
// with deny write only, which the library never does, shares a lock with readers and is not
// seen by their read-ahead.) An open without a sharing bit takes no lock at all.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "fileint.h"
#include "platform.h"
#include "syscalls.h"

namespace {

constexpr int handles_max = 256;
constexpr unsigned readahead_sz = 16384;

struct hent {
  int fd = -1;
  bool text = false;
  bool canread = false;
  bool canwrite = false;
  bool cache = false;      // the read-ahead stays valid between calls
  bool regular = true;     // a regular file: positioned reads and writes; else a device or pipe
  off_t pos = 0;           // logical position in the file
  off_t bufstart = 0;      // file offset of buf[0]
  unsigned buflen = 0;     // valid bytes in buf
  unsigned char last = 0;  // last byte written in text mode
  std::unique_ptr<unsigned char[]> buf;
};

hent table[handles_max];
int lasterr = 0;
long opencalls = 0;

// Devices and pipes have no position of their own for us to keep: plain reads and writes.
ssize_t rd(hent *e, void *p, std::size_t n) {
  return e->regular ? os_pread(e->fd, p, n, e->pos) : os_read(e->fd, p, n);
}

ssize_t wr(hent *e, const void *p, std::size_t n) {
  return e->regular ? os_pwrite(e->fd, p, n, e->pos) : os_write(e->fd, p, n);
}

hent *get(int h) {
  if (h < 0 || h >= handles_max || table[h].fd < 0) {
    lasterr = EBADF;
    return nullptr;
  }
  return &table[h];
}

// Makes the buffer hold the byte at pos when the file has one: bytes available from pos, 0 at
// the end, -1 on error.
long fill(hent *e) {
  if (e->buflen > 0 && e->pos >= e->bufstart && e->pos < e->bufstart + off_t(e->buflen))
    return long(e->bufstart + off_t(e->buflen) - e->pos);
  ssize_t n = rd(e, e->buf.get(), readahead_sz);
  if (n < 0) {
    lasterr = errno;
    e->buflen = 0;
    return -1;
  }
  e->bufstart = e->pos;
  e->buflen = unsigned(n);
  return n;
}

int write_all(hent *e, const unsigned char *p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = wr(e, p + done, n - done);
    if (w < 0) {
      lasterr = errno;
      return -1;
    }
    if (w == 0) {
      lasterr = ENOSPC;
      return -1;
    }
    done += std::size_t(w);
    e->pos += w;
  }
  return 0;
}

}  // namespace

void file_seterr(int e) { lasterr = e; }

int dos_errno() { return lasterr; }

long dos_open_calls() { return opencalls; }

int dos_open(const char *path, int flags, unsigned perm) {
  opencalls++;
  if (!path) {
    lasterr = ENOENT;
    return -1;
  }
  hostpath hp;
  if (path_resolve(path, &hp) != 0) return -1;

  int acc = (flags & dos_o_wronly) ? O_WRONLY : (flags & dos_o_rdwr) ? O_RDWR : O_RDONLY;
  bool wants_write = acc != O_RDONLY;
  struct stat st;
  bool existed = os_stat(hp.path, &st) == 0;
  if (existed) {
    // DOS cannot open a directory as a file; not access denied, so no one waits on it.
    if (S_ISDIR(st.st_mode)) {
      lasterr = EISDIR;
      return -1;
    }
    // The read-only attribute holds for root too, so look at the bits ourselves.
    if (wants_write && (st.st_mode & 0222) == 0) {
      lasterr = EACCES;
      return -1;
    }
  } else if (!(flags & dos_o_creat)) {
    lasterr = errno;
    return -1;
  }

  int slot = -1;
  for (int i = 0; i < handles_max; i++)
    if (table[i].fd < 0) {
      slot = i;
      break;
    }
  if (slot < 0) {
    lasterr = EMFILE;
    return -1;
  }

  int oflags = acc | O_CLOEXEC | ((flags & dos_o_creat) ? O_CREAT : 0);
  mode_t cmode = (perm & dos_s_iwrite) ? 0666 : 0444;
  int fd = os_open(hp.path, oflags, cmode);
  if (fd < 0) {
    lasterr = errno;
    return -1;
  }
  struct stat fst;
  if (os_fstat(fd, &fst) != 0) {
    lasterr = errno;
    os_close(fd);
    return -1;
  }
  bool regular = S_ISREG(fst.st_mode);
  // The lock comes before any truncation: cutting first would destroy a file someone holds.
  // Devices and pipes are not shared the DOS way (NUL and CON never were), so only regular files
  // are locked: two programs writing to /dev/null must not keep each other out.
  int lock = (flags & dos_sh_denyrw) ? LOCK_EX : (flags & dos_sh_denywr) ? LOCK_SH : 0;
  if (lock && regular) {
    if (os_flock(fd, lock | LOCK_NB) != 0) {
      lasterr = (errno == EWOULDBLOCK) ? EACCES : errno;
      os_close(fd);
      return -1;
    }
  }
  // Only a regular file has a length to cut; a device such as /dev/full is written as it is.
  if ((flags & dos_o_trunc) && wants_write && regular && os_ftruncate(fd, 0) != 0) {
    lasterr = errno;
    os_close(fd);
    return -1;
  }
  hent &e = table[slot];
  e.fd = fd;
  e.text = !(flags & dos_o_binary);
  e.canread = acc != O_WRONLY;
  e.canwrite = wants_write;
  e.regular = regular;
  // A device or pipe hands out its bytes once: what is read ahead must be kept.
  e.cache = !regular || lock == LOCK_EX || (lock == LOCK_SH && !wants_write);
  e.pos = 0;
  e.bufstart = 0;
  e.buflen = 0;
  e.last = 0;
  if (e.canread && !e.buf) e.buf = std::make_unique<unsigned char[]>(readahead_sz);
  return slot;
}

int dos_read(int handle, void *buf, unsigned len) {
  hent *e = get(handle);
  if (!e) return -1;
  if (!e->canread) {
    lasterr = EBADF;
    return -1;
  }
  if (!e->cache) e->buflen = 0;
  auto *out = static_cast<unsigned char *>(buf);
  unsigned got = 0;
  if (!e->text) {
    while (got < len) {
      bool covered = e->buflen > 0 && e->pos >= e->bufstart &&
                     e->pos < e->bufstart + off_t(e->buflen);
      if (!covered && len - got >= readahead_sz) {
        // A large block goes straight to the caller.
        ssize_t n = rd(e, out + got, len - got);
        if (n < 0) {
          lasterr = errno;
          return got ? int(got) : -1;
        }
        if (n == 0) break;
        got += unsigned(n);
        e->pos += n;
        continue;
      }
      long avail = fill(e);
      if (avail < 0) return got ? int(got) : -1;
      if (avail == 0) break;
      unsigned take = unsigned(avail) < len - got ? unsigned(avail) : len - got;
      std::memcpy(out + got, e->buf.get() + (e->pos - e->bufstart), take);
      got += take;
      e->pos += take;
    }
    return int(got);
  }
  // Text mode: carriage returns vanish and Ctrl-Z is the end (the position stays on it).
  while (got < len) {
    long avail = fill(e);
    if (avail < 0) return got ? int(got) : -1;
    if (avail == 0) break;
    const unsigned char *p = e->buf.get() + (e->pos - e->bufstart);
    long i = 0;
    bool stop = false;
    while (i < avail && got < len) {
      unsigned char c = p[i];
      if (c == 0x1A) {
        stop = true;
        break;
      }
      i++;
      if (c != '\r') out[got++] = c;
    }
    e->pos += i;
    if (stop) break;
  }
  return int(got);
}

int dos_write(int handle, const void *buf, unsigned len) {
  hent *e = get(handle);
  if (!e) return -1;
  if (!e->canwrite) {
    lasterr = EBADF;
    return -1;
  }
  if (e->regular) e->buflen = 0;  // our own write makes the read-ahead stale
  auto *in = static_cast<const unsigned char *>(buf);
  if (!e->text) {
    off_t start = e->pos;
    if (write_all(e, in, len) != 0) return e->pos > start ? int(e->pos - start) : -1;
    return int(len);
  }
  // LF becomes CR LF, unless the program wrote the CR itself. The text between line feeds is
  // copied in pieces; a piece larger than the chunk goes out as it is.
  unsigned char chunk[32768];
  std::size_t n = 0;
  unsigned char prev = e->last;
  const unsigned char *p = in, *end = in + len;
  while (p < end) {
    auto *lf = static_cast<const unsigned char *>(std::memchr(p, '\n', std::size_t(end - p)));
    const unsigned char *stop = lf ? lf : end;
    std::size_t k = std::size_t(stop - p);
    if (k > 0) {
      if (n + k > sizeof chunk) {
        if (n && write_all(e, chunk, n) != 0) return -1;
        n = 0;
      }
      if (k > sizeof chunk) {
        if (write_all(e, p, k) != 0) return -1;
      } else {
        std::memcpy(chunk + n, p, k);
        n += k;
      }
      prev = stop[-1];
    }
    if (!lf) break;
    if (n + 2 > sizeof chunk) {
      if (write_all(e, chunk, n) != 0) return -1;
      n = 0;
    }
    if (prev != '\r') chunk[n++] = '\r';
    chunk[n++] = '\n';
    prev = '\n';
    p = lf + 1;
  }
  if (n && write_all(e, chunk, n) != 0) return -1;
  e->last = prev;
  return int(len);
}

long dos_lseek(int handle, long offset, int whence) {
  hent *e = get(handle);
  if (!e) return -1;
  if (!e->regular) {
    if (whence < 0 || whence > 2) {
      lasterr = EINVAL;
      return -1;
    }
    off_t r = os_lseek(e->fd, offset, whence);  // DOS and the host number whence alike
    if (r < 0) {
      lasterr = errno;
      return -1;
    }
    e->pos = r;
    e->buflen = 0;
    return long(r);
  }
  off_t base;
  if (whence == 0) {
    base = 0;
  } else if (whence == 1) {
    base = e->pos;
  } else if (whence == 2) {
    struct stat st;
    if (os_fstat(e->fd, &st) != 0) {
      lasterr = errno;
      return -1;
    }
    base = st.st_size;
  } else {
    lasterr = EINVAL;
    return -1;
  }
  off_t np = base + offset;
  if (np < 0) {
    lasterr = EINVAL;
    return -1;
  }
  e->pos = np;
  e->last = 0;
  return long(np);
}

int dos_close(int handle) {
  hent *e = get(handle);
  if (!e) return -1;
  int r = os_close(e->fd);  // releases the lock with the open file description
  e->fd = -1;
  e->buflen = 0;
  if (r != 0) {
    lasterr = errno;
    return -1;
  }
  return 0;
}

long dos_filelength(int handle) {
  hent *e = get(handle);
  if (!e) return -1;
  struct stat st;
  if (os_fstat(e->fd, &st) != 0) {
    lasterr = errno;
    return -1;
  }
  return long(st.st_size);
}

int dos_eof(int handle) {
  if (handle < 0 || handle >= handles_max || table[handle].fd < 0) return 1;
  hent *e = &table[handle];
  // Read-ahead handles answer from the buffer while it covers the position, and otherwise read
  // the next block (which the next read then uses); text mode must see a Ctrl-Z either way.
  if (e->canread && (e->cache || e->text)) {
    if (!e->cache) e->buflen = 0;
    long avail = fill(e);  // served from the read-ahead when it covers the position
    if (avail < 0) return 1;
    if (avail == 0) return 1;
    if (e->text && e->buf[std::size_t(e->pos - e->bufstart)] == 0x1A) return 1;
    return 0;
  }
  struct stat st;
  if (os_fstat(e->fd, &st) != 0) return 1;
  return e->pos >= st.st_size ? 1 : 0;
}

// ---- Streams on handles ----------------------------------------------------------------------

namespace {

constexpr std::size_t streambuf = 32768;

struct cookie {
  int handle;
  char buf[streambuf];
};

ssize_t ck_read(void *c, char *buf, std::size_t size) {
  auto *k = static_cast<cookie *>(c);
  unsigned n = size > 0x7fffffffu ? 0x7fffffffu : unsigned(size);
  int r = dos_read(k->handle, buf, n);
  return r < 0 ? -1 : r;
}

ssize_t ck_write(void *c, const char *buf, std::size_t size) {
  auto *k = static_cast<cookie *>(c);
  unsigned n = size > 0x7fffffffu ? 0x7fffffffu : unsigned(size);
  int r = dos_write(k->handle, buf, n);
  return r < 0 ? 0 : r;  // a stream's write hook reports failure as 0
}

int ck_seek(void *c, off64_t *pos, int whence) {
  auto *k = static_cast<cookie *>(c);
  int w = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : -1;
  long r = dos_lseek(k->handle, long(*pos), w);
  if (r < 0) return -1;
  *pos = r;
  return 0;
}

int ck_close(void *c) {
  auto *k = static_cast<cookie *>(c);
  int r = dos_close(k->handle);
  delete k;  // the stream's buffer is ours; the stream no longer uses it once it closes us
  return r < 0 ? -1 : 0;
}

}  // namespace

std::FILE *dos_fdopen(int handle, const char *mode) {
  if (!get(handle)) return nullptr;
  // The C library reads only a leading r, w or a and a "+" in certain places; DOS mode texts put
  // t, b and + anywhere, so hand it a plain form of the same access.
  const char *m = mode ? mode : "r";
  bool plus = std::strchr(m, '+') != nullptr;
  const char *cm;
  if (std::strchr(m, 'w')) cm = plus ? "w+" : "w";
  else if (std::strchr(m, 'a')) cm = plus ? "a+" : "a";
  else cm = plus ? "r+" : "r";
  auto *k = new (std::nothrow) cookie;
  if (!k) {
    lasterr = ENOMEM;
    return nullptr;
  }
  k->handle = handle;
  cookie_io_functions_t io{ck_read, ck_write, ck_seek, ck_close};
  std::FILE *f = fopencookie(k, cm, io);
  if (!f) {
    lasterr = errno ? errno : ENOMEM;
    delete k;
    return nullptr;
  }
  setvbuf(f, k->buf, _IOFBF, sizeof k->buf);
  return f;
}
