// The web page, the JSON document and the dated selection: the writers on small fixtures, and
// the real quillomat on boards built by mkboard, its three outputs checked against each other.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "listings.h"
#include "testutil.h"

namespace {

const char *const python = "/usr/bin/python3";  // Debian's, with python3-jsonschema
const std::string schema = std::string(SOURCE_DIR) + "/docs/listing.schema.json";
const std::string checker = std::string(SOURCE_DIR) + "/tests/scripts/check_listing.py";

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
  run.board = board;
  run.missing = "N/a";
  run.there = 1;
  static char prog[] = "quillomat", sw[] = "/X";
  static char *argv[] = {prog, sw, nullptr};
  run.argc = 2;
  run.argv = argv;
  std::snprintf(run.when, sizeof run.when, "1995-02-03T04:05:06+00:00");
  return run;
}

// Runs one writer over the fixture into a string.
std::string written(bool html, const std::vector<fakedir> &dirs, const runinfo &run, long undated = 0) {
  char *buf = nullptr;
  std::size_t len = 0;
  std::FILE *f = open_memstream(&buf, &len);
  htmlout h{};
  jsonout j{};
  listings o{};
  if (html) {
    h.f = f;
    o.html = &h;
  } else {
    j.f = f;
    o.json = &j;
  }
  listings_begin(o, run);
  for (const auto &d : dirs) {
    listings_dir(o, d.number, d.name);
    long n = 0;
    for (const auto &fe : d.entries) {
      entryinfo e;
      entryview(e, ++n, record(fe), fe.ondisk);
      listings_entry(o, e, run);
    }
    listings_dirend(o);
  }
  listings_end(o, undated);
  EXPECT_EQ(h.failed, 0);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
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
    char out[14];
    plainname(c.stored, out);
    EXPECT_STREQ(out, c.want) << '"' << c.stored << '"';
  }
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
  // Exactly one script element, the page's own, and a policy naming it.
  EXPECT_EQ(page.find("<script>"), page.rfind("<script>"));
  EXPECT_NE(page.find("script-src 'sha256-"), std::string::npos);
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

TEST(Listings, PageShowsEntriesAsTheBoardHoldsThem) {
  std::string page = written(true, edgeboard, fakerun());
  // Index first, in directory order, with counts, linking to the sections.
  std::size_t nav = page.find("<nav>"), d0 = page.find("<section id=d0>"), d3 = page.find("<section id=d3>");
  ASSERT_NE(nav, std::string::npos);
  EXPECT_LT(nav, d0);
  EXPECT_LT(d0, d3);
  EXPECT_NE(page.find("<li><a href=\"#d0\">0. <span class=k3>Sysop </span><span class=k7>Uploads</span></a> (3)</li>"),
            std::string::npos);
  EXPECT_NE(page.find("<li><a href=\"#d3\">3. Empty</a> (0)</li>"), std::string::npos);
  // Colour 0 is the normal colour; a code with another second byte is dropped like the listing drops it.
  EXPECT_NE(page.find("<td class=d><span class=k2>green</span> plain odd</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=f>PKZ204G.EXE</td><td class=r>2k</td><td class=w>Free</td>"
                      "<td class=w>1995-01-15</td>"),
            std::string::npos);
  // Missing file, unreadable date, PC characters and control bytes as their glyphs.
  EXPECT_NE(page.find("<td class=f>GONE.ZIP</td><td class=\"r gone\">N/a</td><td class=w>unvalidated</td>"
                      "<td class=w></td><td class=d>Caf\xC3\xA9 \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93 \xE2\x98\xBA"
                      " tab\xE2\x97\x8Bhere</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<td class=f>Q&quot;UOTE.TXT</td><td class=r>10000k</td><td class=w>$25</td>"),
            std::string::npos);
  EXPECT_NE(page.find("Total directories listed: 2<br>\nTotal files listed: 3"), std::string::npos);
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
  EXPECT_NE(doc.find("{\"number\": 1, \"name\": \"PKZ204G.EXE\", \"bytes\": 1025, \"kilobytes\": 2, "
                     "\"cost\": 0, \"on_disk\": true, \"date\": \"1995-01-15\", \"uploader\": \"SYSOP #1\", "
                     "\"downloads\": 7, \"description\": \"green plain odd\"}"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("\"kilobytes\": null, \"cost\": \"unvalidated\", \"on_disk\": false, \"date\": null"),
            std::string::npos);
  EXPECT_NE(doc.find("\"description\": \"Caf\xC3\xA9 \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93 \xE2\x98\xBA tab\xE2\x97\x8Bhere\""),
            std::string::npos);
  EXPECT_NE(doc.find("\"name\": \"Q\\\"UOTE.TXT\""), std::string::npos);
  EXPECT_NE(doc.find("\"description\": \"back\\\\slash \\\"quoted\\\" & <b>bold</b>\""), std::string::npos);
  EXPECT_NE(doc.find("{\"number\": 3, \"name\": \"Empty\", \"entries\": [], \"files\": 0}"), std::string::npos);
  EXPECT_NE(doc.find("\"board\": {\"name\": \"Test Board\"}"), std::string::npos);
  EXPECT_NE(doc.find("\"switches\": [\"/X\"], \"since\": null, \"missing_listed\": true"), std::string::npos);
}

TEST(Listings, JsonCheckCatchesWrongTotalsAndShapes) {
  tempdir t;
  std::string doc = written(false, edgeboard, fakerun());
  struct {
    const char *from, *to, *says;
  } faults[] = {
      {"\"files\": 3, \"bytes\"", "\"files\": 4, \"bytes\"", "totals files"},
      {"\"kilobytes\": 2,", "\"kilobytes\": 3,", "kilobytes 3, want 2"},
      {"\"cost\": \"unvalidated\"", "\"cost\": \"UNVALID\"", "schema:"},
      {"\"date\": \"1995-01-15\"", "\"date\": \"01/15/95\"", "schema:"},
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

}  // namespace
