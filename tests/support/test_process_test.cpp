// The tests' own helper processes (support/test_process.h) end with their
// test however it ends: one a test leaves running is killed when the test
// ends, and a test program killed outright (as ctest's time-out does) takes
// its helpers and their own children along. Both are watched from outside: a
// second copy of this program plays the test that misbehaves.
//
// Also here, run only when asked: a deliberate data race, which under
// ThreadSanitizer must end this program at once with a failure (see the
// tsan_report_ends_the_program check in tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "support/fake_https.h"
#include "support/test_process.h"
#include "support/test_support.h"

namespace {

constexpr const char* kPeerDirEnv = "QUINDRAL_HELPER_TEST_DIR";

bool WaitFor(const std::function<bool()>& done, int limit_ms) { return TestWaitFor(done, limit_ms, 10); }

// A process id read from a file the other copy wrote; 0 until it is there.
pid_t PidIn(const std::string& path) { return (pid_t)atoi(TestReadFile(path).c_str()); }

// Gone: no such process, or only its zombie (whoever inherited it reaps it).
bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  const std::string stat = TestReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

TEST(TestHelperProcesses, EndWithTheirTestHoweverItEnds) {
  const std::string dir = TestWorkDir();
  TestProcessSpec copy;
  copy.exec_path = "/proc/self/exe";
  copy.argv = {"tests_support", "--gtest_filter=TestHelperPeer.*"};
  copy.env = {{kPeerDirEnv, dir}, {"GTEST_SHUFFLE", ""}};
  copy.output_path = dir + "/copy.out";
  const pid_t other = TestStartProcess(copy);
  ASSERT_GT(other, 0);

  // Its first test leaves a helper running: the helper ends with that test.
  ASSERT_TRUE(WaitFor([&] { return PidIn(dir + "/left") > 0; }, 60000)) << TestReadFile(dir + "/copy.out");
  EXPECT_TRUE(WaitFor([&] { return Gone(PidIn(dir + "/left")); }, 60000))
      << "a helper outlived the test that started it";

  // Its second test is killed outright while its helper runs, and that
  // helper's own child with it.
  // The helper's child may name itself before the copy has named the helper.
  ASSERT_TRUE(WaitFor([&] { return PidIn(dir + "/grandchild") > 0 && PidIn(dir + "/helper") > 0; }, 60000))
      << TestReadFile(dir + "/copy.out");
  const pid_t helper = PidIn(dir + "/helper"), grandchild = PidIn(dir + "/grandchild");
  ASSERT_GT(helper, 0);
  ASSERT_FALSE(Gone(helper));
  ASSERT_FALSE(Gone(grandchild));
  kill(other, SIGKILL);
  int status = 0;
  ASSERT_TRUE(TestWaitProcess(other, 60000, &status));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(WaitFor([&] { return Gone(helper); }, 60000)) << "the helper outlived its killed test program";
  EXPECT_TRUE(WaitFor([&] { return Gone(grandchild); }, 60000)) << "the helper's child outlived the test program";
}

// The misbehaving copy's tests, in this order; skipped in an ordinary run.
TEST(TestHelperPeer, LeavesAHelperRunning) {
  const char* dir = getenv(kPeerDirEnv);
  if (!dir) GTEST_SKIP() << "runs only as the other process of a two-process test";
  TestProcessSpec spec;
  spec.argv = {"sleep", "600"};
  const pid_t pid = TestStartProcess(spec);
  ASSERT_GT(pid, 0);
  TestWriteFile(std::string(dir) + "/left", std::to_string(pid));
}

TEST(TestHelperPeer, IsKilledWhileItsHelperRuns) {
  const char* dir = getenv(kPeerDirEnv);
  if (!dir) GTEST_SKIP() << "runs only as the other process of a two-process test";
  // The helper's own child runs in the helper's group, not as our child.
  TestProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "sleep 600 & echo $! > grandchild.tmp && mv grandchild.tmp grandchild; exec sleep 600"};
  spec.cwd = dir;
  const pid_t pid = TestStartProcess(spec);
  ASSERT_GT(pid, 0);
  TestWriteFile(std::string(dir) + "/helper", std::to_string(pid));
  // Here the other copy kills this one (and this copy dies with it anyway).
  std::this_thread::sleep_for(std::chrono::seconds(600));
}

// ---- A sanitizer report ends the program -------------------------------------
volatile int g_raced = 0;  // written by two threads without a lock, on purpose
// Relaxed: it lets both threads race at the same time without ordering their
// writes for the sanitizer (an acquire/release meeting would).
std::atomic<int> g_racers{0};

void Race() {
  g_racers.fetch_add(1, std::memory_order_relaxed);
  while (g_racers.load(std::memory_order_relaxed) < 2) {
  }
  for (int i = 0; i < 100000; ++i) g_raced = g_raced + 1;
}

TEST(ThreadSanitizerHalt, ADataRaceEndsTheProgramAtOnce) {
  if (!getenv("QUINDRAL_TSAN_RACE_PROBE")) GTEST_SKIP() << "runs only for the ThreadSanitizer check";
  // A helper sharing this program's output, as the fake site's server does:
  // it must not keep the output open behind the ended program.
  FakeHttpsServer site;
  ASSERT_TRUE(site.ok());
  // Both threads are alive and writing together however the machine
  // schedules them: a race the sanitizer cannot miss.
  std::thread other(Race);
  Race();
  other.join();
  ADD_FAILURE() << "no report ended the program (not built with ThreadSanitizer?)";
}

}  // namespace
