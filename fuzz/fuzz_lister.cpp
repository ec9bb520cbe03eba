// The lister run in-process over a fuzzed board: CONFIG.DAT, DIRS.DAT and one .DIR file of
// arbitrary bytes and lengths. Every run must leave no handle open and end with status 0 or 2
// and a listing that ends in its totals, or, when DIRS.DAT is at neither of its paths, with
// status 1 and no listing at all.
//
// Input: [switches: 1 /X, 2 /N, 4 a long /F, 8 ANSI mode, 16 /W, /J and /B, 32 /U, 64 /D; 128 a
// filesystem without unnamed files, where a staged output takes a hidden name]
// [excluded directory]
// [CONFIG.DAT length: 2 bytes LE] [DIRS.DAT length: 2 bytes LE], then CONFIG.DAT, DIRS.DAT and the
// .DIR file (the rest). The .DIR file is written under the name that DIRS.DAT's first record
// gives, in the datadir CONFIG.DAT gives, when that datadir is one plain folder (the seeds' DATA\)
// or empty.
//
// The board lives in a filesystem in memory put in place of the platform's file calls (memfs.h),
// so a run touches no disk. Drive C and the current folder are the board's folder /c; a fuzzed
// path that climbs out with ".." stays in memory as well, and everything goes before the next run.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "colourint.h"
#include "doorlib.h"
#include "fuzzutil.h"
#include "lister.h"
#include "memfs.h"

namespace {

const std::string board = "/c";

// The environment holds only drive C.
void setup() {
  fuzz_quiet();
  clearenv();
  setenv("DOSDRIVE_C", board.c_str(), 1);
  memfs::install(board);
}

// A field as the lister reads it: the bytes up to the NUL inside the field.
std::string field(const std::uint8_t *rec, std::size_t len, std::size_t off, std::size_t width) {
  if (len <= off) return "";
  std::size_t n = std::min(width, len - off);
  const char *s = reinterpret_cast<const char *>(rec + off);
  return std::string(s, strnlen(s, n));
}

bool plain(const std::string &s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static bool ready = (setup(), true);
  (void)ready;
  if (size < 6) return 0;
  unsigned sw = data[0];
  unsigned excl = data[1];
  std::size_t left = size - 6;
  std::size_t l1 = std::min<std::size_t>(data[2] | data[3] << 8, left);
  std::size_t l2 = std::min<std::size_t>(data[4] | data[5] << 8, left - l1);
  const std::uint8_t *cfg = data + 6, *dirs = cfg + l1, *dirf = dirs + l2;
  std::size_t l3 = left - l1 - l2;

  memfs::unnamed_files(!(sw & 128));
  memfs::mkdirs(board);
  memfs::mkdirs("/tmp");  // where the web page keeps its index lines while the walk goes
  // The files put here, and the listings: nothing else may be left once the run is over.
  std::vector<std::string> allowed = {board + "/ALLFILES.TXT", board + "/ALLFILES.HTM",
                                      board + "/ALLFILES.JSON", board + "/CONFIG.DAT"};
  memfs::put(board + "/CONFIG.DAT", cfg, l1);
  std::string datadir = field(cfg, l1, offsetof(configrec, datadir), 81);
  std::string folder;
  if (datadir.empty())
    folder = board;
  else if (datadir == "\\")
    folder = board;
  else if (datadir.back() == '\\' && plain(datadir.substr(0, datadir.size() - 1)))
    folder = board + "/" + datadir.substr(0, datadir.size() - 1);
  if (!folder.empty()) {
    memfs::mkdirs(folder);
    memfs::put(folder + "/DIRS.DAT", dirs, l2);
    allowed.push_back(folder + "/DIRS.DAT");
    std::string fname = field(dirs, l2, offsetof(directoryrec, filename), 9);
    if (plain(fname) && !fname.empty()) {
      memfs::put(folder + "/" + fname + ".DIR", dirf, l3);
      allowed.push_back(folder + "/" + fname + ".DIR");
    }
  }

  std::string a0 = "quillomat", ax = "/X", an = "/N" + std::to_string(excl),
              af = "/Fa missing file text of forty characters", aw = "/W", aj = "/J", au = "/U",
              ad = "/D01/15/95", ab = "/B";
  char *argv[10] = {a0.data()};
  int argc = 1;
  if (sw & 1) argv[argc++] = ax.data();
  if (sw & 2) argv[argc++] = an.data();
  if (sw & 4) argv[argc++] = af.data();
  // The other listings from the same records, the text listing in UTF-8, a dated listing.
  if (sw & 16) argv[argc++] = aw.data();
  if (sw & 16) argv[argc++] = aj.data();
  if (sw & 16) argv[argc++] = ab.data();
  if (sw & 32) argv[argc++] = au.data();
  if (sw & 64) argv[argc++] = ad.data();
  argv[argc] = nullptr;

  if (sw & 8) setenv("ANSI", "1", 1);  // the screen rows as ANSI text, control bytes dotted
  ansi_forget();
  int status = lister_main(argc, argv);
  unsetenv("ANSI");
  FUZZ_CHECK(memfs::open_fds() == 0);  // every path is in memory: so is every descriptor
  // No file but the listings is left behind: the staged ones and the scratch file are gone.
  const std::string lists = board + "/FILESBBS/";
  auto alist = [&](const std::string &f) {
    return f.rfind(lists, 0) == 0 && f.size() > lists.size() + 10 &&
           f.compare(f.size() - 10, 10, "/FILES.BBS") == 0;
  };
  for (const std::string &f : memfs::files())
    FUZZ_CHECK(std::find(allowed.begin(), allowed.end(), f) != allowed.end() || alist(f));
  FUZZ_CHECK(status == 0 || status == 1 || status == 2);
  std::string list;
  if (status == 1) {
    FUZZ_CHECK(!memfs::get(board + "/ALLFILES.TXT", list));
    memfs::clear();
    return 0;
  }

  FUZZ_CHECK(memfs::get(board + "/ALLFILES.TXT", list));
  FUZZ_CHECK(list.rfind("Download list for ", 0) == 0);
  std::size_t tail = list.rfind("\r\nTotal Files Listed: ");
  FUZZ_CHECK(tail != std::string::npos);
  FUZZ_CHECK(list.size() >= 2 && list.compare(list.size() - 2, 2, "\r\n") == 0);
  if (sw & 16) {
    // Whole, and no control byte in them but the line breaks: every board byte that is one
    // became its glyph.
    for (const char *name : {"/ALLFILES.HTM", "/ALLFILES.JSON"}) {
      std::string out;
      memfs::get(board + name, out);
      const char *end = name[10] == 'H' ? "</html>\r\n" : "}\r\n";
      FUZZ_CHECK(out.size() > std::strlen(end) &&
                 out.compare(out.size() - std::strlen(end), std::strlen(end), end) == 0);
      for (char c : out) FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 || c == '\r' || c == '\n');
    }
    // Each list's lines as every importer reads them alike: CR LF after each, no other control
    // byte, no "|", the name and at most 45 characters of description.
    for (const std::string &f : memfs::files()) {
      if (!alist(f)) continue;
      std::string out;
      memfs::get(f, out);
      for (std::size_t at = 0, end; at < out.size(); at = end + 2) {
        end = out.find("\r\n", at);
        FUZZ_CHECK(end != std::string::npos && end > at && end - at <= 13 + 45);
        for (std::size_t i = at; i < end; ++i)
          FUZZ_CHECK(static_cast<unsigned char>(out[i]) >= 32 && out[i] != 127 && out[i] != '|');
      }
    }
  }

  memfs::clear();
  return 0;
}
