// DOS handles: sharing modes as locks (within this process and against a second one), the
// read-only attribute, truncation only under the lock, text mode, the read-ahead and streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "helpers/holdfile.h"
#include "platform.h"
#include "sysfault.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

constexpr int bin = dos_o_binary;
constexpr int ex = dos_o_rdwr | dos_sh_denyrw;
constexpr int shr = dos_o_rdonly | dos_sh_denywr;

std::string readall(int h) {
  std::string out;
  char buf[7];  // small on purpose: reads cross the read-ahead's edges
  int n;
  while ((n = dos_read(h, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(Files, OpensInOneProcessConflictLikeTwoProcesses) {
  tempdir t;
  std::string p = t / "f.dat";
  writefile(p, "data");
  struct row {
    int first, second;
    bool second_ok;
  } rows[] = {
      {ex, ex, false}, {ex, shr, false}, {shr, ex, false}, {shr, shr, true}, {shr, dos_o_rdonly, true},
  };
  for (const row &r : rows) {
    int a = dos_open(p.c_str(), r.first | bin, 0);
    ASSERT_GE(a, 0);
    int b = dos_open(p.c_str(), r.second | bin, 0);
    if (r.second_ok) {
      EXPECT_GE(b, 0);
    } else {
      EXPECT_EQ(b, -1);
      EXPECT_EQ(dos_errno(), EACCES);
    }
    if (b >= 0) dos_close(b);
    dos_close(a);
  }
  // Closing lets go.
  int a = dos_open(p.c_str(), ex | bin, 0);
  ASSERT_GE(a, 0);
  EXPECT_EQ(dos_close(a), 0);
  a = dos_open(p.c_str(), ex | bin, 0);
  EXPECT_GE(a, 0);
  dos_close(a);
  EXPECT_EQ(dos_close(a), -1);  // not open any more
}

TEST(Files, TruncationWaitsForTheLock) {
  tempdir t;
  std::string p = t / "held.dat";
  writefile(p, "precious");
  holder h;
  ASSERT_TRUE(h.start({p, "ex"}));
  long before = host_opens();
  EXPECT_EQ(dos_open(p.c_str(), ex | dos_o_creat | dos_o_trunc | bin, 0x180), -1);
  EXPECT_EQ(dos_errno(), EACCES);
  EXPECT_EQ(host_opens(), before + 1);
  EXPECT_EQ(readfile(p), "precious");
  h.release();
  int f = dos_open(p.c_str(), ex | dos_o_creat | dos_o_trunc | bin, 0x180);
  ASSERT_GE(f, 0);
  EXPECT_EQ(dos_filelength(f), 0);
  dos_close(f);
}

TEST(Files, ASecondProcessIsKeptOutOrLetIn) {
  tempdir t;
  std::string p = t / "s.dat";
  writefile(p, "s");
  int r = dos_open(p.c_str(), shr | bin, 0);
  ASSERT_GE(r, 0);
  {
    holder reader;
    EXPECT_TRUE(reader.start({p, "sh"}));
  }
  {
    holder writer;
    EXPECT_FALSE(writer.start({p, "ex"}));
    EXPECT_EQ(writer.said, "failed 13\n");
  }
  dos_close(r);
}

TEST(Files, ReadOnlyAttributeRefusesWritingEvenForRoot) {
  tempdir t;
  std::string p = t / "ro.dat";
  int h = dos_open(p.c_str(), dos_o_rdwr | dos_o_creat | bin, dos_s_iread);  // no S_IWRITE
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "new", 3), 3);  // the creating handle may write, as under DOS
  dos_close(h);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  for (int acc : {dos_o_rdwr, dos_o_wronly}) {
    EXPECT_EQ(dos_open(p.c_str(), acc | dos_sh_denyrw | bin, 0x180), -1);
    EXPECT_EQ(dos_errno(), EACCES);
  }
  EXPECT_EQ(dos_open(p.c_str(), dos_o_rdwr | dos_o_creat | dos_o_trunc | bin, 0x180), -1);
  EXPECT_EQ(readfile(p), "new");
  h = dos_open(p.c_str(), shr | bin, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(readall(h), "new");
  dos_close(h);
  // A created file with S_IWRITE is writable.
  h = dos_open((t / "rw.dat").c_str(), dos_o_rdwr | dos_o_creat | bin, 0x180);
  ASSERT_GE(h, 0);
  dos_close(h);
  ASSERT_EQ(stat((t / "rw.dat").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST(Files, MissingFilesAndFolders) {
  tempdir t;
  EXPECT_EQ(dos_open((t / "none").c_str(), shr, 0), -1);
  EXPECT_EQ(dos_errno(), ENOENT);
  EXPECT_EQ(dos_open((t / "nodir/new").c_str(), ex | dos_o_creat, 0x180), -1);
  EXPECT_EQ(dos_errno(), ENOENT);
  // A folder is no file; and it is not "held", so no retry loop waits on it.
  EXPECT_EQ(dos_open(t.path.c_str(), shr, 0), -1);
  EXPECT_NE(dos_errno(), EACCES);
  EXPECT_EQ(dos_read(-1, nullptr, 0), -1);
  EXPECT_EQ(dos_read(9999, nullptr, 0), -1);
  EXPECT_EQ(dos_errno(), EBADF);
  EXPECT_EQ(dos_eof(-2), 1);
  EXPECT_EQ(dos_filelength(-1), -1);
}

TEST(Files, TextModeLineEnds) {
  tempdir t;
  std::string p = t / "t.txt";
  int h = dos_open(p.c_str(), ex | dos_o_creat, 0x180);  // no dos_o_binary: text
  ASSERT_GE(h, 0);
  std::string a = "one\ntwo\r\nthree\r";
  EXPECT_EQ(dos_write(h, a.data(), unsigned(a.size())), int(a.size()));
  EXPECT_EQ(dos_write(h, "\nfour\n\n", 7), 7);  // the CR of the last call counts
  dos_close(h);
  EXPECT_EQ(readfile(p), "one\r\ntwo\r\nthree\r\nfour\r\n\r\n");

  writefile(p, "l1\r\nl2\rx\r\n\x1A" "after");
  h = dos_open(p.c_str(), shr, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(readall(h), "l1\nl2x\n");
  EXPECT_EQ(dos_eof(h), 1);  // Ctrl-Z ends the file
  char c;
  EXPECT_EQ(dos_read(h, &c, 1), 0);
  EXPECT_EQ(dos_lseek(h, 0, 1), 10);  // the position rests on the Ctrl-Z
  dos_close(h);

  h = dos_open(p.c_str(), shr | bin, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(readall(h), "l1\r\nl2\rx\r\n\x1A" "after");
  dos_close(h);
}

TEST(Files, ReadAheadStaysCoherent) {
  tempdir t;
  std::string p = t / "big.dat";
  std::string content;
  for (int i = 0; i < 150000; i++) content += char('a' + i % 26);
  writefile(p, content);
  int h = dos_open(p.c_str(), ex | bin, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_filelength(h), 150000);
  EXPECT_EQ(readall(h), content);
  EXPECT_EQ(dos_eof(h), 1);
  // A large block read straight through, after a seek into the middle.
  std::string big(140000, 0);
  EXPECT_EQ(dos_lseek(h, 10000, 0), 10000);
  EXPECT_EQ(dos_read(h, big.data(), 140000), 140000);
  EXPECT_EQ(big, content.substr(10000));
  // Writes show in later reads of the same region.
  EXPECT_EQ(dos_lseek(h, 0, 0), 0);
  char four[4];
  EXPECT_EQ(dos_read(h, four, 4), 4);
  EXPECT_EQ(dos_eof(h), 0);
  EXPECT_EQ(dos_lseek(h, -4, 1), 0);
  EXPECT_EQ(dos_write(h, "XY", 2), 2);
  EXPECT_EQ(dos_lseek(h, 0, 0), 0);
  EXPECT_EQ(dos_read(h, four, 4), 4);
  EXPECT_EQ(std::string(four, 4), "XYcd");
  // Past the end: nothing to read; writing there grows the file.
  EXPECT_EQ(dos_lseek(h, 10, 2), 150010);
  EXPECT_EQ(dos_read(h, four, 4), 0);
  EXPECT_EQ(dos_eof(h), 1);
  EXPECT_EQ(dos_lseek(h, -1, 0), -1);
  EXPECT_EQ(dos_lseek(h, 0, 1), 150010);
  EXPECT_EQ(dos_write(h, "Z", 1), 1);
  EXPECT_EQ(dos_filelength(h), 150011);
  // The end that the reads found moved with our own write.
  EXPECT_EQ(dos_lseek(h, 150010, 0), 150010);
  EXPECT_EQ(dos_eof(h), 0);
  EXPECT_EQ(dos_read(h, four, 4), 1);
  EXPECT_EQ(four[0], 'Z');
  dos_close(h);
}

// The end test reads ahead when the buffer does not cover the position: a locked handle after a
// block read straight past the buffer, or a text handle without a lock, which reads every time.
// A read that fails there is no end of file, or a walk would stop early and call it done; the
// next read reports the error, and once the disk answers again the reads go on where they were.
TEST(Files, AFailedReadAheadIsNotTheEnd) {
  tempdir t;
  std::string p = t / "big.dat";
  std::string content(3 * 65536, 'x');
  for (std::size_t i = 0; i < content.size(); i += 97) content[i] = char('a' + i % 26);
  writefile(p, content);
  struct row {
    const char *what;
    int flags;
  } rows[] = {{"locked, binary", shr | bin}, {"unlocked, text", dos_o_rdonly}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    int h = dos_open(p.c_str(), r.flags, 0);
    ASSERT_GE(h, 0);
    std::string block(65536, 0);
    ASSERT_EQ(dos_read(h, block.data(), 65536), 65536);
    {
      fail_call<&syscall_table::pread> f(1, EIO, -1);
      EXPECT_EQ(dos_eof(h), 0);
      char c;
      EXPECT_EQ(dos_read(h, &c, 1), -1);
      EXPECT_EQ(dos_errno(), EIO);
      EXPECT_GE(fail_call<&syscall_table::pread>::calls, 2);
    }
    EXPECT_EQ(dos_eof(h), 0);
    EXPECT_EQ(readall(h), content.substr(65536));
    EXPECT_EQ(dos_eof(h), 1);
    dos_close(h);
  }
}

TEST(Files, StreamsOnHandles) {
  tempdir t;
  std::string p = t / "s.txt";
  int h = dos_open(p.c_str(), ex | dos_o_creat, 0x180);
  ASSERT_GE(h, 0);
  std::FILE *f = dos_fdopen(h, "wt");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 3000; i++) std::fprintf(f, "line %d\n", i);
  std::fputs("crlf\r\n", f);
  EXPECT_EQ(std::fclose(f), 0);
  std::string want;
  for (int i = 0; i < 3000; i++) want += "line " + std::to_string(i) + "\r\n";
  want += "crlf\r\n";
  EXPECT_EQ(readfile(p), want);
  // The close of the stream closed the handle: the lock is gone.
  h = dos_open(p.c_str(), ex, 0);
  ASSERT_GE(h, 0);
  f = dos_fdopen(h, "r+");
  ASSERT_NE(f, nullptr);
  char line[40];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "line 0\n");
  EXPECT_EQ(std::fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(std::ftell(f), long(want.size()));
  std::fputs("end\n", f);
  std::fclose(f);
  EXPECT_EQ(readfile(p), want + "end\r\n");
  EXPECT_EQ(dos_fdopen(-1, "r"), nullptr);
}

// A scratch stream reads back what it was given, byte for byte, and has no name in its folder at
// any time, whether the filesystem makes unnamed files or the stream's file is named and removed.
TEST(Files, ScratchStreamsHaveNoName) {
  std::string bytes;
  for (int i = 0; i < 100000; i++) bytes += char(i * 7 % 256);  // LF, CR, Ctrl-Z and NUL among them
  const char *was = std::getenv("TMPDIR");
  std::string saved = was ? was : "";
  tempdir dirs[2];
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "named, then removed");
    const tempdir &t = dirs[unnamed];
    setenv("TMPDIR", t.path.c_str(), 1);
    test_stage_unnamed(unnamed);
    std::FILE *f = dos_scratch();
    test_stage_unnamed(true);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(names(t.path).empty());
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fseek(f, 0, SEEK_SET), 0);
    std::string back(bytes.size() + 10, '\0');
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), bytes.size());
    back.resize(bytes.size());
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_TRUE(names(t.path).empty());

    setenv("TMPDIR", (t / "missing").c_str(), 1);
    test_stage_unnamed(unnamed);
    f = dos_scratch();
    test_stage_unnamed(true);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(dos_errno(), ENOENT);
  }
  if (was) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST(Files, DevicesAreWrittenAsTheyAre) {
  // Truncation is for regular files; a device is opened and written like any file, and never
  // locked: a second exclusive open of the same device still succeeds.
  int h = dos_open("/dev/null", ex | dos_o_creat | dos_o_trunc, 0x180);
  ASSERT_GE(h, 0);
  int h2 = dos_open("/dev/null", ex | dos_o_creat | dos_o_trunc, 0x180);
  EXPECT_GE(h2, 0);
  dos_close(h2);
  EXPECT_EQ(dos_write(h, "x\n", 2), 2);
  dos_close(h);
  h = dos_open("/dev/full", ex | dos_o_creat | dos_o_trunc | bin, 0x180);
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "x", 1), -1);
  EXPECT_EQ(dos_errno(), ENOSPC);
  dos_close(h);
}

// A missing file is one host open, the failing one; a path that names nothing on the host (an
// unmapped drive, too long for the routines' texts) never reaches it.
TEST(Files, EachTryIsOneHostOpenAndAPathNamingNothingNone) {
  tempdir t;
  long before = host_opens();
  EXPECT_EQ(dos_open((t / "x").c_str(), shr, 0), -1);
  EXPECT_EQ(dos_errno(), ENOENT);
  EXPECT_EQ(host_opens(), before + 1);
  EXPECT_EQ(dos_open("Q:\\NOWHERE", shr, 0), -1);
  EXPECT_EQ(dos_open(std::string(100, 'a').c_str(), shr, 0), -1);
  EXPECT_EQ(host_opens(), before + 1);
}

// An open for a caller that looks first only when it fails: only what the listings held show as a
// regular file is opened, and nothing else waits, blocks or is even tried.
TEST(Files, ListedOnlyOpensAFileTheListingShows) {
  tempdir t;
  std::string f = t / "f.dat", p = t / "p.dat", g = t / "g.dat", d = t / "d.dat",
              l = t / "l.dat", z = t / "z.dat", big = t / "big.dat";
  writefile(f, "data");
  std::string bigdata(300000, 'b');  // more than the first read of a listed file takes
  writefile(big, bigdata);
  for (const std::string &n : {g, d, l, z}) writefile(n, "gone soon");
  ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
  int h = dos_open(f.c_str(), shr | bin, 0);  // reads the folder's listing
  ASSERT_GE(h, 0);
  dos_close(h);
  writefile(t / "new.dat", "made after the listing");
  // Since the listing was read, g.dat became a pipe (an open would block without a writer),
  // d.dat a folder, l.dat a link to a file and z.dat a device that never ends (as root).
  for (const std::string &n : {g, d, l, z}) std::remove(n.c_str());
  ASSERT_EQ(mkfifo(g.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(symlink(f.c_str(), l.c_str()), 0);
  // /dev/zero's numbers, where a device may be made and opened (root, no nodev mount).
  bool device = mknod(z.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  if (int fd = device ? ::open(z.c_str(), O_RDONLY) : -1; fd >= 0)
    ::close(fd);
  else
    device = false;
  constexpr int listed = dos_o_listed | shr | bin;
  struct row {
    std::string path;
    int flags;
    long opens;
    int err = ENOENT;
  } rows[] = {
      {p, listed, 0},                       // the folder says pipe: not opened
      {t / "new.dat", listed, 0},           // not in the listing
      {t.path, listed, 0},                  // a folder
      {f, listed | dos_o_rdwr, 0},          // for reading only
      {g, listed, 1},                       // opened without blocking, then refused
      {d, listed, 1},                       // opened, and its read refused
      {l, listed, 1, ELOOP},                // not followed
      {device ? z : d, listed, 1},          // its first read fills the block, which is asked about
  };
  for (const row &r : rows) {
    long before = host_opens();
    EXPECT_EQ(dos_open(r.path.c_str(), r.flags, 0), -1) << r.path;
    EXPECT_EQ(dos_errno(), r.err) << r.path;
    EXPECT_EQ(host_opens(), before + r.opens) << r.path;
  }
  // A file the listing shows is opened and read unlooked at; one larger than the read-ahead
  // is asked about once.
  {
    fail_call<&syscall_table::fstat> looks(1 << 30, 0);  // counts only
    h = dos_open(big.c_str(), listed, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(readall(h), bigdata);
    dos_close(h);
    EXPECT_EQ(looks.calls, 1);
    h = dos_open(f.c_str(), listed, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(readall(h), "data");
    EXPECT_EQ(looks.calls, 1);
  }
  {
    holder writer;  // the shared lock is taken as for any reader
    EXPECT_FALSE(writer.start({f, "ex"}));
  }
  dos_close(h);
  // Held by another program: refused at once, no wait.
  holder other;
  ASSERT_TRUE(other.start({f, "ex"}));
  long before = host_opens();
  EXPECT_EQ(dos_open(f.c_str(), listed, 0), -1);
  EXPECT_EQ(dos_errno(), EACCES);
  EXPECT_EQ(host_opens(), before + 1);
}

// A test's forked child finds the folders as a new process does: the listing of DATA that this
// process read in another current folder, which shows no NEW.DIR, does not refuse its listed open.
// (Run one per process under ctest, the tests never meet such a listing; run by hand, they do.)
TEST(Files, AForkedChildReadsItsFoldersAfresh) {
  tempdir a, b;
  for (const tempdir *t : {&a, &b}) ASSERT_EQ(mkdir((*t / "DATA").c_str(), 0755), 0);
  writefile(a / "DATA/OLD.DIR", "old");
  writefile(b / "DATA/NEW.DIR", "new");
  char home[4096];
  ASSERT_NE(getcwd(home, sizeof home), nullptr);
  ASSERT_EQ(chdir(a.path.c_str()), 0);
  int h = dos_open("DATA\\OLD.DIR", dos_o_listed | shr | bin, 0);
  EXPECT_GE(h, 0);
  dos_close(h);
  ASSERT_EQ(chdir(b.path.c_str()), 0);
  runresult r = inchild([] {
    int h = dos_open("DATA\\NEW.DIR", dos_o_listed | shr | bin, 0);
    if (h < 0) return 1;
    dos_close(h);
    return 0;
  });
  ASSERT_EQ(chdir(home), 0);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
