// The lister end to end: the real quillomat in boards built by mkboard, its listing compared byte
// for byte and, in ANSI mode, its standard output too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lister.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

const std::string crlf = "\r\n";

// Runs the lister with ANSI=1 added to the variables the test asks for, so that the painted screen
// comes back in r.out and can be compared byte for byte. The map is taken by value, so setting the
// entry leaves the caller's own map as it was.
runresult ansi(const std::string &cwd, const std::vector<std::string> &args,
               std::map<std::string, std::string> env = {}) {
  env["ANSI"] = "1";
  return lister(cwd, args, env);
}

// ---- The expected screen in ANSI mode, from the rule: cursor placement as ESC[row;colH, each
// text in its colour format (reset, bold for the bright colours, blink, the colour digit in
// red-green-blue order unless the colour is grey or white, then the text and a reset). ----

std::string at(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

// Builds the bytes of one coloured text from its PC colour number. Colour 9 gives ESC[0;1;34m, the
// text and ESC[0m; colour 4 with blink gives ESC[0;5;31m. Colours 7 and 15 get no colour digit, so
// 15 is just ESC[0;1m.
std::string col(int fore, const std::string &text, int blink = 0) {
  // Maps a PC colour to the ANSI digit by swapping the red and blue bits: 1 becomes 4, 3 becomes
  // 6, and 2, 5 and 7 stay as they are. The index must be masked to 0..7 first, as the bright bit
  // is handled apart.
  static const int rgb[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string s = "\x1b[0";
  if (fore >= 8) s += ";1";
  if (blink) s += ";5";
  if ((fore & 7) != 7) s += ";3" + std::to_string(rgb[fore & 7]);
  return s + "m" + text + "\x1b[0m";
}

// The column is half of the free space, rounded down: a text of 23 characters starts at (80 - 23)
// / 2 = 28. The text must not exceed 80 characters, because the subtraction is unsigned and would
// wrap.
std::string centred(int row, int fore, const std::string &text) {
  return at(row, static_cast<int>((80 - text.size()) / 2)) + col(fore, text);
}

// The attribute makes the compiler check the arguments of each call against the format. It sits on
// a declaration of its own because GCC does not accept it after the parameter list of a
// definition.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  // A result longer than 1023 characters would be cut here without notice, which would make an
  // expected text wrong; the rows built in these tests are far shorter.
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// The three rules have the widths of the columns they underline: 40 for a directory name, 41 for
// the description on the screen and 59 for the description in the listing.
const std::string dashes40(40, '-'), dashes41(41, '-'), dashes59(59, '-');

// Leaves the cursor on row 3. The two line ends that come next on a normal run are not part of it,
// because a run that cannot open its listing goes from here straight to row 10.
std::string screen_head() {
  return "\x1b[2J" + centred(1, 9, "Quillomat by Marrowvale") + centred(2, 9, "Press any key to abort.") +
         centred(3, 9, "Ansi Enabled.");
}

// Expected once for each directory record, an excluded one too, and once on a board without
// directories. It ends by placing the cursor on row 7, where screen_dir writes the name, so the
// two are joined without another placement.
std::string screen_search() {
  return at(4, 1) + col(11, "Searching.....") + at(5, 1) + col(14, "Num Directory Name") + at(6, 1) +
         col(14, "--- " + dashes40) + at(7, 1);
}

// Starts with the text and not with a placement, since screen_search has left the cursor on row 7.
// The width of 40 only pads: a name of 41 characters is shown whole.
std::string screen_dir(int i, const std::string &name) {
  return col(4, fmt("%2d. %-40s", i, name.c_str())) + at(9, 1) + col(11, "   Adding.....") + at(10, 1) +
         col(14, "   Num Name         Size  Cost    Description") + at(11, 1) +
         col(14, "   --- ------------ ----- ------- " + dashes41) + at(12, 1);
}

// The entry row and the running total below it. j is the entry's place in its directory and counts
// entries that are left out, while total counts listed files over all directories. The caller
// passes desc already cut to the screen's 42 stored characters and freed of colour codes.
std::string screen_entry(int j, const std::string &name, const std::string &size, const std::string &cost,
                         const std::string &desc, int total) {
  std::string r = fmt("   %2d. %-12s %5s %-7s %-42s", j, name.c_str(), size.c_str(), cost.c_str(), desc.c_str());
  // With fields that fit, the row is 34 characters plus 42 of description, 76 in all. The cut at
  // 80 therefore matters only when a long size text or name pushes the rest to the right.
  return at(12, 1) + col(4, r.substr(0, 80)) + at(14, 1) + col(8, fmt("Total Files Listed: %d", total));
}

// The end of a successful run. made is the listing's path as the run shows it, upper-cased and
// with its folder if /O gave one. Failing runs end with screen_notice instead, which is the same
// without row 16.
std::string screen_tail(const std::string &made) {
  return at(16, 1) + col(2, "The file '" + made + "' has been made.") + at(19, 1) + col(15, "") + at(20, 1) +
         col(15, "and a floppy to:") + centred(21, 5, "Marrowvale Software") + centred(22, 5, "17 Quill Lane") +
         centred(23, 5, "Inkwell, OR 97000") + "\r\n\x1b[0m";
}

std::string screen_notice() {
  return at(19, 1) + col(15, "") + at(20, 1) + col(15, "and a floppy to:") + centred(21, 5, "Marrowvale Software") +
         centred(22, 5, "17 Quill Lane") + centred(23, 5, "Inkwell, OR 97000") + "\r\n\x1b[0m";
}

// ---- The expected listing ----

std::string list_head(const std::string &sysname) { return "Download list for " + sysname; }

// The leading line end has two uses: after list_head it closes the head's line, which has none of
// its own, and after list_dirend it makes a blank line between directories.
std::string list_dir(int i, const std::string &name) {
  return fmt("\r\n%2d. %s:\r\n\r\n", i, name.c_str()) + "   Num Name         Size  Cost    Description\r\n" +
         "   --- ------------ ----- ------- " + dashes59 + crlf;
}

// The widths pad but do not cut. A size text such as 10000k or a name of 13 characters moves the
// rest of the line to the right, and a description of up to 59 characters is kept whole, unlike on
// the screen.
std::string list_entry(int j, const std::string &name, const std::string &size, const std::string &cost,
                       const std::string &desc) {
  return fmt("   %2d. %-12s %5s %-7s %-59s\r\n", j, name.c_str(), size.c_str(), cost.c_str(), desc.c_str());
}

// n is the number of entries written, not the last entry number. With entries 1 and 3 listed and 2
// left out it is 2.
std::string list_dirend(int n) { return fmt("\r\n   Files Listed: %d\r\n", n); }

// Starts with a line end for the same reason as list_dir: on an empty board it closes the head's
// line, so no blank line stands before the totals there.
std::string list_totals(int dirs, int files) {
  return fmt("\r\nTotal Directories Listed: %d\r\nTotal Files Listed: %d\r\n", dirs, files);
}


// The first line of most board descriptions here. After C++ escaping mkboard sees datadir="DATA\",
// a relative folder with its trailing backslash, so the data files lie in DATA under the board's
// own folder.
const std::string cfg = "config systemname=\"Test BBS\" datadir=\"DATA\\\"\n";

// ---- Screen and listing of a small board, exactly --------------------------------------------

TEST(Lister, AnsiScreenAndListingExact) {
  tempdir t;
  std::string b = mkboard(t, cfg +
                                 "dir name=\"\\x031Games\" filename=GAMES path=\"FILES\\G\\\"\n"
                                 "file name=A.ZIP desc=\"First \\x032file\" bytes=1025 gold=0\n"
                                 "file name=B.ZIP desc=\"Gone\" bytes=1 gold=3 disk=no\n"
                                 "file name=C.ZIP desc=\"Third\" bytes=0 gold=-1\n"
                                 "dir name=Skipped filename=SKIP path=\"FILES\\S\\\"\n"
                                 "file name=S.ZIP desc=\"Not listed\" bytes=1\n"
                                 "dir name=Last filename=LAST path=\"FILES\\L\\\"\n"
                                 "file name=L.ZIP desc=\"Listed\" bytes=10240000 gold=25\n");
  runresult r = ansi(b, {"/N1"});
  EXPECT_EQ(r.status, 0);
  std::string want = screen_head() + "\r\n\r\n" + screen_search() + screen_dir(0, "Games") +
                     screen_entry(1, "A.ZIP", "   2k", "Free   ", "First file", 1) +
                     screen_entry(3, "C.ZIP", "   0k", "UNVALID", "Third", 2) + screen_search() + screen_search() +
                     screen_dir(2, "Last") + screen_entry(1, "L.ZIP", "10000k", "$25", "Listed", 3) +
                     screen_tail("ALLFILES.TXT");
  EXPECT_PRED_FORMAT2(sametext, want, r.out);
  std::string list = list_head("Test BBS") + list_dir(0, "Games") + list_entry(1, "A.ZIP", "   2k", "Free   ", "First file") +
                     list_entry(3, "C.ZIP", "   0k", "UNVALID", "Third") + list_dirend(2) + list_dir(2, "Last") +
                     list_entry(1, "L.ZIP", "10000k", "$25", "Listed") + list_dirend(1) + list_totals(2, 3);
  EXPECT_PRED_FORMAT2(sametext, list, readfile(b + "/ALLFILES.TXT"));
}

// ---- Switches and exit statuses ---------------------------------------------------------------

std::string helptext() {
  return "\nQuillomat Help.\r\nSwitches:\r\n\n"
         "/A or -A      : Ansi is enabled vice normal screen writes.\r\n"
         "/Nxxx or -Nxxx: Directory xxx is not listed. (xxx is an integer\r\n"
         "                between 0 and 999.\r\n"
         "/Isss or -Isss: CONFIG.DAT Path. Default is current directory.\r\n"
         "/Osss or -Osss: Output file Path. Default is current directory.\r\n"
         "/Tsss or -Tsss: Output file Name. Default is 'ALLFILES.TXT'.\r\n"
         "/X or -X      : Include files that don't physically exist. Default is off.\r\n"
         "/Fsss or -Fsss: Name for files that don't physically exist. Default is 'N/A'.\r\n"
         "/Wsss or -Wsss: Also a web page, named sss. Default is 'ALLFILES.HTM'.\r\n"
         "/Jsss or -Jsss: Also a JSON listing, named sss. Default is 'ALLFILES.JSON'.\r\n"
         "/Bsss or -Bsss: Also FILES.BBS lists in folder sss. Default is 'FILESBBS'.\r\n"
         "/Dmm/dd/yy    : Only files uploaded on or after that date (or mm/dd/yyyy).\r\n"
         "/Dnnn or -Dnnn: Only files uploaded in the last nnn days, today included.\r\n"
         "/U or -U      : The text listing in UTF-8 instead of the PC character set.\r\n"
         "/V or -V      : Check the board's files and folders; no listing is made.\r\n"
         "/H or -H      : Command Line Help.\r\n\nEnd of help.\r\n";
}

TEST(Lister, HelpAndSwitchNotFound) {
  tempdir t;
  std::string b = mkboard(t, cfg);
  struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"/h"}, 0, helptext()},
      {{"-H"}, 0, helptext()},
      {{"/A", "/H"}, 0, helptext()},
      {{"/H", "FOO"}, 0, helptext()},
      {{"/X", "-hxyz", "/Tnever"}, 0, helptext()},
      {{"/?"}, 0, helptext()},
      {{"-?"}, 0, helptext()},
      {{"--help"}, 0, helptext()},
      {{"/X", "--help", "/Tnever"}, 0, helptext()},
      {{"FOO", "/H"}, 1, "Switch not found 'FOO'!\r\n"},
      {{"/X", "x%sy"}, 1, "Switch not found 'x%sy'!\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    for (bool a : {false, true}) {
      runresult r = a ? ansi(b, c.args) : lister(b, c.args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);  // the screen is not cleared, nothing else is written
      // No terminal shows the screen: a reason to stop is on standard error too, for cron.
      EXPECT_EQ(r.err, c.status ? "quillomat: " + c.out.substr(0, c.out.size() - 2) + "\n" : "");
      EXPECT_FALSE(fileexists(b + "/ALLFILES.TXT"));
      EXPECT_FALSE(fileexists(b + "/NEVER"));
    }
  }
}

// A board of nine directories, each with one present file, to see which are listed.
std::string ninedirs() {
  std::string d = cfg;
  // The single digit in each name lets listed() give its result as a string of digits, such as
  // 0124568 when 3 and 7 are excluded.
  for (int i = 0; i < 9; ++i)
    d += fmt("dir name=D%d filename=D%d path=\"F\\\"\nfile name=F%d.ZIP desc=x bytes=1\n", i, i, i);
  return d;
}

// Finds each colon followed by an empty line, which ends a directory heading, and takes what
// stands between it and the last D before it. From " 3. D3:" it takes 3. This works for the names
// of ninedirs, where no other D comes in between.
std::string listed(const std::string &listing) {
  std::string s;
  // Stepping on by one after each hit keeps find from returning the same heading again.
  for (std::size_t p = 0; (p = listing.find(":\r\n\r\n", p)) != std::string::npos; ++p)
    s += listing.substr(listing.rfind('D', p) + 1, p - listing.rfind('D', p) - 1);
  return s;
}

TEST(Lister, ExclusionSwitches) {
  tempdir t;
  std::string b = mkboard(t, ninedirs());
  // The number after /N is read like atoi and kept in 16 bits. No digits give 0, so /N and /Nabc
  // exclude directory 0; blanks, a plus sign and trailing letters do no harm, so "/N  +8x" is 8;
  // 65539 wraps to 3. -1 matches no directory, and unknown switches are passed over.
  struct {
    std::vector<std::string> args;
    std::string dirs;
  } cases[] = {
      {{}, "012345678"},
      {{"/N3", "/N7"}, "0124568"},
      {{"-n3", "/X", "/n7"}, "0124568"},
      {{"/N"}, "12345678"},
      {{"/Nabc"}, "12345678"},
      {{"/N-1"}, "012345678"},
      {{"/N65539"}, "01245678"},
      {{"/N  +8x"}, "01234567"},
      {{"/N-65534"}, "01345678"},  // -65534 is 2 in 16 bits
      {{"/Q", "/", "-", "/9", "/Ztop"}, "012345678"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : c.args[0]);
    runresult r = lister(b, c.args);
    EXPECT_EQ(r.status, 0);
    std::string l = readfile(b + "/ALLFILES.TXT");
    EXPECT_EQ(listed(l), c.dirs);
    // The string of digits has one character per listed directory, so its length is also the total
    // that the listing must give.
    EXPECT_NE(l.find(fmt("Total Directories Listed: %zu\r\n", c.dirs.size())), std::string::npos);
  }
}

TEST(Lister, MissingFilesTitleAndThere) {
  tempdir t;
  std::string b = mkboard(t, cfg +
                                 "dir name=D filename=D path=\"F\\\"\n"
                                 "file name=ONE.ZIP desc=one bytes=1\n"
                                 "file name=TWO.ZIP desc=two bytes=2 disk=no\n"
                                 "file name=THREE.ZIP desc=three bytes=3\n");
  struct {
    std::vector<std::string> args;
    std::string missing;  // size text of entry 2, empty when it is left out
    std::string name;     // listing file
  } cases[] = {
      {{}, "", "ALLFILES.TXT"},
      {{"/X"}, "  N/a", "ALLFILES.TXT"},
      {{"/Xyz"}, "  N/a", "ALLFILES.TXT"},
      {{"/Fmissing", "/X"}, "Missing", "ALLFILES.TXT"},
      {{"/x", "/F"}, "     ", "ALLFILES.TXT"},
      {{"/X", "/F100%"}, " 100%", "ALLFILES.TXT"},
      {{"/Tlist.txt", "/X", "/Fgone away"}, "Gone Away", "LIST.TXT"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : c.args.back());
    fs::remove(b + "/ALLFILES.TXT");
    runresult r = lister(b, c.args);
    EXPECT_EQ(r.status, 0);
    std::string want = list_head("Test BBS") + list_dir(0, "D") + list_entry(1, "ONE.ZIP", "   1k", "Free   ", "one");
    if (!c.missing.empty()) want += list_entry(2, "TWO.ZIP", c.missing, "Free   ", "two");
    want += list_entry(3, "THREE.ZIP", "   1k", "Free   ", "three") + list_dirend(c.missing.empty() ? 2 : 3) +
            list_totals(1, c.missing.empty() ? 2 : 3);
    EXPECT_PRED_FORMAT2(sametext, want, readfile(b + "/" + c.name));
  }
}

TEST(Lister, ConfigPathAndOutputPath) {
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\nfile name=A.ZIP desc=a bytes=1\n");
  fs::create_directories(t / "d/out");
  fs::create_directories(t / "c");
  // Gives the DOS drives D and C a host folder each. The one for C stays empty, so that
  // C:\WWIV\CONFIG.DAT is not found whatever the machine has on its disk.
  std::map<std::string, std::string> env = {{"DOSDRIVE_D", t / "d"}, {"DOSDRIVE_C", t / "c"}};

  // /I with a trailing backslash: upper-cased, the backslash gone, the message names it.
  runresult r = ansi(t.path, {"/Ic:\\wwiv\\"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, col(4, "C:\\WWIV\\CONFIG.DAT NOT FOUND!", 1));
  // No /I and no CONFIG.DAT here.
  r = ansi(t.path, {}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, col(4, "CONFIG.DAT NOT FOUND!", 1));
  EXPECT_FALSE(fileexists(t / "ALLFILES.TXT"));
  r = lister(t.path, {});  // console mode: nothing on standard output
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");

  // /I\ alone: the current directory.
  r = lister(b, {"/I\\"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fileexists(b + "/ALLFILES.TXT"));

  // /I naming the board (upper-cased: DOS paths find any case); the listing in the current
  // folder, where the entry's file is not (its path is relative).
  r = lister(t.path, {"/I" + b + "\\", "/N5", "/X"}, {{"DOSDRIVE_C", ""}});
  EXPECT_EQ(r.status, 0) << r.out;
  // The blanks before the 1 are the three of the format and one from its two-digit number field.
  // N/a shows that the entry is there because of /X and not because its file was found.
  EXPECT_NE(readfile(t / "ALLFILES.TXT").find("    1. A.ZIP          N/a"), std::string::npos);

  // /T with /O: D:\OUT\LIST.TXT, named so on row 16.
  r = ansi(b, {"/Tlist.txt", "/Od:\\out\\"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fileexists(t / "d/out/LIST.TXT"));
  // Row 16 must show the full DOS path in upper case, although both switches were given in lower
  // case.
  EXPECT_NE(r.out.find(screen_tail("D:\\OUT\\LIST.TXT")), std::string::npos);
  // /O without the backslash, on the current drive's path.
  r = ansi(b, {"-o" + t.path + "/d/out", "-tother.lst"}, {{"DOSDRIVE_C", ""}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fileexists(t / "d/out/OTHER.LST"));
}

TEST(Lister, ReadOnlyListingFile) {
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\nfile name=A.ZIP desc=a bytes=1\n");
  writefile(b + "/ALLFILES.TXT", "old");
  chmod((b + "/ALLFILES.TXT").c_str(), 0444);
  runresult r = ansi(b, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_PRED_FORMAT2(sametext, screen_head() + at(10, 1) + col(4, "File Write Error!!!", 1) + at(11, 1) +
                       col(4, "File 'ALLFILES.TXT' may already exist and be set to read only") + at(12, 1) +
                       col(4, "or may be invalid.") + screen_notice(), r.out);
  EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), "old");

  fs::create_directories(t / "out");
  writefile(t / "out/L.TXT", "old");
  chmod((t / "out/L.TXT").c_str(), 0444);
  r = ansi(b, {"/O" + t.path + "/out", "/Tl.txt"}, {{"DOSDRIVE_C", ""}});
  EXPECT_EQ(r.status, 1);
  std::string o = t.path + "/out";  // a host path keeps its case
  std::string row11 = "File '" + o + "/L.TXT' may already exist and be set to read only";
  EXPECT_NE(r.out.find(at(11, 1) + col(4, row11.substr(0, 80)) + at(12, 1)), std::string::npos);
}

// ---- The listing's texts -----------------------------------------------------------------------

TEST(Lister, EmptyBoardsAndEmptyDirectories) {
  tempdir t;
  // An empty DIRS.DAT: three lines exactly, and rows 4 to 6 once.
  std::string b = mkboard(t, cfg + "raw path=\"DATA\\DIRS.DAT\" hex=\"\"\n");
  runresult r = ansi(b, {});
  EXPECT_PRED_FORMAT2(sametext,
                      "Download list for Test BBS\r\nTotal Directories Listed: 0\r\nTotal Files Listed: 0\r\n",
                      readfile(b + "/ALLFILES.TXT"));
  EXPECT_PRED_FORMAT2(sametext, screen_head() + "\r\n\r\n" + screen_search() + screen_tail("ALLFILES.TXT"), r.out);

  // A .DIR with only record 0; a DIRS.DAT with a trailing part of a record; a .DIR that is
  // missing (lists nothing, and is not created); a .DIR shorter than record 0.
  b = mkboard(t, cfg +
                     "dir name=Empty filename=EMPTY path=\"F\\\"\n"
                     "dir name=NoFile filename=NOFILE path=\"F\\\" nodirfile=1\n"
                     "dir name=Short filename=SHORT path=\"F\\\" nodirfile=1\n"
                     "raw path=\"DATA\\SHORT.DIR\" hex=\"00 00 00\"\n"
                     "raw path=\"DATA\\DIRS.DAT\" hex=\"41 42 43\" append=1\n",
              "b2");
  r = lister(b, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_PRED_FORMAT2(sametext, list_head("Test BBS") + list_dir(0, "Empty") + list_dirend(0) +
                                               list_dir(1, "NoFile") + list_dirend(0) + list_dir(2, "Short") +
                                               list_dirend(0) + list_totals(3, 0), readfile(b + "/ALLFILES.TXT"));
  EXPECT_FALSE(fileexists(b + "/DATA/NOFILE.DIR"));
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(Lister, SizeAndCostTexts) {
  struct {
    std::string bytes, gold, size, cost;
  } cases[] = {
      {"0", "0", "   0k", "Free   "},
      {"1", "-1", "   1k", "UNVALID"},
      {"1024", "-32768", "   1k", "UNVALID"},
      {"1025", "25", "   2k", "$25"},
      {"10240000", "32767", "10000k", "$32767"},
      {"33553408", "1", "32767k", "$1"},        // the last size a 16-bit count held
      {"33553409", "1", "32768k", "$1"},        // 32 MiB and more: true kilobytes
      {"41943040", "100", "40960k", "$100"},    // 40 MiB
      {"0xFFFFFFFF", "0", "4194304k", "Free   "},  // no wrap near 4 GiB
  };
  std::string desc = cfg + "dir name=D filename=D path=\"F\\\"\n";
  std::string want = list_head("Test BBS") + list_dir(0, "D");
  int j = 0;
  for (const auto &c : cases) {
    ++j;
    desc += "file name=F" + std::to_string(j) + ".ZIP desc=x bytes=" + c.bytes + " gold=" + c.gold + "\n";
    want += list_entry(j, "F" + std::to_string(j) + ".ZIP", c.size, c.cost, "x");
  }
  want += list_dirend(j) + list_totals(1, j);
  tempdir t;
  std::string b = mkboard(t, desc);
  runresult r = lister(b, {});
  EXPECT_PRED_FORMAT2(sametext, want, readfile(b + "/ALLFILES.TXT"));
}

TEST(Lister, ColourCodesDescriptionsAndRecordTexts) {
  tempdir t;
  std::string d58(58, 'd');
  for (std::size_t k = 0; k < d58.size(); k += 10) d58[k] = static_cast<char>('0' + k / 10);
  std::string b = mkboard(
      t, cfg +
             "dir name=\"\\x031Red\\x03\\x03A \\x037Dir\\x03\" filename=D path=\"F\\\"\n"
             "file name=A.ZIP desc=\"\\x035Pur\\x03ple\" bytes=1\n"
             "file name=B.ZIP desc=\"" + d58 + "\" bytes=1\n"
             // 42 stored characters with a colour code: row 12 cuts first, then strips.
             "file name=C.ZIP desc=\"\\x031" + std::string(40, 'c') + "\\x032tail\" bytes=1\n"
             // Fields that fill their width, with no NUL: never read into the next field.
             "dir name=\"" + std::string(41, 'N') + "\" filename=FULLNAME path=\"F\\\"\n"
             "file name=\"ABCDEFGH.ZIPX\" desc=\"" + std::string(59, 'e') + "\" bytes=1 date=XXXXXXXX\n");
  runresult r = ansi(b, {});
  EXPECT_EQ(r.status, 0);
  std::string want = list_head("Test BBS") + list_dir(0, "RedA Dir") + list_entry(1, "A.ZIP", "   1k", "Free   ", "Purle") +
                     list_entry(2, "B.ZIP", "   1k", "Free   ", d58) +
                     list_entry(3, "C.ZIP", "   1k", "Free   ", std::string(40, 'c') + "tail") + list_dirend(3) +
                     list_dir(1, std::string(41, 'N')) +
                     list_entry(1, "ABCDEFGH.ZIPX", "   1k", "Free   ", std::string(59, 'e')) + list_dirend(1) +
                     list_totals(2, 4);
  EXPECT_PRED_FORMAT2(sametext, want, readfile(b + "/ALLFILES.TXT"));
  EXPECT_NE(r.out.find(screen_dir(0, "RedA Dir")), std::string::npos);
  EXPECT_NE(r.out.find(screen_entry(2, "B.ZIP", "   1k", "Free   ", d58.substr(0, 42), 2)), std::string::npos);
  EXPECT_NE(r.out.find(screen_entry(3, "C.ZIP", "   1k", "Free   ", std::string(40, 'c'), 3)), std::string::npos);
  EXPECT_NE(r.out.find(screen_dir(1, std::string(41, 'N'))), std::string::npos);
  EXPECT_NE(r.out.find(screen_entry(1, "ABCDEFGH.ZIPX", "   1k", "Free   ", std::string(42, 'e'), 4)),
            std::string::npos);
}

// Row 12 shows the first 42 stored characters of a description without their codes, also where a
// code begins or ends at the cut.
TEST(Lister, ScreenDescriptionCutBeforeItsCodesGo) {
  // In the first row the cut leaves the byte 3 without its digit, and the lone byte must still
  // vanish. In the third, 2 characters of code and 39 f's make 41, so g is the 42nd and h is lost.
  // In the last, the first two bytes 3 form one code and the third takes the 1 with it.
  struct row {
    std::string stored, screen;
  } rows[] = {
      {std::string(41, 'd') + "\\x035tail", std::string(41, 'd')},       // the 3 is the 42nd
      {std::string(40, 'e') + "\\x035xyz", std::string(40, 'e')},        // the code ends at 42
      {"\\x031" + std::string(39, 'f') + "gh", std::string(39, 'f') + "g"},  // one past the cut
      {"\\x03\\x03\\x03" "1ab", "ab"},
  };
  for (const row &c : rows) {
    tempdir t;
    std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\n"
                                     "file name=A.ZIP desc=\"" + c.stored + "\" bytes=1\n");
    runresult r = ansi(b, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(screen_entry(1, "A.ZIP", "   1k", "Free   ", c.screen, 1)), std::string::npos)
        << c.stored;
  }
}

TEST(Lister, ControlBytesDottedOnScreenKeptInListing) {
  tempdir t;
  std::string b = mkboard(t, cfg +
                                 "dir name=\"Dir\\x1b[2J\\x07\" filename=D path=\"F\\\"\n"
                                 "file name=\"A\\x01.ZIP\" desc=\"Evil\\x1b]0;owned\\x07\\x7f\\x0e!\\xB0\" bytes=1\n");
  runresult r = ansi(b, {});
  EXPECT_EQ(r.status, 0);
  std::string listing = readfile(b + "/ALLFILES.TXT");
  // The listing is expected to be a faithful copy: control bytes are no colour codes, so they stay
  // in the names and the description.
  EXPECT_EQ(listing, list_head("Test BBS") + list_dir(0, "Dir\x1b[2J\x07") +
                         list_entry(1, "A\x01.ZIP", "   1k", "Free   ", "Evil\x1b]0;owned\x07\x7f\x0e!\xB0") +
                         list_dirend(1) + list_totals(1, 1));
  // On the screen each control byte becomes one dot, which keeps the columns in place. Byte 0x7F
  // is dotted as well, hence three dots after owned, while 0xB0 passes as a character of the PC
  // set.
  EXPECT_NE(r.out.find(screen_dir(0, "Dir.[2J.")), std::string::npos);
  EXPECT_NE(r.out.find(screen_entry(1, "A..ZIP", "   1k", "Free   ", "Evil.]0;owned...!\xB0", 1)), std::string::npos);
  // Nothing of the board's texts reaches the terminal as a control byte.
  EXPECT_EQ(r.out.find("\x1b]"), std::string::npos);
  // The run's own screen is full of escape bytes, so those cannot be searched for by themselves.
  // The bell and the byte 1 come just from the board's texts, and finding either would mean that
  // one got through.
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  EXPECT_EQ(r.out.find('\x01'), std::string::npos);
}

TEST(Lister, ScreenRowsCutAtEightyListingWhole) {
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\n"
                                   "file name=LONGNAME.ZIP desc=\"" + std::string(58, 'x') + "\" bytes=1 disk=no\n");
  std::string title(30, 'm');
  runresult r = ansi(b, {"/X", "/F" + title});
  std::string tt = "M" + std::string(29, 'm');
  // The title of 30 characters takes the place of a five-column size, so the row grows from 76 to
  // 101 characters. On the screen it loses the end of its description, in the file nothing.
  std::string full = fmt("   %2d. %-12s %5s %-7s %-42s", 1, "LONGNAME.ZIP", tt.c_str(), "Free   ", std::string(42, 'x').c_str());
  // Makes sure that the row is long enough for the cut to be tested at all, should someone shorten
  // the texts above.
  ASSERT_GT(full.size(), 80u);
  EXPECT_NE(r.out.find(at(12, 1) + col(4, full.substr(0, 80)) + at(14, 1)), std::string::npos);
  EXPECT_NE(readfile(b + "/ALLFILES.TXT").find(list_entry(1, "LONGNAME.ZIP", tt, "Free   ", std::string(58, 'x'))),
            std::string::npos);
}

TEST(Lister, SecondChancePaths) {
  tempdir t;
  const std::string one = list_head("Test BBS") + list_dir(0, "D") + list_entry(1, "A.ZIP", "   1k", "Free   ", "a") +
                          list_dirend(1) + list_totals(1, 1);
  std::string c = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\nfile name=A.ZIP desc=a bytes=1\n");
  std::map<std::string, std::string> env = {{"DOSDRIVE_C", t / "cdrive"}};

  // No /I and nothing in datadir: the second paths begin with the backslash, so on drive C.
  fs::create_directories(t / "cdrive");
  fs::rename(c + "/DATA", t / "cdrive/DATA");
  runresult r = lister(c, {}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_PRED_FORMAT2(sametext, one, readfile(c + "/ALLFILES.TXT"));
  EXPECT_FALSE(fileexists(c + "/DATA"));

  // With /I the second path is the input folder, a backslash, datadir and the name: DIRS.DAT in
  // datadir here, the .DIR file only under the input folder.
  fs::create_directories(t / "in/DATA");
  fs::copy_file(c + "/CONFIG.DAT", t / "in/CONFIG.DAT");
  fs::rename(t / "cdrive/DATA/D.DIR", t / "in/DATA/D.DIR");
  fs::create_directories(c + "/DATA");
  fs::rename(t / "cdrive/DATA/DIRS.DAT", c + "/DATA/DIRS.DAT");
  r = lister(c, {"/I..\\in"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_PRED_FORMAT2(sametext, one, readfile(c + "/ALLFILES.TXT"));
  EXPECT_FALSE(fileexists(c + "/DATA/D.DIR"));

  // At neither place: no listing (the last one stays), nothing created, and the two paths
  // named with the real cause, on the screen and on standard error.
  fs::remove_all(c + "/DATA");
  fs::remove_all(t / "cdrive/DATA");
  fs::create_directories(t / "cdrive/DATA");
  r = ansi(c, {}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(screen_search() + col(4, "DATA\\DIRS.DAT NOT FOUND!", 1)), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SHARING ERROR"), std::string::npos);
  EXPECT_EQ(r.out.find("has been made"), std::string::npos);
  EXPECT_PRED_FORMAT2(sametext, one, readfile(c + "/ALLFILES.TXT"));
  EXPECT_FALSE(fileexists(t / "cdrive/DATA/DIRS.DAT"));
  EXPECT_FALSE(fileexists(c + "/DATA"));
  EXPECT_EQ(r.err, "quillomat: DIRS.DAT: DATA\\DIRS.DAT (host " + c + "/DATA/DIRS.DAT), nor \\DATA\\DIRS.DAT (host " +
                       t.path + "/cdrive/DATA/DIRS.DAT): No such file or directory\n");
}

TEST(Lister, BoardOnDriveCAndCaseOfNames) {
  tempdir t;
  std::string b = mkboard(t,
                          "config systemname=\"Drive C\" datadir=\"C:\\WWIV\\DATA\\\"\n"
                          "dir name=Up filename=UPLOADS path=\"C:\\WWIV\\FILES\\\"\n"
                          "file name=ONE.ZIP desc=one bytes=2048 diskname=one.zip\n"
                          "file name=TWO.ZIP desc=two bytes=2048 diskname=Two.Zip\n"
                          "file name=THREE.ZIP desc=three bytes=2048 disk=no\n",
                          "board", {"--drive", "C=" + (t / "host")});
  // The board's folders on disk in lower case too, the records in upper case.
  fs::rename(t / "host/WWIV/FILES", t / "host/WWIV/files");
  fs::rename(t / "host/WWIV/DATA/UPLOADS.DIR", t / "host/WWIV/DATA/uploads.dir");
  fs::rename(t / "host/WWIV/DATA", t / "host/WWIV/data");
  fs::rename(t / "host/WWIV", t / "host/wwiv");
  runresult r = lister(b, {}, {{"DOSDRIVE_C", t / "host"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_PRED_FORMAT2(sametext, list_head("Drive C") + list_dir(0, "Up") +
                                               list_entry(1, "ONE.ZIP", "   2k", "Free   ", "one") +
                                               list_entry(2, "TWO.ZIP", "   2k", "Free   ", "two") + list_dirend(2) +
                                               list_totals(1, 2), readfile(b + "/ALLFILES.TXT"));
  EXPECT_FALSE(fileexists(t / "host/wwiv/data/UPLOADS.DIR"));  // found, not created anew
}

// ---- Refusals and failures that the listing must not hide --------------------------------------

TEST(Lister, LongArgumentsAndPathsRefused) {
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\nfile name=A.ZIP desc=a bytes=1\n");
  // The limit counts the whole argument with its switch: 2 characters and 78 make exactly 80, the
  // longest one accepted.
  std::string n80 = "/T" + std::string(78, 'a');
  // Each case goes just over a limit. The arguments are 81 and 100 characters long. Joined with a
  // backslash and CONFIG.DAT, 70 characters become 81; with a backslash and LIST.TXT, 75 become 84
  // and 72 become 81. The last case also shows that a trailing backslash is not counted twice.
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"/X", "/T" + std::string(79, 'a')}, "Argument 2 is longer than 80 characters.\r\n"},
      {{std::string(100, 'z')}, "Argument 1 is longer than 80 characters.\r\n"},
      {{"/I" + std::string(70, 'i')},
       "The path of CONFIG.DAT is longer than 80 characters: " + std::string(70, 'I') + "\\CONFIG.DAT\r\n"},
      {{"/O" + std::string(75, 'o'), "/Tlist.txt"},
       "The path of the listing is longer than 80 characters: " + std::string(75, 'O') + "\\LIST.TXT\r\n"},
      {{"/Tlist.txt", "/O" + std::string(72, 'o') + "\\"},
       "The path of the listing is longer than 80 characters: " + std::string(72, 'O') + "\\LIST.TXT\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.out);
    runresult r = ansi(b, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(fileexists(b + "/ALLFILES.TXT"));
  }
  // 80 characters exactly is fine.
  runresult r = lister(b, {n80});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fileexists(b + "/" + std::string(78, 'A')));
}

TEST(Lister, MoreArgumentsThanTheExclusionTable) {
  tempdir t;
  std::string b = mkboard(t, ninedirs());
  // 997 switches that do nothing push /N4 to place 998. Directory 4 missing from the result shows
  // that the last place is still read.
  std::vector<std::string> args(997, "/Q");
  args.push_back("/N4");  // argument 998: the last slot
  runresult r = lister(b, args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(listed(readfile(b + "/ALLFILES.TXT")), "01235678");
  args.push_back("/N5");  // argument 999 has no slot
  // The run before this one made a listing, which has to go or the check below would find it.
  fs::remove(b + "/ALLFILES.TXT");
  r = lister(b, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Too many arguments: at most 998.\r\n");
  EXPECT_FALSE(fileexists(b + "/ALLFILES.TXT"));
  // Far more arguments than fit, with /H as the first. It has to be acted on before the arguments
  // are counted, or this run would end with the error above.
  std::vector<std::string> many(5000, "/N1");
  many[0] = "/H";
  r = lister(b, many);  // the help ends the run before the count matters
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, helptext());
}

// Rows 10 to 12 as they stand when writing fails in or after the walk. The read-only refusal has a
// wording of its own and does not come through here.
std::string writefail_rows(const std::string &file, const std::string &reason) {
  // Fills a text up to 79 characters so that it wipes out the heading and entry which the walk
  // left on these rows. The text must not be longer than 79: the unsigned subtraction would wrap
  // and append would throw.
  auto pad = [](std::string s) { return s.append(79 - s.size(), ' '); };
  return at(10, 1) + col(4, pad("File Write Error!!!"), 1) + at(11, 1) +
         col(4, pad("File '" + file + "' could not be written completely:")) + at(12, 1) + col(4, pad(reason));
}

TEST(Lister, ListingOnAFullDeviceIsNotReportedAsMade) {
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\nfile name=A.ZIP desc=a bytes=1\n");
  // Linux opens /dev/full for writing like any file but fails the writes with ENOSPC. The link
  // lets a plain listing name in the board's folder lead to it.
  fs::create_symlink("/dev/full", b + "/FULL.TXT");
  // The first case reaches the device by its folder and the second through the link. The name is
  // upper-cased and the host folder keeps its case, so the message says /dev/FULL although the
  // device is in lower case.
  struct {
    std::vector<std::string> args;
    std::string file;
  } cases[] = {
      {{"/Tfull", "/O/dev"}, "/dev/FULL"},
      {{"/Tfull.txt"}, "FULL.TXT"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    runresult r = ansi(b, c.args, {{"DOSDRIVE_C", ""}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("has been made"), std::string::npos);
    // Needs the create of "wt" to work on a device: truncation is for regular files only.
    EXPECT_NE(r.out.find(writefail_rows(c.file, std::string(strerror(ENOSPC)) + ".") + screen_notice()),
              std::string::npos)
        << r.out;
  }
}

// A listing cut short by the file size limit (ulimit -f, SIGXFSZ left to its default action as a
// shell leaves it): no death by the signal; the walk writes on, the failure is named, and the
// last good listing stays as it was.
TEST(Lister, ListingCutShortByTheFileSizeLimit) {
  tempdir t;
  std::string desc = cfg + "dir name=D filename=D path=\"F\\\"\n";
  for (int i = 0; i < 200; ++i) desc += fmt("file name=F%d.ZIP desc=\"entry %d\" bytes=1\n", i, i);
  std::string b = mkboard(t, desc);
  const std::string old = "the last good listing\r\n";
  writefile(b + "/ALLFILES.TXT", old);
  std::vector<std::string> before = names(b);
  watched w = watchprog({QUILLOMAT_BIN}, b, {{"ANSI", "1"}}, "", 0, [] {
    struct rlimit rl = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &rl);
    signal(SIGXFSZ, SIG_DFL);
  });
  const std::string &got = w.out;
  int st = w.wstatus;
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_NE(got.find(writefail_rows("ALLFILES.TXT", std::string(strerror(EFBIG)) + ".") + screen_notice()),
            std::string::npos);
  EXPECT_EQ(got.find("has been made"), std::string::npos);
  EXPECT_NE(got.find(col(8, "Total Files Listed: 200")), std::string::npos);  // the walk went on
  EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), old);
  EXPECT_EQ(names(b), before);
}

TEST(Lister, CountersWiderThanSixteenBits) {
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\"\n");
  // 33000 entries, all missing, written straight into the .DIR file.
  namesdir(b + "/DATA/D.DIR", 33000);
  // /X is needed because none of the entries has a file on disk; without it all of them would be
  // left out.
  runresult r = lister(b, {"/X"});
  EXPECT_EQ(r.status, 0);
  std::string l = readfile(b + "/ALLFILES.TXT");
  // 32767 is the largest number a signed 16-bit counter holds. The entry after it would come out
  // as -32768 if the count were kept in one.
  EXPECT_NE(l.find(list_entry(32767, "F32767", "  N/a", "Free   ", "")), std::string::npos);
  EXPECT_NE(l.find(list_entry(32768, "F32768", "  N/a", "Free   ", "")), std::string::npos);
  EXPECT_NE(l.find(list_entry(33000, "F33000", "  N/a", "Free   ", "") + list_dirend(33000) + list_totals(1, 33000)),
            std::string::npos);
}

// ---- The key test --------------------------------------------------------------------------------

// Runs lister_main in a child after feeding a key to its console keyboard; returns the status.
// The child leaves the session first, so that no terminal of ours is painted.
int run_with_key(const std::string &dir, std::vector<std::string> args) {
  // Calls lister_main itself instead of the built program, because the key is fed through a hook
  // in this process's memory. The child keeps the changed folder, the removed variables and the
  // waiting key away from the other tests.
  return inchild([&] {
    setsid();
    // 126 is a status that the tests do not expect, so a folder that cannot be entered is not
    // mistaken for a result of the lister.
    if (chdir(dir.c_str()) != 0) return 126;
    unsetenv("ANSI");
    unsetenv("BBS");
    test_keys_feed("q");
    // The pointers refer to the strings in args, which is this function's own copy and outlives
    // the call. The closing null pointer is not counted in argc, hence the 1 taken off below.
    std::vector<char *> argv = {const_cast<char *>("quillomat")};
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return lister_main(static_cast<int>(argv.size()) - 1, argv.data());
  }).status;
}

TEST(Lister, KeyPressEndsTheWalkWithTotals) {
  tempdir t;
  std::string b = mkboard(t, ninedirs());
  // The key waits from the start: directory 0 gets its first entry, then both loops end.
  EXPECT_EQ(run_with_key(b, {}), 0);
  EXPECT_PRED_FORMAT2(sametext, list_head("Test BBS") + list_dir(0, "D0") +
                                               list_entry(1, "F0.ZIP", "   1k", "Free   ", "x") + list_dirend(1) +
                                               list_totals(1, 1), readfile(b + "/ALLFILES.TXT"));
  // An excluded directory ends the walk too: the key test follows every directory record.
  EXPECT_EQ(run_with_key(b, {"/N0"}), 0);
  EXPECT_PRED_FORMAT2(sametext, list_head("Test BBS") + list_totals(0, 0), readfile(b + "/ALLFILES.TXT"));
}

// ---- stripcolors ----------------------------------------------------------------------------------

TEST(Lister, Stripcolors) {
  // The literals are split after \x03 because a hex escape takes in every hex digit that follows:
  // "\x031" would be one character and not a code with its digit. The last case gives the limit of
  // the result, 160 characters.
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"abc\x03", "abc"},
      {"\x03\x03" "A", "A"},
      {"\x03" "1Games \x03" "2& more", "Games & more"},
      {"\x03\x03\x03\x03", ""},
      {"a\x03", "a"},
      {std::string(170, 'x'), std::string(160, 'x')},
  };
  // The result is copied into a string at once, since later calls use the same buffer again.
  for (const auto &c : cases) EXPECT_EQ(std::string(stripcolors(c.in.c_str())), c.out) << c.in;
  // The empty text is a constant, not the buffer.
  char *full = stripcolors("abc");
  EXPECT_NE(stripcolors(""), full);
}

}  // namespace

// ---- On a real terminal, in console mode ---------------------------------------------------------

namespace {

// One place of the terminal with the attributes that the test compares. The defaults are those of
// a plain cell, which is also what an SGR reset returns to.
struct cell {
  char ch = ' ';
  int fg = -1;  // ANSI colour digit, -1 the default
  bool bold = false;
  bool blink = false;
};

// The pane as cells, from capture-pane -e: the text and the SGR state at every character.
std::vector<std::vector<cell>> cells(const std::string &cap) {
  // Starts with one row, so that text before the first line feed has a place. A line feed at the
  // very end adds an empty row.
  std::vector<std::vector<cell>> rows(1);
  // The attributes in force. They carry over from one character to the next and across line ends
  // until a sequence changes them.
  cell st;
  for (std::size_t i = 0; i < cap.size(); ++i) {
    char c = cap[i];
    if (c == '\x1b' && i + 1 < cap.size() && cap[i + 1] == '[') {
      // Looks for the letter that ends the sequence. If the text stops before it, nothing more can
      // be read and the rows so far are returned. Sequences with another ending than m are skipped
      // without effect.
      std::size_t e = cap.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
      if (e == std::string::npos) break;
      if (cap[e] == 'm') {
        std::string ps = cap.substr(i + 2, e - i - 2);
        // ESC[m without a number means the same as ESC[0m, a reset.
        if (ps.empty()) ps = "0";
        std::size_t p = 0;
        // Takes the numbers between the semicolons one by one. For "1;34" it sets bold and then fg
        // to 4. After the last number p is one past the end, which stops the loop.
        while (p <= ps.size()) {
          std::size_t q = ps.find(';', p);
          if (q == std::string::npos) q = ps.size();
          int v = std::atoi(ps.substr(p, q - p).c_str());
          // A bright colour gives the same cell whether it comes as 1;34 or as 94: fg 4 and bold.
          // Numbers not named here, such as those for the background, change nothing.
          if (v == 0) st = cell();
          else if (v == 1) st.bold = true;
          else if (v == 22) st.bold = false;
          else if (v == 5) st.blink = true;
          else if (v == 25) st.blink = false;
          else if (v >= 30 && v <= 37) st.fg = v - 30;
          else if (v == 39) st.fg = -1;
          else if (v >= 90 && v <= 97) st.fg = v - 90, st.bold = true;
          p = q + 1;
        }
      }
      // Moves to the sequence's last letter; the loop's own step then goes past it.
      i = e;
      continue;
    }
    if (c == '\n') {
      rows.emplace_back();
      continue;
    }
    // Copies the attributes and adds the byte. One byte makes one cell, so the columns are right
    // for ASCII text, which is all that the test below compares.
    cell x = st;
    x.ch = c;
    rows.back().push_back(x);
  }
  return rows;
}

}  // namespace

TEST(ListerTerminal, ConsoleModeProgressScreenAndNotice) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tempdir t;
  std::string b = mkboard(t, cfg +
                                 "dir name=\"\\x031Games\" filename=GAMES path=\"F\\\"\n"
                                 "file name=A.ZIP desc=\"First\" bytes=1025\n"
                                 "file name=B.ZIP desc=\"Second \\x032file\" bytes=2048 gold=7\n");
  // The exit status goes to a file, which tells the test that the run is over. The sleep then
  // keeps the pane open so that its last screen can still be read. ANSI and BBS are removed to get
  // console mode whatever the test's own environment holds.
  tmuxpane tm("cd " + shquote(b) + " && env -u ANSI -u BBS DOSDRIVE_C=" + shquote(b) + " " + QUILLOMAT_BIN +
             "; echo $? > " + shquote(t / "done") + "; sleep 60");
  ASSERT_TRUE(wait_for([&] { return fileexists(t / "done"); }));
  EXPECT_EQ(readfile(t / "done"), "0\n");
  // The file may appear before tmux has drawn the last output, so the test waits for a text from
  // the bottom of the notice before it reads the cells.
  ASSERT_TRUE(wait_for([&] { return tm.capture(false).find("Inkwell") != std::string::npos; }));
  auto rows = cells(tm.capture(true));
  // The checks below index the rows up to 23 without a test of their own.
  ASSERT_GE(rows.size(), 23u);
  // Row, column, text, PC colour.
  struct {
    // Both count from 1 as on the screen, hence the 1 taken off at each index below. Entries are
    // painted over one another on row 12, so only the last one, B.ZIP, is expected there.
    int row, col;
    std::string text;
    int fore;
  } want[] = {
      {1, 28, "Quillomat by Marrowvale", 9},
      {2, 28, "Press any key to abort.", 9},
      {4, 1, "Searching.....", 11},
      {5, 1, "Num Directory Name", 14},
      {6, 1, "--- " + dashes40, 14},
      {7, 1, " 0. Games", 4},
      {9, 1, "   Adding.....", 11},
      {10, 1, "   Num Name         Size  Cost    Description", 14},
      {11, 1, "   --- ------------ ----- ------- " + dashes41, 14},
      {12, 1, "    2. B.ZIP           2k $7      Second file", 4},
      {14, 1, "Total Files Listed: 2", 8},
      {16, 1, "The file 'ALLFILES.TXT' has been made.", 2},
      {20, 1, "and a floppy to:", 15},
      {21, 30, "Marrowvale Software", 5},
      {22, 33, "17 Quill Lane", 5},
      {23, 31, "Inkwell, OR 97000", 5},
  };
  static const int rgb[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (const auto &w : want) {
    SCOPED_TRACE(w.text);
    const auto &r = rows[static_cast<std::size_t>(w.row - 1)];
    std::string line;
    for (const cell &c : r) line += c.ch;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Comparing the whole row and not just the text also catches remains of a longer text painted
    // there earlier.
    EXPECT_EQ(line, std::string(static_cast<std::size_t>(w.col - 1), ' ') + w.text);
    // The next line reads the cell at this column, so a row that is too short has to stop the test
    // here.
    ASSERT_GE(r.size(), static_cast<std::size_t>(w.col));
    const cell &c = r[static_cast<std::size_t>(w.col - 1)];
    EXPECT_EQ(c.fg, rgb[w.fore & 7]);
    EXPECT_EQ(c.bold, w.fore >= 8);
    EXPECT_FALSE(c.blink);
  }
  // Row 3 (console mode has no "Ansi Enabled."), 8, 13, 15, 17 to 19 stay blank.
  for (int r : {3, 8, 13, 15, 17, 18, 19}) {
    std::string line;
    for (const cell &c : rows[static_cast<std::size_t>(r - 1)]) line += c.ch;
    EXPECT_EQ(line.find_first_not_of(' '), std::string::npos) << "row " << r;
  }
}

TEST(ListerTerminal, KeyPressDuringALongWalkEndsItWithTotals) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=Big filename=BIG path=\"F\\\"\ndir name=After filename=AFTER path=\"F\\\"\n");
  // Large enough for the walk to be still going when the key arrives, which happens only after the
  // test has seen the running total on the screen.
  const int n = 400000;
  namesdir(b + "/DATA/BIG.DIR", n);
  tmuxpane tm("cd " + shquote(b) + " && env -u ANSI -u BBS DOSDRIVE_C=" + shquote(b) + " " + QUILLOMAT_BIN +
             " /X; echo $? > " + shquote(t / "done") + "; sleep 60");
  ASSERT_TRUE(wait_for([&] { return tm.capture(false).find("Total Files Listed") != std::string::npos; }));
  tm.keys("x");
  ASSERT_TRUE(wait_for([&] { return fileexists(t / "done"); }, 60000));
  std::string l = readfile(b + "/ALLFILES.TXT");
  // The three blanks in the pattern tell the directory's own count from the Total Files Listed
  // line after it. The name hides the function at() for the rest of this test.
  std::size_t at = l.rfind("\r\n   Files Listed: ");
  ASSERT_NE(at, std::string::npos);
  // 19 is the length of the pattern: the line end, three blanks and the 14 characters of "Files
  // Listed: ". The number starts right after it.
  long listed = std::atol(l.c_str() + at + 19);
  EXPECT_GT(listed, 0);
  EXPECT_LT(listed, n) << "the walk was not ended by the key";
  // How far the walk got differs from run to run, so the expected end is built from the count just
  // read. Both counts must agree, and nothing may follow the totals.
  EXPECT_EQ(l.substr(at), list_dirend(static_cast<int>(listed)) + list_totals(1, static_cast<int>(listed)));
  EXPECT_EQ(l.find(" 1. After:"), std::string::npos);
  EXPECT_NE(tm.capture(false).find("The file 'ALLFILES.TXT' has been made."), std::string::npos);
}

// ---- The last good listing is never lost ------------------------------------------------------

// A signal in the middle of a long walk: the old listing stays byte for byte and the run leaves
// no file of its own in the folder.
TEST(Lister, SignalMidWalkKeepsTheOldListing) {
  tempdir t;
  std::string b = mkboard(t, cfg + "dir name=D filename=D path=\"F\\\\\"\n");
  namesdir(b + "/DATA/D.DIR", 200000);
  const std::string old = "the last good listing\r\n";
  // SIGKILL cannot be caught, so no clean-up can run for it. The names in the folder must match
  // all the same, which means that an unfinished listing may not stand there under a name of its
  // own while the walk is going on.
  for (int sig : {SIGTERM, SIGKILL, SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(sig);
    writefile(b + "/ALLFILES.TXT", old);
    std::vector<std::string> before = names(b);
    // Signalled once the walk is well under way (the screen shows the running total).
    watched w = watchprog({QUILLOMAT_BIN, "/X"}, b, {{"ANSI", "1"}}, "Total Files Listed: 2000", sig);
    // If the run ended before the text was seen, no signal was sent and the checks below would
    // prove nothing.
    ASSERT_TRUE(w.sent);
    // The process must really have died of the signal; a normal exit with some status would fail
    // here.
    EXPECT_TRUE(WIFSIGNALED(w.wstatus));
    EXPECT_EQ(w.out.find("has been made"), std::string::npos);
    EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), old);
    EXPECT_EQ(names(b), before);
  }
}

// On a terminal the console says what failed, with the hint, and standard error stays quiet: the
// line would only scribble over the screen the sysop is looking at.
TEST(ListerTerminal, ForgottenMappingShownOnTheConsole) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tempdir t;
  // The board is built with drive C mapped to the folder c, but the run below removes DOSDRIVE_C.
  // C:\BBS\DATA then points below the root of the host, where DIRS.DAT is not found.
  std::string b = mkboard(t, "config systemname=\"Moved\" datadir=\"C:\\\\BBS\\\\DATA\\\\\"\n", "c",
                          {"--drive", "C=" + t.path + "/c"});
  writefile(b + "/ALLFILES.TXT", "old");
  // Standard error goes to a file and standard output stays on the pane, so the two can be checked
  // apart: the message belongs on the screen, and the file must stay empty.
  tmuxpane tm("cd " + shquote(b) + " && env -u ANSI -u BBS -u DOSDRIVE_C " + QUILLOMAT_BIN + " 2>" +
             shquote(t / "err") + "; echo $? > " + shquote(t / "done") + "; sleep 60");
  ASSERT_TRUE(wait_for([&] { return fileexists(t / "done"); }));
  EXPECT_EQ(readfile(t / "done"), "1\n");
  ASSERT_TRUE(wait_for([&] { return tm.capture(false).find("Inkwell") != std::string::npos; }));
  std::string screen = tm.capture(false);
  EXPECT_NE(screen.find("C:\\BBS\\DATA\\DIRS.DAT NOT FOUND!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("drive C is /; set DOSDRIVE_C to the folder that holds the board"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("No listing made!!!"), std::string::npos) << screen;
  EXPECT_EQ(readfile(t / "err"), "");
  EXPECT_EQ(readfile(b + "/ALLFILES.TXT"), "old");
}

// A bad argument on a terminal is said there once: standard error, the same terminal, stays
// quiet (without one, the reason goes to standard error too: Lister.HelpAndSwitchNotFound).
TEST(ListerTerminal, ArgumentErrorShownOnceOnATerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tempdir t;
  std::string b = mkboard(t, cfg);
  tmuxpane tm("cd " + shquote(b) + " && env -u ANSI -u BBS " + QUILLOMAT_BIN + " GFILES 2>" + shquote(t / "err") +
             "; echo $? > " + shquote(t / "done") + "; sleep 60");
  ASSERT_TRUE(wait_for([&] { return fileexists(t / "done"); }));
  EXPECT_EQ(readfile(t / "done"), "1\n");
  ASSERT_TRUE(wait_for([&] { return tm.capture(false).find("Switch not found 'GFILES'!") != std::string::npos; }))
      << tm.capture(false);
  EXPECT_EQ(readfile(t / "err"), "");
}
