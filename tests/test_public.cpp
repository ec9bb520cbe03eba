// The library as a door author's compiler and linker see it: the installed copy found with
// pkg-config, a door in C11 built with every warning an error and run, and the header's open
// flags the host's own whichever order the headers come in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
const std::string sanflags = " -fsanitize=address,undefined";  // the archive was built with them
#else
const std::string sanflags = "";
#endif

bool have(const std::string &program) {
  return runprog({"/bin/sh", "-c", "command -v " + program}).status == 0;
}

runresult sh(const std::string &cmd, const std::string &cwd,
             const std::map<std::string, std::string> &env = {}) {
  return runprog({"/bin/sh", "-c", cmd}, cwd, env, "", 240);
}

// One installed copy for the whole file: cmake --install into a prefix of its own.
struct installed {
  tempdir t;
  std::string prefix = t / "prefix";
  std::string pcdir;
  bool ok = false;
  std::string why;
  installed() {
    runresult r = sh("cmake --install '" + std::string(BINARY_DIR) + "' --prefix '" + prefix + "'",
                     "");
    if (r.status != 0) {
      why = r.out + r.err;
      return;
    }
    for (const auto &e : fs::recursive_directory_iterator(prefix))
      if (e.path().filename() == "doorlib.pc") pcdir = e.path().parent_path().string();
    ok = !pcdir.empty();
    if (!ok) why = "no doorlib.pc installed";
  }
  // A shell command with pkg-config finding this copy.
  runresult run(const std::string &cmd, const std::string &cwd) const {
    return sh(cmd, cwd, {{"PKG_CONFIG_PATH", pcdir}});
  }
};

const installed &copy() {
  static installed i;
  return i;
}

void need_tools() {
  for (const char *p : {"pkg-config", "gcc", "g++"})
    if (!have(p)) GTEST_SKIP() << p << " is not installed";
  if (!copy().ok) FAIL() << copy().why;
}

const std::string libs = " $(pkg-config --cflags --libs doorlib)";

}  // namespace

TEST(PublicHeader, CflagsNameNoLanguageStandard) {
  need_tools();
  runresult r = copy().run("pkg-config --cflags doorlib", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("-std"), std::string::npos) << r.out;
}

TEST(PublicHeader, C11DoorBuildsWithoutAWarningAndRuns) {
  need_tools();
  tempdir t;
  const std::string cmd = "gcc -std=c11 -Wall -Wextra -Werror" + sanflags + " '" +
                          std::string(SOURCE_DIR) + "/examples/cdoor.c'" + libs + " -o cdoor";
  runresult b = copy().run(cmd, t.path);
  ASSERT_EQ(b.status, 0) << cmd << "\n" << b.out << b.err;
  writefile(t / "CHAIN.TXT", "7\r\nDOC\r\nJOHN SMITH\r\n");
  runresult r = runprog({t / "cdoor", "-D", "CHAIN.TXT"}, t.path, {{"BBS", "1"}, {"ANSI", ""}}, "y");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string hello = "Hello from C, \x1b[0;1;33mDOC\x1b[0m! You have 0 minutes left.\r\n";
  EXPECT_EQ(r.out.substr(0, hello.size()), hello) << r.out;
  EXPECT_NE(r.out.find("Hand the call on to the next door? Yes"), std::string::npos) << r.out;
  EXPECT_TRUE(fileexists(t / "DORINFO1.DEF"));
}

// The library's opens and the door's own open() both work with <fcntl.h> before or after the
// library's header, in C and in C++.
TEST(PublicHeader, OpenFlagsDoNotDependOnIncludeOrder) {
  need_tools();
  tempdir t;
  const std::string body = R"(
int main(int argc, char **argv) {
  (void)argv;
  char b[4];
  int h = sh_open("LIB.DAT", O_RDWR | O_BINARY | O_CREAT, S_IREAD | S_IWRITE);
  if (sh_write(h, "abcd", 4) != 4 || sh_lseek(h, 0, 0) != 0 || sh_read(h, b, 4) != 4) return 1;
  sh_close(h);
  char q[] = "Go on?", none[] = "";
  if (argc > 1) return yn(q, none);  /* links, whichever yn the compiler also knows */
  int fd = open("HOST.DAT", O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, "ab", 2) != 2 || lseek(fd, 0, SEEK_SET) != 0 || read(fd, b, 2) != 2)
    return 2;
  close(fd);
  return 0;
}
)";
  // <math.h> too: g++ always declares its Bessel function yn, beside the library's yn.
  const std::string before = "#include <fcntl.h>\n#include <sys/stat.h>\n#include <unistd.h>\n"
                             "#include <math.h>\n#include \"doorlib.h\"\n";
  const std::string after = "#include \"doorlib.h\"\n#include <fcntl.h>\n#include <sys/stat.h>\n"
                            "#include <unistd.h>\n#include <math.h>\n";
  struct {
    const char *name, *compiler;
    std::string head;
  } cases[] = {
      {"before.c", "gcc -std=c11 -D_POSIX_C_SOURCE=200809L", before},
      {"after.c", "gcc -std=c11 -D_POSIX_C_SOURCE=200809L", after},
      {"before.cpp", "g++ -std=c++17", before},
      {"after.cpp", "g++ -std=c++17", after},
  };
  for (const auto &c : cases) {
    writefile(t / c.name, c.head + body);
    const std::string cmd = std::string(c.compiler) + " -Wall -Wextra -Werror" + sanflags + " " +
                            c.name + libs + " -o prog && rm -f LIB.DAT HOST.DAT && ./prog";
    runresult r = copy().run(cmd, t.path);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.out << r.err;
  }
}

// Only the documented names leave the installed archive: a door may call its own functions
// write_all, real_ms and tty_fd, as the platform layer's internals are called.
TEST(PublicSymbols, OnlyDocumentedNamesAndADoorWithClashingNamesLinks) {
  need_tools();
  runresult nm =
      copy().run("nm -g --defined-only \"$(pkg-config --variable=libdir doorlib)/libdoorlib.a\"", "");
  ASSERT_EQ(nm.status, 0) << nm.err;
  EXPECT_NE(nm.out.find(" T sh_open\n"), std::string::npos);
  EXPECT_NE(nm.out.find(" T yn\n"), std::string::npos);
  for (const char *internal : {" utf8_encode", "real_ms", "tty_fd", "path_resolve", "key_translate",
                               "write_all", " T test_", " T _Z4test", "stdout_write", "dos_open"})
    EXPECT_EQ(nm.out.find(internal), std::string::npos) << internal << " is exported";
  // The C++ library's template instances and inline variables: weak or unique, default
  // visibility whatever the compiler is told. Only the unique tag inside std::make_shared, which
  // objcopy cannot make local, is the same in every program that has it.
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    const auto sp = line.find(' ');
    if (sp == std::string::npos || sp + 2 >= line.size()) continue;
    const char type = line[sp + 1];
    const std::string name = line.substr(sp + 3);
    if (type == 'u' && name.rfind("_ZZNSt19_Sp_make_shared_tag", 0) == 0) continue;
    EXPECT_TRUE(type == 'T' || type == 'D' || type == 'B' || type == 'R') << line;
  }

  tempdir t;
  writefile(t / "clash.c", R"(#include <stddef.h>
#include "doorlib.h"
void write_all(int fd, const char *s, size_t n) { (void)fd; (void)s; (void)n; }
long long real_ms(void) { return 42; }
int tty_fd(void) { return -7; }
int main(void) {
  outstr("the library's own output\r\n");
  return tty_fd() == -7 && real_ms() == 42 ? 0 : 1;
}
)");
  const std::string cmd = "gcc -std=c11 -Wall -Wextra -Werror" + sanflags + " clash.c" + libs +
                          " -o clash && ./clash";
  runresult r = copy().run(cmd, t.path);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "the library's own output\r\n");
}

TEST(PublicSymbols, FindPackageGivesAnImportedTarget) {
  need_tools();
  if (!have("cmake")) GTEST_SKIP() << "cmake is not installed";
  tempdir t;
  writefile(t / "CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.20)
project(door C)
find_package(doorlib 1.0 REQUIRED)
add_executable(cdoor )" + std::string(SOURCE_DIR) + R"(/examples/cdoor.c)
target_link_libraries(cdoor PRIVATE doorlib::doorlib)
)");
  const std::string cmd = "cmake -S . -B b -DCMAKE_PREFIX_PATH='" + copy().prefix +
                          "' -DCMAKE_C_FLAGS='-Wall -Wextra -Werror" + sanflags +
                          "' -DCMAKE_EXE_LINKER_FLAGS='" + sanflags +
                          "' >/dev/null && cmake --build b";
  runresult b = copy().run(cmd, t.path);
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  writefile(t / "CHAIN.TXT", "7\r\nDOC\r\nJOHN SMITH\r\n");
  runresult r = runprog({t / "b/cdoor", "-D", "CHAIN.TXT"}, t.path, {{"BBS", "1"}, {"ANSI", ""}}, "n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Hello from C, \x1b[0;1;33mDOC"), std::string::npos) << r.out;
}
