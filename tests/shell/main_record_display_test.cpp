// End to end under Xvfb: "--record" with Debian's Nestopia and the cc65 tone
// program writes an MP4 whose picture and sound are equally long, whose sound
// is the game's tone and whose picture has the game's colour, also when the
// menu was opened in the middle; a missing or failing ffmpeg ends the program
// with an error instead.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/display_support.h"
#include "tests/core/nes_fixture.h"

namespace fs = std::filesystem;

namespace {

const char kSuccess[] = "[RECORD] Gravacao finalizada com sucesso: ";

class RecordDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestRunCommand("command -v ffmpeg && command -v ffprobe && command -v xdotool", nullptr) != 0)
      GTEST_SKIP() << "ffmpeg or xdotool missing (tools/setup)";
    std::string why;
    rom_ = InstallNesGame("tone", &why);
    if (rom_.empty()) GTEST_SKIP() << why;
    dir_ = TestWorkDir();
    fs::create_directories(dir_ + "/home");
    fs::copy_file(TestExePath(), dir_ + "/Quindral");
  }
  void TearDown() override { TestKillProgram(&pid_); }

  void Launch(const std::string& output, int seconds, const std::vector<std::pair<std::string, std::string>>& env = {},
              const std::string& rom = "") {
    std::vector<std::pair<std::string, std::string>> all = {{"SDL_AUDIO_DRIVER", "dummy"}};
    all.insert(all.end(), env.begin(), env.end());
    const std::vector<std::string> args = {rom.empty() ? rom_ : rom, "--record", output, std::to_string(seconds)};
    pid_ = TestLaunchProgram(dir_ + "/Quindral", args, dir_, dir_ + "/home", all, dir_ + "/out.log");
    ASSERT_GT(pid_, 0);
  }
  // Waits until the recording has begun and a few of its frames are in:
  // their sound is on disk.
  void WaitForRecordedFrames() {
    ASSERT_TRUE(TestWaitForFileText(dir_ + "/out.log", "[RECORD] Gravacao iniciada", 60000)) << Log();
    ASSERT_TRUE(TestWaitFor(
        [&] {
          std::error_code ec;
          const uintmax_t bytes = fs::file_size(dir_ + "/rec_audio_temp.raw", ec);
          return !ec && bytes >= 48000;
        },
        60000))
        << Log();
  }
  // The program ends by itself once the recording is written or failed.
  int WaitForEnd() { return TestWaitProgram(&pid_, 240000); }
  std::string Log() { return TestReadFile(dir_ + "/out.log"); }

  // Stream durations by type, read with ffprobe from a copy under a plain name.
  void Probe(const std::string& output, double* video, double* audio, long* video_frames) {
    *video = *audio = -1;
    *video_frames = -1;
    std::error_code ec;
    fs::copy_file(dir_ + "/" + output, dir_ + "/probe.mp4", fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << "no output file " << output;
    std::string out;
    ASSERT_EQ(TestRunCommand("ffprobe -v error -show_entries stream=codec_type,duration,nb_frames -of csv=p=0 '" + dir_ +
                                 "/probe.mp4'",
                             &out),
              0)
        << out;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(start, end - start);
      char type[16] = {};
      double duration = -1;
      long frames = -1;
      if (sscanf(line.c_str(), "%15[^,],%lf,%ld", type, &duration, &frames) >= 2) {
        if (strcmp(type, "video") == 0) {
          *video = duration;
          *video_frames = frames;
        } else if (strcmp(type, "audio") == 0) {
          *audio = duration;
        }
      }
      start = end + 1;
    }
  }

  // Share of the decoded sound's samples that are clearly not silent.
  double LoudShare() {
    std::string out;
    if (TestRunCommand("ffmpeg -v error -y -i '" + dir_ + "/probe.mp4' -f s16le -ac 2 -ar 48000 '" + dir_ +
                           "/probe.raw'",
                       &out) != 0)
      return -1;
    const std::string pcm = TestReadFile(dir_ + "/probe.raw");
    if (pcm.size() < 4) return 0;
    size_t loud = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
      int16_t s;
      memcpy(&s, pcm.data() + i, 2);
      loud += std::abs((int)s) > 500;
    }
    return (double)loud / (double)(pcm.size() / 2);
  }

  // The middle pixel of the video's last frame, decoded to RGB; the program
  // hands the encoder its own YUV planes, so a swapped or shifted plane shows
  // as a wrong colour here.
  uint32_t MiddleColour() {
    std::string out;
    if (TestRunCommand("ffmpeg -v error -y -sseof -0.5 -i '" + dir_ +
                           "/probe.mp4' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + dir_ + "/probe.rgb'",
                       &out) != 0)
      return 0xFFFFFFFFu;
    const std::string rgb = TestReadFile(dir_ + "/probe.rgb");
    const size_t at = ((size_t)540 * 1440 + 720) * 3;
    if (rgb.size() < at + 3) return 0xFFFFFFFFu;
    return (uint32_t)(unsigned char)rgb[at] << 16 | (uint32_t)(unsigned char)rgb[at + 1] << 8 |
           (unsigned char)rgb[at + 2];
  }

  void ExpectGoodRecording(const std::string& output) {
    const std::string log = Log();
    EXPECT_NE(log.find(std::string(kSuccess) + output + " (status=0)"), std::string::npos) << log;
    EXPECT_NE(log.find("[RECORD] Gravacao iniciada: alvo=5s (300 quadros) resolucao=1440x1080 saida=" + output),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[RECORD] Concluindo gravacao de 300 quadros..."), std::string::npos) << log;
    double video = 0, audio = 0;
    long frames = 0;
    Probe(output, &video, &audio, &frames);
    EXPECT_NEAR(video, 5.0, 0.05) << "video stream";
    EXPECT_EQ(frames, 300);
    EXPECT_GT(audio, 0) << "audio stream";
    EXPECT_LT(std::fabs(video - audio), 0.2) << "video " << video << " s, audio " << audio << " s";
    EXPECT_GT(LoudShare(), 0.3) << "the tone is in the sound track";
    const uint32_t middle = MiddleColour();
    EXPECT_TRUE(TestIsLightBlue(middle)) << "the game's light-blue picture, got 0x" << std::hex << middle;
    EXPECT_FALSE(fs::exists(dir_ + "/rec_video_temp.mp4")) << "temporary picture removed after the mux";
    EXPECT_FALSE(fs::exists(dir_ + "/rec_audio_temp.raw")) << "temporary sound removed after the mux";
    EXPECT_FALSE(fs::exists(dir_ + "/screenshots")) << "no snapshot before frame 900";
  }

  std::string rom_, dir_;
  pid_t pid_ = -1;
};

TEST_F(RecordDisplay, FiveSecondsToAPathWithBlanksQuotesAndALeadingDash) {
  const std::string output = "-my rec 'x\".mp4";
  Launch(output, 5);
  EXPECT_EQ(WaitForEnd(), 0) << Log();
  ExpectGoodRecording(output);
  // Nothing but the named file was created from the path.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == output || name.find("rec") == std::string::npos || name == "probe.mp4" ||
                name == "probe.raw")
        << name;
  }
}

TEST_F(RecordDisplay, MenuOpenedInTheMiddleKeepsPictureAndSoundInStep) {
  Launch("menu.mp4", 5);
  const std::string window = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
  ASSERT_FALSE(window.empty()) << Log();
  ASSERT_NO_FATAL_FAILURE(WaitForRecordedFrames());
  TestRunCommand("xdotool windowfocus --sync " + window + " key F12", nullptr);
  EXPECT_TRUE(TestWaitForFileText(dir_ + "/quindral.log", "[INFO] [RECORD] pausada no quadro ", 60000)) << Log();
  TestRunCommand("xdotool windowfocus --sync " + window + " key F12", nullptr);
  EXPECT_EQ(WaitForEnd(), 0) << Log();
  const std::string app_log = TestReadFile(dir_ + "/quindral.log");
  EXPECT_NE(app_log.find("[INFO] [RECORD] pausada no quadro "), std::string::npos) << "the menu was shown\n" << app_log;
  EXPECT_NE(app_log.find("[INFO] [RECORD] retomada no quadro "), std::string::npos) << "and hidden again";
  ExpectGoodRecording("menu.mp4");
}

TEST_F(RecordDisplay, MissingOrFailingFfmpegEndsWithAnError) {
  struct Case {
    const char* what;
    std::string output;
    std::vector<std::pair<std::string, std::string>> env;
    const char* setup_dir;  // a folder created in the way of a file, or null
  };
  const Case cases[] = {
      {"no ffmpeg on PATH", "a.mp4", {{"PATH", dir_ + "/no-such-bin"}}, nullptr},
      {"encoder cannot write its file", "b.mp4", {}, "rec_video_temp.mp4"},
      {"mux cannot write the output", "c.mp4", {}, "c.mp4"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    if (c.setup_dir) fs::create_directories(dir_ + "/" + c.setup_dir, ec);
    Launch(c.output, 1, c.env);
    const int status = WaitForEnd();
    const std::string log = Log();
    EXPECT_NE(status, 0) << c.what << "\n" << log;
    EXPECT_NE(status, -1) << c.what << ": the program ends by itself\n" << log;
    EXPECT_NE(log.find("[RECORD] FALHA: "), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(log.find(kSuccess), std::string::npos) << c.what << "\n" << log;
    TestKillProgram(&pid_);
    if (c.setup_dir) fs::remove_all(dir_ + "/" + c.setup_dir, ec);
  }
}

// Without a sound device the game's sound never reaches the capture: that
// recording fails like the others. A game that is merely silent is captured
// (as zeros) and succeeds.
TEST_F(RecordDisplay, NoSoundCaptureFailsButASilentGameSucceeds) {
  // ALSA with no device defined: the output cannot be opened.
  Launch("nosound.mp4", 1, {{"SDL_AUDIO_DRIVER", "alsa"}, {"ALSA_CONFIG_PATH", "/dev/null"}});
  EXPECT_EQ(WaitForEnd(), 1) << Log();
  EXPECT_NE(Log().find("[RECORD] FALHA: o som do jogo nao pode ser capturado"), std::string::npos) << Log();
  EXPECT_EQ(Log().find(kSuccess), std::string::npos) << Log();
  EXPECT_FALSE(fs::exists(dir_ + "/nosound.mp4"));
  TestKillProgram(&pid_);

  std::string why;
  const std::string silent = InstallNesGame("counter", &why);
  ASSERT_FALSE(silent.empty()) << why;
  Launch("silent.mp4", 1, {}, silent);
  EXPECT_EQ(WaitForEnd(), 0) << Log();
  EXPECT_NE(Log().find(std::string(kSuccess) + "silent.mp4 (status=0)"), std::string::npos) << Log();
  double video = 0, audio = 0;
  long frames = 0;
  Probe("silent.mp4", &video, &audio, &frames);
  EXPECT_GT(audio, 0) << "a silent sound track is still written";
  EXPECT_EQ(LoudShare(), 0) << "the counter program makes no sound";
}

TEST_F(RecordDisplay, ClosingTheProgramEarlyIsAFailureAndTheEncoderIsWaitedFor) {
  Launch("long.mp4", 600);
  ASSERT_NO_FATAL_FAILURE(WaitForRecordedFrames());
  kill(pid_, SIGTERM);
  const int status = WaitForEnd();
  const std::string log = Log();
  EXPECT_EQ(status, 1) << log;
  EXPECT_NE(log.find("[RECORD] FALHA: gravacao interrompida antes do fim ("), std::string::npos) << log;
  EXPECT_EQ(log.find(kSuccess), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir_ + "/long.mp4"));
  // The encoder was waited for: its file is complete when the program ends.
  std::string out;
  EXPECT_EQ(TestRunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + dir_ +
                               "/rec_video_temp.mp4'",
                           &out),
            0)
      << out;
  EXPECT_NE(out.find("video"), std::string::npos) << out;
}

}  // namespace
