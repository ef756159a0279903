// "--voice-selftest" run by the real program with SDL's dummy audio driver:
// the link hears the test's square wave and its own (silent) microphone, and
// the report line carries the counters; no packets or a port in use fail
// without a pass.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/net_namespace.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Copies the program into the test's folder (it works in its own folder) and
// runs the self-test there; returns its exit status.
int RunSelfTest(int port, const std::string& seconds, const std::string& report, std::string* output) {
  const std::string dir = TestWorkDir() + "/app";
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::copy_file(TestExePath(), dir + "/Quindral", fs::copy_options::overwrite_existing, ec);
  return TestRunCommand("'" + dir + "/Quindral' --voice-selftest " + std::to_string(port) + " " + seconds + " '" +
                            report + "'",
                        output);
}

std::map<std::string, long> ReadReport(const std::string& path) {
  std::map<std::string, long> kv;
  std::istringstream in(TestReadFile(path));
  std::string pair;
  while (in >> pair) {
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) kv[pair.substr(0, eq)] = std::stol(pair.substr(eq + 1));
  }
  return kv;
}

TEST(VoiceSelfTest, PassesWithTheDummyAudioDriverAndWritesItsReport) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const std::string report = TestWorkDir() + "/voice.txt";
  std::string output;
  ASSERT_EQ(RunSelfTest(TestFreeUdpPort(), "2", report, &output), 0) << output;
  const std::string line = TestReadFile(report);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.rfind("mic_frames=", 0), 0u) << line;
  const auto kv = ReadReport(report);
  ASSERT_EQ(kv.size(), 5u) << line;
  EXPECT_GT(kv.at("mic_frames"), 0) << line;
  EXPECT_LE(kv.at("mic_peak"), 2) << "the dummy microphone records silence: " << line;
  EXPECT_GT(kv.at("sent"), 0) << line;
  // The square wave's 100 packets, and perhaps the link's own first frames
  // from before the first test packet.
  EXPECT_GE(kv.at("received"), 90) << line;
  EXPECT_EQ(kv.at("peer_speaking"), 1) << line;
}

TEST(VoiceSelfTest, NoPacketsOrAPortInUseFail) {
  QUINDRAL_REQUIRE_PRIVATE_NETWORK();
  const std::string report = TestWorkDir() + "/voice.txt";
  std::string output;
  EXPECT_EQ(RunSelfTest(TestFreeUdpPort(), "0", report, &output), 1) << output;
  EXPECT_NE(TestReadFile(report).find("peer_speaking=0\n"), std::string::npos);

  fs::remove(report);
  const int port = TestFreeUdpPort();
  const int holder = TestBindUdpAnyAddress(port);
  ASSERT_GE(holder, 0);
  EXPECT_EQ(RunSelfTest(port, "1", report, &output), 1) << output;
  close(holder);
  EXPECT_FALSE(fs::exists(report)) << "a link that could not start writes no report";
}

}  // namespace
