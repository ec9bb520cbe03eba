// Files built beside their target and put in place only once complete.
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

// The actions the ending signals had before ours, by signal number: ours removes the temp names
// and passes the signal on to them.
struct sigaction oldact[NSIG];
bool handlers = false;

void on_ending_signal(int sig) {
  int keep = errno;
  const struct sigaction &old = oldact[sig];
  // A door's hang-up that is only noted ends nothing yet: the names stay for the commit.
  if (!hangup_deferred(sig)) {
    for (int i = 0; i < nstages; i++)
      if (stages[i].named) os_unlink(stages[i].temp);
    if (journaled) os_unlink(journal);
    os_sigaction(sig, &old, nullptr);
  }
  errno = keep;
  if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
    old.sa_handler(sig);  // the terminal's restore; it ends the process itself, or notes a hang-up
    return;
  }
  if (old.sa_handler == SIG_DFL) os_raise(sig);
}

// The handlers go on top of the terminal's, which they call in turn. A signal ignored (nohup and
// friends: the run goes on) or handled by someone else (SA_SIGINFO: a sanitizer's) is left alone.
void catch_ending() {
  if (handlers) return;
  handlers = true;
  term_hooks();
  int sigs[ending_max];
  int n = ending_signals(sigs);
  struct sigaction sa{};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  for (int k = 0; k < n; k++) sigaddset(&sa.sa_mask, sigs[k]);
  sa.sa_flags = SA_RESTART;
  for (int k = 0; k < n; k++) {
    struct sigaction &old = oldact[sigs[k]];
    if (os_sigaction(sigs[k], nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN || (old.sa_flags & SA_SIGINFO)) continue;
    os_sigaction(sigs[k], &sa, nullptr);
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
  if (w > 0 && std::size_t(w) < outsz) return true;
  errno = ENAMETOOLONG;
  return false;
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
  int fd = os_diropen(dir);
  if (fd < 0) return;
  alignas(8) char batch[16384];
  for (ssize_t got; (got = os_getdents(fd, batch, sizeof batch)) > 0;) {
    dent e;
    for (std::size_t at = 0; dent_next(batch, std::size_t(got), &at, &e) > 0;) {
      if (e.len <= std::size_t(plen) || e.len >= host_path_max) continue;
      char name[host_path_max];
      std::memcpy(name, e.name, e.len);
      name[e.len] = 0;
      if (std::strncmp(name, prefix, std::size_t(plen)) != 0) continue;
      const char *p = name + plen;
      long pid, n;
      if (!digits_to(p, '.', &pid) || !digits_to(++p, 0, &n)) continue;
      if (pid == long(os_getpid()) || os_kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
      char path[host_path_max];
      int w = std::snprintf(path, sizeof path, "%s/%s", dir, name);
      if (w > 0 && std::size_t(w) < sizeof path) os_unlink(path);
    }
  }
  os_close(fd);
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

// The journal's record of the name s.temp, before the name is made. False when the journal
// cannot be written: then the name is not made either.
bool jot(const stage &s) {
  if (!journal[0]) return true;  // no folder taken: a set of its own, without a journal
  if (journalfd < 0) {
    holdsignals held;
    journalfd = os_open(journal, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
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
  return os_write_all(journalfd, rec.get(), 1 + a + b);
}

// The journal gone: the set it was kept for is put in place, or dropped.
void unjournal() {
  if (journalfd >= 0) os_close(journalfd);
  journalfd = -1;
  if (journaled) os_unlink(journal);
  journaled = 0;
}

// Whether a record names what a run writes there: a hidden new file beside its target, under the
// name temp_name gives it. The folder may be written by others, who could write a journal too;
// no other file is ever renamed or removed by one.
bool beside(const char *temp, const char *target) {
  char a[host_path_max], b[host_path_max];
  folder_of(temp, a);
  folder_of(target, b);
  const char *slash = std::strrchr(target, '/');
  const char *name = slash ? slash + 1 : target;
  slash = std::strrchr(temp, '/');
  const char *hidden = slash ? slash + 1 : temp;
  const std::size_t n = std::strlen(name);
  return n > 0 && std::strcmp(a, b) == 0 && hidden[0] == '.' &&
         std::strncmp(hidden + 1, name, n) == 0 && std::strncmp(hidden + 1 + n, ".~", 2) == 0;
}

// What a killed run's journal says, done: its set put in place when it has its mark, its files
// removed when it has not. The folders renamed into are made durable before the journal goes.
// False when there is no memory to read it: it stays, for a run that has. A link in its place
// is no journal: it goes, so that this run's journal is not written through it.
bool recover(const char *path) {
  int fd = os_open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0 && errno == ELOOP) os_unlink(path);
  if (fd < 0) return true;
  // Read straight into the text, a block at a time: no buffer on the stack, which a process
  // short of memory may not be able to grow.
  std::string text;
  constexpr std::size_t block = 16384;
  try {
    for (ssize_t r = 1; r > 0;) {
      const std::size_t had = text.size();
      text.resize(had + block);
      r = os_read(fd, text.data() + had, block);
      text.resize(had + (r > 0 ? std::size_t(r) : 0));
    }
  } catch (const std::bad_alloc &) {
    nomem_seen();
    os_close(fd);
    return false;
  }
  os_close(fd);
  bool marked = text.size() >= 2 && text.compare(text.size() - 2, 2, "C\0", 2) == 0;
  char last[host_path_max] = "";
  for (std::size_t at = 0; at < text.size() && text[at] == 'N';) {
    std::size_t t = at + 1, t_end = text.find('\0', t);
    if (t_end == std::string::npos) break;
    std::size_t g_end = text.find('\0', t_end + 1);
    if (g_end == std::string::npos) break;
    const char *temp = text.c_str() + t, *target = text.c_str() + t_end + 1;
    at = g_end + 1;
    if (!beside(temp, target)) continue;  // not a run's record: left alone
    if (!marked) {
      os_unlink(temp);
    } else if (os_rename(temp, target) == 0) {
      char dir[host_path_max];
      folder_of(target, dir);
      if (std::strcmp(dir, last) != 0) sync_folder(dir);
      std::memcpy(last, dir, sizeof last);
    }
  }
  os_unlink(path);
  return true;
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
    file_seterr(ENOMEM);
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

// A relative host path from the current folder on, into out; false when it does not fit.
bool whole_path(const char *rel, char (&out)[PATH_MAX]) {
  if (!os_getcwd(out, sizeof out)) return false;
  if (rel[0] == '.' && rel[1] == '/') rel += 2;
  const std::size_t n = std::strlen(out);
  const int w = std::snprintf(out + n, sizeof out - n, "%s%s", n > 1 ? "/" : "", rel);
  return w >= 0 && std::size_t(w) < sizeof out - n;
}

}  // namespace

int dos_stage_folder(const char *path) {
  hostpath hp;
  if (path_resolve(path, &hp) != 0) return -1;
  int fd = os_open(hp.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    file_seterr(errno);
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
    file_seterr(EACCES);
    return -1;
  }
  char here[host_path_max];
  int w = std::snprintf(here, sizeof here, "%s/.quillomat.journal", hp.path);
  if (w > 0 && std::size_t(w) < sizeof here && !recover(here)) {
    // A journal left as it was must not become this run's: the folder is not taken.
    os_close(fd);
    file_seterr(ENOMEM);
    return -1;
  }
  folders[nfolders++] = fd;
  if (w > 0 && std::size_t(w) < sizeof here && !journal[0])
    std::memcpy(journal, here, std::size_t(w) + 1);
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
    file_seterr(EISDIR);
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
  // A symbolic link stays a link: the new file goes beside the file it names. A path is kept
  // whole either way: the journal's names are read by the next run, which may start elsewhere.
  char real[PATH_MAX];
  const char *target = hp.path;
  if (existed && os_realpath(hp.path, real)) target = real;
  else if (hp.path[0] != '/' && whole_path(hp.path, real)) target = real;
  // The read-only attribute, or a file this user may not write (another's, say): never
  // replaced, though its folder would let a rename do it.
  if (existed && ((st.st_mode & 0222) == 0 || os_access(target, W_OK) != 0)) {
    file_seterr(EPERM);
    return -1;
  }
  int lockfd = -1;
  if (existed) {
    // The old file is held from here to the rename, as a listing written in place was: a second
    // writer finds it held and waits or gives up. One that opened it just before our rename
    // would hold a file that is no longer there, so the lock counts only on the file still there.
    lockfd = os_open(target, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (lockfd < 0) {
      file_seterr(errno);
      return -1;
    }
    struct stat now, held;
    if (os_flock(lockfd, LOCK_EX | LOCK_NB) != 0 || os_fstat(lockfd, &held) != 0 ||
        os_stat(target, &now) != 0 || now.st_ino != held.st_ino || now.st_dev != held.st_dev) {
      os_close(lockfd);
      file_seterr(EACCES);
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
    file_seterr(ENOMEM);
    return -1;
  }
  std::memcpy(s.target, target, tlen + 1);
  s.temp[0] = 0;
  char dir[host_path_max];
  folder_of(s.target, dir);
  sweep(s.target);

  int fd = -1;
  if (proc_fds()) fd = os_open_unnamed(dir, O_WRONLY | O_CLOEXEC, 0666);
  int err = errno;
  if (fd < 0 && (os_no_unnamed(err) || !proc_fds())) {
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
    file_seterr(err == EACCES ? EPERM : err);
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
  int h = dupfd >= 0 ? handle_adopt(dupfd, !(flags & dos_o_binary)) : -1;
  if (h < 0) {
    if (dupfd >= 0) os_close(dupfd);
    else file_seterr(errno);
    holdsignals held;
    release(s);
    return -1;
  }
  *id = idx;
  return h;
}

int dos_stage_done(int id) {
  if (!valid(id)) {
    file_seterr(EBADF);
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
  file_seterr(err);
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
    if (!s.synced && dos_stage_sync(ids[k]) != 0) err = dos_errno();
    else if (!s.named) err = link_temp(s);
  }
  if (!err && journalfd >= 0) {
    // The mark: from here on the set is put in place, by this run or the next.
    if (!os_write_all(journalfd, "C", 2) || os_fsync(journalfd) != 0) err = errno ? errno : EIO;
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
    file_seterr(err);
    return -1;
  }
  return 0;
}

int dos_stage_sync(int id) {
  if (!valid(id)) {
    file_seterr(EBADF);
    return -1;
  }
  stage &s = stages[id];
  if (s.direct || s.synced) return 0;
  int fd = s.done ? os_open(s.temp, O_RDONLY | O_CLOEXEC, 0) : s.fd;
  int r = fd < 0 ? -1 : os_fsync(fd);
  int err = errno;
  if (s.done && fd >= 0) os_close(fd);
  if (r != 0) {
    file_seterr(err);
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
