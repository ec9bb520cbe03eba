// FILES.BBS lists (/B): the lists of a small board byte for byte, each read back by the rules of
// the three importers that take them, and put in place with the rest of the set or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lister.h"
#include "sysfault.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

// Every rule that changes a name or a description, once: aligned and case-changed names as on
// disk, colour codes, a description that starts with a digit, "|", leading blanks and control
// bytes, one longer than 45 characters, an empty one, a name no importer reads alike, a file not
// on disk, an old one for /D; a second directory, one left out with /N, one whose .DIR name would
// climb out of the lists' folder.
const std::string board =
    "config systemname=\"Lists\" datadir=\"DATA\\\\\"\n"
    "dir name=\"Games\" filename=GAMES path=\"FILES\\\\GAMES\\\\\"\n"
    "file name=\"PKZ204G .EXE\" diskname=pkz204g.exe desc=\"PKZIP archiver for DOS, version 2.04g\" date=01/15/95\n"
    "file name=DOOM.ZIP diskname=Doom.zip desc=\"\\x031Doom\\x030 shareware \\x032episode one\" date=01/16/95\n"
    "file name=3D.ZIP desc=\"3D maze | first person\" date=01/17/95\n"
    "file name=GONE.ZIP desc=\"Not on disk\" disk=no date=01/18/95\n"
    "file name=LONG.TXT desc=\"A description that runs the full width of its field: 58 ch\" date=01/19/95\n"
    "file name=EMPTY.DAT desc=\"\" date=01/20/95\n"
    "file name=TABS.TXT desc=\"  Tab\\there and\\x01ctrl\" date=01/21/95\n"
    "file name=A+B.ZIP desc=\"A plus sign\" date=01/22/95\n"
    "file name=OLD.ZIP desc=\"An old file\" date=01/01/90\n"
    "dir name=\"Misc\" filename=MISC path=\"FILES\\\\MISC\\\\\"\n"
    "file name=README.1ST desc=\"Read this first\" date=02/01/95\n"
    "dir name=\"Left out\" filename=NOPE path=\"FILES\\\\NOPE\\\\\"\n"
    "file name=NOPE.ZIP desc=\"never listed\" date=02/01/95\n"
    "dir name=\"Climbs\" filename=\"..\\\\UP\" path=\"FILES\\\\UP\\\\\"\n"
    "file name=UP.ZIP desc=\"would climb out\" date=02/01/95\n";

const std::string games =
    "pkz204g.exe  PKZIP archiver for DOS, version 2.04g\r\n"
    "Doom.zip     Doom shareware episode one\r\n"
    "3D.ZIP       File: 3D maze / first person\r\n"
    "LONG.TXT     A description that runs the full width of its\r\n"
    "EMPTY.DAT\r\n"
    "TABS.TXT     Tab here and ctrl\r\n";
const std::string gone = "GONE.ZIP     Not on disk\r\n";
const std::string old = "OLD.ZIP      An old file\r\n";
const std::string misc = "README.1ST   Read this first\r\n";

// Every file under `dir`, with its bytes, in name order.
std::vector<std::pair<std::string, std::string>> tree(const std::string &dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back({fs::relative(e.path(), dir).string(), readfile(e.path())});
  std::sort(files.begin(), files.end());
  return files;
}

// One line of a list as each importer reads it: the name and the description.
struct readback {
  std::string name, desc;
  bool operator==(const readback &) const = default;
};

// Synchronet's ADDFILES: the name up to the first blank; of the rest, every character before the
// first letter skipped.
readback synchronet(const std::string &line) {
  std::size_t sp = line.find(' ');
  std::string rest = sp == std::string::npos ? "" : line.substr(sp);
  std::size_t at = 0;
  while (at < rest.size() && !std::isalpha(static_cast<unsigned char>(rest[at]))) ++at;
  return {line.substr(0, sp), rest.substr(at)};
}

// Mystic's MUTIL: the name up to the first blank, the description from the next character that
// is not a blank (a size or date column would be copied into it).
readback mystic(const std::string &line) {
  std::size_t sp = line.find(' ');
  std::string rest = sp == std::string::npos ? "" : line.substr(sp);
  std::size_t at = rest.find_first_not_of(' ');
  return {line.substr(0, sp), at == std::string::npos ? "" : rest.substr(at)};
}

// ENiGMA's oputil: the name from columns 1 to 12 without its padding, matched with case; the
// description from column 14, its first line only.
readback enigma(const std::string &line) {
  std::string name = line.substr(0, 12);
  name.erase(name.find_last_not_of(' ') + 1);
  return {name, line.size() > 13 ? line.substr(13) : ""};
}

}  // namespace

TEST(FilesBbs, ListsByteForByte) {
  tempdir t;
  std::string b = mkboard(t, board);
  struct {
    std::vector<std::string> args;
    std::string games;
  } cases[] = {
      {{"/B", "/N2"}, games + old},
      {{"/BLISTS", "/X", "/N2"}, "pkz204g.exe  PKZIP archiver for DOS, version 2.04g\r\n"
                                 "Doom.zip     Doom shareware episode one\r\n"
                                 "3D.ZIP       File: 3D maze / first person\r\n" + gone +
                                 "LONG.TXT     A description that runs the full width of its\r\n"
                                 "EMPTY.DAT\r\nTABS.TXT     Tab here and ctrl\r\n" + old},
      {{"/B", "/N2", "/D01/01/95"}, games},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    fs::remove_all(b + "/FILESBBS");
    fs::remove_all(b + "/LISTS");
    runresult r = lister(b, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = b + (c.args[0] == "/B" ? "/FILESBBS" : "/LISTS");
    // The left-out directory and the one that would climb out get no list; the rest one each.
    auto files = tree(out);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "GAMES/FILES.BBS");
    EXPECT_PRED_FORMAT2(sametext, c.games, files[0].second);
    EXPECT_EQ(files[1].first, "MISC/FILES.BBS");
    EXPECT_EQ(files[1].second, misc);
    EXPECT_FALSE(fs::exists(b + "/UP")) << "climbed out of the lists' folder";
    EXPECT_NE(r.err.find("1 file left out of the FILES.BBS lists"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 directory given no FILES.BBS list"), std::string::npos) << r.err;
    // The result rows name the lists with the other outputs.
    std::string shown = lister(b, c.args, {{"ANSI", "1"}}).out;
    EXPECT_NE(shown.find("So has '" + out.substr(b.size() + 1) + "'."), std::string::npos);
  }
}

// Lists whose folders would be the board's own files' folders are not made.
TEST(FilesBbs, NeverIntoTheBoardsOwnFolders) {
  tempdir t;
  std::string b = mkboard(t, board);
  const auto files = tree(b + "/FILES");
  runresult r = lister(b, {"/BFILES", "/N2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree(b + "/FILES"), files);
  EXPECT_NE(r.err.find("3 directories given no FILES.BBS list"), std::string::npos) << r.err;
}

// Each list read back by each importer's rules gives every entry's name, as the disk spells it
// (ENiGMA matches with case), and its description as written.
TEST(FilesBbs, EachImportersRulesGiveEveryEntry) {
  tempdir t;
  std::string b = mkboard(t, board);
  ASSERT_EQ(lister(b, {"/B", "/N2", "/X"}).status, 0);
  for (const char *dir : {"GAMES", "MISC"}) {
    std::string list = readfile(b + "/FILESBBS/" + dir + "/FILES.BBS");
    EXPECT_EQ(list.find('\x1a'), std::string::npos);
    EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
    std::size_t at = 0;
    for (std::size_t end; (end = list.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::string line = list.substr(at, end - at);
      SCOPED_TRACE(line);
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line.find('\n'), std::string::npos);
      EXPECT_EQ(line.find('|'), std::string::npos);
      readback want = enigma(line);
      EXPECT_EQ(synchronet(line), want);
      EXPECT_EQ(mystic(line), want);
      EXPECT_LE(want.desc.size(), 45u);
      EXPECT_TRUE(want.desc.empty() || std::isalpha(static_cast<unsigned char>(want.desc[0])));
      if (want.name != "GONE.ZIP") {
        EXPECT_TRUE(fs::exists(b + "/FILES/" + dir + "/" + want.name)) << want.name;
      }
    }
  }
}

// A run that fails keeps the old lists, and leaves nothing of its own in their folders; one
// killed at any moment of putting its files in place leaves, once the next run has taken the
// folder, the old lists or the whole new set.
TEST(FilesBbs, AFailedOrKilledRunLeavesTheOldLists) {
  tempdir t;
  std::string b = mkboard(t, board);
  ASSERT_EQ(lister(b, {"/B", "/N2"}).status, 0);
  const auto made = tree(b + "/FILESBBS");
  for (const char *dir : {"GAMES", "MISC"}) writefile(b + "/FILESBBS/" + dir + "/FILES.BBS", std::string("old ") + dir);
  const auto before = tree(b + "/FILESBBS");
  fs::create_symlink("/dev/full", b + "/ALLFILES.HTM");  // written in place, and fails
  runresult r = lister(b, {"/B", "/N2", "/W"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(tree(b + "/FILESBBS"), before);
  for (const auto &e : fs::recursive_directory_iterator(b + "/FILESBBS"))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  fs::remove(b + "/ALLFILES.HTM");
  bool sawold = false, sawnew = false;
  for (int k = 1; k < 80; ++k) {
    SCOPED_TRACE(k);
    for (const char *dir : {"GAMES", "MISC"}) writefile(b + "/FILESBBS/" + dir + "/FILES.BBS", std::string("old ") + dir);
    runresult killed = lister_inchild(b, {"/B", "/N2"}, {}, [&] { new killat(k); });
    if (killed.status == 0) {
      EXPECT_EQ(tree(b + "/FILESBBS"), made);
      break;
    }
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    EXPECT_EQ(lister(b, {"/V", "/B"}).status, 0);
    auto now = tree(b + "/FILESBBS");
    EXPECT_TRUE(now == before || now == made);
    sawold = sawold || now == before;
    sawnew = sawnew || now == made;
    for (const auto &e : fs::recursive_directory_iterator(b + "/FILESBBS"))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
  EXPECT_TRUE(sawold);
  EXPECT_TRUE(sawnew);
}
