// Two processes of the real program, each in its own folder with a core
// registered for a system and the game in its "roms" folder, play one game in
// lockstep over 127.0.0.1 with "--netplay-selftest": directly, through a fake
// relay bridge, with Debian's Nestopia and a cc65 program, and with a state
// word that differs between the two processes (a desync to detect and repair).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_relay_bridge.h"
#include "support/test_process.h"
#include "support/test_support.h"
#include "tests/core/nes_fixture.h"

namespace fs = std::filesystem;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// One side's folder: the program, the core as cores/<system>.so and the game.
void PrepareSide(const std::string& dir, const std::string& core_library, const std::string& system,
                 const std::string& game_name, const std::string& game_source) {
  std::error_code ec;
  fs::create_directories(dir + "/cores", ec);
  fs::create_directories(dir + "/roms/" + system, ec);
  fs::copy_file(TestExePath(), dir + "/Quindral", fs::copy_options::overwrite_existing, ec);
  fs::copy_file(core_library, dir + "/cores/" + system + ".so", fs::copy_options::overwrite_existing, ec);
  fs::copy_file(game_source, dir + "/roms/" + system + "/" + game_name, fs::copy_options::overwrite_existing, ec);
}

pid_t Spawn(const std::string& dir, const std::vector<std::string>& args, const Env& env) {
  TestProcessSpec spec;
  spec.argv = {"./Quindral"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = dir;
  spec.env = env;
  spec.output_path = dir + "/run.out";
  return TestStartProcess(spec);
}

std::map<uint32_t, std::string> ReadVideo(const std::string& path) {
  std::map<uint32_t, std::string> out;
  std::istringstream in(TestReadFile(path));
  uint32_t frame;
  std::string hash;
  while (in >> frame >> hash) out[frame] = hash;
  return out;
}

struct PairRun {
  int host_status = -1, client_status = -1;
  std::map<std::string, std::string> host, client;
  std::string host_out, client_out;
  std::map<uint32_t, std::string> host_video, client_video;
};

// True once something listens on the loopback TCP port (read from
// /proc/net/tcp, so that no connection is spent on the check).
bool IsListening(int port) {
  char want[16];
  snprintf(want, sizeof(want), ":%04X ", port);
  std::istringstream in(TestReadFile("/proc/net/tcp"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(want);
    if (at != std::string::npos && at < 20 && line.find(" 0A ") != std::string::npos) return true;
  }
  return false;
}

PairRun RunPair(const std::vector<std::string>& host_args, const std::vector<std::string>& client_args,
                const Env& host_env = {}, const Env& client_env = {}) {
  const std::string h = TestWorkDir() + "/host", c = TestWorkDir() + "/client";
  PairRun r;
  const pid_t hp = Spawn(h, host_args, host_env);
  // A direct client dials once: it starts when the host listens (a host
  // that never does fails the run by itself).
  const int port = std::stoi(host_args[5]);
  if (host_args[4].rfind("relay:", 0) != 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!IsListening(port) && std::chrono::steady_clock::now() < end) usleep(10000);
  }
  const pid_t cp = Spawn(c, client_args, client_env);
  r.host_status = TestReapChild(hp);
  r.client_status = TestReapChild(cp);
  r.host = TestReadKeyValueReport(h + "/report.txt");
  r.client = TestReadKeyValueReport(c + "/report.txt");
  r.host_video = ReadVideo(h + "/report.txt.video");
  r.client_video = ReadVideo(c + "/report.txt.video");
  r.host_out = TestReadFile(h + "/run.out");
  r.client_out = TestReadFile(c + "/run.out");
  return r;
}

// Every hashed frame after the first (whose picture predates the shared
// state) shows the same picture on both machines.
std::string Diagnostics(const PairRun& r);
void ExpectSamePictures(const PairRun& r) {
  int compared = 0;
  for (const auto& [frame, hash] : r.host_video) {
    auto it = r.client_video.find(frame);
    if (frame == 0 || it == r.client_video.end()) continue;
    EXPECT_EQ(hash, it->second) << "frame " << frame << "\n" << Diagnostics(r);
    ++compared;
  }
  EXPECT_GE(compared, 2);
}

std::string Diagnostics(const PairRun& r) {
  std::string text;
  for (const auto* side : {&r.host, &r.client}) {
    for (const auto& [k, v] : *side) text += k + "=" + v + " ";
    text += "\n";
  }
  // The program's own netplay lines, not the core's chatter.
  for (const std::string* out : {&r.host_out, &r.client_out}) {
    std::istringstream in(*out);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("NETPLAY") != std::string::npos || line.find("TOAST") != std::string::npos) text += line + "\n";
    }
  }
  return text;
}

std::vector<std::string> HostArgs(const std::string& core, const std::string& rom, const std::string& peer, int port,
                                  int frames) {
  return {"--netplay-selftest", "host", core, rom, peer, std::to_string(port), std::to_string(frames), "report.txt"};
}
std::vector<std::string> ClientArgs(const std::string& peer, int port, int frames) {
  return {"--netplay-selftest", "client", "-", "-", peer, std::to_string(port), std::to_string(frames), "report.txt"};
}

class NetplaySelfTest : public ::testing::Test {
 protected:
  void SetUpTestCore() {
    const std::string game = TestWorkDir() + "/game.sfc";
    std::string data;
    for (int i = 0; i < 4096; ++i) data += (char)(i * 7 + 3);
    ASSERT_TRUE(TestWriteFile(game, data));
    PrepareSide(TestWorkDir() + "/host", TestCorePath(), "snes", "game.sfc", game);
    PrepareSide(TestWorkDir() + "/client", TestCorePath(), "snes", "game.sfc", game);
  }
};

TEST_F(NetplaySelfTest, TestCorePairRunsInLockstepWithTheSameState) {
  SetUpTestCore();
  const int port = TestFreeLoopbackPort();
  PairRun r = RunPair(HostArgs("cores/snes.dll", "roms/snes/game.sfc", "-", port, 240),
                      ClientArgs("127.0.0.1", port, 240));
  ASSERT_EQ(r.host_status, 0) << Diagnostics(r);
  ASSERT_EQ(r.client_status, 0) << Diagnostics(r);
  EXPECT_EQ(r.host["role"], "host");
  EXPECT_EQ(r.client["role"], "client");
  EXPECT_GE(std::stoul(r.host["frames"]), 240u);
  EXPECT_EQ(r.host["hash_bad"], "0");
  EXPECT_EQ(r.client["hash_bad"], "0");
  EXPECT_EQ(r.host["delay"], "2");
  EXPECT_EQ(r.host["state_bytes"], r.client["state_bytes"]);
  EXPECT_NE(r.host["state_bytes"], "0");
  ExpectSamePictures(r);
  EXPECT_NE(r.client_out.find("NETPLAY: JOGOS SINCRONIZADOS - VOCE E O JOGADOR 2"), std::string::npos);
}

TEST_F(NetplaySelfTest, DesyncOfAStableWordIsFoundAndLearned) {
  SetUpTestCore();
  const int port = TestFreeLoopbackPort();
  PairRun r = RunPair(HostArgs("cores/snes.dll", "roms/snes/game.sfc", "-", port, 420),
                      ClientArgs("127.0.0.1", port, 420), {{"QTC_STATE_SALT", "1111"}}, {{"QTC_STATE_SALT", "2222"}});
  EXPECT_EQ(r.host_status, 0) << Diagnostics(r);
  EXPECT_EQ(r.client_status, 0) << Diagnostics(r);
  // Found at the first hash points, within 60 frames of the start...
  EXPECT_GE(std::stoul(r.client["hash_bad"]), 1u) << Diagnostics(r);
  // ... and repaired by masking the word, after which the hashes agree.
  EXPECT_GE(std::stoul(r.host["learned"]), 1u) << Diagnostics(r);
  EXPECT_GE(std::stoul(r.host["streak"]), 2u);
  const std::string log = TestReadFile(TestWorkDir() + "/host/quindral.log");
  EXPECT_NE(log.find("[INFO] [NETPLAY] state differs at frame "), std::string::npos) << log;
  ExpectSamePictures(r);
}

TEST_F(NetplaySelfTest, PairMeetsThroughTheRelayBridge) {
  SetUpTestCore();
  FakeRelayBridge bridge;
  ASSERT_NE(bridge.port(), 0);
  PairRun r = RunPair(HostArgs("cores/snes.dll", "roms/snes/game.sfc", "relay:T-42", bridge.port(), 180),
                      ClientArgs("relay:T-42", bridge.port(), 180));
  EXPECT_EQ(r.host_status, 0) << Diagnostics(r);
  EXPECT_EQ(r.client_status, 0) << Diagnostics(r);
  EXPECT_EQ(bridge.Pairs(), 1);
  EXPECT_EQ(bridge.Tickets(), (std::vector<std::string>{"T-42", "T-42"}));
  EXPECT_NE(r.client_out.find("JOGADORES CONECTADOS!"), std::string::npos);
  ExpectSamePictures(r);
}

TEST_F(NetplaySelfTest, NestopiaPairRunsACc65Program) {
  if (!fs::exists(kNestopiaLibrary) || !fs::exists(NesFixturePath("pad"))) GTEST_SKIP() << "Nestopia or cc65 missing";
  PrepareSide(TestWorkDir() + "/host", kNestopiaLibrary, "nes", "pad.nes", NesFixturePath("pad"));
  PrepareSide(TestWorkDir() + "/client", kNestopiaLibrary, "nes", "pad.nes", NesFixturePath("pad"));
  const int port = TestFreeLoopbackPort();
  PairRun r = RunPair(HostArgs("cores/nes.dll", "roms/nes/pad.nes", "-", port, 240), ClientArgs("127.0.0.1", port, 240));
  // Both run the frames in lockstep from the host's state and compare their
  // hashes. Nestopia keeps the rhythm of its turbo buttons (X and Y, which the
  // self-test presses at random like every other button) outside its save
  // states, so two machines that ran different numbers of frames before the
  // transfer can read a held turbo button differently. The hash check finds
  // that and the host sends its state again; a pair may still end with status
  // 3 or 5. When the hashes agree, so do the pictures.
  for (const auto* side : {&r.host, &r.client}) {
    ASSERT_FALSE(side->empty()) << Diagnostics(r);
    EXPECT_GE(std::stoul(side->at("frames")), 240u) << Diagnostics(r);
    EXPECT_GE(std::stoul(side->at("hash_ok")) + std::stoul(side->at("hash_bad")), 3u) << Diagnostics(r);
    EXPECT_EQ(side->at("state_bytes"), r.host.at("state_bytes"));
  }
  for (int status : {r.host_status, r.client_status}) {
    EXPECT_TRUE(status == 0 || status == 3 || status == 5) << status << "\n" << Diagnostics(r);
  }
  // A disagreement is always answered with the state sent again.
  if (r.host.at("hash_bad") != "0") EXPECT_GE(std::stoul(r.host.at("resyncs")), 1u) << Diagnostics(r);
  if (r.host["hash_bad"] == "0" && r.client["hash_bad"] == "0") ExpectSamePictures(r);
}

TEST_F(NetplaySelfTest, StartFailuresGiveStatusFour) {
  SetUpTestCore();
  // The port is taken by a listener of the test, so the host cannot bind it.
  int port = 0;
  const int fd = TestListenLoopback(&port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TestReapChild(Spawn(TestWorkDir() + "/host", HostArgs("cores/snes.dll", "roms/snes/game.sfc", "-", port, 10), {})),
            4);
  close(fd);
  EXPECT_FALSE(fs::exists(TestWorkDir() + "/host/report.txt"));
}

}  // namespace
