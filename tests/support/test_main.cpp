// Test main for every test program: each test starts in a fresh temporary
// working directory, removed afterwards (kept when QUINDRAL_KEEP_TEST_DIRS is
// set, to look at what a failing test left behind), and the helper processes
// a test started end with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/test_process.h"

namespace {

class FreshWorkDir : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    // Every remote address leads nowhere (nothing listens on port 9) unless
    // the test points it at a fake site of its own: no test reaches the
    // internet.
    setenv("QUINDRAL_REMOTE_HOST", "127.0.0.1:9", 1);
    TestBeginProcessesOfTest();
    char tmpl[] = "/tmp/quindral-test-XXXXXX";
    char* dir = mkdtemp(tmpl);
    if (!dir) return;
    dir_ = dir;
    if (chdir(dir_.c_str()) != 0) dir_.clear();
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { TestEndAllProcesses(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    TestEndProcessesOfTest();
    if (chdir(home_.c_str()) != 0) { /* nothing better to do */ }
    if (!dir_.empty() && !getenv("QUINDRAL_KEEP_TEST_DIRS")) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
    dir_.clear();
  }
  std::string home_ = std::filesystem::temp_directory_path().string();
  std::string dir_;
};

}  // namespace

int main(int argc, char** argv) {
  // Headless by default; display tests run under xvfb-run with their own env.
  setenv("SDL_AUDIO_DRIVER", "dummy", 0);
  setenv("QUINDRAL_REMOTE_HOST", "127.0.0.1:9", 1);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshWorkDir);
  return RUN_ALL_TESTS();
}
