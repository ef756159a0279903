// Forked children that die of a fault leave "crash_dump.txt" in the layout
// the next start reads, and still die of the same signal; a test run only
// logs the fault.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "maintenance/crash_reporter.h"
#include "shell/json_mini.h"
#include "support/test_process.h"
#include "support/test_support.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Forks a child for each fault, lets the crash handler write its files in the working folder, and
// then inspects those files and the wait status from the parent. CrashInChild sets the game data,
// installs the handler and raises the fault; Lines cuts the dump so that fields can be checked by
// position. Two tests go on to feed the dump to the report builder, to see what a forged name
// would turn into there. Sanitizer builds define this macro and skip the tests, because the
// handler under test would compete with the sanitizer's own.
#define QUINDRAL_SANITIZED 1
#endif

namespace {

// The pointer itself is volatile, so the compiler has to load it and cannot see that the store
// goes through null; a plain constant null would be undefined behaviour it may drop or rewrite.
int* volatile g_null_pointer = nullptr;

// The volatile buffer gives each call at least 512 bytes of stack, and adding pad[0] after the
// call keeps it from becoming a tail call, which would loop for ever without using up the stack.
int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = (char)depth;
  return Recurse(depth + 1) + pad[0];
}

enum class Fault { NullDereference, StackOverflow, Abort, InsideLibrary };

// Runs the crash in a child that installed the handler; its wait status.
// InsideLibrary loads the test core from library and faults inside it.
int CrashInChild(Fault fault, bool test_run, const char* core, const char* game, const char* library = nullptr) {
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  fflush(nullptr);
  const pid_t pid = TestForkProcess();
  if (pid == 0) {
    if (test_run) CrashReporterSetTransientDisable(true);
    CrashReporterSetLastGameInfo(core, game);
    CrashReporterInit();
    switch (fault) {
      case Fault::NullDereference: *g_null_pointer = 1; break;
      case Fault::StackOverflow: Recurse(0); break;
      case Fault::Abort: abort();
      case Fault::InsideLibrary: {
        // RTLD_NOW resolves the symbols at load, so an unusable library gives a null handle here
        // and not a fault later. The handle stays open because the library must be mapped when the
        // handler walks the stack.
        void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        auto system_info = handle ? (void (*)(void*))dlsym(handle, "retro_get_system_info") : nullptr;
        // A normal exit with code 3 makes the caller's WIFSIGNALED check fail, which tells a
        // library that did not load from a real fault inside it.
        if (!system_info) _exit(3);
        system_info(nullptr);  // the core fills the record it is handed
        break;
      }
    }
    // Reached only when the fault did not happen. _exit skips the exit handlers and stream buffers
    // inherited from the test runner.
    _exit(0);
  }
  int status = 0;
  TestWaitProcess(pid, -1, &status);
  return status;
}

// A final line feed adds no empty entry, but blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "", "b". The checks on the last two lines of a dump depend on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

TEST(CrashDump, EachFaultLeavesADumpAndEndsTheProcessBySignal) {
#ifdef QUINDRAL_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime owns the fatal signals";
#endif
  struct Case {
    Fault fault;
    int sig;
    const char* type;
    const char* code;
    // The code is the signal number in eight hexadecimal digits: SIGSEGV is 11, hence 0x0000000B.
    // An abort has no faulting address and is expected to report 0x0, while a stack overflow
    // faults at a real stack address.
    bool zero_address;
  } const cases[] = {
      {Fault::NullDereference, SIGSEGV, "SIGSEGV (Segmentation Fault)", "0x0000000B", true},
      {Fault::StackOverflow, SIGSEGV, "SIGSEGV (Segmentation Fault)", "0x0000000B", false},
      {Fault::Abort, SIGABRT, "SIGABRT (Abort)", "0x00000006", true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("crash_dump.txt");
    // The log is compared as a whole further down, so a line left by the case before would break
    // the match.
    std::filesystem::remove("quindral.log");
    // The abort case passes no core name, to cover the "Nenhum" placeholder as well.
    const int status = CrashInChild(c.fault, false, c.fault == Fault::Abort ? nullptr : "NES", "pad");
    ASSERT_TRUE(WIFSIGNALED(status)) << c.type;
    EXPECT_EQ(WTERMSIG(status), c.sig) << c.type;
    const std::string dump = TestReadFile("crash_dump.txt");
    const std::vector<std::string> lines = Lines(dump);
    ASSERT_GE(lines.size(), 12u) << dump;
    const std::string core = c.fault == Fault::Abort ? "Nenhum" : "NES";
    EXPECT_EQ(lines[0], "version=0.981");
    EXPECT_EQ(lines[1], "os=Linux x64");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("timestamp=20[0-9]{2}-[01][0-9]-[0-3][0-9] "
                                                      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] UTC")))
        << lines[2];
    EXPECT_EQ(lines[3], "core=" + core);
    EXPECT_EQ(lines[4], "game=pad");
    EXPECT_EQ(lines[5], std::string("fault_type=") + c.type);
    EXPECT_EQ(lines[6], std::string("code=") + c.code);
    EXPECT_EQ(lines[7], "module=Quindral");
    if (c.zero_address) EXPECT_EQ(lines[8], "fault_addr=0x0");
    else EXPECT_TRUE(std::regex_match(lines[8], std::regex("fault_addr=0x[1-9A-F][0-9A-F]*"))) << lines[8];
    EXPECT_EQ(lines[9], "stack_trace_begin");
    // Twelve lines are fixed: ten up to "stack_trace_begin", then the blank line and the end mark.
    // More than 13 therefore means at least two stack frames.
    EXPECT_GT(lines.size(), 13u) << "a symbolic stack was written:\n" << dump;
    // Ten leading lines, at most 64 frames and two closing lines: 76 at the most.
    EXPECT_LE(lines.size(), 10u + 64u + 2u);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "stack_trace_end");
    EXPECT_EQ(dump.back(), '\n');
    EXPECT_EQ(TestReadFile("quindral.log"), std::string("[ERROR] [CRASH-REPORTER] Falha detectada: tipo=") + c.type +
                                                " codigo=" + c.code + " core=" + core + " game=pad\n");
  }
}

TEST(CrashDump, ATestRunOnlyLogsTheFault) {
#ifdef QUINDRAL_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime owns the fatal signals";
#endif
  // An empty core name and a null game name must both be logged as "Nenhum".
  const int status = CrashInChild(Fault::NullDereference, true, "", nullptr);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_FALSE(std::filesystem::exists("crash_dump.txt"));
  EXPECT_EQ(TestReadFile("quindral.log"),
            "[ERROR] [CRASH-REPORTER] Falha detectada: tipo=SIGSEGV (Segmentation Fault) codigo=0x0000000B "
            "core=Nenhum game=Nenhum (ignorado para relatorio de crash por modo de teste/selftest)\n");
}

TEST(CrashDump, LineBreaksInTheGameOrCoreNameCannotForgeFieldsOfTheReport) {
#ifdef QUINDRAL_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime owns the fatal signals";
#endif
  // The stem of a game file named "a\nversion=6.6.6\nfault_type=X.nes".
  const int status = CrashInChild(Fault::NullDereference, false, "NES\r\x7f", "a\nversion=6.6.6\nfault_type=X");
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string dump = TestReadFile("crash_dump.txt");
  const std::vector<std::string> lines = Lines(dump);
  ASSERT_GE(lines.size(), 12u) << dump;
  EXPECT_EQ(lines[3], "core=NES??");
  EXPECT_EQ(lines[4], "game=a?version=6.6.6?fault_type=X");
  EXPECT_EQ(lines[5], "fault_type=SIGSEGV (Segmentation Fault)");

  // What the next start reads back and would send.
  JsonValue report;
  std::string error;
  // Checking the built report as well shows that the forged "version=6.6.6" does not win over the
  // real field when the dump is read back.
  ASSERT_TRUE(JsonParse(CrashReporterBuildReportFromDump(dump), report, error)) << error;
  struct Field {
    const char* key;
    const char* value;
  } const fields[] = {{"version", "0.981"},
                      {"core", "NES??"},
                      {"game", "a?version=6.6.6?fault_type=X"},
                      {"fault_type", "SIGSEGV (Segmentation Fault)"},
                      {"code", "0x0000000B"},
                      {"module", "Quindral"}};
  for (const Field& f : fields) {
    const JsonValue* v = report.Find(f.key);
    ASSERT_NE(v, nullptr) << f.key;
    EXPECT_EQ(v->text, f.value) << f.key;
  }
  const JsonValue* stack = report.Find("stack_trace");
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->text.find("fault_type="), std::string::npos) << "fault lines ended up in the stack trace";
  EXPECT_EQ(TestReadFile("quindral.log"), "[ERROR] [CRASH-REPORTER] Falha detectada: tipo=SIGSEGV (Segmentation Fault) "
                                          "codigo=0x0000000B core=NES?? game=a?version=6.6.6?fault_type=X\n");
}

// The stack trace names each frame's library by its path: a core kept in a
// folder whose name holds line breaks must not end the trace early or add
// fields of its own.
TEST(CrashDump, LineBreaksInALibraryPathCannotForgeLinesOfTheStackTrace) {
#ifdef QUINDRAL_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime owns the fatal signals";
#endif
  // The folder name spells out an end mark and two fields, each after a line feed, so an unescaped
  // path would close the trace early and add both fields.
  const std::string folder = std::filesystem::current_path().string() + "/cores\nstack_trace_end\nversion=6.6.6\nfault_type=X";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(TestCorePath(), folder + "/testcore.so");
  const std::string library = folder + "/testcore.so";
  const int status = CrashInChild(Fault::InsideLibrary, false, "NES", "pad", library.c_str());
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not fault inside the library: " << TestExitCode(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string dump = TestReadFile("crash_dump.txt");
  const std::vector<std::string> lines = Lines(dump);
  ASSERT_GE(lines.size(), 12u) << dump;
  EXPECT_NE(dump.find("/cores?stack_trace_end?version=6.6.6?fault_type=X/testcore.so"), std::string::npos)
      << "no frame inside the library, or its path not on one line:\n" << dump;
  // Exactly one end mark: a second one would come from the folder name.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "stack_trace_end"), 1) << dump;
  EXPECT_EQ(lines.back(), "stack_trace_end");
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_LE(lines.size(), 10u + 64u + 2u) << "each frame is one line";
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].rfind("version=", 0), 0u) << "line " << i << " forges a field:\n" << dump;
    if (i != 5) EXPECT_NE(lines[i].rfind("fault_type=", 0), 0u) << "line " << i << " forges a field:\n" << dump;
  }
  EXPECT_EQ(dump.back(), '\n');

  JsonValue report;
  std::string error;
  ASSERT_TRUE(JsonParse(CrashReporterBuildReportFromDump(dump), report, error)) << error;
  const JsonValue* version = report.Find("version");
  const JsonValue* fault_type = report.Find("fault_type");
  ASSERT_TRUE(version && fault_type);
  EXPECT_EQ(version->text, "0.981");
  EXPECT_EQ(fault_type->text, "SIGSEGV (Segmentation Fault)");
}

}  // namespace
