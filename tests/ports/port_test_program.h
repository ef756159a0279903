// The small native "port" the installer and launcher tests use: a C program
// compiled once per test process, packed by the tests into the archives they
// serve. Run, it writes "port_report.txt" into its working folder (its
// working folder, arguments and open descriptors, listed from
// /proc/self/fd), then stays while a file "hold" exists there (at most
// 120 s: a test on a loaded machine may hold it for a while), and exits with
// status 0.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "ports/port_catalog.h"
#include "support/test_support.h"

inline std::string PortTestProgramPath() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] {
    char tmpl[] = "/tmp/quindral-port-program-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    const std::string dir = tmpl;
    const std::string source = R"C(
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char** argv) {
  char fds[4096] = "";
  DIR* d = opendir("/proc/self/fd");
  if (d) {
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
      if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d)) continue;
      strncat(fds, "fd=", sizeof fds - strlen(fds) - 1);
      strncat(fds, e->d_name, sizeof fds - strlen(fds) - 1);
      strncat(fds, "\n", sizeof fds - strlen(fds) - 1);
    }
    closedir(d);
  }
  char cwd[4096] = "";
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  FILE* f = fopen("port_report.tmp", "w");
  if (!f) return 2;
  fprintf(f, "cwd=%s\n", cwd);
  for (int i = 0; i < argc; ++i) fprintf(f, "arg=%s\n", argv[i]);
  fputs(fds, f);
  fclose(f);
  rename("port_report.tmp", "port_report.txt");
  for (int i = 0; i < 2400 && access("hold", F_OK) == 0; ++i) usleep(50000);
  return 0;
}
)C";
    TestWriteFile(dir + "/port.c", source);
    std::string out;
    if (TestRunCommand("cc -O1 -o '" + dir + "/game' '" + dir + "/port.c'", &out) == 0) path = dir + "/game";
    atexit([] {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ec);
    });
  });
  return path;
}

// A folder (made once per test process) holding a program "game" and the
// library "libx.so.1" it needs under the name "libx.so" (its soname), looked
// up beside the program: installed with the link libx.so -> libx.so.1, the
// program prints "libx says 42" and exits 0; without the link it cannot
// start. Empty when the compiler failed.
inline std::string PortTestLibraryProgramDir() {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [] {
    char tmpl[] = "/tmp/quindral-port-library-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    const std::string d = tmpl;
    TestWriteFile(d + "/x.c", "int libx_answer(void) { return 42; }\n");
    TestWriteFile(d + "/game.c",
                  "#include <stdio.h>\nint libx_answer(void);\n"
                  "int main(void) { printf(\"libx says %d\\n\", libx_answer()); return 0; }\n");
    std::string out;
    if (TestRunCommand("cd '" + d + "' && cc -shared -fPIC -Wl,-soname,libx.so -o libx.so.1 x.c && ln -s libx.so.1 "
                       "libx.so && cc -o game game.c -L. -lx -Wl,-rpath,'$ORIGIN' && rm libx.so x.c game.c",
                       &out) != 0) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
      return;
    }
    dir = d;
    atexit([] {
      std::error_code ec;
      if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    });
  });
  return dir;
}

// Packs the entries of folder (relative names) into archive; the format
// follows the archive's extension (".zip", ".tar.gz", ".7z", ...).
inline bool PortTestPack(const std::string& archive, const std::string& folder) {
  std::string out;
  return TestRunCommand("cd '" + folder + "' && bsdtar -a -cf '" + archive + "' *", &out) == 0;
}

inline std::string PortTestSha256(const std::string& path) {
  std::string out;
  if (TestRunCommand("sha256sum '" + path + "'", &out) != 0) return std::string();
  return out.substr(0, 64);
}

// A catalog entry with a Linux build, named by its id, from repo.
inline PortDefinition PortTestEntry(const std::string& id, const std::string& repo = std::string()) {
  PortDefinition d;
  d.id = id;
  d.display_name = id;
  d.repo = repo;
  d.has_linux_build = true;
  return d;
}
