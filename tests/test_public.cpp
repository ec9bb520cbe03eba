// The library as a door author's compiler and linker see it, installed into a prefix of its own:
// doors in C and C++ at each language standard and optimisation, against the shared library and
// the archive, found with pkg-config and with find_package, built and run; the names each form
// exposes; the header's open flags the host's own whichever order the headers come in; and the
// README's two build lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
const std::string sanflags = " -fsanitize=address,undefined";  // the library was built with them
constexpr bool sanitized = true;
#else
const std::string sanflags = "";
constexpr bool sanitized = false;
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

// The shared library from a prefix the loader does not search: the door says where it lies.
const std::string libs =
    " $(pkg-config --cflags --libs doorlib) -Wl,-rpath,\"$(pkg-config --variable=libdir doorlib)\"";
// The archive: a static door. The sanitizers' runtime cannot be linked statically, so there the
// archive is named instead and the rest stays shared.
const std::string staticlibs =
    sanitized ? " $(pkg-config --cflags doorlib) \"$(pkg-config --variable=libdir doorlib)/libdoorlib.a\""
                " -lstdc++ -lm"
              : " -static $(pkg-config --cflags --libs --static doorlib)";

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


namespace {

// What a C++ door of today uses, with names of its own that the library's insides also use
// (the same signatures as the platform layer's: a clash would fail the link or change the
// library's behaviour).
const char *const cppdoor = R"(#include <cstddef>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "doorlib.h"

bool write_all(int fd, const char *s, std::size_t n) { return fd + n + (s != nullptr) == 0; }
long long real_ms() { return 42; }
int tty_fd() { return -7; }

int main(int argc, char **argv) {
  std::string line = "Hello, ";
  line += argc > 0 ? "caller" : argv[0];
  std::vector<std::string> words = {"strings", "containers"};
  std::map<std::string, int> counts;
  for (const auto &w : words) counts[w]++;
  auto shared = std::make_shared<std::string>("shared_ptr");
  std::weak_ptr<std::string> weak = shared;
  std::mutex m;
  int ran = 0;
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([&] { std::lock_guard<std::mutex> g(m); ++ran; });
  for (auto &t : pool) t.join();
  std::string caught;
  try {
    throw std::runtime_error("exceptions");
  } catch (const std::exception &e) {
    caught = e.what();
  }
  std::ostringstream os;
  os << words[0] << ' ' << words[1] << ' ' << *weak.lock() << ' ' << ran << " threads " << caught;
  outstr(line.c_str());
  nl(1);
  std::cout << os.str() << std::endl;
  return counts.size() == 2 && real_ms() == 42 && tty_fd() == -7 && !write_all(1, "", 1) ? 0 : 3;
}
)";
const std::string cppsaid = "Hello, caller\r\nstrings containers shared_ptr 4 threads exceptions\n";

const char *const cdoor = R"(#include <stddef.h>
#include <stdio.h>
#include "doorlib.h"
void write_all(int fd, const char *s, size_t n) { (void)fd; (void)s; (void)n; }
long long real_ms(void) { return 42; }
int tty_fd(void) { return -7; }
int main(void) {
  outstr("Hello from C");
  nl(1);
  printf("%s\n", properize("the c door"));
  return tty_fd() == -7 && real_ms() == 42 ? 0 : 3;
}
)";
const std::string csaid = "Hello from C\r\nThe C Door\n";

struct door {
  std::string name, lang, opt;
  bool shared;
};

// Every door of the matrix: C11 and C++17, 20 and 23, at -O0 and -O2, shared and static.
std::vector<door> matrix() {
  std::vector<door> v;
  for (const char *lang : {"c11", "c++17", "c++20", "c++23"})
    for (const char *opt : {"-O0", "-O2"})
      for (bool shared : {true, false}) {
        std::string name = std::string(lang) + opt + (shared ? "-shared" : "-static");
        name.erase(std::remove(name.begin(), name.end(), '+'), name.end());
        v.push_back({name, lang, opt, shared});
      }
  return v;
}

// Runs a door built by the matrix and checks what it said, and that it uses the form it was
// built against.
void checkdoor(const door &d, const std::string &exe) {
  const bool c = d.lang == "c11";
  runresult r = runprog({exe}, "", {{"ANSI", "1"}});
  EXPECT_EQ(r.status, 0) << d.name << ": " << r.out << r.err;
  EXPECT_EQ(r.out, c ? csaid : cppsaid) << d.name;
  runresult dyn = runprog({"/bin/sh", "-c", "readelf -d '" + exe + "'"});
  EXPECT_EQ(dyn.out.find("libdoorlib.so.1") != std::string::npos, d.shared) << d.name << dyn.out;
}

// The last identifier of `s` before position `end` (blanks, "*" and array bounds skipped).
std::string lastname(const std::string &s, std::size_t end) {
  while (end > 0) {
    const char c = s[end - 1];
    if (c == ']') {  // an array bound: back to its "["
      const std::size_t open = s.rfind('[', end - 1);
      end = open == std::string::npos ? 0 : open;
    } else if (std::isspace(static_cast<unsigned char>(c)) || c == '*') {
      --end;
    } else {
      break;
    }
  }
  std::size_t start = end;
  while (start > 0 && (std::isalnum(static_cast<unsigned char>(s[start - 1])) || s[start - 1] == '_'))
    --start;
  return s.substr(start, end - start);
}

// `s` without the spans that begin with `open` and end with `close` (`close` taken away too).
std::string without(std::string s, const std::string &open, const std::string &close) {
  for (std::size_t a; (a = s.find(open)) != std::string::npos;) {
    const std::size_t b = s.find(close, a + open.size());
    s.erase(a, b == std::string::npos ? std::string::npos : b + close.size() - a);
  }
  return s;
}

// The names doorlib.h declares, once for each declaration: the C names, and the C++ overloads
// that follow the C block. Comments, preprocessor lines and inline definitions are no names.
std::vector<std::string> header_names() {
  std::string h = readfile(std::string(SOURCE_DIR) + "/doorlib/doorlib.h");
  h = without(h, "/*", "*/");
  h = without(h, "//", "\n");
  std::string kept;
  std::istringstream lines(h);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] != '#') kept += line + "\n";
  }
  h = without(kept, "enum {", "};");
  const std::size_t open = h.find("extern \"C\" {");
  const std::size_t close = h.find("\n}", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  const std::string cpart = h.substr(open + 12, close - open - 12);
  const std::string cxxpart = without(h.substr(close + 2), "inline", "}");
  std::vector<std::string> names;
  for (const std::string *part : {&cpart, &cxxpart}) {
    std::istringstream in(*part);
    for (std::string st; std::getline(in, st, ';');) {
      const std::size_t paren = st.find('(');
      if (paren != std::string::npos) {  // a function: the name before its parameters
        names.push_back(lastname(st, paren));
      } else if (st.find("extern") != std::string::npos) {  // variables, one or more
        std::istringstream vars(st);
        for (std::string v; std::getline(vars, v, ',');) names.push_back(lastname(v, v.size()));
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The shared library exports the header's declarations and nothing else: not the platform
// layer's insides, not the C++ library's instances it holds. Its soname carries the major
// version.
TEST(PublicSymbols, SharedLibraryExportsExactlyTheHeadersNames) {
  need_tools();
  const std::vector<std::string> want = header_names();
  ASSERT_GT(want.size(), 100u) << "the header was not understood";
  const std::string so = "\"$(pkg-config --variable=libdir doorlib)/libdoorlib.so\"";
  runresult nm = copy().run("nm -D --defined-only -C " + so, "");
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::vector<std::string> got;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    // "address type name@@version", the name demangled: "yn(char const*, char const*)"
    if (line.size() < 19 || line[17] == 'A') continue;  // the version node itself
    std::string name = line.substr(19);
    const std::size_t at = name.rfind("@@");
    EXPECT_EQ(at == std::string::npos ? "" : name.substr(at), "@@DOORLIB_1") << line;
    if (!sanitized || name.rfind("__odr_asan.", 0) != 0)  // the sanitizer's own, per global
      got.push_back(name.substr(0, std::min(name.find('('), at)));
  }
  std::sort(got.begin(), got.end());
  std::vector<std::string> extra, missing;
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  EXPECT_TRUE(extra.empty()) << "exported, not declared: " << ::testing::PrintToString(extra);
  EXPECT_TRUE(missing.empty()) << "declared, not exported: " << ::testing::PrintToString(missing);

  runresult dyn = copy().run("readelf -d " + so, "");
  EXPECT_NE(dyn.out.find("Library soname: [libdoorlib.so.1]"), std::string::npos) << dyn.out;
}

// In the archive only the header's names are strong and global; whatever else is global is the
// C++ library's, weak, to be merged with a door's own copy.
TEST(PublicSymbols, ArchiveDefinesOnlyTheHeadersNamesAsStrongGlobals) {
  need_tools();
  runresult nm = copy().run(
      "nm -g --defined-only -C \"$(pkg-config --variable=libdir doorlib)/libdoorlib.a\"", "");
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::vector<std::string> strong;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 19 || std::string("TDBR").find(line[17]) == std::string::npos) continue;
    std::string name = line.substr(19);
    if (!sanitized || name.rfind("__odr_asan.", 0) != 0) strong.push_back(name.substr(0, name.find('(')));
  }
  std::sort(strong.begin(), strong.end());
  EXPECT_EQ(strong, header_names());
}

// pkg-config: the shared library by default, the archive for a static door with --static.
TEST(PublicBuild, PkgConfigDoorsLinkAndRunAtEveryStandardAndOptimisation) {
  need_tools();
  tempdir t;
  writefile(t / "door.cpp", cppdoor);
  writefile(t / "door.c", cdoor);
  // All at once: each build is a compiler run of its own.
  std::string script = "fail=0\n";
  for (const door &d : matrix()) {
    const bool c = d.lang == "c11";
    script += "(" + std::string(c ? "gcc" : "g++") + " -std=" + d.lang + " " + d.opt +
              " -Wall -Wextra -Werror" + sanflags + (c ? " door.c" : " door.cpp") +
              (d.shared ? libs : staticlibs) + " -o " + d.name + " > " + d.name + ".log 2>&1) &\n";
  }
  script += "wait\n";
  runresult b = copy().run(script, t.path);
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  for (const door &d : matrix()) {
    if (!fileexists(t / d.name)) {
      ADD_FAILURE() << d.name << " did not build:\n" << readfile(t / (d.name + ".log"));
      continue;
    }
    checkdoor(d, t / d.name);
  }
}

// find_package: doorlib::doorlib is the shared library, doorlib::doorlib_static the archive.
TEST(PublicBuild, FindPackageDoorsLinkAndRunAtEveryStandardAndOptimisation) {
  need_tools();
  if (!have("cmake")) GTEST_SKIP() << "cmake is not installed";
  tempdir t;
  writefile(t / "door.cpp", cppdoor);
  writefile(t / "door.c", cdoor);
  std::string lists = "cmake_minimum_required(VERSION 3.20)\nproject(doors C CXX)\n"
                      "find_package(doorlib 1.1 REQUIRED)\n";
  for (const door &d : matrix()) {
    const bool c = d.lang == "c11";
    const std::string std = c ? "11" : d.lang.substr(3);
    lists += "add_executable(" + d.name + (c ? " door.c)\n" : " door.cpp)\n") +
             "set_target_properties(" + d.name + " PROPERTIES " + (c ? "C" : "CXX") +
             "_STANDARD " + std + ")\n" + "target_compile_options(" + d.name + " PRIVATE " +
             d.opt + ")\n" + "target_link_libraries(" + d.name + " PRIVATE doorlib::doorlib" +
             (d.shared ? "" : "_static") + ")\n";
  }
  writefile(t / "CMakeLists.txt", lists);
  const std::string flags = "-Wall -Wextra -Werror" + sanflags;
  const std::string cmd = "cmake -S . -B b -DCMAKE_PREFIX_PATH='" + copy().prefix +
                          "' -DCMAKE_C_FLAGS='" + flags + "' -DCMAKE_CXX_FLAGS='" + flags +
                          "' -DCMAKE_EXE_LINKER_FLAGS='" + sanflags +
                          "' >/dev/null && cmake --build b -j 8";
  runresult b = copy().run(cmd, t.path);
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  for (const door &d : matrix()) checkdoor(d, t / ("b/" + d.name));
}

// The README's two lines for a door in C, as a door author copies them.
TEST(PublicBuild, ReadmeBuildLinesMakeDoorsThatRun) {
  need_tools();
  std::vector<std::string> cmds;
  std::ifstream readme(std::string(SOURCE_DIR) + "/README.md");
  for (std::string line; std::getline(readme, line);)
    if (line.rfind("    cc ", 0) == 0 && line.find("pkg-config") != std::string::npos)
      cmds.push_back(line.substr(4));
  ASSERT_EQ(cmds.size(), 2u) << "the README shows a shared and a static build line";
  tempdir t;
  writefile(t / "mydoor.c", cdoor);
  for (const std::string &cmd : cmds) {
    if (sanitized && cmd.find("-static") != std::string::npos) continue;  // (see staticlibs)
    runresult b = copy().run(cmd + sanflags + " && ./mydoor && rm mydoor", t.path);
    EXPECT_EQ(b.status, 0) << cmd << "\n" << b.out << b.err;
    EXPECT_NE(b.out.find("The C Door"), std::string::npos) << cmd << "\n" << b.out;
  }
}
