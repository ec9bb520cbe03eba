// Every output of the lister byte for byte as recorded in tests/golden: the text listing, the
// web page, the JSON document and the screen (standard output in ANSI mode, the console's page
// otherwise), on the sample board, the edge fixture and a board whose big .DIR file takes more
// than one read. A change to any byte shows here as the first line that differs.
//
// After a deliberate change of an output, QUILLOMAT_GOLDEN=write writes the new bytes in place
// of the recorded ones; review them with git diff.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lister.h"
#include "platform.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

const std::string golden = std::string(SOURCE_DIR) + "/tests/golden/";

// Two directories, the first of 500 entries (over 64 KiB of records), the second of 20; dates,
// costs, sizes, presence and colour codes varied with the entry's number.
std::string manyboard() {
  std::string d = "config systemname=\"Many \\x035Files\" datadir=\"DATA\\\"\n";
  for (int dir = 0; dir < 2; ++dir) {
    d += "dir name=\"Dir \\x03" + std::to_string(dir + 1) + "number " + std::to_string(dir) +
         "\" filename=M" + std::to_string(dir) + " path=\"FILES" + std::to_string(dir) + "\\\"\n";
    int n = dir == 0 ? 500 : 20;
    for (int j = 1; j <= n; ++j) {
      char line[300];
      std::snprintf(line, sizeof line,
                    "file name=F%d.ZIP desc=\"entry %d \\x03%d<&\\x82 of %s\" bytes=%d gold=%d "
                    "date=%02d/%02d/95%s\n",
                    j, j, j % 10, dir ? "the small one" : "the big one", j * 997 % 100000,
                    j % 7 - 1, j % 12 + 1, j % 28 + 1, j % 5 == 0 ? " disk=no" : "");
      d += line;
    }
  }
  return d;
}

struct goldcase {
  const char *name;
  const char *board;  // "sample", "edges" or "many"
  std::vector<std::string> args;
  bool ansi;          // the screen as ANSI on standard output; else the console's page
};

const goldcase cases[] = {
    {"sample-plain", "sample", {}, true},
    {"sample-all", "sample", {"/X", "/W", "/J"}, true},
    {"sample-console", "sample", {"/X", "/W", "/J"}, false},
    {"edges-x", "edges", {"/X", "/N2", "/W", "/J"}, true},
    {"edges-utf8", "edges", {"/X", "/U", "/Fgone"}, false},
    {"edges-dated", "edges", {"/D01/16/95", "/W", "/J"}, true},
    {"many-dated", "many", {"/X", "/W", "/J", "/D06/10/95"}, false},
    {"many-plain", "many", {"/W", "/J"}, true},
};

// The console's page as text: each row's characters, then its attributes in hex; last the
// cursor and the attribute.
std::string pagedump() {
  const unsigned char *p = video_page();
  std::string s;
  char head[40];
  for (int r = 0; r < con_rows; ++r) {
    std::snprintf(head, sizeof head, "%02d ", r + 1);
    s += head;
    for (int c = 0; c < con_cols; ++c) s += static_cast<char>(p[(r * con_cols + c) * 2]);
    s += "\n   ";
    for (int c = 0; c < con_cols; ++c) {
      std::snprintf(head, sizeof head, "%02X", p[(r * con_cols + c) * 2 + 1]);
      s += head;
    }
    s += "\n";
  }
  std::snprintf(head, sizeof head, "cursor %d,%d attr %02X\n", wherex(), wherey(), gettextattr());
  return s + head;
}

TEST(Bytes, EveryOutputAsRecorded) {
  tempdir t;
  const bool write = [] {
    const char *g = std::getenv("QUILLOMAT_GOLDEN");
    return g && std::strcmp(g, "write") == 0;
  }();
  for (const goldcase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string desc = !std::strcmp(c.board, "sample")  ? readfile(std::string(SOURCE_DIR) + "/sample/board.txt")
                       : !std::strcmp(c.board, "edges") ? readfile(golden + "edges.board")
                                                        : manyboard();
    std::string b = mkboard(t, desc, c.name);
    runresult r = lister_inchild(
        b, c.args, {{"ANSI", c.ansi ? "1" : ""}},
        [] {
          // The run's date and time, which the page and the document show, fixed.
          test_clock_fake(true);
          test_clock_set_ms_since_midnight((4 * 3600 + 20 * 60 + 11) * 1000LL);
          test_date_set(1995, 12, 24);
        },
        [&](int) {
          if (!c.ansi) {
            std::string page = pagedump();
            stdout_write(page.data(), page.size());
          }
          return 0;
        });
    EXPECT_EQ(r.status, 0);
    struct {
      const char *ext, *file;
    } outs[] = {{"txt", "/ALLFILES.TXT"}, {"htm", "/ALLFILES.HTM"}, {"json", "/ALLFILES.JSON"}};
    std::vector<std::pair<std::string, std::string>> got = {{"screen", r.out}};
    for (const auto &o : outs)
      if (fileexists(b + o.file)) got.push_back({o.ext, readfile(b + o.file)});
    for (const auto &[ext, bytes] : got) {
      std::string path = golden + c.name + "." + ext;
      if (write) writefile(path, bytes);
      EXPECT_PRED_FORMAT2(sametext, readfile(path), bytes) << path;
    }
  }
}

}  // namespace
