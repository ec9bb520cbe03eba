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

#include <climits>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fileint.h"
#include "internal.h"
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
  if (e.canread && !e.buf) e.buf = std::make_unique<unsigned char[]>(firstread_sz);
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

namespace {

// A handle for a file this layer opened itself (the staged outputs, write-only; the scratch
// files, read-write): no lock of its own. -1 when the table is full.
int adopt(int fd, bool text, bool readable = false) {
  for (int i = 0; i < handles_max; i++) {
    if (table[i].fd >= 0) continue;
    hent &e = table[i];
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
    if (readable && !e.buf) e.buf = std::make_unique<unsigned char[]>(firstread_sz);
    return i;
  }
  lasterr = EMFILE;
  return -1;
}

}  // namespace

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

// ---- Fresh hidden names -----------------------------------------------------------------------
//
// A new file (or a link to one) under the first of 100 names that is not taken: name(n, out,
// size) writes the n-th, false when it does not fit; make(name) tries it, EEXIST meaning taken;
// keep(made, name) records (or undoes) it before any signal handler can run, so that none finds a
// name nobody knows of (`hold`: every signal is held off around each try; a caller that holds
// them already passes false). Gives keep's result, or -1 with errno (ENAMETOOLONG, EEXIST when
// every name is taken, else make's or keep's own).

namespace {

template <class Name, class Make, class Keep>
int fresh_name(char *out, std::size_t size, bool hold, Name name, Make make, Keep keep) {
  for (int n = 0; n < 100; n++) {
    if (!name(n, out, size)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    sigset_t all, old;
    if (hold) {
      sigfillset(&all);
      os_sigprocmask(SIG_BLOCK, &all, &old);
    }
    int r = make(out);
    if (r >= 0) r = keep(r, out);
    int err = errno;
    if (hold) os_sigprocmask(SIG_SETMASK, &old, nullptr);
    if (r >= 0) return r;
    if (err != EEXIST) {
      errno = err;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// The filesystem makes no unnamed files (O_TMPFILE), as an open of one reports it.
bool no_unnamed(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

// ---- Scratch files ---------------------------------------------------------------------------
//
// Where the filesystem allows it the file never has a name (O_TMPFILE); elsewhere it is made
// under a fresh name and unlinked at once, with the ending signals held off in between so that
// none leaves the name behind.

std::FILE *dos_scratch() {
  const char *dir = os_getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = os_open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  int err = errno;
  if (fd < 0 && no_unnamed(err)) {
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
    lasterr = err;
    return nullptr;
  }
  int h = adopt(fd, false, true);
  if (h < 0) {
    os_close(fd);
    return nullptr;
  }
  std::FILE *f = dos_fdopen(h, "w+b");
  if (!f) {
    int keep = lasterr;
    dos_close(h);
    lasterr = keep;
  }
  return f;
}

// ---- Files built beside their target -----------------------------------------------------------
//
// A new file is written beside the one it replaces and renamed onto it only once complete, so a
// run that fails or is killed leaves the old file as it was. Where the filesystem allows it the
// new file has no name at all until it is put in place (O_TMPFILE), and a SIGKILL leaves nothing
// behind; elsewhere it has a hidden name, which the handlers of the ending signals remove.
//
// A set of several files is put in place by several renames, which a kill can part. So the folder
// that a program takes first (dos_stage_folder) keeps a journal while the set is staged: each
// hidden name is written there before it exists, and once every file is complete and on disk,
// the mark that the set is to be put in place. The next program to take the folder finishes a
// set that has its mark (every file of it is whole), and removes the files of one that has not.

namespace {

struct stage {
  bool used = false;
  bool direct = false;   // a device or pipe: written in place, there is nothing to rename
  bool done = false;     // complete before the commit: its descriptors given back, its name given
  bool synced = false;   // on disk already (dos_stage_sync): the commit need not wait for it
  int fd = -1;           // our own descriptor of the new file (the handle's closes with its stream)
  int lockfd = -1;       // the old target, held against a second writer until the rename
  char *target = nullptr;    // host path
  char *temp = nullptr;      // the new file's own name, once it has one
  std::size_t tempsz = 0;
  volatile sig_atomic_t named = 0;  // the temp name exists: the signal handlers remove it
};

// Grown with every signal held off: the handlers read it.
stage *stages = nullptr;
int nstages = 0;

// The folders taken (their descriptors, flock'd) and the journal in the first of them.
constexpr int folders_max = 8;
int folders[folders_max];
int nfolders = 0;
char journal[host_path_max];           // the journal's host path; empty while no folder is taken
int journalfd = -1;                    // open while a set is staged under it
volatile sig_atomic_t journaled = 0;   // the journal exists and holds no mark yet

struct sigaction oldact[4];
const int ending[4] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
bool handlers = false;

void on_ending_signal(int sig) {
  int keep = errno;
  for (int i = 0; i < nstages; i++)
    if (stages[i].named) os_unlink(stages[i].temp);
  if (journaled) os_unlink(journal);
  for (int k = 0; k < 4; k++) {
    if (ending[k] != sig) continue;
    os_sigaction(sig, &oldact[k], nullptr);
    if (oldact[k].sa_handler != SIG_DFL && oldact[k].sa_handler != SIG_IGN &&
        !(oldact[k].sa_flags & SA_SIGINFO)) {
      errno = keep;
      oldact[k].sa_handler(sig);  // the terminal's restore; it ends the process itself
      return;
    }
    if (oldact[k].sa_handler == SIG_IGN) {
      errno = keep;
      return;
    }
  }
  errno = keep;
  os_raise(sig);
}

// The handlers go on top of the terminal's, which they call in turn.
void catch_ending() {
  if (handlers) return;
  handlers = true;
  term_hooks();
  for (int k = 0; k < 4; k++) {
    if (os_sigaction(ending[k], nullptr, &oldact[k]) != 0) continue;
    if (oldact[k].sa_handler == SIG_IGN) continue;  // nohup and friends: the run goes on
    struct sigaction sa{};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : ending) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_RESTART;
    os_sigaction(ending[k], &sa, nullptr);
  }
}

// Every signal held off while the object lives.
struct holdsignals {
  sigset_t old;
  holdsignals() {
    sigset_t all;
    sigfillset(&all);
    os_sigprocmask(SIG_BLOCK, &all, &old);
  }
  ~holdsignals() { os_sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// The folder part of a host path ("." for a bare name).
void folder_of(const char *path, char (&dir)[host_path_max]) {
  const char *slash = std::strrchr(path, '/');
  if (slash == path) std::memcpy(dir, "/", 2);
  else if (slash) std::snprintf(dir, sizeof dir, "%.*s", int(slash - path), path);
  else std::memcpy(dir, ".", 2);
}

// The folder's own entries made durable (a journal commit each): renames, a new name, a removal.
void sync_folder(const char *dir) {
  int dfd = os_open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd >= 0) {
    os_fsync(dfd);
    os_close(dfd);
  }
}

// This machine's name, for the temp names: on a shared folder another machine's pids mean
// nothing here.
const char *hostname() {
  static char name[65] = "";
  if (!name[0]) {
    if (os_gethostname(name, sizeof name - 1) != 0 || !name[0]) std::memcpy(name, "host", 5);
    name[sizeof name - 1] = 0;
    for (char *p = name; *p; ++p)
      if (*p == '/') *p = '_';
  }
  return name;
}

// A fresh hidden name beside the target: ".NAME.~<host>.<pid>.<n>". Gives the name in `out`.
bool temp_name(const char *target, int n, char *out, std::size_t outsz) {
  const char *slash = std::strrchr(target, '/');
  std::size_t dirlen = slash ? std::size_t(slash - target + 1) : 0;
  int w = std::snprintf(out, outsz, "%.*s.%s.~%s.%ld.%d", int(dirlen), target,
                        target + dirlen, hostname(), long(os_getpid()), n);
  return w > 0 && std::size_t(w) < outsz;
}

// Digits up to `stop`; false when there are none or anything else stands there.
bool digits_to(const char *&p, char stop, long *v) {
  const char *start = p;
  *v = 0;
  while (*p >= '0' && *p <= '9' && *v < 100000000) *v = *v * 10 + (*p++ - '0');
  return p != start && *p == stop;
}

// The temp names that a run of this machine left behind when it was killed outright (where a
// new file must have a name from the start, nothing else can remove it): gone once their
// process is. Each target's folder is read once per process: what a run killed meanwhile
// leaves, the next run removes.
void sweep(const char *target) {
  static unsigned long long swept[16];
  static unsigned nswept = 0;
  unsigned long long h = 14695981039346656037ull;  // FNV-1a of the target's path
  for (const char *p = target; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  for (unsigned i = 0; i < nswept && i < 16; i++)
    if (swept[i] == h) return;
  swept[nswept++ % 16] = h;
  char dir[host_path_max];
  folder_of(target, dir);
  const char *slash = std::strrchr(target, '/');
  const char *base = slash ? slash + 1 : target;
  char prefix[host_path_max];
  int plen = std::snprintf(prefix, sizeof prefix, ".%s.~%s.", base, hostname());
  if (plen <= 0 || std::size_t(plen) >= sizeof prefix) return;
  DIR *d = os_opendir(dir);
  if (!d) return;
  while (dirent *e = os_readdir(d)) {
    if (std::strncmp(e->d_name, prefix, std::size_t(plen)) != 0) continue;
    const char *p = e->d_name + plen;
    long pid, n;
    if (!digits_to(p, '.', &pid) || !digits_to(++p, 0, &n)) continue;
    if (pid == long(os_getpid()) || os_kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    char path[host_path_max];
    int w = std::snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    if (w > 0 && std::size_t(w) < sizeof path) os_unlink(path);
  }
  os_closedir(d);
}

// An unnamed file can be given a name (linkat through /proc/self/fd): asked once per process.
bool proc_fds() {
  static int ok = -1;
  if (ok < 0) ok = os_access("/proc/self/fd", X_OK) == 0;
  return ok == 1;
}

// ---- The journal ----
//
// A record "N<temp>\0<target>\0" for each hidden name, written before the name exists; the mark
// "C\0" once the set is complete and on disk. A record cut short by a kill names nothing that
// exists, and a cut mark is no mark.

bool write_whole(int fd, const char *p, std::size_t n) {
  while (n) {
    ssize_t w = os_write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

// The journal's record of the name s.temp, before the name is made. False when the journal
// cannot be written: then the name is not made either.
bool jot(const stage &s) {
  if (!journal[0]) return true;  // no folder taken: a set of its own, without a journal
  if (journalfd < 0) {
    holdsignals held;
    journalfd = os_open(journal, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (journalfd < 0) return false;
    journaled = 1;
    catch_ending();
  }
  std::size_t a = std::strlen(s.temp) + 1, b = std::strlen(s.target) + 1;
  std::unique_ptr<char[]> rec(new (std::nothrow) char[1 + a + b]);
  if (!rec) return errno = ENOMEM, false;
  rec[0] = 'N';
  std::memcpy(&rec[1], s.temp, a);
  std::memcpy(&rec[1 + a], s.target, b);
  return write_whole(journalfd, rec.get(), 1 + a + b);
}

// The journal gone: the set it was kept for is put in place, or dropped.
void unjournal() {
  if (journalfd >= 0) os_close(journalfd);
  journalfd = -1;
  if (journaled) os_unlink(journal);
  journaled = 0;
}

// What a killed run's journal says, done: its set put in place when it has its mark, its files
// removed when it has not. The folders renamed into are made durable before the journal goes.
void recover(const char *path) {
  int fd = os_open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return;
  std::string text;
  char buf[65536];
  for (ssize_t r; (r = os_read(fd, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(r));
  os_close(fd);
  bool marked = text.size() >= 2 && text.compare(text.size() - 2, 2, "C\0", 2) == 0;
  char last[host_path_max] = "";
  for (std::size_t at = 0; at < text.size() && text[at] == 'N';) {
    std::size_t t = at + 1, t_end = text.find('\0', t);
    if (t_end == std::string::npos) break;
    std::size_t g_end = text.find('\0', t_end + 1);
    if (g_end == std::string::npos) break;
    const char *temp = text.c_str() + t, *target = text.c_str() + t_end + 1;
    if (!marked) {
      os_unlink(temp);
    } else if (os_rename(temp, target) == 0) {
      char dir[host_path_max];
      folder_of(target, dir);
      if (std::strcmp(dir, last) != 0) sync_folder(dir);
      std::memcpy(last, dir, sizeof last);
    }
    at = g_end + 1;
  }
  os_unlink(path);
}

// Gives the new file a name of its own (the unnamed form), retrying past names that are taken;
// each name is in the journal before it exists.
int link_temp(stage &s) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", s.fd);
  int r = fresh_name(
      s.temp, s.tempsz, false,  // the caller holds every signal off already
      [&](int n, char *out, std::size_t size) { return temp_name(s.target, n, out, size) && jot(s); },
      [&](const char *n) { return os_linkat(AT_FDCWD, proc, AT_FDCWD, n, AT_SYMLINK_FOLLOW); },
      [&](int, const char *) { return s.named = 1, 0; });
  return r < 0 ? errno : 0;
}

void release(stage &s) {
  if (s.named) os_unlink(s.temp);
  s.named = 0;
  if (s.fd >= 0) os_close(s.fd);
  if (s.lockfd >= 0) os_close(s.lockfd);
  s.fd = s.lockfd = -1;
  std::free(s.target);
  std::free(s.temp);
  s.target = s.temp = nullptr;
  s.used = false;
}

// A free stage, the table grown when there is none. -1 (ENOMEM) when it cannot grow.
int free_stage() {
  for (int i = 0; i < nstages; i++)
    if (!stages[i].used) return i;
  holdsignals held;
  int cap = nstages ? nstages * 2 : 8;
  auto *grown = static_cast<stage *>(std::malloc(sizeof(stage) * std::size_t(cap)));
  if (!grown) {
    lasterr = ENOMEM;
    return -1;
  }
  for (int i = 0; i < cap; i++) new (&grown[i]) stage{};
  for (int i = 0; i < nstages; i++) {
    grown[i].used = stages[i].used;
    grown[i].direct = stages[i].direct;
    grown[i].done = stages[i].done;
    grown[i].synced = stages[i].synced;
    grown[i].fd = stages[i].fd;
    grown[i].lockfd = stages[i].lockfd;
    grown[i].target = stages[i].target;
    grown[i].temp = stages[i].temp;
    grown[i].tempsz = stages[i].tempsz;
    grown[i].named = stages[i].named;
  }
  std::free(stages);
  stages = grown;
  int first = nstages;
  nstages = cap;
  return first;
}

bool valid(int id) { return id >= 0 && id < nstages && stages[id].used; }

}  // namespace

int dos_stage_folder(const char *path) {
  hostpath hp;
  if (path_resolve(path, &hp) != 0) return -1;
  int fd = os_open(hp.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    lasterr = errno;
    return -1;
  }
  struct stat st, other;
  bool ours = os_fstat(fd, &st) != 0;
  for (int k = 0; k < nfolders && !ours; k++)
    ours = os_fstat(folders[k], &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
  if (ours || nfolders >= folders_max) {  // taken already (or past counting): nothing more to do
    os_close(fd);
    return 0;
  }
  // Another run holds it: EACCES, as for a file held. A filesystem without flock on folders has
  // no lock to give, and the folder is taken without one.
  if (os_flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    os_close(fd);
    lasterr = EACCES;
    return -1;
  }
  folders[nfolders++] = fd;
  char here[host_path_max];
  int w = std::snprintf(here, sizeof here, "%s/.quillomat.journal", hp.path);
  if (w > 0 && std::size_t(w) < sizeof here) {
    recover(here);
    if (!journal[0]) std::memcpy(journal, here, std::size_t(w) + 1);
  }
  return 0;
}

void dos_stage_leave() {
  for (int k = 0; k < nfolders; k++) os_close(folders[k]);
  nfolders = 0;
  holdsignals held;
  unjournal();
  journal[0] = 0;
}

int dos_stage_open(const char *path, int flags, int *id) {
  *id = -1;
  hostpath hp;
  if (path_resolve(path, &hp) != 0) return -1;
  int idx = free_stage();
  if (idx < 0) return -1;
  struct stat st;
  bool existed = os_stat(hp.path, &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    lasterr = EISDIR;
    return -1;
  }
  if (existed && !S_ISREG(st.st_mode)) {
    // A device or a pipe has no old contents to keep: written in place, as ever.
    int h = dos_open(path, (flags & dos_o_binary) | dos_o_wronly | dos_o_creat | dos_o_trunc |
                               dos_sh_denyrw, dos_s_iread | dos_s_iwrite);
    if (h < 0) return -1;
    stage &s = stages[idx];
    s = stage{};
    s.used = true;
    s.direct = true;
    *id = idx;
    return h;
  }
  // A symbolic link stays a link: the new file goes beside the file it names.
  char real[PATH_MAX];
  const char *target = hp.path;
  if (existed && os_realpath(hp.path, real)) target = real;
  // The read-only attribute, or a file this user may not write (another's, say): never
  // replaced, though its folder would let a rename do it.
  if (existed && ((st.st_mode & 0222) == 0 || os_access(target, W_OK) != 0)) {
    lasterr = EPERM;
    return -1;
  }
  int lockfd = -1;
  if (existed) {
    // The old file is held from here to the rename, as a listing written in place was: a second
    // writer finds it held and waits or gives up. One that opened it just before our rename
    // would hold a file that is no longer there, so the lock counts only on the file still there.
    lockfd = os_open(target, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (lockfd < 0) {
      lasterr = errno;
      return -1;
    }
    struct stat now, held;
    if (os_flock(lockfd, LOCK_EX | LOCK_NB) != 0 || os_fstat(lockfd, &held) != 0 ||
        os_stat(target, &now) != 0 || now.st_ino != held.st_ino || now.st_dev != held.st_dev) {
      os_close(lockfd);
      lasterr = EACCES;
      return -1;
    }
  }
  stage &s = stages[idx];
  s = stage{};
  std::size_t tlen = std::strlen(target);
  s.target = static_cast<char *>(std::malloc(tlen + 1));
  s.tempsz = tlen + 100;  // ".", ".~", the host's name (at most 64) and two numbers
  s.temp = static_cast<char *>(std::malloc(s.tempsz));
  if (!s.target || !s.temp) {
    std::free(s.target);
    std::free(s.temp);
    s = stage{};
    if (lockfd >= 0) os_close(lockfd);
    lasterr = ENOMEM;
    return -1;
  }
  std::memcpy(s.target, target, tlen + 1);
  s.temp[0] = 0;
  char dir[host_path_max];
  folder_of(s.target, dir);
  sweep(s.target);

  int fd = -1;
  if (proc_fds()) fd = os_open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  int err = errno;
  if (fd < 0 && (no_unnamed(err) || !proc_fds())) {
    // No unnamed files here: a hidden name of its own, removed again on every way out.
    catch_ending();
    fd = fresh_name(
        s.temp, s.tempsz, true,
        [&](int n, char *out, std::size_t size) { return temp_name(s.target, n, out, size) && jot(s); },
        [](const char *n) { return os_open(n, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); },
        [&](int made, const char *) { return s.named = 1, made; });
    err = errno;
  }
  if (fd < 0) {
    // A folder that may not be written is no file held by another process: nobody waits on it.
    lasterr = err == EACCES ? EPERM : err;
    s.used = true;
    s.lockfd = lockfd;
    release(s);
    return -1;
  }
  // The new file takes the old one's permissions and, where we may, its owner.
  if (existed) {
    if (os_fchown(fd, st.st_uid, st.st_gid) != 0) { /* not ours to give away: keep our own */ }
    os_fchmod(fd, st.st_mode & 07777);
  }
  s.used = true;
  s.fd = fd;
  s.lockfd = lockfd;
  int dupfd = os_dupfd(fd);
  int h = dupfd >= 0 ? adopt(dupfd, !(flags & dos_o_binary)) : -1;
  if (h < 0) {
    if (dupfd >= 0) os_close(dupfd);
    else lasterr = errno;
    holdsignals held;
    release(s);
    return -1;
  }
  *id = idx;
  return h;
}

int dos_stage_done(int id) {
  if (!valid(id)) {
    lasterr = EBADF;
    return -1;
  }
  stage &s = stages[id];
  if (s.direct || s.done) return 0;
  holdsignals held;
  int err = s.named ? 0 : link_temp(s);
  if (!err) {
    os_writeback(s.fd, 0, 0);  // on its way to the disk while the run goes on
    os_close(s.fd);
    s.fd = -1;
    if (s.lockfd >= 0) os_close(s.lockfd);
    s.lockfd = -1;
    s.done = true;
    return 0;
  }
  lasterr = err;
  return -1;
}

int dos_stage_commit(const int *ids, int n) {
  // Signals wait until every file is in place or every temp name gone again.
  holdsignals held;
  int err = 0;
  int renames = 0;
  for (int k = 0; k < n && !err; k++) {
    if (!valid(ids[k])) {
      err = EBADF;
      break;
    }
    if (!stages[ids[k]].direct) renames++;
  }
  // One rename needs no journal: it is whole or not done. Several are named in the journal.
  char keep[host_path_max];
  if (renames < 2 && !journaled) {
    std::memcpy(keep, journal, sizeof keep);
    journal[0] = 0;
  } else {
    keep[0] = 0;
  }
  for (int k = 0; k < n && !err; k++) {
    stage &s = stages[ids[k]];
    if (s.direct) continue;
    if (!s.synced && dos_stage_sync(ids[k]) != 0) err = lasterr;
    else if (!s.named) err = link_temp(s);
  }
  if (!err && journalfd >= 0) {
    // The mark: from here on the set is put in place, by this run or the next.
    if (!write_whole(journalfd, "C", 2) || os_fsync(journalfd) != 0) err = errno ? errno : EIO;
    if (!err) {
      char dir[host_path_max];
      folder_of(journal, dir);
      sync_folder(dir);
    }
  }
  int renamed = 0;
  for (int k = 0; k < n && !err; k++, renamed = k) {
    stage &s = stages[ids[k]];
    if (s.direct) continue;
    if (os_rename(s.temp, s.target) != 0) {
      err = errno;
      break;
    }
    s.named = 0;
  }
  // The folders' entries made durable too, so a crash after a clean run keeps the new files:
  // each folder once, however many of the files it holds (a journal commit each).
  char last[host_path_max] = "";
  for (int k = 0; k < renamed; k++) {
    const stage &s = stages[ids[k]];
    if (s.direct) continue;
    char dir[host_path_max];
    folder_of(s.target, dir);
    bool seen = std::strcmp(dir, last) == 0;
    for (int e = 0; e < k && !seen && renamed <= 64; e++) {
      const stage &t = stages[ids[e]];
      if (t.direct) continue;
      char other[host_path_max];
      folder_of(t.target, other);
      seen = std::strcmp(dir, other) == 0;
    }
    std::memcpy(last, dir, sizeof last);
    if (!seen) sync_folder(dir);
  }
  if (renamed > 0 && err && journalfd >= 0) {
    // Renames under the mark that failed part way: the files not yet in place stay, with the
    // journal, for the next run to finish.
    for (int k = renamed; k < n; k++) stages[ids[k]].named = 0;
    os_close(journalfd);
    journalfd = -1;
    journaled = 0;
  } else {
    unjournal();
  }
  if (keep[0]) std::memcpy(journal, keep, sizeof keep);
  for (int k = 0; k < n; k++)
    if (valid(ids[k])) release(stages[ids[k]]);
  if (err) {
    lasterr = err;
    return -1;
  }
  return 0;
}

int dos_stage_sync(int id) {
  if (!valid(id)) {
    lasterr = EBADF;
    return -1;
  }
  stage &s = stages[id];
  if (s.direct || s.synced) return 0;
  int fd = s.done ? os_open(s.temp, O_RDONLY | O_CLOEXEC, 0) : s.fd;
  int r = fd < 0 ? -1 : os_fsync(fd);
  int err = errno;
  if (s.done && fd >= 0) os_close(fd);
  if (r != 0) {
    lasterr = err;
    return -1;
  }
  s.synced = true;
  return 0;
}

void dos_stage_drop(int id) {
  if (!valid(id)) return;
  holdsignals held;
  release(stages[id]);
  bool any = false;
  for (int i = 0; i < nstages; i++) any = any || (stages[i].used && stages[i].named);
  if (!any) unjournal();
}
