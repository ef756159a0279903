// The core self-test and the stress test of the real program, run from the
// test's folder with Debian's Nestopia (as cores/nes.so) and the cc65 test
// programs, or with the project's test core: exit statuses, the lines on
// standard output and in "quindral.log", the input probe's report, and the
// stress test's memory staying flat over its cycles.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libretro.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "shell/main_private.h"
#include "support/test_process.h"
#include "support/test_support.h"
#include "tests/core/nes_fixture.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
  long max_rss_kb = 0;  // peak resident memory of the run
};

// Runs a copy of the program placed in the test's folder (which therefore
// becomes its working folder) and waits for it, reading its peak memory.
ToolRun RunProgram(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  ToolRun r;
  const std::string dir = TestWorkDir();
  const std::string exe = dir + "/Quindral";
  std::error_code ec;
  if (!fs::exists(exe, ec)) fs::copy_file(TestExePath(), exe, ec);
  const std::string log = dir + "/run.out";
  TestProcessSpec spec;
  spec.argv = {exe};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = env;
  spec.output_path = log;
  int status = 0;
  struct rusage usage = {};
  if (TestWaitProcess(TestStartProcess(spec), -1, &status, &usage)) {
    r.status = TestExitCode(status);
    r.max_rss_kb = usage.ru_maxrss;
  }
  r.out = TestReadFile(log);
  return r;
}

// The lines of text that begin with prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, prefix.size(), prefix) == 0) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string InstallTestCore(const std::string& name) {
  std::error_code ec;
  fs::create_directories("cores", ec);
  fs::copy_file(TestCorePath(), "cores/" + name + ".so", fs::copy_options::overwrite_existing, ec);
  TestWriteFile("roms/game.bin", std::string(64, 'g'));
  return "cores/" + name + ".dll";
}

const char kTag[] = "[INFO] [CORE-SELFTEST] ";

// Under ThreadSanitizer the program keeps freed memory and thread records on
// purpose, so its peak grows with every cycle whatever the host does.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsMeaningful = false;
#else
constexpr bool kMemoryIsMeaningful = true;
#endif

TEST(CoreSelfTest, NestopiaGamePassesAndTheLinesReachTheLog) {
  std::string why;
  const std::string rom = InstallNesGame("tone", &why);
  if (rom.empty()) GTEST_SKIP() << why;
  ToolRun r = RunProgram({"--core-selftest", kNesCoreId, rom});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = LinesStartingWith(r.out, kTag);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0].rfind(std::string(kTag) + "load: dll=cores/nes.dll rom=" + rom + " started=1 running=1 load_ms=", 0),
            0u);
  EXPECT_EQ(lines[1].rfind(std::string(kTag) + "video: frames=", 0), 0u);
  EXPECT_NE(lines[1].find(" running=1"), std::string::npos);
  EXPECT_EQ(lines[2].rfind(std::string(kTag) + "shutdown: ms=", 0), 0u);
  EXPECT_NE(lines[2].find("running_after=0 loading_after=0"), std::string::npos);
  EXPECT_EQ(lines[3].rfind(std::string(kTag) + "post-recovery lock check: toast_ok=1 (", 0), 0u);
  EXPECT_EQ(lines[4], std::string(kTag) + "RESULT=PASS");
  // The same lines, in the same order, were appended to the application log.
  EXPECT_EQ(LinesStartingWith(TestReadFile("quindral.log"), kTag), lines);
}

// A core given by its file name, "cores/<id>.so", is the core
// "cores/<id>.dll"; other arguments are left as they are.
TEST(CoreSelfTest, CoreFileNameOnTheCommandLineNamesTheCore) {
  const std::string core = InstallTestCore("tc");
  ToolRun r = RunProgram({"--core-selftest", "cores/tc.so", "roms/game.bin"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(std::string(kTag) + "load: dll=" + core + " rom=roms/game.bin started=1 running=1"),
            std::string::npos)
      << r.out;

  std::vector<std::string> args = {"Quindral",  "cores/nes.so", "cores/nes.dll", "app/cores/nes.so", "cores/a/b.so",
                                   "cores/.so", "roms/x.so",    "cores/gb.so.1", "cores/n64_gopher.so"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  MainNameCoresByIdentifier((int)argv.size(), argv.data());
  const std::vector<std::string> expected = {"Quindral",  "cores/nes.dll", "cores/nes.dll", "app/cores/nes.so", "cores/a/b.so",
                                             "cores/.so", "roms/x.so",     "cores/gb.so.1", "cores/n64_gopher.dll"};
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::string(argv[i]), expected[i]) << args[i];
}

TEST(CoreSelfTest, SecondPairChecksTheHostAfterTheFirstStop) {
  std::string why;
  const std::string rom = InstallNesGame("tiny", &why);
  if (rom.empty()) GTEST_SKIP() << why;
  const std::string core2 = InstallTestCore("tc");
  ToolRun r = RunProgram({"--core-selftest", kNesCoreId, rom, core2, "roms/game.bin"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(std::string(kTag) + "recovery-check load: dll=cores/tc.dll rom=roms/game.bin started=1 running=1"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string(kTag) + "recovery-check video: frames="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string(kTag) + "recovery-check shutdown: ms="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string(kTag) + "RESULT=PASS"), std::string::npos);

  // A second pair that cannot load fails the whole test.
  r = RunProgram({"--core-selftest", kNesCoreId, rom, "cores/none.dll", "roms/game.bin"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(std::string(kTag) + "recovery-check load: dll=cores/none.dll"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string(kTag) + "RESULT=FAIL"), std::string::npos);
}

TEST(CoreSelfTest, FailuresGiveTheirStatuses) {
  const std::string core = InstallTestCore("tc");
  std::string why;
  const bool nes = !InstallNesGame("tiny", &why).empty();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    const char* line;  // a line the run prints
    bool needs_nes;
  };
  const Case cases[] = {
      {"missing core", {"--core-selftest", "cores/none.dll", "roms/game.bin"}, {}, 1, "RESULT=FAIL", false},
      {"missing game", {"--core-selftest", kNesCoreId, "roms/nes/none.nes"}, {}, 1, "RESULT=FAIL", true},
      {"core throws while loading", {"--core-selftest", core, "roms/game.bin"}, {{"QTC_THROW", "load"}}, 1,
       "RESULT=FAIL", false},
      {"core throws in its first frames", {"--core-selftest", core, "roms/game.bin"}, {{"QTC_THROW", "run"}}, 1,
       "RESULT=FAIL", false},
      {"one positional argument", {"--core-selftest", core, "--INPUT-PROBE"}, {}, 2,
       "uso: --core-selftest <core> <rom> [<core2> <rom2>] [--driver N] [--input-probe]", false},
      {"driver option without its value counts as positional", {"--core-selftest", kNesCoreId, "--driver"}, {}, 1,
       "load: dll=cores/nes.dll rom=--driver started=1 running=0", true},
      {"forced driver", {"--core-selftest", "--Driver", "2", core, "roms/game.bin"}, {}, 0, "driver forcado para 2",
       false},
  };
  for (const Case& c : cases) {
    if (c.needs_nes && !nes) continue;
    ToolRun r = RunProgram(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string(kTag) + c.line), std::string::npos) << c.what << "\n" << r.out;
  }
}

TEST(CoreSelfTest, InputProbeReportsEveryPadPress) {
  std::string why;
  const std::string rom = InstallNesGame("pad", &why);
  if (rom.empty()) GTEST_SKIP() << why;
  ToolRun r = RunProgram({"--core-selftest", kNesCoreId, rom, "--input-probe", "--probe-delay", "0"},
                     {{"QUINDRAL_PROBE_VERBOSE", "1"}});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string probe = std::string(kTag) + "INPUT-PROBE ";
  // Every press of the synthetic pad on either port reached the core as a
  // joypad button of that port, and nothing else leaked.
  for (int port = 1; port <= 2; ++port) {
    for (const char* button : {"A", "B", "X", "Y", "Start", "Select", "Cima", "Baixo", "Esquerda", "Direita"}) {
      const std::string line = probe + "o core consultou-detalhe controle " + std::to_string(port) + " " + button +
                               ": [porta " + std::to_string(port) + " controle ";
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
  }
  EXPECT_TRUE(LinesStartingWith(r.out, probe + "vazou: ").empty()) << r.out;
  EXPECT_NE(r.out.find(probe + "o core consultou: porta 1 controle, porta 2 controle (controle como mouse: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(probe + "ok - cada toque chegou so como deveria\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string(kTag) + "RESULT=PASS"), std::string::npos);
}

// Peak memory (KiB) of a bare host that opens, starts, runs, stops and closes
// the core library directly, after 2 and after 20 cycles; what the core
// itself keeps per cycle, which no host can give back. Runs in a child.
long ResidentKiB() {
  FILE* f = fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  fclose(f);
  return kib;
}

// The bare host's cycles, in a process of their own; writes "two twenty" to
// result and exits.
[[noreturn]] void RunBareCoreCycles(const std::string& library, const std::string& rom, const std::string& result) {
  {
    void* h0 = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h0) _exit(3);
    dlclose(h0);
    const std::string data = TestReadFile(rom);
    long peaks[2] = {0, 0};
    for (int cycle = 1; cycle <= 20; ++cycle) {
      void* h = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
      auto fn = [&](const char* name) { return dlsym(h, name); };
      ((void (*)(retro_environment_t))fn("retro_set_environment"))([](unsigned cmd, void* data) {
        if (cmd == RETRO_ENVIRONMENT_SET_PIXEL_FORMAT) return true;
        if (cmd != RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY && cmd != RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY) return false;
        *static_cast<const char**>(data) = ".";
        return true;
      });
      ((void (*)(retro_video_refresh_t))fn("retro_set_video_refresh"))([](const void*, unsigned, unsigned, size_t) {});
      ((void (*)(retro_audio_sample_t))fn("retro_set_audio_sample"))([](int16_t, int16_t) {});
      ((void (*)(retro_audio_sample_batch_t))fn("retro_set_audio_sample_batch"))(
          [](const int16_t*, size_t frames) { return frames; });
      ((void (*)(retro_input_poll_t))fn("retro_set_input_poll"))([] {});
      ((void (*)(retro_input_state_t))fn("retro_set_input_state"))(
          [](unsigned, unsigned, unsigned, unsigned) -> int16_t { return 0; });
      ((void (*)())fn("retro_init"))();
      retro_game_info game = {rom.c_str(), data.data(), data.size(), nullptr};
      if (!((bool (*)(const retro_game_info*))fn("retro_load_game"))(&game)) _exit(4);
      for (int frame = 0; frame < 10; ++frame) ((void (*)())fn("retro_run"))();
      ((void (*)())fn("retro_unload_game"))();
      ((void (*)())fn("retro_deinit"))();
      dlclose(h);
      if (cycle == 2) peaks[0] = ResidentKiB();
      if (cycle == 20) peaks[1] = ResidentKiB();
    }
    TestWriteFile(result, std::to_string(peaks[0]) + " " + std::to_string(peaks[1]));
    _exit(0);
  }
}

// A fresh process, not a fork of this one: a fork starts with this test
// process's heap, whose free room earlier tests left behind would hide what
// the core allocates.
std::pair<long, long> BareCorePeaks(const std::string& library, const std::string& rom) {
  const std::string result = TestWorkDir() + "/bare.txt";
  // The new process starts in a folder of its own.
  const std::string absolute_rom = rom[0] == '/' ? rom : TestWorkDir() + "/" + rom;
  TestProcessSpec spec;
  spec.exec_path = "/proc/self/exe";
  spec.argv = {"tests_shell", "--gtest_filter=CoreStressBareHost.CyclesTheCoreWhenAsked"};
  spec.env = {{"QUINDRAL_BARE_CORE_LIBRARY", library},
              {"QUINDRAL_BARE_CORE_ROM", absolute_rom},
              {"QUINDRAL_BARE_CORE_RESULT", result}};
  spec.output_fd = kTestProcessInheritOutput;
  int status = 0;
  if (!TestWaitProcess(TestStartProcess(spec), -1, &status) || TestExitCode(status) != 0) return {-1, -1};
  long two = -1, twenty = -1;
  if (sscanf(TestReadFile(result).c_str(), "%ld %ld", &two, &twenty) != 2) return {-1, -1};
  return {two, twenty};
}

// Does nothing in an ordinary run; BareCorePeaks starts this program again
// with only this test, which then runs the bare host's cycles.
TEST(CoreStressBareHost, CyclesTheCoreWhenAsked) {
  const char* library = getenv("QUINDRAL_BARE_CORE_LIBRARY");
  const char* rom = getenv("QUINDRAL_BARE_CORE_ROM");
  const char* result = getenv("QUINDRAL_BARE_CORE_RESULT");
  if (!library || !rom || !result) return;
  RunBareCoreCycles(library, rom, result);
}

TEST(CoreSelfTest, InputProbeOfACoreThatNeverReadsInputIsNotTested) {
  const std::string core = InstallTestCore("tc");
  ToolRun r = RunProgram({"--core-selftest", core, "roms/game.bin", "--input-probe", "--probe-delay", "0"},
                         {{"QTC_NO_INPUT", "1"}});
  EXPECT_EQ(r.status, 6) << r.out;
  const std::string probe = std::string(kTag) + "INPUT-PROBE ";
  EXPECT_NE(r.out.find(probe + "o core consultou-aviso: parou de ler a entrada - 0 de "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(probe + "o core consultou: nada (controle como mouse: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(probe + "NAO TESTADO - o core nao leu a entrada durante os toques\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string(kTag) + "RESULT=PASS"), std::string::npos) << r.out;
}

TEST(CoreStress, TwentyCyclesKeepNothingOfTheGames) {
  // The test core keeps nothing itself: the program's peak after 20 cycles
  // is within a MiB of its peak after 2.
  const std::string core = InstallTestCore("tc");
  ToolRun two = RunProgram({"--core-stress", core, "roms/game.bin", "2"});
  ToolRun twenty = RunProgram({"--core-stress", core, "roms/game.bin", "20"});
  ASSERT_EQ(two.status, 0) << two.out;
  ASSERT_EQ(twenty.status, 0) << twenty.out;
  if (!kMemoryIsMeaningful) return;
  EXPECT_LE(twenty.max_rss_kb, two.max_rss_kb + 1024)
      << "peak memory after 2 cycles " << two.max_rss_kb << " KiB, after 20 " << twenty.max_rss_kb << " KiB";
}

TEST(CoreStress, NestopiaCyclesAndTheHostAddsNothingToWhatTheCoreKeeps) {
  std::string why;
  const std::string rom = InstallNesGame("tone", &why);
  if (rom.empty()) GTEST_SKIP() << why;
  ToolRun two = RunProgram({"--core-stress", kNesCoreId, rom, "2"});
  ASSERT_EQ(two.status, 0) << two.out;
  ToolRun twenty = RunProgram({"--core-stress", kNesCoreId, rom, "20"});
  ASSERT_EQ(twenty.status, 0) << twenty.out;
  EXPECT_EQ(LinesStartingWith(twenty.out, "  [Ciclo ").size(), 20u) << twenty.out;
  EXPECT_EQ(LinesStartingWith(twenty.out, "  [Ciclo 20/20] OK: load=").size(), 1u) << twenty.out;
  EXPECT_NE(twenty.out.find("[STRESS] Concluido: 20/20 ciclos com sucesso em "), std::string::npos) << twenty.out;
  if (!kMemoryIsMeaningful) return;
  // Debian's Nestopia keeps about a MiB per start and stop of its own (its
  // library stays mapped); the program may add at most a few MiB to that.
  const std::pair<long, long> bare = BareCorePeaks(kNestopiaLibrary, rom);
  ASSERT_GT(bare.first, 0) << "the bare host could not run the core";
  const long core_growth = bare.second - bare.first;
  EXPECT_LE(twenty.max_rss_kb - two.max_rss_kb, core_growth + 6 * 1024)
      << "program: " << two.max_rss_kb << " KiB after 2 cycles, " << twenty.max_rss_kb
      << " KiB after 20; the core alone grows by " << core_growth << " KiB";
}

TEST(CoreStress, CountZeroOrNegativeMeansTwentyAndAFailureStops) {
  const std::string core = InstallTestCore("tc");
  for (const char* count : {"0", "-4"}) {
    ToolRun r = RunProgram({"--core-stress", core, "roms/game.bin", count});
    EXPECT_EQ(r.status, 0) << count << "\n" << r.out;
    EXPECT_NE(r.out.find("[STRESS] Iniciando stress test de 20 ciclos para o core: cores/tc.dll (ROM: roms/game.bin)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[STRESS] Concluido: 20/20 ciclos com sucesso em "), std::string::npos) << r.out;
  }
  ToolRun r = RunProgram({"--core-stress", core, "roms/game.bin", "3"}, {{"QTC_FAIL_LOAD", "1"}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("  [Ciclo  1/3] FALHA: started=1 running=0 waited="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[Ciclo  2/3]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[STRESS] Concluido: 0/3 ciclos com sucesso em "), std::string::npos) << r.out;
}

TEST(CoreSelfTestArgs, OptionsAndPositionalArguments) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    bool enough;
    bool probe;
    int delay_ms;
    std::vector<int> drivers;
    std::vector<std::string> positional;
  };
  const Case cases[] = {
      {{"--core-selftest", "c", "r"}, true, false, 1500, {}, {"c", "r"}},
      {{"--core-selftest", "--Input-Probe", "c", "--PROBE-DELAY", "3", "r"}, true, true, 3000, {}, {"c", "r"}},
      {{"--core-selftest", "c", "r", "--driver", "4", "c2", "r2", "--driver", "1"}, true, false, 1500, {4, 1},
       {"c", "r", "c2", "r2"}},
      {{"--core-selftest", "c", "--probe-delay"}, true, false, 1500, {}, {"c", "--probe-delay"}},
      {{"--core-selftest", "c", "--probe-delay", "-2", "r"}, true, false, 0, {}, {"c", "r"}},
      {{"--core-selftest", "--driver", "x", "c"}, false, false, 1500, {0}, {"c"}},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("Quindral")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    MainSelftestArgs parsed;
    EXPECT_EQ(MainParseSelftestArgs((int)argv.size(), argv.data(), &parsed), c.enough) << c.args.size();
    EXPECT_EQ(parsed.probe, c.probe);
    EXPECT_EQ(parsed.probe_delay_ms, c.delay_ms);
    EXPECT_EQ(parsed.drivers, c.drivers);
    EXPECT_EQ(parsed.positional, c.positional);
  }
}

}  // namespace
