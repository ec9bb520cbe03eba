// DOS file handles on the host: sharing modes as flock locks, the read-only attribute, text mode
// and read-ahead. Streams on handles are in streams.cpp, scratch files in scratch.cpp, files built
// beside their target in stage.cpp.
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
#include <new>

#include "fileint.h"
#include "platform.h"
#include "syscalls.h"

namespace {

constexpr int handles_max = 256;
constexpr unsigned readahead_sz = 65536;
// The first read of a file opened on a folder listing's word (a board's .DIR file) takes more:
// a .DIR file of up to 1,795 entries comes in that one call, which finds its end by coming back
// short. Later blocks keep to the 64 KiB steps from the start of the file.
constexpr unsigned firstread_sz = 4 * readahead_sz;

struct hent {
  int fd = -1;
  bool text = false;
  bool canread = false;
  bool canwrite = false;
  bool cache = false;      // the read-ahead stays valid between calls
  bool regular = true;     // a regular file: positioned reads and writes; else a device or pipe
  bool proven = true;      // known to be what `regular` says (see rd)
  off_t pos = 0;           // logical position in the file
  off_t bufstart = 0;      // file offset of buf[0]
  unsigned buflen = 0;     // valid bytes in buf
  off_t end = -1;          // where a short read met the end, while the read-ahead stays valid
  unsigned char last = 0;  // last byte written in text mode
  std::unique_ptr<unsigned char[]> buf;
};

hent table[handles_max];
int lasterr = 0;
bool nomem = false;  // memory was asked for in vain since the start

// A readable handle's read-ahead, made once for its slot and kept. False (ENOMEM) when there is
// no memory for it: the open fails as any other does.
bool readbuf(hent &e) {
  if (!e.buf) e.buf.reset(new (std::nothrow) unsigned char[firstread_sz]);
  if (e.buf) return true;
  lasterr = ENOMEM;
  nomem = true;
  return false;
}

// Devices and pipes have no position of their own for us to keep: plain reads and writes.
// A handle opened on the word of a folder listing (dos_o_listed) is taken for a regular file
// unlooked at, and its reads show what it is: on a folder a positioned read fails (EISDIR), on
// a pipe too (ESPIPE), and neither waits or takes a byte; a read that comes short ends whatever
// was opened (the read-ahead reads no further); only a read that fills the whole request could
// be an endless device, and that one is asked about.
ssize_t rd(hent *e, void *p, std::size_t n) {
  if (!e->regular) return os_read(e->fd, p, n);
  ssize_t r = os_pread(e->fd, p, n, e->pos);
  if (r > 0 && !e->proven && std::size_t(r) == n) {
    struct stat st;
    if (os_fstat(e->fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return errno = EINVAL, -1;
    e->proven = true;
  }
  return r;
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
long fill(hent *e, unsigned want = readahead_sz) {
  if (e->buflen > 0 && e->pos >= e->bufstart && e->pos < e->bufstart + off_t(e->buflen))
    return long(e->bufstart + off_t(e->buflen) - e->pos);
  // Under our lock the file cannot grow behind our back: past the end a short read found, there
  // is nothing to ask for.
  if (e->cache && e->regular && e->end >= 0 && e->pos >= e->end) return 0;
  ssize_t n = rd(e, e->buf.get(), want);
  if (n < 0) {
    lasterr = errno;
    e->buflen = 0;
    return -1;
  }
  e->bufstart = e->pos;
  e->buflen = unsigned(n);
  if (unsigned(n) < want) e->end = e->pos + n;
  return n;
}

// The whole of p at the handle's position, moved on past it; -1 with the cause kept.
int put_all(hent *e, const unsigned char *p, std::size_t n) {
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
    off_t before = e->pos;
    e->pos += w;
    // A big file (a listing of a large board) goes to the disk while it is written, 2 MiB at a
    // time, rather than all at the fsync that puts it in place.
    constexpr off_t step = off_t(1) << 21;
    if (e->regular && before / step != e->pos / step)
      os_writeback(e->fd, (e->pos / step - 1) * step, step);
  }
  return 0;
}

}  // namespace

void file_seterr(int e) { lasterr = e; }

int dos_errno() { return lasterr; }

void nomem_seen() { nomem = true; }

int dos_nomem() { return nomem ? 1 : 0; }

int dos_open(const char *path, int flags, unsigned perm) {
  if (!path) {
    lasterr = ENOENT;
    return -1;
  }
  // The name is looked up in the listings held: the open itself proves it. A name they do not
  // hold (it may have been made since), or an open that fails, asks the folders afresh.
  hostpath hp;
  if (path_resolve(path, &hp, true) != 0) return -1;
  bool listedonly = flags & dos_o_listed;
  if (listedonly && (hp.type != 'f' || (flags & (dos_o_wronly | dos_o_rdwr | dos_o_creat |
                                                  dos_o_trunc)))) {
    lasterr = ENOENT;
    return -1;
  }
  if (!hp.listed && path_resolve(path, &hp, false) != 0) return -1;

  int acc = (flags & dos_o_wronly) ? O_WRONLY : (flags & dos_o_rdwr) ? O_RDWR : O_RDONLY;
  bool wants_write = acc != O_RDONLY;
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
  if (acc != O_WRONLY && !readbuf(table[slot])) return -1;

  // Open first and look at what was opened: no stat of a name the listing has just found. A
  // file is created only where none is (O_EXCL), so that the rules below tell a file we made
  // (writable whatever its permission word) from one that was there. Which open comes first
  // follows the listing, so that either case takes one call.
  mode_t cmode = (perm & dos_s_iwrite) ? 0666 : 0444;
  bool creat = flags & dos_o_creat, created = false;
  int fd = -1;
  errno = ENOENT;
  if (listedonly) {
    // Replaced by a pipe since the folder was read: not waited on; by a link: not followed.
    fd = os_open(hp.path, acc | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  } else if (hp.listed || !creat) {
    fd = os_open(hp.path, acc | O_CLOEXEC);
    if (fd < 0 && hp.held && (errno == ENOENT || errno == ENOTDIR)) {
      // Gone, or named otherwise now: only another name is worth another open.
      int err = errno;
      hostpath now;
      if (path_resolve(path, &now, false) != 0) return -1;
      errno = now.listed ? err : ENOENT;
      if (now.listed && std::strcmp(now.path, hp.path) != 0)
        fd = os_open(now.path, acc | O_CLOEXEC);
      hp = now;
    }
  }
  if (fd < 0 && creat && errno == ENOENT) {
    fd = os_open(hp.path, acc | O_CLOEXEC | O_CREAT | O_EXCL, cmode);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = os_open(hp.path, acc | O_CLOEXEC);  // one was there
  }
  if (fd < 0) {
    lasterr = errno;
    return -1;
  }
  // A name opened on the listing's word is not looked at: its first read shows what it is.
  bool regular = true;
  if (!listedonly) {
    struct stat fst;
    if (os_fstat(fd, &fst) != 0) {
      lasterr = errno;
      os_close(fd);
      return -1;
    }
    // DOS cannot open a directory as a file; not access denied, so no one waits on it.
    if (S_ISDIR(fst.st_mode)) {
      os_close(fd);
      lasterr = EISDIR;
      return -1;
    }
    // The read-only attribute holds for root too, so look at the bits ourselves.
    if (wants_write && !created && (fst.st_mode & 0222) == 0) {
      os_close(fd);
      lasterr = EACCES;
      return -1;
    }
    regular = S_ISREG(fst.st_mode);
  }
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
  e.proven = !listedonly;
  // A device or pipe hands out its bytes once: what is read ahead must be kept.
  e.cache = !regular || lock == LOCK_EX || (lock == LOCK_SH && !wants_write);
  e.pos = 0;
  e.bufstart = 0;
  e.buflen = 0;
  e.end = -1;
  e.last = 0;
  // What opened on the listing's word is read at once: the read shows that it is a file to read
  // (rd), and the caller's first reads take what it read ahead.
  if (listedonly && fill(&e, firstread_sz) < 0) {
    os_close(fd);
    e.fd = -1;
    e.buflen = 0;
    lasterr = ENOENT;
    return -1;
  }
  return slot;
}

int handle_adopt(int fd, bool text, bool readable) {
  for (int i = 0; i < handles_max; i++) {
    if (table[i].fd >= 0) continue;
    hent &e = table[i];
    if (readable && !readbuf(e)) return -1;
    e.fd = fd;
    e.text = text;
    e.canread = readable;
    e.canwrite = true;
    e.regular = true;
    e.proven = true;
    e.cache = false;
    e.pos = 0;
    e.bufstart = 0;
    e.buflen = 0;
    e.end = -1;
    e.last = 0;
    return i;
  }
  lasterr = EMFILE;
  return -1;
}

bool handle_open(int handle) { return get(handle) != nullptr; }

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
  if (e->regular) {  // our own write makes the read-ahead stale
    e->buflen = 0;
    e->end = -1;
  }
  auto *in = static_cast<const unsigned char *>(buf);
  if (!e->text) {
    off_t start = e->pos;
    if (put_all(e, in, len) != 0) return e->pos > start ? int(e->pos - start) : -1;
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
        if (n && put_all(e, chunk, n) != 0) return -1;
        n = 0;
      }
      if (k > sizeof chunk) {
        if (put_all(e, p, k) != 0) return -1;
      } else {
        std::memcpy(chunk + n, p, k);
        n += k;
      }
      prev = stop[-1];
    }
    if (!lf) break;
    if (n + 2 > sizeof chunk) {
      if (put_all(e, chunk, n) != 0) return -1;
      n = 0;
    }
    if (prev != '\r') chunk[n++] = '\r';
    chunk[n++] = '\n';
    prev = '\n';
    p = lf + 1;
  }
  if (n && put_all(e, chunk, n) != 0) return -1;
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
    // A failed read is no end: the caller's next read is made and reports the error.
    if (avail < 0) return 0;
    if (avail == 0) return 1;
    if (e->text && e->buf[std::size_t(e->pos - e->bufstart)] == 0x1A) return 1;
    return 0;
  }
  struct stat st;
  if (os_fstat(e->fd, &st) != 0) return 1;
  return e->pos >= st.st_size ? 1 : 0;
}
