// The pieces of the recording that need no window: the frame clock, the two
// ffmpeg argument lists and the sound file's final trim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shell/main_private.h"
#include "support/test_support.h"

namespace {

TEST(Record, FramesFollowTheClockUpToTheLength) {
  struct Case {
    double elapsed_ms;
    int64_t total;
    int64_t due;
  };
  const Case cases[] = {
      {0, 300, 1},       {16.6, 300, 1},  {16.7, 300, 2}, {1000, 300, 61},
      {4999, 300, 300},  {60000, 300, 300}, {-5, 300, 1},   {0, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(MainRecordFramesDue(c.elapsed_ms, c.total), c.due) << c.elapsed_ms;
  EXPECT_EQ(MainRecordTotalFrames(5), 300);
  EXPECT_EQ(MainRecordTotalFrames(0), 1) << "a length of 0 still writes the first frame";
  EXPECT_EQ(MainRecordTotalFrames(-3), 1);
}

TEST(Record, OutputPathReachesTheMuxAsOneFileArgument) {
  const char* const paths[] = {"out.mp4", "-y.mp4", "my rec 'x\".mp4", "-i.mp4", "a:b.mp4", "/tmp/$(touch x).mp4"};
  for (const char* path : paths) {
    const std::vector<std::string> args = MainRecordMuxArgs(path);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.front(), "ffmpeg");
    EXPECT_EQ(args.back(), std::string("file:") + path) << "ffmpeg may read no option or protocol out of it";
    for (size_t i = 0; i + 1 < args.size(); ++i) EXPECT_EQ(args[i].find(path), std::string::npos) << args[i];
  }
  const std::vector<std::string> mux = MainRecordMuxArgs("o.mp4");
  const std::vector<std::string> expected_inputs = {"-i", "rec_video_temp.mp4", "-f", "s16le", "-ar", "48000",
                                                    "-ac", "2", "-i", "rec_audio_temp.raw"};
  EXPECT_NE(std::search(mux.begin(), mux.end(), expected_inputs.begin(), expected_inputs.end()), mux.end());
  const std::vector<std::string> encoder = MainRecordEncoderArgs();
  const std::vector<std::string> raw_input = {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1440x1080", "-r", "60"};
  EXPECT_NE(std::search(encoder.begin(), encoder.end(), raw_input.begin(), raw_input.end()), encoder.end());
  EXPECT_EQ(encoder.back(), "rec_video_temp.mp4");
}

// A raw sound file whose stereo frame i holds the value i in both channels.
std::string NumberedFrames(int count) {
  std::string data((size_t)count * 4, '\0');
  for (int i = 0; i < count; ++i) {
    const int16_t v[2] = {(int16_t)i, (int16_t)i};
    memcpy(&data[(size_t)i * 4], v, 4);
  }
  return data;
}

int16_t FrameAt(const std::string& data, int i) {
  int16_t v;
  memcpy(&v, data.data() + (size_t)i * 4, 2);
  return v;
}

TEST(Record, SoundLosesTheCutStretchesAndMatchesThePictureLength) {
  // 1.5 video frames' worth of extra sound, and two stretches the picture
  // skipped: 100 stereo frames at 800, 200 at 2000.
  const int captured = 4 * 800 + 300 + 1200;
  ASSERT_TRUE(TestWriteFile("a.raw", NumberedFrames(captured)));
  MainRecordFinishAudio("a.raw", {{800 * 4, 100 * 4}, {2000 * 4, 200 * 4}}, 4);
  const std::string out = TestReadFile("a.raw");
  ASSERT_EQ(out.size(), 4u * 800 * 4) << "four frames of 60 fps at 48 kHz";
  EXPECT_EQ(FrameAt(out, 799), 799);
  EXPECT_EQ(FrameAt(out, 800), 900);
  EXPECT_EQ(FrameAt(out, 1899), 1999);
  EXPECT_EQ(FrameAt(out, 1900), 2200);
  EXPECT_EQ(FrameAt(out, 3199), 3499);

  // Too little sound (an audio device that delivered nothing for a while) is
  // padded with silence at the end.
  ASSERT_TRUE(TestWriteFile("b.raw", NumberedFrames(1000)));
  MainRecordFinishAudio("b.raw", {}, 2);
  const std::string padded = TestReadFile("b.raw");
  ASSERT_EQ(padded.size(), 2u * 800 * 4);
  EXPECT_EQ(FrameAt(padded, 999), 999);
  EXPECT_EQ(FrameAt(padded, 1000), 0);
  EXPECT_EQ(FrameAt(padded, 1599), 0);

  // No file: nothing is created.
  MainRecordFinishAudio("missing.raw", {}, 2);
  EXPECT_TRUE(TestReadFile("missing.raw").empty());
}

}  // namespace
