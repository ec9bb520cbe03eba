// The door-testing tool as a door author uses it: each drop file written from its options and the
// door started with -D and that file, the door's exit status passed on, its refusals; the sample
// door tried in a terminal (tmux); and a board on a TCP port with a real telnet client as the
// caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>
#include <string>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

const std::string trydoor = std::string(BINARY_DIR) + "/trydoor";
const std::string dropecho = std::string(HELPER_DIR) + "/dropecho";

runresult run(const std::vector<std::string> &args, const std::string &cwd,
              const std::string &keys = "") {
  std::vector<std::string> argv = {trydoor};
  argv.insert(argv.end(), args.begin(), args.end());
  return runprog(argv, cwd, {{"ANSI", ""}, {"BBS", ""}}, keys, 60);
}

bool have(const std::string &program) {
  return runprog({"/bin/sh", "-c", "command -v " + program}).status == 0;
}

// A small board for the sample door's note and log line.
void makeboard(const std::string &dir) {
  writefile(dir + ".txt", R"(config systemname="Try BBS" datadir="DATA\" gfilesdir="GFILES\" userreclen=1024
user number=1 name="THE SYSOP"
raw path="DATA\SMW.DAT" hex=""
)");
  ASSERT_EQ(runprog({MKBOARD_BIN, dir + ".txt", dir}).status, 0);
  fs::create_directories(dir + "/GFILES");
}

// A caller's session in a pane: each step waits for its text, then types its keys (none for the
// last). False, with what the pane showed and `log`, when a text never shows.
struct step {
  std::string waitfor, keys;
};
bool converse(const tmuxpane &pane, const std::vector<step> &steps, const std::string &log = "") {
  for (const step &s : steps) {
    if (!wait_for([&] { return pane.capture().find(s.waitfor) != std::string::npos; }, 10000)) {
      ADD_FAILURE() << "never showed " << s.waitfor << ":\n" << pane.capture() << "\n" << readfile(log);
      return false;
    }
    if (!s.keys.empty()) pane.keys(s.keys);
  }
  return true;
}

}  // namespace

TEST(TryDoor, WritesTheDropFileAskedForAndStartsTheDoorWithIt) {
  tempdir t;
  const struct {
    std::vector<std::string> opts;
    std::string file, said;
  } cases[] = {
      {{}, "CHAIN.TXT", "kind=1 alias=Door Tester real=Door Tester sl=100 minutes=60 ansi=1 ansi_ok=1"},
      {{"-k", "door32", "-n", "Jane Doe", "-s", "50", "-t", "30"}, "DOOR32.SYS",
       "kind=2 alias=Jane Doe real=Jane Doe sl=50 minutes=30 ansi=1 ansi_ok=1"},
      {{"-k", "DOOR.SYS", "-m", "-s", "0", "-t", "1440"}, "DOOR.SYS",
       "kind=3 alias=Door Tester real=Door Tester sl=0 minutes=1440 ansi=0 ansi_ok=0"},
      {{"-k", "dorinfo", "-m", "-n", "Jane Doe", "-s", "255"}, "DORINFO1.DEF",
       "kind=4 alias=Jane Doe real=Jane Doe sl=255 minutes=60 ansi=0 ansi_ok=0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = c.opts;
    args.insert(args.end(), {"-d", "node", dropecho, "one", "two"});
    runresult r = run(args, t.path);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string path = t.path + "/node/" + c.file;
    EXPECT_EQ(r.out, c.said + " comm=0/-1 args=one,two\n");
    EXPECT_TRUE(fileexists(path));
    // What it wrote and where, what it started, and how the door ended.
    EXPECT_NE(r.err.find("trydoor: wrote " + path + ": a local logon of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("trydoor: starting " + dropecho + " -D " + path + " one two\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("trydoor: the door ended with status 0\n"), std::string::npos) << r.err;
  }
}

TEST(TryDoor, PassesTheDoorsStatusOnAndRefusesWhatItCannotDo) {
  tempdir t;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"false"}, 1, "trydoor: the door ended with status 1\n"},
      {{t / "no-such-door"}, 127, "trydoor: cannot start " + t.path + "/no-such-door: No such file"},
      {{}, 2, "trydoor: no door to start\n"},
      {{"-k", "callinfo", "false"}, 2, "trydoor: no drop file of the kind callinfo\n"},
      {{"-s", "256", "false"}, 2, "trydoor: no security level: 256\n"},
      {{"-t", "0", "false"}, 2, "trydoor: no minutes: 0\n"},
      {{"-n", std::string(50, 'n'), "false"}, 2, "trydoor: the name is 1 to 49 characters"},
      {{"-p", "0", "-k", "chain", "false"}, 2, "trydoor: a caller on a socket is named in DOOR32.SYS"},
      {{"-c", "1", "false"}, 2, "trydoor: -c goes with -p\n"},
      {{"-d", std::string(67, 'd'), "false"}, 2, "trydoor: the folder's name is longer than 66"},
      {{"-x", "false"}, 2, "trydoor: unknown option -x\nusage: trydoor"},
  };
  for (const auto &c : cases) {
    fs::remove(t / "CHAIN.TXT");
    runresult r = run(c.args, t.path);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(fileexists(t / "CHAIN.TXT"), c.status != 2) << r.err;  // nothing written on a refusal
  }
}

// As a door author tries a door: in a terminal, keys typed, the door's screen there.
TEST(TryDoor, RunsTheSampleDoorInATerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  tempdir t;
  makeboard(t / "board");
  tmuxpane pane("cd '" + t.path + "' && env -u ANSI -u BBS '" + trydoor + "' -k doorsys -n 'Jane Doe' -d node '" +
                std::string(BINARY_DIR) + "/sampledoor' '" + t.path + "/board'; echo TRYDOOR-EXIT=$?; sleep 60",
                160);
  const bool ok = converse(pane, {{"leave a note for the sysop?", "y"},
                                  {"Your note:", "'hi there' Enter"},
                                  {"[PAUSE]", "Space"},
                                  {"TRYDOOR-EXIT=0", ""}});
  const std::string screen = pane.capture();
  ASSERT_TRUE(ok);
  EXPECT_NE(screen.find("trydoor: wrote " + t.path + "/node/DOOR.SYS: a local logon of Jane Doe"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Welcome to the sample door, Jane Doe!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("trydoor: the door ended with status 0"), std::string::npos) << screen;
  EXPECT_NE(readfile(t / "board/DATA/SMW.DAT").find("Jane Doe left a note: HI THERE"), std::string::npos);
}

// A board on a port, and Debian's telnet client as the caller, in a terminal of its own.
TEST(TryDoor, PlaysABoardForATelnetCaller) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  if (!have("telnet")) GTEST_SKIP() << "telnet is not installed";
  tempdir t;
  makeboard(t / "board");
  spawned board({trydoor, "-p", "0", "-c", "1", "-n", "Tel Caller", "-d", "node",
                 std::string(BINARY_DIR) + "/sampledoor", t / "board"},
                t.path, {{"ANSI", ""}, {"BBS", ""}}, t / "board.log");
  const std::string waiting = "waiting for callers on 127.0.0.1:";
  ASSERT_TRUE(wait_for([&] { return board.out().find(waiting) != std::string::npos; }, 10000))
      << board.out();
  const std::string said = board.out();
  const std::size_t at = said.find(waiting) + waiting.size();
  const std::string port = said.substr(at, said.find_first_not_of("0123456789", at) - at);

  tmuxpane caller("telnet 127.0.0.1 " + port + "; echo TELNET-EXIT; sleep 60");
  // The client sends each key as typed and the door echoes it; Backspace sends DEL.
  const bool ok = converse(caller, {{"leave a note for the sysop?", "y"},
                                    {"Your note:", "'by telnetx' BSpace Enter"},
                                    {"[PAUSE]", "Space"},
                                    {"Connection closed by foreign host.", ""}},
                           t / "board.log");
  const std::string screen = caller.capture();
  ASSERT_TRUE(ok);
  EXPECT_NE(screen.find("Welcome to the sample door, Tel Caller!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("You wrote \"BY TELNET\" for the sysop."), std::string::npos) << screen;
  EXPECT_EQ(board.reap(10000), 0) << board.out();
  const std::string log = board.out();
  EXPECT_NE(log.find("trydoor: wrote " + t.path + "/node/DOOR32.SYS: a telnet caller on handle "),
            std::string::npos) << log;
  EXPECT_NE(log.find("trydoor: the door ended with status 0"), std::string::npos) << log;
  // The door wrote nothing to its standard output: the caller got all of it.
  EXPECT_EQ(log.find("Welcome"), std::string::npos) << log;
}
