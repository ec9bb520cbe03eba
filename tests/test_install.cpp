// The library as door authors get it: installed with cmake --install (with its manual pages, docs,
// examples and the door-testing tool), found with pkg-config, and the sample door built against
// the installed copy; then the sample door end to end, once with its keys on a pipe and once in
// a terminal (tmux).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "records.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// Runs a program found on PATH (runprog itself takes a path).
runresult onpath(std::vector<std::string> args, const std::string &cwd = "",
                 const std::map<std::string, std::string> &env = {}) {
  args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$@\"", "sh"});
  return runprog(args, cwd, env, "", 120);
}

bool have(const std::string &program) {
  return runprog({"/bin/sh", "-c", "command -v " + program}).status == 0;
}

// A small board: CONFIG.DAT in `dir`, the user list with the sysop as user 1, an empty SMW.DAT
// and the gfiles folder for the log, all under `dir`.
void makeboard(const std::string &dir) {
  configrec c{};
  std::strcpy(c.systemname, "Quill Test BBS");
  std::strcpy(c.datadir, "DATA\\");
  std::strcpy(c.gfilesdir, "GFILES\\");
  c.userreclen = sizeof(userrec);
  fs::create_directories(dir + "/DATA");
  fs::create_directories(dir + "/GFILES");
  writefile(dir + "/CONFIG.DAT", std::string(reinterpret_cast<const char *>(&c), sizeof c));
  userrec u[2]{};
  std::strcpy(u[1].name, "THE SYSOP");
  writefile(dir + "/DATA/USER.LST", std::string(reinterpret_cast<const char *>(u), sizeof u));
  writefile(dir + "/DATA/SMW.DAT", "");
}

void makechain(const std::string &path) {
  const char *lines[32] = {"7",      "DOC",   "JOHN SMITH", "",       "30",  "M",   "100",
                           "01/02/95", "80",  "25",         "50",     "0",   "0",   "1",
                           "1",      "3600",  "GFILES\\",   "DATA\\", "SYSOP", "2400", "1",
                           "Quill Test BBS",  "THE SYSOP",  "1000",   "5",   "10",  "1",
                           "20",     "2",     "8N1",        "2400",   "1"};
  std::string s;
  for (const char *l : lines) s += std::string(l) + "\r\n";
  writefile(path, s);
}

// The sample door's results on the board and in the door's folder.
void checkresults(const std::string &board, const std::string &doordir, bool note) {
  const std::string dorinfo = readfile(doordir + "/DORINFO1.DEF");
  EXPECT_EQ(dorinfo.substr(0, dorinfo.find("\r\n")), "Quill Test BBS");
  EXPECT_NE(dorinfo.find("\r\nCOM1\r\n2400 BAUD,8,N,1\r\n"), std::string::npos) << dorinfo;
  EXPECT_NE(dorinfo.find("\r\nDoc\r\n"), std::string::npos) << dorinfo;

  const std::string smw = readfile(board + "/DATA/SMW.DAT");
  if (note) {
    ASSERT_EQ(smw.size(), sizeof(shortmsgrec));
    shortmsgrec m{};
    std::memcpy(&m, smw.data(), sizeof m);
    EXPECT_STREQ(m.message, "DOC left a note: HELLO SYSOP");
    const unsigned touser = m.touser;  // packed: no reference to the field itself
    EXPECT_EQ(touser, 1u);
    const std::string users = readfile(board + "/DATA/USER.LST");
    ASSERT_EQ(users.size(), 2 * sizeof(userrec));
    userrec u{};
    std::memcpy(&u, users.data() + sizeof(userrec), sizeof u);
    EXPECT_TRUE(u.sysstatus & 0x20) << "the sysop is not told of the waiting message";
  } else {
    EXPECT_EQ(smw, "");
  }

  // The door names no day: the log is today's (YYMMDD.LOG).
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%y%m%d.LOG", &tm);
  EXPECT_EQ(readfile(board + "/GFILES/" + day), note ? "   DOC ran the sample door and left a note\r\n"
                                                     : "   DOC ran the sample door\r\n");
}

std::string findfile(const std::string &root, const std::string &name) {
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.path().filename() == name) return e.path().string();
  return "";
}

}  // namespace

TEST(Install, SampleDoorBuildsAgainstTheInstalledLibrary) {
  if (!have("pkg-config")) GTEST_SKIP() << "pkg-config is not installed";
  if (!have("g++")) GTEST_SKIP() << "g++ is not installed";
  tempdir t;
  const std::string prefix = t / "prefix";
  const runresult inst = onpath({"cmake", "--install", BINARY_DIR, "--prefix", prefix});
  ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
  EXPECT_NE(findfile(prefix, "doorlib.h"), "");
  EXPECT_NE(findfile(prefix, "records.h"), "");
  const std::string pc = findfile(prefix, "doorlib.pc");
  ASSERT_NE(pc, "") << "no pkg-config file installed";

  std::string flags = "-std=c++20 -Wall -Wextra -Werror";
#if defined(__SANITIZE_ADDRESS__)
  flags += " -fsanitize=address,undefined";  // the installed library was built with them
#endif
  const std::string door = t / "sampledoor";
  const std::string cmd = "g++ " + flags + " " + std::string(SOURCE_DIR) +
                          "/examples/sampledoor.cpp $(pkg-config --cflags --libs doorlib)"
                          " -Wl,-rpath,\"$(pkg-config --variable=libdir doorlib)\" -o " + door;
  const runresult build = runprog({"/bin/sh", "-c", cmd}, t.path,
                                  {{"PKG_CONFIG_PATH", fs::path(pc).parent_path().string()}});
  ASSERT_EQ(build.status, 0) << cmd << "\n" << build.out << build.err;

  // The installed copy is a door like any other: keys on standard input, the screen on output.
  const std::string board = t / "board";
  const std::string doordir = t / "door";
  makeboard(board);
  fs::create_directories(doordir);
  makechain(doordir + "/CHAIN.TXT");
  const runresult run = runprog({door, "-D", "CHAIN.TXT", board}, doordir, {{"ANSI", ""}, {"BBS", ""}},
                                "yhello sysop\r ", 30);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Welcome to the sample door, \x1b[0m\x1b[0;1;33mDOC"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("leave a note for the sysop? "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\x1b[0;35m[PAUSE]\x1b[0m"), std::string::npos) << run.out;
  checkresults(board, doordir, true);
}

TEST(Install, SampleDoorWithoutABoardStillHandsOnTheCall) {
  tempdir t;
  makechain(t / "CHAIN.TXT");
  // The caller hangs up at the pause: the door ends there, quietly.
  runresult run = runprog({std::string(BINARY_DIR) + "/sampledoor", "-D", "CHAIN.TXT"}, t.path, {},
                          "n", 30);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fileexists(t / "DORINFO1.DEF"));
  run = runprog({std::string(BINARY_DIR) + "/sampledoor", "-D", "CHAIN.TXT"}, t.path, {}, "n ", 30);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("No\x1b[0m\r\n\r\n"), std::string::npos) << run.out;
  EXPECT_TRUE(fileexists(t / "DORINFO1.DEF"));
}

TEST(Install, SampleDoorRunsInATerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tempdir t;
  const std::string board = t / "board";
  const std::string doordir = t / "door";
  makeboard(board);
  fs::create_directories(doordir);
  makechain(doordir + "/CHAIN.TXT");
  const std::string script = "cd '" + doordir + "' && '" + std::string(BINARY_DIR) +
                             "/sampledoor' -D CHAIN.TXT '" + board +
                             "'; echo DOOR-EXIT=$?; sleep 60";
  tmuxpane pane(script);
  auto screen = [&] { return pane.capture(); };
  auto waitfor = [&](const std::string &text) {
    if (wait_for([&] { return screen().find(text) != std::string::npos; }, 10000)) return true;
    ADD_FAILURE() << "never showed " << text << ":\n" << screen();
    return false;
  };
  bool ok = waitfor("leave a note for the sysop?");
  if (ok) {
    pane.keys("x y");
    ok = waitfor("Yes");
  }
  if (ok) {
    ok = waitfor("Your note:");
    // A terminal's Backspace sends DEL and its Left arrow a sequence: neither is stored.
    pane.keys("'hello sysopxx' BSpace BSpace Left Enter");
  }
  if (ok) ok = waitfor("[PAUSE]");
  if (ok) {
    pane.keys("Space");
    ok = waitfor("DOOR-EXIT=0");
  }
  const std::string last = screen();
  ASSERT_TRUE(ok);
  EXPECT_NE(last.find("Welcome to the sample door, DOC!"), std::string::npos) << last;
  EXPECT_NE(last.find("HELLO SYSOP"), std::string::npos) << last;
  EXPECT_EQ(last.find("[PAUSE]"), std::string::npos) << "the pause prompt was not taken away";
  checkresults(board, doordir, true);
}

// What a door author finds under the prefix besides the library: the tool, the manual pages
// (which read without a warning), the reference and guides, and the example doors.
TEST(Install, DoorAuthorsGetTheToolManualsDocsAndExamples) {
  tempdir t;
  const std::string prefix = t / "prefix";
  const runresult inst = onpath({"cmake", "--install", BINARY_DIR, "--prefix", prefix});
  ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
  EXPECT_TRUE(fileexists(prefix + "/bin/trydoor"));
  for (const char *doc : {"api.md", "doors.md", "dropfiles.md", "userbase.md"})
    EXPECT_EQ(readfile(prefix + "/share/doc/doorlib/" + doc),
              readfile(std::string(SOURCE_DIR) + "/docs/" + doc)) << doc;
  for (const char *ex : {"sampledoor.cpp", "cdoor.c"})
    EXPECT_TRUE(fileexists(prefix + "/share/doc/doorlib/examples/" + ex)) << ex;
  const struct {
    std::string page;
    std::vector<std::string> sections;
  } pages[] = {
      {"man3/doorlib.3", {"LIBRARY", "SYNOPSIS", "BUILDING A DOOR", "FILES", "api.md"}},
      {"man1/trydoor.1", {"SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES", "-D dropfile"}},
  };
  for (const auto &p : pages) {
    const std::string page = prefix + "/share/man/" + p.page;
    ASSERT_TRUE(fileexists(page)) << p.page;
    if (access("/usr/bin/groff", X_OK) != 0) continue;
    runresult r = runprog({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-P", "-bcou", page}, "",
                          {{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(r.status, 0) << p.page;
    EXPECT_EQ(r.err, "") << p.page;
    for (const std::string &s : p.sections) EXPECT_NE(r.out.find(s), std::string::npos) << p.page << ": " << s;
  }
}
