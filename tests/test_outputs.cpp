// The web page, the JSON document and the dated selection: the writers on small fixtures, and
// the real quillomat on boards built by mkboard, its three outputs checked against each other.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lister.h"
#include "listings.h"
#include "sysfault.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

const char *const python = "/usr/bin/python3";  // Debian's, with python3-jsonschema
const std::string schema = std::string(SOURCE_DIR) + "/docs/listing.schema.json";
const std::string checker = std::string(SOURCE_DIR) + "/tests/scripts/check_listing.py";
const std::string entries = std::string(SOURCE_DIR) + "/tests/scripts/entries.py";
const std::string browser = std::string(SOURCE_DIR) + "/tests/scripts/browser_check.py";

// ---- The writers on their own ----

struct fakeentry {
  const char *name, *desc;
  unsigned long bytes;
  bool ondisk;
  int gold;
  const char *date;
};

struct fakedir {
  long number;
  const char *name;
  std::vector<fakeentry> entries;
};

uploadsrec record(const fakeentry &f) {
  uploadsrec u;
  std::memset(&u, 0, sizeof u);
  std::snprintf(u.filename, sizeof u.filename, "%s", f.name);
  std::snprintf(u.description, sizeof u.description, "%s", f.desc);
  std::snprintf(u.date, sizeof u.date, "%s", f.date);
  std::snprintf(u.upby, sizeof u.upby, "%s", "SYSOP #1");
  u.numbytes = static_cast<std::uint32_t>(f.bytes);
  u.gold = static_cast<std::int16_t>(f.gold);
  u.numdloads = 7;
  return u;
}

runinfo fakerun(const char *board = "Test \x03" "2Board") {
  runinfo run{};
  std::snprintf(run.board, sizeof run.board, "%s", board);
  run.missing = "N/a";
  run.listmissing = 1;
  static char prog[] = "quillomat", sw[] = "/X";
  static char *argv[] = {prog, sw, nullptr};
  run.argc = 2;
  run.argv = argv;
  std::snprintf(run.when, sizeof run.when, "1995-02-03T04:05:06+00:00");
  return run;
}

// An entry as the walk hands it on.
void entryof(entryinfo &e, long number, const uploadsrec &u, bool ondisk, long date, const char *missing) {
  std::string_view name = fieldtext(u.filename);
  entryfrom(e, number, u, name.data(), name.size(), ondisk, date, missing, std::strlen(missing));
}

// Runs one writer over the fixture into a string, through the calls the walk makes.
std::string written(bool html, const std::vector<fakedir> &dirs, const runinfo &run, long undated = 0) {
  tempdir t;
  outset set{};
  listing l{};
  l.ops = outputkind_of(html ? 'W' : 'J')->ops;
  l.set = &set;
  std::snprintf(l.path, sizeof l.path, "%s", (t / "OUT").c_str());
  EXPECT_EQ(l.ops->begin(l, run), 0);
  runtotals totals{};
  for (const auto &d : dirs) {
    l.ops->dir(l, dirinfo{d.number, d.name, "D", "F\\"});
    long n = 0;
    for (const auto &fe : d.entries) {
      uploadsrec u = record(fe);
      entryinfo e;
      entryof(e, ++n, u, fe.ondisk, uploaddate(u.date), run.missing);
      l.ops->entry(l, e);
    }
    l.ops->dirend(l, n);
    ++totals.dirs;
    totals.files += n;
  }
  totals.undated = undated;
  EXPECT_EQ(l.ops->end(l, totals), 0);
  EXPECT_EQ(set_finish(set), 0);
  return readfile(t / "OUT");
}

const std::vector<fakedir> edgeboard = {
    {0, "\x03" "3Sysop \x03" "7Uploads",
     {{"PKZ204G .EXE", "\x03" "2green\x03" "0 plain \x03" "xodd", 1025, true, 0, "01/15/95"},
      {"GONE.ZIP", "Caf\x82 \xB0\xB1\xB2 \x01 tab\there", 0, false, -1, "13/40/95"},
      {"Q\"UOTE.TXT", "back\\slash \"quoted\" & <b>bold</b>", 10240000, true, 25, "02/29/96"}}},
    {3, "Empty", {}},
};

TEST(Listings, DatesAsTheBoardStoresThem) {
  struct {
    const char *text;
    long want;
  } cases[] = {
      {"01/15/95", 19950115},   {"12/31/69", 20691231},   {"01/01/70", 19700101},
      {"01/01/00", 20000101},   {"02/29/96", 19960229},   {"02/29/97", 0},
      {"02/29/2000", 20000229}, {"02/29/1900", 0},        {"01/15/1995", 19950115},
      {"13/01/95", 0},          {"00/10/95", 0},          {"04/31/95", 0},
      {"01/00/95", 0},          {"1/5/95", 0},            {"01-15-95", 0},
      {"", 0},                  {"01/15/9", 0},           {"01/15/195", 0},
      {"ab/cd/ef", 0},          {"01/15/0000", 0},        {"12/31/9999", 99991231},
  };
  for (const auto &c : cases) EXPECT_EQ(readdate(c.text), c.want) << c.text;
}

// The first day of the last n days, across the ends of months, leap days and years.
TEST(Listings, DaysBackFromToday) {
  struct {
    int y, m, d;
    const char *days;
    long want;
  } cases[] = {
      {1995, 12, 24, "1", 19951224}, {1995, 12, 24, "7", 19951218}, {1996, 3, 1, "2", 19960229},
      {1997, 3, 1, "2", 19970228},   {2000, 3, 1, "2", 20000229},   {2100, 3, 1, "2", 21000228},
      {1996, 1, 1, "2", 19951231},   {1996, 1, 1, "366", 19950101}, {1995, 12, 24, "36500", 18960118},
      {1995, 12, 24, "0", 0},        {1995, 12, 24, "36501", 0},    {1995, 12, 24, "", 0},
      {1995, 12, 24, "7d", 0},       {1995, 12, 24, "+7", 0},       {1995, 12, 24, "0000007", 0},
  };
  runresult r = inchild([&] {
    test_clock_fake(true);
    int bad = 0;
    for (const auto &c : cases) {
      test_date_set(c.y, c.m, c.d);
      long got = daysdate(c.days);
      if (got != c.want) std::printf("%04d-%02d-%02d /D%s: %ld, want %ld\n", c.y, c.m, c.d, c.days, got, c.want), ++bad;
    }
    std::fflush(stdout);
    return bad;
  });
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Listings, NamesLoseTheirAlignedPadding) {
  struct {
    const char *stored, *want;
  } cases[] = {
      {"PKZ204G .EXE", "PKZ204G.EXE"}, {"README  .   ", "README"}, {"ABC.", "ABC"},
      {"ABC     .   ", "ABC"},         {"README.TXT", "README.TXT"}, {"A       .B  ", "A.B"},
      {"MY FILE.TXT", "MY FILE.TXT"},  {"NINECHARS.TX", "NINECHARS.TX"},
      {"A.B.C", "A.B.C"},              {"ABC.DEFG", "ABC.DEFG"},     {"", ""},
      {"NOEXT", "NOEXT"},              {" LEAD.TXT", " LEAD.TXT"},
  };
  for (const auto &c : cases) {
    uploadsrec u = record({c.stored, "", 1, true, 0, "01/01/95"});
    entryinfo e;
    entryof(e, 1, u, true, 0, "N/a");
    EXPECT_STREQ(entry_plainname(e), c.want) << '"' << c.stored << '"';
  }
  // A field filled to its end without a NUL still shows 8.3's twelve characters at most.
  uploadsrec full = record({"", "", 1, true, 0, "01/01/95"});
  std::memcpy(full.filename, "ABCDEFGHIJKLM", sizeof full.filename);
  entryinfo e;
  entryof(e, 1, full, true, 0, "N/a");
  EXPECT_STREQ(entry_plainname(e), "ABCDEFGHIJKL");
}

TEST(Listings, PageEscapesEveryBoardTextAndColoursItsCodes) {
  runinfo run = fakerun("<b>Evil</b> \x03" "1Board");
  std::vector<fakedir> dirs = {
      {5, "<img src=x onerror=alert(1)>", {{"X.ZIP", "<script>alert(1)</script>", 1, true, 0, "01/01/95"}}}};
  std::string page = written(true, dirs, run);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // The title holds no markup at all, so its colour code is dropped; the heading colours it.
  EXPECT_NE(page.find("<title>Files of &lt;b&gt;Evil&lt;/b&gt; Board</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Files of &lt;b&gt;Evil&lt;/b&gt; <span class=k1>Board</span></h1>"),
            std::string::npos);
  // UTF-8 whatever a web server's header says: the byte order mark comes first.
  EXPECT_EQ(page.substr(0, 18), "\xEF\xBB\xBF<!DOCTYPE html>");
  // Exactly one script element, the page's own, and a policy naming it.
  EXPECT_EQ(page.find("<script>"), page.rfind("<script>"));
  EXPECT_NE(page.find("script-src 'sha256-"), std::string::npos);
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

// The longest texts with the most expensive bytes (a colour code every second byte, quotes)
// still fit their buffers: nothing is cut.
TEST(Listings, WorstCaseTextsAreWrittenWhole) {
  std::string board, desc, missing(80, '"'), colours;
  for (int i = 0; i < 25; ++i) board += "\x03" "1";
  for (int i = 0; i < 29; ++i) desc += "\x03" + std::to_string(1 + i % 9);
  runinfo run = fakerun(board.c_str());
  run.missing = missing.c_str();
  const std::string dirname = desc.substr(0, 40);  // the record keeps a pointer into it
  std::vector<fakedir> dirs = {{0, dirname.c_str(), {}}};
  for (int k = 0; k < 40; ++k) dirs[0].entries.push_back({"\"\"\"\"\"\"\"\".\"\"\"", desc.c_str(), 1, false, 0, "01/01/95"});
  std::string page = written(true, dirs, run);
  std::string quotes;
  for (int i = 0; i < 80; ++i) quotes += "&quot;";
  EXPECT_NE(page.find("<td class=g>" + quotes + "<td>"), std::string::npos);
  EXPECT_EQ(page.substr(page.size() - 9), "</html>\r\n");
  std::size_t rows = 0;
  for (std::size_t at = 0; (at = page.find("<tr><td>", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 40u);
  std::string doc = written(false, dirs, run);
  EXPECT_EQ(doc.substr(doc.size() - 3), "}\r\n");
  std::string esc;
  for (int i = 0; i < 80; ++i) esc += "\\\"";
  EXPECT_NE(doc.find("\"missing_text\":\"" + esc + "\"}"), std::string::npos);
}

TEST(Listings, PageShowsEntriesAsTheBoardHoldsThem) {
  std::string page = written(true, edgeboard, fakerun());
  // The index first, with counts, linking to the sections that follow in directory order.
  std::size_t nav = page.find("<nav>"), d0 = page.find("<section id=d0>"), d3 = page.find("<section id=d3>");
  ASSERT_NE(nav, std::string::npos);
  EXPECT_LT(page.find("</header>"), nav);
  EXPECT_LT(page.find("</nav>\r\n<main>"), d0);
  EXPECT_LT(d0, d3);
  EXPECT_LT(d3, page.find("</main>\r\n<footer>"));
  EXPECT_NE(page.find("<li><a href=\"#d0\">0. <span class=k3>Sysop </span><span class=k7>Uploads</span></a> (3)</li>"),
            std::string::npos);
  EXPECT_NE(page.find("<li><a href=\"#d3\">3. Empty</a> (0)</li>"), std::string::npos);
  // Colour 0 is the normal colour; a code with another second byte is dropped like the listing drops it.
  EXPECT_NE(page.find("<tr><td>1<td>PKZ204G.EXE<td>2k<td>Free<td>1995-01-15<td><span class=k2>green</span> plain odd\r\n"),
            std::string::npos);
  // Missing file, unreadable date, PC characters and control bytes as their glyphs.
  EXPECT_NE(page.find("<tr><td>2<td>GONE.ZIP<td class=g>N/a<td>unvalidated<td><td>Caf\xC3\xA9 "
                      "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93 \xE2\x98\xBA tab\xE2\x97\x8Bhere\r\n"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>3<td>Q&quot;UOTE.TXT<td>10000k<td>$25<td>1996-02-29<td>"
                      "back\\slash &quot;quoted&quot; &amp; &lt;b&gt;bold&lt;/b&gt;\r\n"),
            std::string::npos);
  EXPECT_NE(page.find("Total directories listed: 2<br>\r\nTotal files listed: 3"), std::string::npos);
  EXPECT_EQ(page.find("Left out:"), std::string::npos);
  EXPECT_NE(written(true, edgeboard, fakerun(), 2).find("Left out: 2 files whose upload date cannot be read."),
            std::string::npos);
}

// The document through Debian's JSON Schema validator and a script that recomputes the totals.
runresult checkjson(const tempdir &t, const std::string &doc) {
  writefile(t / "list.json", doc);
  return runprog({python, checker, schema, t / "list.json"});
}

TEST(Listings, JsonIsValidAndAddsUp) {
  tempdir t;
  std::string doc = written(false, edgeboard, fakerun());
  runresult r = checkjson(t, doc);
  EXPECT_EQ(r.status, 0) << r.out << r.err << doc;
  EXPECT_EQ(r.out, "ok 2 3 10241025 10002\n");
  // Escapes, glyphs, the unpadded name, null where the record has no answer.
  EXPECT_NE(doc.find("{\"number\":1,\"name\":\"PKZ204G.EXE\",\"bytes\":1025,\"kilobytes\":2,"
                     "\"cost\":0,\"validated\":true,\"on_disk\":true,\"date\":\"1995-01-15\",\"uploader\":\"SYSOP #1\","
                     "\"downloads\":7,\"description\":\"green plain odd\"}"),
            std::string::npos)
      << doc;
  // Costs are numbers a script can add up: an unvalidated file's is 0, and it says it is one.
  EXPECT_NE(doc.find("\"kilobytes\":null,\"cost\":0,\"validated\":false,\"on_disk\":false,\"date\":null"),
            std::string::npos);
  EXPECT_NE(doc.find("\"cost\":25,\"validated\":true,"), std::string::npos);
  EXPECT_NE(doc.find("\"version\":2,"), std::string::npos);
  EXPECT_NE(doc.find("\"description\":\"Caf\xC3\xA9 \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93 \xE2\x98\xBA tab\xE2\x97\x8Bhere\""),
            std::string::npos);
  EXPECT_NE(doc.find("\"name\":\"Q\\\"UOTE.TXT\""), std::string::npos);
  EXPECT_NE(doc.find("\"description\":\"back\\\\slash \\\"quoted\\\" & <b>bold</b>\""), std::string::npos);
  EXPECT_NE(doc.find("{\"number\":3,\"name\":\"Empty\",\"entries\":[],\"files\":0}"), std::string::npos);
  EXPECT_NE(doc.find("\"board\":{\"name\":\"Test Board\"}"), std::string::npos);
  EXPECT_NE(doc.find("\"switches\":[\"/X\"],\"since\":null,\"missing_listed\":true"), std::string::npos);
}

TEST(Listings, JsonSwitchesAsTyped) {
  tempdir t;
  // UTF-8 from the sysop's shell stays as it is; other bytes are PC text; controls are escaped.
  char prog[] = "quillomat", a[] = "/O/srv/caf\xC3\xA9", b[] = "/Fcaf\x82", c[] = "/F\x01\"\\";
  char *argv[] = {prog, a, b, c, nullptr};
  runinfo run = fakerun();
  run.argc = 4;
  run.argv = argv;
  std::string doc = written(false, {}, run);
  EXPECT_NE(doc.find("\"switches\":[\"/O/srv/caf\xC3\xA9\",\"/Fcaf\xC3\xA9\",\"/F\\u0001\\\"\\\\\"]"),
            std::string::npos)
      << doc;
  runresult r = checkjson(t, doc);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(Listings, JsonCheckCatchesWrongTotalsAndShapes) {
  tempdir t;
  std::string doc = written(false, edgeboard, fakerun());
  struct {
    const char *from, *to, *says;
  } faults[] = {
      {"\"files\":3,\"bytes\"", "\"files\":4,\"bytes\"", "totals files"},
      {"\"kilobytes\":2,", "\"kilobytes\":3,", "kilobytes 3, want 2"},
      {"\"cost\":0,\"validated\":false", "\"cost\":\"unvalidated\"", "schema:"},
      {"\"cost\":0,\"validated\":false", "\"cost\":0", "schema:"},
      {"\"cost\":0,\"validated\":false", "\"cost\":5,\"validated\":false", "unvalidated, but cost 5"},
      {"\"date\":\"1995-01-15\"", "\"date\":\"01/15/95\"", "schema:"},
      // Formats are checked: a date that looks like one but is no day of the calendar fails.
      {"\"date\":\"1995-01-15\"", "\"date\":\"1995-13-45\"", "is not a 'date'"},
      {"\"date\":\"1996-02-29\"", "\"date\":\"1995-02-29\"", "is not a 'date'"},
      {"\"since\":null", "\"since\":\"2000-00-10\"", "is not a 'date'"},
  };
  for (const auto &f : faults) {
    std::string bad = doc;
    std::size_t at = bad.find(f.from);
    ASSERT_NE(at, std::string::npos) << f.from;
    bad.replace(at, std::strlen(f.from), f.to);
    runresult r = checkjson(t, bad);
    EXPECT_EQ(r.status, 1) << f.to;
    EXPECT_NE(r.out.find(f.says), std::string::npos) << r.out;
  }
  // An empty board is a valid document too.
  runresult r = checkjson(t, written(false, {}, fakerun()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// ---- The real lister ----

// What a listing lists, read back by a script of its own (tests/scripts/entries.py).
std::string listed(const std::string &kind, const std::string &path, bool strict = true) {
  // A page is also parsed by the HTML standard's rules (python3-html5lib), which is slow on the
  // big page of the test of two listers.
  std::vector<std::string> argv = {python, entries, kind, path};
  if (strict && kind == "htm") argv.push_back("--strict");
  runresult r = runprog(argv);
  EXPECT_EQ(r.status, 0) << kind << ": " << r.err;
  return r.out;
}

const std::string cfg = "config systemname=\"Edge \\x031BBS\" datadir=\"DATA\\\"\n";

// Every edge of the text listing: missing files, an excluded directory, colour codes, control
// bytes, PC characters, aligned and odd names, empty directories (first, middle and last).
const std::string edges = cfg +
    "dir name=\"Empty first\" filename=E0 path=\"F0\\\"\n"
    "dir name=\"\\x032Colours \\x037and \\x03\" filename=D1 path=\"F1\\\"\n"
    "file name=ONE.ZIP desc=\"\\x031red\\x030 normal\\x03\" bytes=1 date=01/15/95\n"
    "file name=GONE.ZIP desc=\"gone from disk\" bytes=2048 disk=no date=01/16/95\n"
    "file name=\"PKZ204G .EXE\" desc=\"Ctrl \\x01\\x02\\x1b[31m and PC \\x82\\xB0\\xDB\\xFE\" bytes=0 gold=-1\n"
    "file name=THREE.ZIP desc=\"<b>&amp;</b> \\\"q\\\"\" bytes=3 gold=7\n"
    "dir name=\"Left out\" filename=D2 path=\"F2\\\"\n"
    "file name=HIDDEN.ZIP desc=hidden bytes=1\n"
    "dir name=\"Empty middle\" filename=E3 path=\"F3\\\"\n"
    "dir name=\"All missing\" filename=D4 path=\"F4\\\"\n"
    "file name=A.ZIP desc=a bytes=1 disk=no\n"
    "file name=B.ZIP desc=b bytes=1 disk=no\n"
    "dir name=\"Empty last\" filename=E5 path=\"F5\\\"\n";

TEST(ListingsRun, TheThreeOutputsAgreeEntryForEntry) {
  tempdir t;
  struct {
    std::string desc;
    std::vector<std::string> args;
    std::size_t files;  // entries listed, to know the comparison saw them
  } cases[] = {
      {edges, {"/W", "/J"}, 4},
      {edges, {"/X", "/N2", "/W", "/J"}, 6},
      {edges, {"/x", "/wweb.htm", "/jdata.json", "/Tlist.txt", "/N1"}, 3},
      {readfile(std::string(SOURCE_DIR) + "/sample/board.txt"), {"/W", "/J"}, 8},
      {readfile(std::string(SOURCE_DIR) + "/sample/board.txt"), {"/X", "/W", "/J"}, 10},
  };
  int k = 0;
  for (const auto &c : cases) {
    std::string b = mkboard(t, c.desc, "b" + std::to_string(k++));
    SCOPED_TRACE(b);
    runresult r = lister(b, c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    bool named = c.args.back() == "/N1";
    std::string txt = listed("txt", b + (named ? "/LIST.TXT" : "/ALLFILES.TXT"));
    EXPECT_EQ(listed("htm", b + (named ? "/WEB.HTM" : "/ALLFILES.HTM")), txt);
    EXPECT_EQ(listed("json", b + (named ? "/DATA.JSON" : "/ALLFILES.JSON")), txt);
    EXPECT_NE(txt.find("totals"), std::string::npos);
    std::size_t lines = 0;
    for (char ch : txt) lines += ch == '\n';
    std::size_t dirs = 0;
    for (std::size_t at = 0; (at = txt.find("files ", at)) != std::string::npos; ++at) ++dirs;
    EXPECT_EQ(lines - dirs - 1, c.files) << txt;
    runresult v = runprog({python, checker, schema, b + (named ? "/DATA.JSON" : "/ALLFILES.JSON")});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
  }
}

TEST(ListingsRun, RecordTextsInThePageAndTheDocument) {
  tempdir t;
  std::string b = mkboard(t, edges);
  ASSERT_EQ(lister(b, {"/X", "/W", "/J"}).status, 0);
  std::string page = readfile(b + "/ALLFILES.HTM"), doc = readfile(b + "/ALLFILES.JSON");
  // Both are UTF-8 and CR LF ended, as every text file the lister writes.
  EXPECT_NE(page.find("<h2>1. <span class=k2>Colours </span><span class=k7>and </span></h2>\r\n"), std::string::npos);
  EXPECT_NE(page.find("<td><span class=k1>red</span> normal\r\n"), std::string::npos);
  EXPECT_NE(page.find("<td>PKZ204G.EXE<td>"), std::string::npos);
  EXPECT_NE(page.find("Ctrl \xE2\x98\xBA\xE2\x98\xBB\xE2\x86\x90[31m and PC \xC3\xA9\xE2\x96\x91\xE2\x96\x88\xE2\x96\xA0"),
            std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;&amp;amp;&lt;/b&gt; &quot;q&quot;"), std::string::npos);
  EXPECT_NE(page.find("<h1>Files of Edge <span class=k1>BBS</span></h1>"), std::string::npos);
  EXPECT_EQ(doc.find('\x1b'), std::string::npos);
  EXPECT_NE(doc.find("\"name\":\"PKZ204G.EXE\""), std::string::npos);
  EXPECT_NE(doc.find("\"name\":\"Colours and \""), std::string::npos);
  EXPECT_NE(doc.find("\"description\":\"red normal\""), std::string::npos);
  EXPECT_NE(doc.find("\"description\":\"<b>&amp;</b> \\\"q\\\"\""), std::string::npos);
  EXPECT_NE(doc.find("\"board\":{\"name\":\"Edge BBS\"}"), std::string::npos);
  EXPECT_NE(doc.find("\"switches\":[\"/X\",\"/W\",\"/J\"]"), std::string::npos);
}

// A dated listing on a board whose dates straddle the day asked for.
const std::string dated = cfg +
    "dir name=D filename=D path=\"F\\\"\n"
    "file name=BEFORE.ZIP desc=before bytes=1 date=01/14/95\n"
    "file name=DAY.ZIP desc=day bytes=1 date=01/15/95\n"
    "file name=AFTER.ZIP desc=after bytes=1 date=01/16/95\n"
    "file name=Y2069.ZIP desc=y2069 bytes=1 date=12/31/69\n"
    "file name=Y1970.ZIP desc=y1970 bytes=1 date=01/01/70\n"
    "file name=BADDAY.ZIP desc=bad bytes=1 date=02/30/95\n"
    "file name=NODATE.ZIP desc=none bytes=1\n"
    "file name=GONE.ZIP desc=gone bytes=1 date=01/01/99 disk=no\n";

TEST(ListingsRun, DatedListings) {
  tempdir t;
  std::string b = mkboard(t, dated);
  struct {
    std::vector<std::string> args;
    std::string entries;  // entry numbers listed, in order
    std::string title;    // the text listing's first line after "Download list for Test BBS"
    int undated;
  } cases[] = {
      {{}, "1 2 3 4 5 6 7", "", 0},
      {{"/D01/15/95"}, "2 3 4", " (files uploaded on or after 01/15/1995)", 2},
      {{"/D01/15/1995"}, "2 3 4", " (files uploaded on or after 01/15/1995)", 2},
      {{"/d01/16/95"}, "3 4", " (files uploaded on or after 01/16/1995)", 2},
      {{"/D01/14/95"}, "1 2 3 4", " (files uploaded on or after 01/14/1995)", 2},
      {{"/D01/01/70"}, "1 2 3 4 5", " (files uploaded on or after 01/01/1970)", 2},
      {{"/D01/01/2070"}, "", " (files uploaded on or after 01/01/2070)", 2},
      {{"/D12/31/69"}, "4", " (files uploaded on or after 12/31/2069)", 2},
      {{"/X", "/D01/15/95"}, "2 3 4 8", " (files uploaded on or after 01/15/1995)", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : c.args.back());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"/W", "/J"});
    runresult r = lister(b, args);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string txt = readfile(b + "/ALLFILES.TXT");
    EXPECT_EQ(txt.substr(0, txt.find("\r\n")), "Download list for Edge \x03" "1BBS" + c.title);
    std::string got, lines = listed("txt", b + "/ALLFILES.TXT");
    for (std::size_t at = 0; (at = lines.find("0 ", at)) != std::string::npos;) {
      if (at == 0 || lines[at - 1] == '\n') got += (got.empty() ? "" : " ") + lines.substr(at + 2, lines.find(' ', at + 2) - at - 2);
      at = lines.find('\n', at);
    }
    EXPECT_EQ(got, c.entries);
    EXPECT_EQ(listed("json", b + "/ALLFILES.JSON"), lines);
    EXPECT_EQ(listed("htm", b + "/ALLFILES.HTM"), lines);
    std::string doc = readfile(b + "/ALLFILES.JSON");
    EXPECT_NE(doc.find("\"undated_left_out\":" + std::to_string(c.undated) + "}"), std::string::npos);
    EXPECT_EQ(readfile(b + "/ALLFILES.HTM").find("Left out: 2 files whose upload date cannot be read.") != std::string::npos,
              c.undated > 0);
    // Without a terminal the warning goes to standard error, as every message of the run does.
    EXPECT_EQ(r.err, c.undated ? "quillomat: 2 files left out of the dated listing: upload date cannot be read\n" : "");
  }
  // A date that is no date refuses the run before anything is written.
  for (const char *bad : {"/D", "/D1/15/95", "/D02/30/95", "/D01-15-95", "/D13/01/95", "/Dtoday"}) {
    std::filesystem::remove(b + "/ALLFILES.TXT");
    runresult r = lister(b, {bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.out.find("Date not understood"), std::string::npos) << bad;
    EXPECT_FALSE(fileexists(b + "/ALLFILES.TXT")) << bad;
  }
}

// A dated listing is a new-files list: a directory without a new file is left out of every
// listing, and the totals count the directories that had one.
TEST(ListingsRun, DatedListingsLeaveOutDirectoriesWithoutNewFiles) {
  tempdir t;
  std::string b = mkboard(t, cfg +
                                 "dir name=Old filename=OLD path=\"F\\\"\n"
                                 "file name=OLD.ZIP desc=old bytes=1 date=01/01/95\n"
                                 "dir name=New filename=NEW path=\"F\\\"\n"
                                 "file name=OLD2.ZIP desc=old bytes=1 date=01/01/95\n"
                                 "file name=NEW.ZIP desc=new bytes=1 date=03/01/95\n"
                                 "dir name=Empty filename=EMPTY path=\"F\\\"\n"
                                 "dir name=Gone filename=GONE path=\"F\\\"\n"
                                 "file name=GONE.ZIP desc=gone bytes=1 date=03/01/95 disk=no\n");
  runresult r = lister(b, {"/D02/01/95", "/W", "/J"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string want = "1 2 NEW.ZIP\nfiles 1 1\ntotals 1 1\n";
  EXPECT_EQ(listed("txt", b + "/ALLFILES.TXT"), want);
  EXPECT_EQ(listed("htm", b + "/ALLFILES.HTM"), want);
  EXPECT_EQ(listed("json", b + "/ALLFILES.JSON"), want);
  std::string txt = readfile(b + "/ALLFILES.TXT"), page = readfile(b + "/ALLFILES.HTM");
  EXPECT_EQ(txt.find("Old"), std::string::npos) << txt;
  EXPECT_EQ(page.find("Empty"), std::string::npos);
  EXPECT_NE(page.find("<li><a href=\"#d1\">1. New</a> (1)</li>"), std::string::npos);
  EXPECT_NE(readfile(b + "/ALLFILES.JSON").find("\"totals\":{\"directories\":1,\"files\":1,"), std::string::npos);
  // With /X the missing file is new too, and its directory is listed; without /D every
  // directory is, new files or not.
  ASSERT_EQ(lister(b, {"/D02/01/95", "/X"}).status, 0);
  EXPECT_EQ(listed("txt", b + "/ALLFILES.TXT"), "1 2 NEW.ZIP\nfiles 1 1\n3 1 GONE.ZIP\nfiles 3 1\ntotals 2 2\n");
  ASSERT_EQ(lister(b, {}).status, 0);
  EXPECT_NE(readfile(b + "/ALLFILES.TXT").find("Total Directories Listed: 4\r\n"), std::string::npos);
}

// /Dn: the files of the last n days, today included, whatever today is: a nightly new-files list
// without a date in its cron line.
TEST(ListingsRun, DatedByNumberOfDays) {
  // The local day n days ago (from noon, so that no change of the clock skips a day) in the form
  // `fmt`.
  auto daysago = [](int n, const char *fmt = "%m/%d/%y") {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_hour = 12;
    tm.tm_mday -= n;
    tm.tm_isdst = -1;
    std::mktime(&tm);
    char s[16];
    std::strftime(s, sizeof s, fmt, &tm);
    return std::string(s);
  };
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\n" +
                                 "file name=TODAY.ZIP desc=t bytes=1 date=" + daysago(0) + "\n" +
                                 "file name=SIX.ZIP desc=s bytes=1 date=" + daysago(6) + "\n" +
                                 "file name=SEVEN.ZIP desc=v bytes=1 date=" + daysago(7) + "\n" +
                                 "file name=FUTURE.ZIP desc=f bytes=1 date=" + daysago(-3) + "\n");
  struct {
    const char *arg;
    std::string entries;
  } cases[] = {
      {"/D1", "0 1 TODAY.ZIP\n0 4 FUTURE.ZIP\n"},
      {"/D7", "0 1 TODAY.ZIP\n0 2 SIX.ZIP\n0 4 FUTURE.ZIP\n"},
      {"/d8", "0 1 TODAY.ZIP\n0 2 SIX.ZIP\n0 3 SEVEN.ZIP\n0 4 FUTURE.ZIP\n"},
      {"/D36500", "0 1 TODAY.ZIP\n0 2 SIX.ZIP\n0 3 SEVEN.ZIP\n0 4 FUTURE.ZIP\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arg);
    runresult r = lister(b, {c.arg, "/J"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string txt = listed("txt", b + "/ALLFILES.TXT");
    EXPECT_EQ(txt.substr(0, txt.find("files")), c.entries);
    // The first day is named as a date, in the listing and the document alike.
    int back = std::atoi(c.arg + 2) - 1;
    EXPECT_NE(readfile(b + "/ALLFILES.TXT").find("(files uploaded on or after " + daysago(back, "%m/%d/%Y") + ")"),
              std::string::npos);
    EXPECT_NE(readfile(b + "/ALLFILES.JSON").find("\"since\":\"" + daysago(back, "%Y-%m-%d") + "\""),
              std::string::npos);
  }
  for (const char *bad : {"/D0", "/D36501", "/D7x", "/D-7", "/D 7"}) {
    runresult r = lister(b, {bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.out.find("Date not understood"), std::string::npos) << bad;
    EXPECT_NE(r.err.find("quillomat: Date not understood"), std::string::npos) << bad;
  }
}

TEST(ListingsRun, Utf8TextListing) {
  tempdir t;
  std::string b = mkboard(t, cfg +
                                 "dir name=\"Caf\\x82 \\xCD\\xCD\" filename=D path=\"F\\\"\n"
                                 "file name=A.ZIP desc=\"Caf\\x82 \\xB0\\xB1\\xB2\\xDB \\x01\\x1b[2J \\x7F\\xFF!\" bytes=1\n");
  ASSERT_EQ(lister(b, {}).status, 0);
  std::string plain = readfile(b + "/ALLFILES.TXT");
  ASSERT_EQ(lister(b, {"/U"}).status, 0);
  std::string utf8 = readfile(b + "/ALLFILES.TXT");
  // The same listing with each PC byte as its glyph; line breaks, blanks and padding as they were.
  std::string want = plain;
  struct {
    const char *pc, *glyph;
  } map[] = {{"\x82", "\xC3\xA9"},         {"\xCD", "\xE2\x95\x90"}, {"\xB0", "\xE2\x96\x91"},
             {"\xB1", "\xE2\x96\x92"},     {"\xB2", "\xE2\x96\x93"}, {"\xDB", "\xE2\x96\x88"},
             {"\x01", "\xE2\x98\xBA"},     {"\x1b", "\xE2\x86\x90"}, {"\x7F", "\xE2\x8C\x82"},
             {"\xFF", "\xC2\xA0"},          {"\x03", "\xE2\x99\xA5"}};
  for (const auto &m : map) {
    ASSERT_NE(plain.find(m.pc), std::string::npos) << std::hex << int(static_cast<unsigned char>(*m.pc));
    for (std::size_t at = 0; (at = want.find(m.pc, at)) != std::string::npos; at += std::strlen(m.glyph))
      want.replace(at, 1, m.glyph);
  }
  EXPECT_EQ(utf8, want);
  EXPECT_EQ(plain.find("\xC3"), std::string::npos);
}

TEST(ListingsRun, AllOutputsOrNone) {
  tempdir t;
  std::string b = mkboard(t, edges);
  writefile(b + "/ALLFILES.TXT", "old text");
  writefile(b + "/ALLFILES.JSON", "old json");
  // A web page that may not be replaced: nothing is, and the run says which file failed.
  writefile(b + "/ALLFILES.HTM", "old page");
  chmod((b + "/ALLFILES.HTM").c_str(), 0444);
  runresult r = lister(b, {"/W", "/J"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), "old text");
  EXPECT_EQ(readfile(b + "/ALLFILES.JSON"), "old json");
  EXPECT_EQ(readfile(b + "/ALLFILES.HTM"), "old page");
  for (const auto &e : std::filesystem::directory_iterator(b))
    EXPECT_TRUE(e.is_directory() || e.path().filename().string().rfind("ALLFILES.", 0) == 0 ||
                e.path().filename() == "CONFIG.DAT")
        << e.path();
  // Once it may, all three are made together.
  chmod((b + "/ALLFILES.HTM").c_str(), 0644);
  r = lister(b, {"/W", "/J"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(readfile(b + "/ALLFILES.TXT"), "old text");
  EXPECT_NE(readfile(b + "/ALLFILES.JSON"), "old json");
  EXPECT_NE(readfile(b + "/ALLFILES.HTM"), "old page");
}

// The screen names the other listings made (row 17) and the entries a dated listing left out
// for an unreadable date (row 18).
TEST(ListingsRun, ScreenRowsForTheOtherListings) {
  tempdir t;
  std::string b = mkboard(t, dated);
  struct {
    std::vector<std::string> args;
    std::string row17, row18;  // empty: the row is not written
  } cases[] = {
      {{"/W", "/J"}, "So have 'ALLFILES.HTM' and 'ALLFILES.JSON'.", ""},
      {{"/Jlist.json"}, "So has 'LIST.JSON'.", ""},
      {{"/W", "/D01/15/95"}, "So has 'ALLFILES.HTM'.", "2 files left out: upload date cannot be read."},
      {{"/D01/15/95"}, "", "2 files left out: upload date cannot be read."},
      {{}, "", ""},
  };
  for (const auto &c : cases) {
    runresult r = lister(b, c.args, {{"ANSI", "1"}});
    ASSERT_EQ(r.status, 0) << r.out;
    std::size_t at17 = r.out.find("\x1b[17;1H"), at18 = r.out.find("\x1b[18;1H");
    EXPECT_EQ(at17 == std::string::npos, c.row17.empty()) << r.out;
    EXPECT_EQ(at18 == std::string::npos, c.row18.empty()) << r.out;
    if (!c.row17.empty()) {
      EXPECT_NE(r.out.find(c.row17, at17), std::string::npos) << r.out;
    }
    if (!c.row18.empty()) {
      EXPECT_NE(r.out.find(c.row18, at18), std::string::npos) << r.out;
    }
  }
}

TEST(ListingsRun, OneFileCannotBeTwoListings) {
  tempdir t;
  std::string b = mkboard(t, edges);
  writefile(b + "/ALLFILES.TXT", "old text");
  struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"/WALLFILES.TXT"}, "ALLFILES.TXT"},
      {{"/Jallfiles.txt"}, "ALLFILES.TXT"},
      {{"/Tweb.htm", "/Wweb.htm"}, "WEB.HTM"},
      {{"/Wx.htm", "/Jx.htm"}, "X.HTM"},
  };
  for (const auto &c : cases) {
    runresult r = lister(b, c.args);
    EXPECT_EQ(r.status, 1) << c.named;
    EXPECT_EQ(r.out, "'" + c.named + "' is named for two listings of the run.\r\n") << r.out;
    EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), "old text");
  }
  EXPECT_FALSE(fileexists(b + "/WEB.HTM"));
  EXPECT_FALSE(fileexists(b + "/X.HTM"));
}

// A key ends the walk early: every listing still ends with its totals, and they agree.
TEST(ListingsRun, KeyPressEndsEveryListingWithItsTotals) {
  tempdir t;
  std::string b = mkboard(t, readfile(std::string(SOURCE_DIR) + "/sample/board.txt"));
  runresult r = inchild([&] {
    if (chdir(b.c_str()) != 0) return 126;
    unsetenv("ANSI");
    unsetenv("BBS");
    setenv("DOSDRIVE_C", b.c_str(), 1);
    test_keys_feed("q");  // waiting from the start: directory 0 gets its first entry, then the end
    char a0[] = "quillomat", a1[] = "/X", a2[] = "/W", a3[] = "/J";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    return lister_main(4, argv);
  });
  EXPECT_EQ(r.status, 0);
  std::string txt = listed("txt", b + "/ALLFILES.TXT");
  EXPECT_EQ(txt, "0 1 README.TXT\nfiles 0 1\ntotals 1 1\n");
  EXPECT_EQ(listed("htm", b + "/ALLFILES.HTM"), txt);
  EXPECT_EQ(listed("json", b + "/ALLFILES.JSON"), txt);
  runresult v = runprog({python, checker, schema, b + "/ALLFILES.JSON"});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

// A signal in the middle of the walk: the old page and document stay as they were, with the old
// listing, and no file of the run is left behind.
TEST(ListingsRun, SignalMidWalkKeepsEveryOldFile) {
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\n");
  namesdir(b + "/DATA/D.DIR", 200000);
  for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(sig);
    for (const char *name : {"/ALLFILES.TXT", "/ALLFILES.HTM", "/ALLFILES.JSON"})
      writefile(b + name, std::string("old ") + name);
    std::size_t before = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(b)) ++before;
    // Signalled once the walk is well under way (the screen shows the running total).
    watched w = watchprog({QUILLOMAT_BIN, "/X", "/W", "/J"}, b, {{"ANSI", "1"}, {"DOSDRIVE_C", b}},
                          "Total Files Listed: 2000", sig);
    ASSERT_TRUE(w.sent);
    EXPECT_TRUE(WIFSIGNALED(w.wstatus));
    for (const char *name : {"/ALLFILES.TXT", "/ALLFILES.HTM", "/ALLFILES.JSON"})
      EXPECT_EQ(readfile(b + name), std::string("old ") + name);
    std::size_t after = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(b)) ++after;
    EXPECT_EQ(after, before);
  }
}

// The web page cut short by the file size limit (it is the biggest file of this small run): the
// failure names the page, not the text listing, and every old file stays.
TEST(ListingsRun, AFailedPageIsNamedAsThePage) {
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\n" +
                                 "file name=A.ZIP desc=\"one\" bytes=1\n");
  for (const char *name : {"/ALLFILES.TXT", "/ALLFILES.HTM", "/ALLFILES.JSON"})
    writefile(b + name, std::string("old ") + name);
  watched w = watchprog({QUILLOMAT_BIN, "/X", "/W", "/J"}, b, {{"ANSI", "1"}}, "", 0, [] {
    struct rlimit rl = {2500, 2500};
    setrlimit(RLIMIT_FSIZE, &rl);
    signal(SIGXFSZ, SIG_IGN);
  });
  ASSERT_TRUE(WIFEXITED(w.wstatus));
  EXPECT_EQ(WEXITSTATUS(w.wstatus), 1);
  EXPECT_NE(w.out.find("File 'ALLFILES.HTM' could not be written completely:"), std::string::npos)
      << w.out;
  EXPECT_EQ(w.out.find("File 'ALLFILES.TXT' could not be written"), std::string::npos);
  for (const char *name : {"/ALLFILES.TXT", "/ALLFILES.HTM", "/ALLFILES.JSON"})
    EXPECT_EQ(readfile(b + name), std::string("old ") + name);
}

// One listing's file fails: its writes, or the sync that puts it on disk. The file is told by its first bytes (the page's byte order mark, the document's brace);
// the other files of the run are written as ever.
struct failfile {
  static inline std::string head;
  static inline int err = 0;
  static inline bool atsync = false;
  static inline ino_t ino = 0;
  static bool ours(int fd, const void *p, size_t n, off_t off) {
    struct stat st;
    if (sys_real.fstat(fd, &st) != 0) return false;
    if (p && off == 0 && n >= head.size() && std::memcmp(p, head.data(), head.size()) == 0) ino = st.st_ino;
    return ino != 0 && st.st_ino == ino;
  }
  static ssize_t pwr(int fd, const void *p, size_t n, off_t off) {
    if (ours(fd, p, n, off) && !atsync) return errno = err, -1;
    return sys_real.pwrite(fd, p, n, off);
  }
  static int sync(int fd) {
    if (atsync && ours(fd, nullptr, 0, -1)) return errno = err, -1;
    return sys_real.fsync(fd);
  }
  failfile(std::string h, int e, bool s) {
    head = std::move(h);
    err = e;
    atsync = s;
    ino = 0;
  }
  sys_swap<ssize_t (*)(int, const void *, size_t, off_t)> w{&syscall_table::pwrite, pwr};
  sys_swap<int (*)(int)> f{&syscall_table::fsync, sync};
};

TEST(ListingsRun, AListingThatFailsIsNamed) {
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\n");
  // Enough for the listings to fill their streams more than once.
  namesdir(b + "/DATA/D.DIR", 1280);
  struct {
    const char *head;
    int err;
    bool atsync;
    const char *named;
  } cases[] = {
      {"\xEF\xBB\xBF<!DOCTYPE", EIO, false, "ALLFILES.HTM"},
      {"{\r\n\"format\"", ENOSPC, false, "ALLFILES.JSON"},
      {"{\r\n\"format\"", EIO, true, "ALLFILES.JSON"},
      {"\xEF\xBB\xBF<!DOCTYPE", ENOSPC, true, "ALLFILES.HTM"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.named) + (c.atsync ? " at sync" : " at write"));
    for (const char *name : {"/ALLFILES.TXT", "/ALLFILES.HTM", "/ALLFILES.JSON"})
      writefile(b + name, std::string("old ") + name);
    runresult r = inchild([&] {
      if (chdir(b.c_str()) != 0) return 126;
      setenv("ANSI", "1", 1);
      unsetenv("BBS");
      setenv("DOSDRIVE_C", b.c_str(), 1);
      failfile fault(c.head, c.err, c.atsync);
      char a0[] = "quillomat", a1[] = "/X", a2[] = "/W", a3[] = "/J";
      char *argv[] = {a0, a1, a2, a3, nullptr};
      return lister_main(4, argv);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(std::string("File '") + c.named + "' could not be written completely:"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string(std::strerror(c.err)) + "."), std::string::npos) << r.out;
    for (const char *name : {"/ALLFILES.TXT", "/ALLFILES.HTM", "/ALLFILES.JSON"})
      EXPECT_EQ(readfile(b + name), std::string("old ") + name);
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(b)) ++n;
    EXPECT_EQ(n, 5u);  // CONFIG.DAT, DATA and the three old files
  }
}

// A board of one directory of n entries, none of them on disk, each description naming `tag`.
std::string bigboard(const tempdir &t, const std::string &sub, const std::string &tag, int n) {
  std::string b = mkboard(t, "config systemname=\"" + tag + "\" datadir=\"DATA\\\"\n"
                          "dir name=D filename=D path=\"F\\\"\n", sub);
  std::string dir(146 * static_cast<std::size_t>(n + 1), '\0');
  for (int j = 1; j <= n; ++j) {
    std::snprintf(&dir[146 * static_cast<std::size_t>(j)], 13, "F%d", j);
    std::snprintf(&dir[146 * static_cast<std::size_t>(j) + 13], 59, "%s %d <&> \x82", tag.c_str(), j);
  }
  writefile(b + "/DATA/D.DIR", dir);
  return b;
}

// Two listers of two boards making their three files in one folder at once, where there is no
// listing yet: neither interleaves with the other, each ends either having made all three or
// having replaced none, and what is left is one board's set.
TEST(ListingsRun, TwoFirstRunsIntoOneFolderLeaveOneBoardsSet) {
  tempdir t;
  const std::string boards[2] = {bigboard(t, "a", "Alpha", 30000), bigboard(t, "b", "Bravo", 30000)};
  const std::string out = t / "out";
  std::filesystem::create_directory(out);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const auto &e : std::filesystem::directory_iterator(out)) std::filesystem::remove(e.path());
    runresult r[2];
    std::thread a([&] { r[0] = lister(boards[0], {"/X", "/W", "/J", "/O" + out}); });
    std::thread c([&] { r[1] = lister(boards[1], {"/X", "/W", "/J", "/O" + out}); });
    a.join();
    c.join();
    EXPECT_TRUE(r[0].status == 0 || r[1].status == 0) << r[0].err << r[1].err;
    for (const runresult &x : r) EXPECT_TRUE(x.status == 0 || x.status == 1) << x.err;
    std::string txt = listed("txt", out + "/ALLFILES.TXT");
    EXPECT_NE(txt.find("totals 1 30000"), std::string::npos);
    EXPECT_EQ(listed("htm", out + "/ALLFILES.HTM", false), txt);
    EXPECT_EQ(listed("json", out + "/ALLFILES.JSON"), txt);
    std::string page = readfile(out + "/ALLFILES.HTM"), doc = readfile(out + "/ALLFILES.JSON");
    for (const char *tag : {"Alpha", "Bravo"}) {
      bool inlist = readfile(out + "/ALLFILES.TXT").find(std::string(tag) + " 1 <&>") != std::string::npos;
      EXPECT_EQ(page.find(std::string(tag) + " 1 &lt;") != std::string::npos, inlist) << tag;
      EXPECT_EQ(doc.find(std::string(tag) + " 1 <&>") != std::string::npos, inlist) << tag;
    }
    EXPECT_EQ(names(out), (std::vector<std::string>{"ALLFILES.HTM", "ALLFILES.JSON", "ALLFILES.TXT"}));
  }
}

// After the .DIR file's first read: from its second block on it holds other records, or ends
// halfway.
struct dirchange {
  static inline std::string path, bytes;
  static inline bool cut = false;
  static inline int reads = 0;
  static ssize_t pr(int fd, void *p, size_t n, off_t off) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 300000 && ++reads == 2) {
      if (cut) EXPECT_EQ(truncate(path.c_str(), 146 * 3001), 0);
      else writefile(path, bytes);
    }
    return sys_real.pread(fd, p, n, off);
  }
};

// A .DIR file rewritten in place or cut short during the run, by a program that ignores the
// lock: every record is read once and handed to every output, so the three listings agree entry
// for entry whatever the file held when each part was read.
TEST(ListingsRun, ADirFileChangedDuringTheRunGivesListingsThatAgree) {
  tempdir t;
  std::string b = bigboard(t, "b", "Before", 6000);
  std::string after(146 * 6001, '\0');
  for (int j = 1; j <= 6000; ++j) {
    std::snprintf(&after[146 * static_cast<std::size_t>(j)], 13, "G%d", j);
    std::snprintf(&after[146 * static_cast<std::size_t>(j) + 13], 59, "After %d", j);
  }
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "rewritten");
    writefile(b + "/DATA/D.DIR", readfile(b + "/DATA/D.DIR").substr(0, 146 * 6001));
    runresult r = lister_inchild(b, {"/X", "/W", "/J"}, {}, [&] {
      dirchange::path = b + "/DATA/D.DIR";
      dirchange::bytes = after;
      dirchange::cut = cut;
      new sys_swap<ssize_t (*)(int, void *, size_t, off_t)>(&syscall_table::pread, dirchange::pr);
    });
    EXPECT_EQ(r.status, 0);
    std::string txt = listed("txt", b + "/ALLFILES.TXT");
    EXPECT_NE(txt.find(cut ? "totals 1 3000" : "G6000"), std::string::npos) << txt.substr(txt.size() - 200);
    EXPECT_EQ(listed("htm", b + "/ALLFILES.HTM"), txt);
    EXPECT_EQ(listed("json", b + "/ALLFILES.JSON"), txt);
  }
}

// A run with every output asked for makes them all on its own thread: the process never has a
// second one while it runs.
TEST(ListingsRun, EveryOutputMadeWithoutAThread) {
  tempdir t;
  std::string b = bigboard(t, "b", "Threads", 200000);
  spawned q({QUILLOMAT_BIN, "/X", "/W", "/J", "/U"}, b, {{"ANSI", ""}, {"BBS", ""}, {"DOSDRIVE_C", b}},
            t / "out.txt");
  int most = 0, looks = 0, st = 0;
  std::string task = "/proc/" + std::to_string(q.pid) + "/task";
  for (;;) {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator(task, ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) ++n;
    most = std::max(most, n);
    ++looks;
    if (waitpid(q.pid, &st, WNOHANG) == q.pid) break;
  }
  q.pid = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_GT(looks, 10);
  EXPECT_EQ(most, 1);
}

TEST(ListingsRun, CheckModeNamesTheOtherListings) {
  tempdir t;
  std::string b = mkboard(t, edges);
  writefile(b + "/ALLFILES.HTM", "old page");
  runresult r = lister(b, {"/V", "/W", "/Jlist.json", "/D01/15/95"});
  EXPECT_EQ(r.status, 0) << r.out;
  for (std::string part : {"web page       ALLFILES.HTM -> " + b + "/ALLFILES.HTM: would be replaced",
                           "JSON           LIST.JSON -> " + b + "/LIST.JSON: would be made",
                           std::string("dated          only files uploaded on or after 01/15/1995")})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  EXPECT_EQ(readfile(b + "/ALLFILES.HTM"), "old page");
  EXPECT_FALSE(fileexists(b + "/LIST.JSON"));
  // A page that may not be replaced fails the run that would make it.
  chmod((b + "/ALLFILES.HTM").c_str(), 0444);
  r = lister(b, {"/V", "/W"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ALLFILES.HTM: read-only: would not be replaced"), std::string::npos) << r.out;
}

// ---- The page in a real browser ----

// Debian's chromium, headless, driven by tests/scripts/browser_check.py. CI installs it; on a
// machine without it the test is skipped, but never under CI.
bool havechromium() {
  if (fileexists("/usr/bin/chromium")) return true;
  const char *ci = std::getenv("CI");
  if (ci && *ci) ADD_FAILURE() << "chromium is not installed";
  return false;
}

// axe-core, which CI installs from npm: without it the page's accessibility is not judged, which
// only a machine outside CI may allow.
runresult inbrowser(const std::string &page, const std::vector<std::string> &extra) {
  std::vector<std::string> argv = {python, browser, page};
  argv.insert(argv.end(), extra.begin(), extra.end());
  runresult r = runprog(argv, "", {}, "", 180);
  const char *ci = std::getenv("CI");
  if (ci && *ci && r.out.find("skip axe-core") != std::string::npos) ADD_FAILURE() << "axe-core is not installed";
  return r;
}

TEST(ListingsBrowser, SampleBoardPage) {
  if (!havechromium()) GTEST_SKIP() << "no chromium";
  tempdir t;
  std::string b = mkboard(t, readfile(std::string(SOURCE_DIR) + "/sample/board.txt"));
  ASSERT_EQ(lister(b, {"/W", "/X"}).status, 0);
  // The screenshot lands in the build folder; docs/sample-board.png is a copy of it.
  // "games" is the name of directory 1: it shows whole, its four files.
  runresult r = inbrowser(b + "/ALLFILES.HTM", {"--search", "dungeon", "--expect", "1", "--search", "games",
                                                "--expect", "4", "--served-text",
                                                "Caf\xC3\xA9 R\xC3\xA9sum\xC3\xA9", "--screenshot",
                                                std::string(BINARY_DIR) + "/sample-board.png"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok   index link #d3 leads to its section"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok   served as ISO-8859-1 it still shows its UTF-8 text"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok   typing 'games' leaves only rows"), std::string::npos) << r.out;
}

// Every WWIV colour on the page's background, on a phone and on a desktop, with the texts that
// widen a layout most: the longest names, sizes and costs, a description of one unbroken word,
// and a directory whose name is all that a search matches.
TEST(ListingsBrowser, EveryColourAndWidthReadable) {
  if (!havechromium()) GTEST_SKIP() << "no chromium";
  tempdir t;
  std::string board = "config systemname=\"\\x031Every \\x038Colour \\x039Board\" datadir=\"DATA\\\"\n";
  for (int c = 0; c <= 9; ++c) {
    std::string k = std::to_string(c);
    board += "dir name=\"\\x03" + k + "Colour " + k + " \\x03" + k + "Q-Edit\" filename=C" + k + " path=\"F\\\"\n";
    board += "file name=C" + k + "A.ZIP desc=\"\\x03" + k + "colour " + k + " text \\x03" + k + "here\" bytes=" +
             std::to_string(1000 * (c + 1)) + " gold=" + std::to_string(c - 1) + "\n";
    board += "file name=\"LONGNAME.ZIP\" desc=\"" + std::string(58, static_cast<char>('a' + c)) +
             "\" bytes=999999999 gold=32767 date=12/31/99\n";
    board += "file name=\"GONENAME.ZIP\" desc=\"gone\" bytes=1 gold=32767 disk=no date=12/31/99\n";
  }
  board += "dir name=\"Zeppelins\" filename=Z path=\"F\\\"\n";
  std::string b = mkboard(t, board);
  ASSERT_EQ(lister(b, {"/W", "/X", "/Fmissing"}).status, 0);
  runresult r = inbrowser(b + "/ALLFILES.HTM", {"--search", "zeppelins", "--expect", "0", "--search", "q-edit",
                                                "--expect", "30"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  for (const char *check : {"ok   at 390 px every description shows whole", "ok   at 1280 px no element is wider",
                            "ok   on a phone each entry's number, name, size, cost and date share a line"})
    EXPECT_NE(r.out.find(check), std::string::npos) << check << "\n" << r.out;
}

TEST(ListingsBrowser, HostileTextsRunNothing) {
  if (!havechromium()) GTEST_SKIP() << "no chromium";
  tempdir t;
  std::string b = mkboard(t,
      "config systemname=\"<script>marker='changed'</script>\" datadir=\"DATA\\\"\n"
      "dir name=\"<img src=x onerror=marker='changed'>\" filename=D path=\"F\\\"\n"
      "file name=A.ZIP desc=\"<script>marker='changed'</script>\" bytes=1\n"
      "file name=B.ZIP desc=\"<img src=x onerror=marker='changed'>\" bytes=1\n"
      "file name=C.ZIP desc=\"\\\"><svg onload=marker='changed'>\" bytes=1 disk=no\n"
      "file name=D.ZIP desc=\"</td></tr></table><script>marker=1</script>\" bytes=1\n"
      "dir name=Plain filename=P path=\"F\\\"\n"
      "file name=E.ZIP desc=\"plain text\" bytes=1\n");
  ASSERT_EQ(lister(b, {"/W", "/X", "/F<b onmouseover=marker=1>"}).status, 0);
  runresult r = inbrowser(b + "/ALLFILES.HTM", {"--hostile", "--search", "script", "--expect", "2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok   no board text runs a script"), std::string::npos) << r.out;
}

}  // namespace
