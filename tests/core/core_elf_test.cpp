// The check of a core file before a launch, read from the file alone: a
// table of files under "cores/" (libraries that are cores, files that are no
// library, libraries without the entry points, other architectures,
// truncated and odd files), each judged without loading it, with the log
// line the core load writes for the same fault; where loading is safe, the
// core load itself comes to the same answer.
#include "tests/core/core_host_fixture.h"

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/core/nes_fixture.h"

namespace fs = std::filesystem;

namespace {

using CoreElfTest = CoreHostTest;

// The test core's bytes with a few of them changed, as "cores/<name>.so".
bool InstallPatchedTestCore(const std::string& name, size_t offset, std::initializer_list<unsigned char> bytes) {
  std::string image = TestReadFile(TestCorePath());
  if (image.size() < offset + bytes.size()) return false;
  for (unsigned char b : bytes) image[offset++] = static_cast<char>(b);
  return TestWriteFile("cores/" + name + ".so", image);
}

bool InstallTruncatedTestCore(const std::string& name, size_t size) {
  const std::string image = TestReadFile(TestCorePath());
  return image.size() > size && TestWriteFile("cores/" + name + ".so", image.substr(0, size));
}

// Where the test core's loadable segments end in its file: what follows
// (debugging sections, the section table) is never mapped by the loader.
size_t TestCoreLoadedPartEnd() {
  const std::string image = TestReadFile(TestCorePath());
  Elf64_Ehdr header;
  if (image.size() < sizeof header) return 0;
  memcpy(&header, image.data(), sizeof header);
  size_t end = 0;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr p;
    const size_t at = header.e_phoff + i * sizeof p;
    if (at + sizeof p > image.size()) return 0;
    memcpy(&p, image.data() + at, sizeof p);
    if (p.p_type == PT_LOAD) end = std::max<size_t>(end, p.p_offset + p.p_filesz);
  }
  return end;
}

const char* const kCoreSource =
    "void retro_init(void) {}\n"
    "void retro_run(void) {}\n"
    "void retro_get_system_av_info(void* i) { (void)i; }\n"
    "int retro_load_game(const void* g) { (void)g; return 1; }\n";

TEST_F(CoreElfTest, CoreFilesAreJudgedWithoutLoadingThem) {
  struct Case {
    const char* name;  // the core is "cores/<name>.dll"
    std::function<bool(const std::string&)> install;  // false: the row cannot be made here
    bool loadable;
    const char* error;  // the log's ERROR line after "[ERROR] [CoreRunner] ", %s the identifier and path
    bool load_too;      // the core load may try it (it would neither hang nor fault)
  };
  const Case cases[] = {
      {"testcore", [](const std::string& n) { return InstallTestCore(n); }, true, nullptr, true},
      {"chain",
       [](const std::string& n) {
         // A link to a link to the test core.
         return InstallTestCore("chain_target") && symlink("chain_target.so", "cores/chain_middle.so") == 0 &&
                symlink("chain_middle.so", ("cores/" + n + ".so").c_str()) == 0;
       },
       true, nullptr, true},
      {"nestopia",
       [](const std::string& n) {
         std::error_code ec;
         fs::copy_file(kNestopiaLibrary, "cores/" + n + ".so", ec);
         return !ec;
       },
       true, nullptr, false},
      {"text", [](const std::string& n) { return TestWriteFile("cores/" + n + ".so", "this is text\n"); }, false,
       "falha ao carregar o core %s (nao e um arquivo ELF)", true},
      {"empty", [](const std::string& n) { return TestWriteFile("cores/" + n + ".so", ""); }, false,
       "falha ao carregar o core %s (nao e um arquivo ELF)", true},
      {"dangling", [](const std::string& n) { return symlink("gone.so", ("cores/" + n + ".so").c_str()) == 0; },
       false, "falha ao carregar o core %s (nao abre: No such file or directory)", true},
      {"loop",
       [](const std::string& n) {
         return symlink("loop_b.so", ("cores/" + n + ".so").c_str()) == 0 &&
                symlink((n + ".so").c_str(), "cores/loop_b.so") == 0;
       },
       false, "falha ao carregar o core %s (nao abre: Too many levels of symbolic links)", true},
      {"folder", [](const std::string& n) { return fs::create_directories("cores/" + n + ".so"); }, false,
       "falha ao carregar o core %s (nao e um arquivo comum)", true},
      // The loader would wait on it for a writer.
      {"fifo", [](const std::string& n) { return mkfifo(("cores/" + n + ".so").c_str(), 0600) == 0; }, false,
       "falha ao carregar o core %s (nao e um arquivo comum)", false},
      {"libz",
       [](const std::string& n) {
         std::error_code ec;
         fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", "cores/" + n + ".so", ec);
         return !ec;
       },
       false, "%s nao e um core libretro: falta retro_init", true},
      {"no_av_info",
       [](const std::string& n) {
         return BuildCoreLibrary(n, "void retro_init(void) {}\nvoid retro_run(void) {}\n"
                                    "int retro_load_game(const void* g) { (void)g; return 1; }\n");
       },
       false, "%s nao e um core libretro: falta retro_get_system_av_info", true},
      // Found by name, but data: calling it would run whatever bytes it holds.
      {"data_entry",
       [](const std::string& n) {
         return BuildCoreLibrary(n, "void retro_init(void) {}\nvoid retro_run(void) {}\n"
                                    "int retro_load_game(const void* g) { (void)g; return 1; }\n"
                                    "int retro_get_system_av_info = 1;\n");
       },
       false, "%s nao e um core libretro: falta retro_get_system_av_info", false},
      // Only the older symbol hash table: the loader looks names up there.
      {"sysv_hash", [](const std::string& n) { return BuildCoreLibrary(n, kCoreSource, "-Wl,--hash-style=sysv"); },
       true, nullptr, true},
      {"sysv_no_run",
       [](const std::string& n) {
         return BuildCoreLibrary(n,
                                 "void retro_init(void) {}\nvoid retro_get_system_av_info(void* i) { (void)i; }\n"
                                 "int retro_load_game(const void* g) { (void)g; return 1; }\n",
                                 "-Wl,--hash-style=sysv");
       },
       false, "%s nao e um core libretro: falta retro_run", true},
      // e_machine (bytes 18-19) AArch64, EI_CLASS (byte 4) 32-bit, e_type (bytes 16-17) an executable.
      {"aarch64", [](const std::string& n) { return InstallPatchedTestCore(n, 18, {183, 0}); }, false,
       "falha ao carregar o core %s (arquitetura 183, nao x86-64)", true},
      {"class32", [](const std::string& n) { return InstallPatchedTestCore(n, 4, {1}); }, false,
       "falha ao carregar o core %s (ELF de 32 bits)", true},
      {"executable", [](const std::string& n) { return InstallPatchedTestCore(n, 16, {2, 0}); }, false,
       "falha ao carregar o core %s (ELF tipo 2, nao e biblioteca compartilhada)", true},
      // The loader maps what the header promises and faults on the missing part.
      {"cut_short", [](const std::string& n) { return InstallTruncatedTestCore(n, TestCoreLoadedPartEnd() - 1); },
       false, "falha ao carregar o core %s (arquivo truncado)", false},
      // Nothing the loader maps is missing.
      {"cut_after_segments", [](const std::string& n) { return InstallTruncatedTestCore(n, TestCoreLoadedPartEnd()); },
       true, nullptr, true},
      {"header_only", [](const std::string& n) { return InstallTruncatedTestCore(n, 64); }, false,
       "falha ao carregar o core %s (arquivo truncado)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("cores/") + c.name + ".dll";
    const std::string so = std::string("cores/") + c.name + ".so";
    if (!c.install(c.name)) {
      std::printf("[ SKIPPED  ] row %s: cannot be made here\n", c.name);
      continue;
    }
    FreshLog();
    EXPECT_EQ(CoreLibraryFileLoadable(id.c_str()), c.loadable);
    std::string expected;
    if (c.error) {
      char line[256];
      std::snprintf(line, sizeof line, c.error, (id + " -> " + so).c_str());
      expected = std::string("[ERROR] [CoreRunner] ") + line + "\n";
      EXPECT_NE(ReadLog().find(expected), std::string::npos) << "expected " << expected << "log:\n" << ReadLog();
      EXPECT_EQ(CountInLog("[ERROR]"), 1) << ReadLog();
    } else {
      EXPECT_EQ(CountInLog("[ERROR]"), 0) << ReadLog();
    }
    if (!c.load_too) continue;
    // The core load (on this thread, standing in for the core thread) agrees;
    // a library that is no core gets the very line of the check.
    FreshLog();
    const bool loaded = CoreLoad(id.c_str());
    CoreUnload();
    EXPECT_EQ(loaded, c.loadable) << ReadLog();
    if (!c.error) continue;
    const bool missing_entry = std::string(c.error).find("nao e um core libretro") != std::string::npos;
    const std::string load_line =
        missing_entry ? expected
                      : "[ERROR] [CoreRunner] falha ao carregar o core " + id + " -> " + so + " (";
    EXPECT_NE(ReadLog().find(load_line), std::string::npos) << "expected " << load_line << "log:\n" << ReadLog();
  }
}

}  // namespace
