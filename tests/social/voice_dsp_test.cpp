// Voice chat without the network: G.711 mu-law against the standard's table,
// the "QVC1" datagram, the frame processing on synthetic signals (echo
// cancellation, noise suppression, voice detection, gain), the echo
// reference ring and its resampling, and the settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "social/voice_chat.h"

namespace {

// Same value the tone formulas below rely on: a phase of 2 * kPi * hz * i / 16000 advances one
// full period per 16000 / hz samples.
constexpr double kPi = 3.14159265358979323846;

// The G.711 mu-law decoding table, from the standard's definition: the code
// is sent inverted; 3 bits of segment s and 4 of step q give the 14-bit
// magnitude (2q + 33) * 2^s - 33, scaled by 4 to 16 bits.
int G711Decode(uint8_t code) {
  // The codes travel inverted, so the complement brings back the sign in bit 7, the segment in
  // bits 6 to 4 and the step in bits 3 to 0. Code 0x80 becomes 0x7F: s = 7, q = 15, ((63 << 7) -
  // 33) * 4 = 32124.
  const int u = static_cast<uint8_t>(~code);
  const int s = (u >> 4) & 7;
  const int q = u & 15;
  const int magnitude = (((2 * q + 33) << s) - 33) * 4;
  // With the inversion undone, a set top bit means negative. Codes 0xFF and 0x7F therefore both
  // give 0, one from each sign.
  return (u & 0x80) ? -magnitude : magnitude;
}

// Samples are taken at 16 kHz and truncated towards zero, so the amplitude has to fit in 16 bits.
// `start` is the index of the first sample within the tone, which lets consecutive blocks join
// without a phase jump.
std::vector<int16_t> Tone(size_t n, double hz, double amplitude, size_t start = 0) {
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(start + i) / 16000.0));
  return out;
}

// Sum of squares, not a mean, so two energies compare only over the same number of samples. It
// adds up in double because 320 loud samples can exceed 3 * 10^11, far beyond 32 bits.
double Energy(const int16_t* x, size_t n) {
  double e = 0.0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// The base for tests that measure one stage at a time: each processing stage is off and the test
// switches on the one it needs. The frame function takes its settings from the config passed to
// it, so `enabled` must be set here even though the module's stored settings stay at their
// defaults, where it is false.
VoiceChatConfig Plain() {
  VoiceChatConfig cfg;
  cfg.enabled = true;
  cfg.denoise = kVoiceDenoiseOff;
  cfg.vad_enabled = false;
  cfg.aec_enabled = false;
  cfg.agc_enabled = false;
  return cfg;
}

class VoiceDspTest : public ::testing::Test {
 protected:
  // Gain, noise floor and speaking indicator live in the module and outlast a test, so each test
  // starts from stored defaults and a fresh init.
  void SetUp() override {
    VoiceChatSetConfig(VoiceChatConfig());
    VoiceChatInit();
  }
  // Restores the shared state here as well, because a failed ASSERT leaves a test body early and
  // skips whatever the body would have put back itself.
  void TearDown() override {
    VoiceChatSetConfig(VoiceChatConfig());
    VoiceChatInit();
    MenuSetLanguage(0);
  }
};

TEST_F(VoiceDspTest, MuLawDecodesEveryCodeAsTheStandardTable) {
  for (int c = 0; c < 256; ++c) EXPECT_EQ(VoiceMuLawDecode(static_cast<uint8_t>(c)), G711Decode(c)) << "code " << c;
  EXPECT_EQ(VoiceMuLawDecode(0x80), 32124);
  EXPECT_EQ(VoiceMuLawDecode(0x00), -32124);
  EXPECT_EQ(VoiceMuLawDecode(0xFF), 0);
}

TEST_F(VoiceDspTest, MuLawEncodesEveryTableValueBackToItsCode) {
  // 0x7F is the standard's negative zero; zero itself encodes as 0xFF.
  for (int c = 0; c < 256; ++c) {
    // 0x7F and 0xFF both decode to 0, and the encoder can return only one code for 0, so 0x7F
    // cannot come back.
    if (c == 0x7F) continue;
    EXPECT_EQ(VoiceMuLawEncode(static_cast<int16_t>(G711Decode(c))), c) << "code " << c;
  }
}

TEST_F(VoiceDspTest, MuLawRoundTripStaysWithinOneStepAndKeepsTheSign) {
  for (int x = -32768; x <= 32767; ++x) {
    const int y = VoiceMuLawDecode(VoiceMuLawEncode(static_cast<int16_t>(x)));
    // Segment s begins where |x| + 132 reaches 128 * 2^s and its steps are 8 * 2^s wide, so 16
    // times one step just fits at the start of a segment. Clipping at the top fits too: 32767
    // decodes to 32124, an error of 643, and 643 * 16 = 10288 is below 32899.
    ASSERT_LE(std::abs(y - x) * 16, std::abs(x) + 132) << "sample " << x;
    // Small samples may decode to 0, so only a true change of sign fails.
    ASSERT_FALSE((x > 0 && y < 0) || (x < 0 && y > 0)) << "sample " << x;
  }
  // Zero stays exact, and both ends of the range clip to 32124, the largest magnitude a code can
  // carry.
  struct Case {
    int16_t in;
    int16_t out;
  } cases[] = {{0, 0}, {32767, 32124}, {-32768, -32124}, {32636, 32124}, {-32636, -32124}};
  for (const Case& c : cases) EXPECT_EQ(VoiceMuLawDecode(VoiceMuLawEncode(c.in)), c.out) << c.in;
}

TEST_F(VoiceDspTest, PacketRoundTripCarriesSequenceSpeakingAndSamples) {
  const std::vector<int16_t> tone = Tone(kVoiceMaxPacketSamples, 440, 9000);
  for (size_t count : {size_t{1}, kVoiceFrameSamples, kVoiceMaxPacketSamples}) {
    for (bool speaking : {false, true}) {
      // One byte per sample follows the head, so the buffer is exactly as long as the datagram;
      // the parser checks its length against the count.
      std::vector<uint8_t> bytes(kVoicePacketHeadBytes + count);
      ASSERT_TRUE(VoiceChatBuildPacket(0xA1B2C3D4u, speaking, tone.data(), count, bytes.data()));
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QVC1");
      // The sequence is stored high byte first in bytes 4 to 7. Four different byte values make a
      // swapped order visible.
      EXPECT_EQ(bytes[4], 0xA1);
      EXPECT_EQ(bytes[7], 0xD4);
      EXPECT_EQ(bytes[8], speaking ? 1 : 0);
      // The count is also high byte first: 320 is 0x01 in byte 9 and 0x40 in byte 10.
      EXPECT_EQ((bytes[9] << 8) | bytes[10], static_cast<int>(count));
      uint32_t seq = 0;
      // Starts as the opposite of the expected value, so the check passes only if the parser
      // writes it.
      bool sp = !speaking;
      int16_t out[kVoiceMaxPacketSamples];
      size_t n = 0;
      ASSERT_TRUE(VoiceChatParsePacket(bytes.data(), bytes.size(), &seq, &sp, out, &n));
      EXPECT_EQ(seq, 0xA1B2C3D4u);
      EXPECT_EQ(sp, speaking);
      ASSERT_EQ(n, count);
      // Mu-law loses precision, so the expected sample is the input after one encode and decode,
      // not the input itself.
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], VoiceMuLawDecode(VoiceMuLawEncode(tone[i])));
    }
  }
}

TEST_F(VoiceDspTest, BuildRefusesNoSamplesAndCountsOutOfRange) {
  const std::vector<int16_t> tone = Tone(1000, 440, 9000);
  // Both buffers have room for 1000 samples, so the refusal of 961 rests on the count limit and
  // not on a lack of space.
  std::vector<uint8_t> bytes(kVoicePacketHeadBytes + 1000);
  EXPECT_FALSE(VoiceChatBuildPacket(1, true, nullptr, 10, bytes.data()));
  EXPECT_FALSE(VoiceChatBuildPacket(1, true, tone.data(), 0, bytes.data()));
  EXPECT_FALSE(VoiceChatBuildPacket(1, true, tone.data(), 961, bytes.data()));
}

TEST_F(VoiceDspTest, ParseRefusesEveryMalformedDatagram) {
  const std::vector<int16_t> tone = Tone(kVoiceFrameSamples, 440, 9000);
  std::vector<uint8_t> good(kVoicePacketHeadBytes + kVoiceFrameSamples);
  ASSERT_TRUE(VoiceChatBuildPacket(7, true, tone.data(), kVoiceFrameSamples, good.data()));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // The head takes 11 bytes, so ten cannot even hold the whole count.
  cases.push_back({"ten bytes", std::vector<uint8_t>(good.begin(), good.begin() + 10)});
  cases.push_back({"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  cases.push_back({"one byte long", longer});
  std::vector<uint8_t> magic = good;
  magic[3] = '2';
  cases.push_back({"another magic", magic});
  std::vector<uint8_t> zero = good;
  zero[9] = zero[10] = 0;
  // Cut down to the bare head so that the length agrees with a count of 0; the zero count is then
  // the only reason to refuse it.
  cases.push_back({"count 0", std::vector<uint8_t>(zero.begin(), zero.begin() + 11)});
  std::vector<uint8_t> big(kVoicePacketHeadBytes + 961, 0xFF);
  memcpy(big.data(), "QVC1", 4);
  // 961 is 0x03C1, giving bytes 0x03 and 0xC1. Magic and length are both right, which leaves the
  // sample limit as the only ground for refusal.
  big[9] = 961 >> 8;
  big[10] = 961 & 0xFF;
  cases.push_back({"count 961 with matching length", big});
  std::vector<uint8_t> lying = good;
  // The head claims 65535 samples while 320 follow. Believing it would read past the datagram and
  // write past `out`.
  lying[9] = 0xFF;
  lying[10] = 0xFF;
  cases.push_back({"count 65535", lying});
  for (const Case& c : cases) {
    int16_t out[kVoiceMaxPacketSamples];
    // 99 is a marker value: a parser that stored the count before finishing its checks would
    // overwrite it.
    size_t n = 99;
    EXPECT_FALSE(VoiceChatParsePacket(c.bytes.data(), c.bytes.size(), nullptr, nullptr, out, &n)) << c.what;
    EXPECT_EQ(n, 99u) << c.what << ": nothing is written for a refused datagram";
  }
  // 331 is 11 + 320, a plausible full-frame length, so the null data pointer has to be noticed on
  // its own.
  EXPECT_FALSE(VoiceChatParsePacket(nullptr, 331, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(VoiceDspTest, EchoOfAToneIsCancelledByAtLeastTwentyDecibels) {
  // The game's sound (two tones) reaches the microphone 12 samples late at
  // half strength, over a little room noise; after the canceller has learnt
  // the room, what remains is measured over the last half second.
  VoiceChatConfig cfg = Plain();
  cfg.aec_enabled = true;
  const size_t frames = 150;
  const size_t delay = 12;
  // A fixed seed repeats the same room noise on each run, which keeps the measured reduction
  // comparable.
  srand(11);
  // The extra `delay` samples come first, so the echo of frame 0 can look 12 samples back without
  // leaving the buffer.
  std::vector<int16_t> ref_stream(frames * kVoiceFrameSamples + delay);
  for (size_t i = 0; i < ref_stream.size(); ++i)
    ref_stream[i] = static_cast<int16_t>(7000 * std::sin(2 * kPi * 440 * i / 16000.0) +
                                         5000 * std::sin(2 * kPi * 1330 * i / 16000.0));
  double in_energy = 0.0, out_energy = 0.0;
  for (size_t f = 0; f < frames; ++f) {
    // `ref` points `delay` samples into the stream; the microphone loop reads ref[i - 12], which
    // for i = 0 in the first frame is the stream's first sample. The index is cast to a signed
    // type because i - delay goes below zero.
    const int16_t* ref = ref_stream.data() + delay + f * kVoiceFrameSamples;
    int16_t mic[kVoiceFrameSamples];
    for (size_t i = 0; i < kVoiceFrameSamples; ++i)
      mic[i] = static_cast<int16_t>(ref[static_cast<long>(i) - static_cast<long>(delay)] / 2 + (rand() % 61) - 30);
    const double before = Energy(mic, kVoiceFrameSamples);
    // The frame is processed in place, so its energy has to be taken before this call. It returns
    // true because voice detection is off.
    EXPECT_TRUE(VoiceChatProcessFrame(mic, kVoiceFrameSamples, ref, cfg, nullptr));
    // Frames last 20 ms, so 25 of them are the last half second of three; the earlier ones are
    // learning time and do not count.
    if (f >= frames - 25) {
      in_energy += before;
      out_energy += Energy(mic, kVoiceFrameSamples);
    }
  }
  // The floor of 1.0 prevents a division by zero if the output were pure silence. The 20 dB limit
  // means at most a hundredth of the energy remains. The noise of up to 30 either way is not an
  // echo: if it alone were left, the result would be about 45 dB.
  const double reduction_db = 10.0 * std::log10(in_energy / std::max(out_energy, 1.0));
  RecordProperty("echo_reduction_db", std::to_string(reduction_db));
  printf("echo reduction: %.1f dB\n", reduction_db);
  EXPECT_GE(reduction_db, 20.0);
}

TEST_F(VoiceDspTest, WithoutReferenceOrWithCancellerOffTheFrameIsUntouched) {
  const std::vector<int16_t> tone = Tone(kVoiceFrameSamples, 700, 6000);
  std::vector<int16_t> ref = Tone(kVoiceFrameSamples, 300, 6000);
  VoiceChatConfig cfg = Plain();
  cfg.aec_enabled = true;
  std::vector<int16_t> x = tone;
  // The canceller is on but has no reference; the frame must pass bit for bit, so `x` can be used
  // again for the second case.
  EXPECT_TRUE(VoiceChatProcessFrame(x.data(), x.size(), nullptr, cfg, nullptr));
  EXPECT_EQ(x, tone);
  cfg.aec_enabled = false;
  EXPECT_TRUE(VoiceChatProcessFrame(x.data(), x.size(), ref.data(), cfg, nullptr));
  EXPECT_EQ(x, tone);
}

TEST_F(VoiceDspTest, VoiceDetectionDropsSilenceAndSendsSpeech) {
  VoiceChatConfig cfg = Plain();
  cfg.vad_enabled = true;
  int16_t silence[kVoiceFrameSamples] = {};
  // Outside the range of a probability, so the 0 expected below must have been written by the
  // call.
  float prob = -1;
  EXPECT_FALSE(VoiceChatProcessFrame(silence, kVoiceFrameSamples, nullptr, cfg, &prob));
  EXPECT_EQ(prob, 0.0f);
  EXPECT_FALSE(VoiceChatIsLocalSpeaking());
  std::vector<int16_t> voice = Tone(kVoiceFrameSamples, 300, 5000);
  // Amplitude 5000 is an RMS of about 3535, well past the level where the probability reaches 1.
  EXPECT_TRUE(VoiceChatProcessFrame(voice.data(), voice.size(), nullptr, cfg, &prob));
  EXPECT_GT(prob, 0.9f);
  EXPECT_TRUE(VoiceChatIsLocalSpeaking());
  EXPECT_NEAR(VoiceChatGetLocalVadProbability(), prob, 0.001f);

  // A frame below the threshold is silenced, not only left unsent.
  std::vector<int16_t> quiet = Tone(kVoiceFrameSamples, 300, 300);
  // Amplitude 300 is an RMS of about 212, so p is roughly (212 - 180) / 1400 = 0.02, below the
  // threshold.
  EXPECT_FALSE(VoiceChatProcessFrame(quiet.data(), quiet.size(), nullptr, cfg, nullptr));
  EXPECT_EQ(Energy(quiet.data(), quiet.size()), 0.0);
  EXPECT_FALSE(VoiceChatIsLocalSpeaking());

  cfg.vad_enabled = false;
  EXPECT_TRUE(VoiceChatProcessFrame(silence, kVoiceFrameSamples, nullptr, cfg, &prob))
      << "with voice detection off every frame goes out, silence included";
  EXPECT_TRUE(VoiceChatIsLocalSpeaking());
}

TEST_F(VoiceDspTest, SensitivityMovesTheThreshold) {
  // RMS r gives p = (r - 180) / 1400 for a tone with a speech-like crossing
  // rate: p 0.4 passes Medium and High, p 0.25 only High.
  struct Case {
    double p;
    VoiceVadSensitivity sens;
    bool sent;
  } cases[] = {{0.40, kVoiceVadLow, false}, {0.40, kVoiceVadMedium, true}, {0.40, kVoiceVadHigh, true},
               {0.25, kVoiceVadLow, false}, {0.25, kVoiceVadMedium, false}, {0.25, kVoiceVadHigh, true},
               {0.60, kVoiceVadLow, true}};
  for (const Case& c : cases) {
    VoiceChatConfig cfg = Plain();
    cfg.vad_enabled = true;
    cfg.vad_sensitivity = c.sens;
    const double rms = 180.0 + 1400.0 * c.p;
    // A sine's RMS is its amplitude over the square root of 2. For p = 0.40 the RMS is 740 and the
    // amplitude about 1047. At 500 Hz a frame holds ten whole periods, so the RMS does not depend
    // on where the frame is cut.
    std::vector<int16_t> x = Tone(kVoiceFrameSamples, 500, rms * std::sqrt(2.0));
    float prob = 0;
    EXPECT_EQ(VoiceChatProcessFrame(x.data(), x.size(), nullptr, cfg, &prob), c.sent) << c.p << " " << c.sens;
    EXPECT_NEAR(prob, c.p, 0.02) << c.p;
  }
}

TEST_F(VoiceDspTest, HumAndHissCountLessAsVoice) {
  // Voice detection stays off here, yet the probability is still reported; the setting decides
  // only whether it holds a frame back.
  VoiceChatConfig cfg = Plain();
  float hum = 0, voice = 0, hiss = 0;
  // 20 Hz covers only 0.4 of a period in a frame, so the signal never changes sign. All three
  // signals are loud enough to score 1 by level alone, which leaves the crossing rate to make the
  // difference.
  std::vector<int16_t> a = Tone(kVoiceFrameSamples, 20, 4000 * std::sqrt(2.0));  // under 1% crossings
  std::vector<int16_t> b = Tone(kVoiceFrameSamples, 500, 4000 * std::sqrt(2.0));
  std::vector<int16_t> c(kVoiceFrameSamples);
  for (size_t i = 0; i < c.size(); ++i) c[i] = (i % 2) ? 4000 : -4000;  // crossings at every sample
  VoiceChatProcessFrame(a.data(), a.size(), nullptr, cfg, &hum);
  VoiceChatProcessFrame(b.data(), b.size(), nullptr, cfg, &voice);
  VoiceChatProcessFrame(c.data(), c.size(), nullptr, cfg, &hiss);
  EXPECT_NEAR(voice, 1.0f, 0.001f);
  EXPECT_LT(hum, 0.45f);
  EXPECT_NEAR(hiss, 0.4f, 0.001f);
}

TEST_F(VoiceDspTest, GainRisesForQuietSpeechAndQuietFramesKeepIt) {
  VoiceChatConfig cfg = Plain();
  cfg.agc_enabled = true;
  // RMS at most 80: neither the gain nor the samples change.
  std::vector<int16_t> faint = Tone(kVoiceFrameSamples, 500, 80.0 * std::sqrt(2.0) - 1);
  std::vector<int16_t> copy = faint;
  // An RMS this low counts as background; raising the gain on it would only amplify noise between
  // words.
  EXPECT_TRUE(VoiceChatProcessFrame(faint.data(), faint.size(), nullptr, cfg, nullptr));
  EXPECT_EQ(faint, copy);
  EXPECT_EQ(VoiceChatGainForTest(), 1.0f);

  std::vector<int16_t> soft = Tone(kVoiceFrameSamples, 500, 1000);
  for (int i = 0; i < 60; ++i) {
    // A fresh copy each time, because processing works in place and the next round would otherwise
    // measure an already amplified tone.
    std::vector<int16_t> x = soft;
    VoiceChatProcessFrame(x.data(), x.size(), nullptr, cfg, nullptr);
  }
  // The gain settles where the RMS reaches 4200: amplitude 1000 is an RMS of 707, and 4200 / 707
  // is about 5.94. The gain moves gradually, hence the 60 frames.
  EXPECT_NEAR(VoiceChatGainForTest(), 4200.0 / (1000 / std::sqrt(2.0)), 0.05);

  // A loud frame after that is limited softly, never wrapped.
  const std::vector<int16_t> loud_in = Tone(kVoiceFrameSamples, 500, 30000);
  std::vector<int16_t> loud = loud_in;
  // The gain learnt from the soft tone is still high when this frame arrives. At 5.94 a peak of
  // 30000 would be about 178000, and cutting that to 16 bits would flip signs, which the loop
  // below looks for.
  EXPECT_TRUE(VoiceChatProcessFrame(loud.data(), loud.size(), nullptr, cfg, nullptr));
  for (size_t i = 0; i < loud.size(); ++i)
    ASSERT_FALSE((loud_in[i] > 0 && loud[i] < 0) || (loud_in[i] < 0 && loud[i] > 0)) << i;
  int peak = 0;
  for (int16_t s : loud) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 28000);
  // 32768 is allowed because the magnitude of the lowest 16-bit value, -32768, is taken as an int.
  EXPECT_LE(peak, 32768);
}

TEST_F(VoiceDspTest, NoiseSuppressionKeepsSpeechAndDampsTheFloor) {
  for (VoiceDenoiseEngine engine : {kVoiceDenoiseStrong, kVoiceDenoiseLight}) {
    // The noise floor carries over between frames, so the second engine needs a reset to start
    // from the same state as the first.
    VoiceChatInit();
    VoiceChatConfig cfg = Plain();
    cfg.denoise = engine;
    // A steady hiss at the noise floor's level is damped...
    srand(7);
    double in = 0, out = 0;
    // Values spread evenly over -200 to 200 have an RMS of about 116, close to the floor's
    // starting value of 120. That makes the hiss look like background from the first frame.
    for (int f = 0; f < 50; ++f) {
      std::vector<int16_t> hiss(kVoiceFrameSamples);
      for (auto& s : hiss) s = static_cast<int16_t>((rand() % 401) - 200);
      in += Energy(hiss.data(), hiss.size());
      VoiceChatProcessFrame(hiss.data(), hiss.size(), nullptr, cfg, nullptr);
      out += Energy(hiss.data(), hiss.size());
    }
    // A tenth of the energy is 10 dB of damping, taken over the whole second, including the frames
    // in which the floor is still adapting.
    EXPECT_LT(out, in * 0.1) << "engine " << engine;
    // ...while speech well above it keeps most of its strength.
    std::vector<int16_t> voice = Tone(kVoiceFrameSamples, 300, 8000);
    const double before = Energy(voice.data(), voice.size());
    // The floor adapted to the hiss is still in place, so this shows that speech passes right
    // after noise. Keeping half the energy is a loss of at most 3 dB.
    VoiceChatProcessFrame(voice.data(), voice.size(), nullptr, cfg, nullptr);
    EXPECT_GT(Energy(voice.data(), voice.size()), before * 0.5) << "engine " << engine;
  }
}

TEST_F(VoiceDspTest, NoiseFloorFollowsDownFastUpSlowlyWithinItsBounds) {
  VoiceChatConfig cfg = Plain();
  cfg.denoise = kVoiceDenoiseLight;
  int16_t silence[kVoiceFrameSamples] = {};
  VoiceChatProcessFrame(silence, kVoiceFrameSamples, nullptr, cfg, nullptr);
  // One silent frame takes a tenth off the starting value: 120 * 0.9 = 108.
  EXPECT_NEAR(VoiceChatNoiseFloorForTest(), 108.0f, 0.01f);
  for (int i = 0; i < 100; ++i) VoiceChatProcessFrame(silence, kVoiceFrameSamples, nullptr, cfg, nullptr);
  // At that pace 20 is reached in about 18 frames, so 100 are ample. The comparison is exact
  // because the floor rests on its lower bound.
  EXPECT_EQ(VoiceChatNoiseFloorForTest(), 20.0f);
  // A minute of loud frames: the climb is slow by design of the rule under test, so a long tone is
  // needed to reach the upper bound of 2500.
  for (int i = 0; i < 3000; ++i) {
    std::vector<int16_t> loud = Tone(kVoiceFrameSamples, 500, 20000);
    VoiceChatProcessFrame(loud.data(), loud.size(), nullptr, cfg, nullptr);
  }
  EXPECT_EQ(VoiceChatNoiseFloorForTest(), 2500.0f);
  // Off leaves the floor alone.
  cfg.denoise = kVoiceDenoiseOff;
  // Silence would pull the floor down if it were still tracked, so an unchanged 2500 shows that
  // the Off setting skips the update.
  VoiceChatProcessFrame(silence, kVoiceFrameSamples, nullptr, cfg, nullptr);
  EXPECT_EQ(VoiceChatNoiseFloorForTest(), 2500.0f);
  VoiceChatInit();
  EXPECT_EQ(VoiceChatNoiseFloorForTest(), 120.0f);
}

TEST_F(VoiceDspTest, MutedOrDisabledSendsSilenceAndClearsSpeaking) {
  std::vector<int16_t> voice = Tone(kVoiceFrameSamples, 300, 5000);
  VoiceChatConfig cfg = Plain();
  std::vector<int16_t> x = voice;
  ASSERT_TRUE(VoiceChatProcessFrame(x.data(), x.size(), nullptr, cfg, nullptr));
  ASSERT_TRUE(VoiceChatIsLocalSpeaking());
  VoiceChatSetMicMuted(true);
  EXPECT_FALSE(VoiceChatIsLocalSpeaking()) << "muting clears the indicator at once";
  // The call above changed the module's stored setting; the frame function follows the config it
  // is given, so the mute has to be set there too.
  cfg.mic_muted = true;
  float prob = 1;
  // The previous call may have changed `x` in place, so the voice is copied in again; otherwise
  // the zero energy could come from the input.
  x = voice;
  EXPECT_FALSE(VoiceChatProcessFrame(x.data(), x.size(), nullptr, cfg, &prob));
  EXPECT_EQ(Energy(x.data(), x.size()), 0.0);
  EXPECT_EQ(prob, 0.0f);
  cfg.mic_muted = false;
  cfg.enabled = false;
  x = voice;
  EXPECT_FALSE(VoiceChatProcessFrame(x.data(), x.size(), nullptr, cfg, &prob));
  EXPECT_EQ(Energy(x.data(), x.size()), 0.0);
  // A missing frame and an empty one are refused even with settings that would let a real frame
  // through.
  EXPECT_FALSE(VoiceChatProcessFrame(nullptr, 320, nullptr, Plain(), &prob));
  EXPECT_FALSE(VoiceChatProcessFrame(x.data(), 0, nullptr, Plain(), &prob));
  VoiceChatSetMicMuted(false);
}

TEST_F(VoiceDspTest, ReferenceRingReadsBelowZeroAndAcrossTwoToTheThirtyTwo) {
  // Before anything was written the newest 320 samples are the ring's last
  // slots, all zero.
  VoiceChatResetReferenceForTest(0);
  int16_t out[kVoiceFrameSamples];
  // A non-zero fill, so the zeros expected below must come from the copy itself.
  memset(out, 0x55, sizeof(out));
  VoiceChatCopyReferenceForTest(out, kVoiceFrameSamples);
  for (int16_t s : out) EXPECT_EQ(s, 0);

  // 320 samples written from 2^32 - 100 on wrap the counter; they come back
  // in order. At 16 kHz each stereo frame is one reference sample.
  VoiceChatResetReferenceForTest(0xFFFFFFFFu - 99);
  int16_t stereo[2 * kVoiceFrameSamples];
  for (size_t i = 0; i < kVoiceFrameSamples; ++i) {
    // Left and right differ by 2 so that the mono value must be their mean: for i = 5, 51 and 53
    // give 52. Taking one channel alone would miss by 1.
    stereo[2 * i] = static_cast<int16_t>(i * 10 + 1);
    stereo[2 * i + 1] = static_cast<int16_t>(i * 10 + 3);
  }
  VoiceChatFeedReferenceAudioAtRate(stereo, kVoiceFrameSamples, 16000.0);
  VoiceChatCopyReferenceForTest(out, kVoiceFrameSamples);
  for (size_t i = 0; i < kVoiceFrameSamples; ++i) ASSERT_EQ(out[i], static_cast<int16_t>(i * 10 + 2)) << i;
  // The ring belongs to the module and this fixture's setup does not reset it explicitly, so it is
  // emptied here.
  VoiceChatResetReferenceForTest(0);
}

TEST_F(VoiceDspTest, ReferenceIsResampledToSixteenKilohertzFromAnyRate) {
  // One second of a constant signal gives 16000 reference samples whatever
  // the core's rate, fed in uneven batches.
  for (double rate : {48000.0, 44100.0, 32040.5, 22050.0, 11025.0}) {
    VoiceChatResetReferenceForTest(0);
    // For 32040.5 this drops half a frame, which the tolerance of one sample below absorbs.
    const size_t total = static_cast<size_t>(rate);
    // 997 frames divide none of these rates evenly, so batches end between two output samples. The
    // resampler has to carry that fraction into the next call, or the total would drift.
    std::vector<int16_t> stereo(2 * 997, 1200);
    size_t fed = 0;
    while (fed < total) {
      const size_t n = std::min<size_t>(997, total - fed);
      VoiceChatFeedReferenceAudioAtRate(stereo.data(), n, rate);
      fed += n;
    }
    EXPECT_NEAR(static_cast<double>(VoiceChatGetReferencePositionForTest()), 16000.0, 1.0) << rate;
    int16_t newest[kVoiceFrameSamples];
    VoiceChatCopyReferenceForTest(newest, kVoiceFrameSamples);
    // Interpolating or averaging a constant gives the same constant, so any other value means a
    // gap or a bad joint between batches.
    for (int16_t v : newest) ASSERT_EQ(v, 1200) << rate;
  }
  // At 48 kHz a tone at 1 kHz stays a 1 kHz tone: 2 crossings per period.
  VoiceChatResetReferenceForTest(0);
  std::vector<int16_t> stereo(2 * 4800);
  // 4800 frames at 48 kHz last a tenth of a second and become 1600 samples. The phase of 0.3 keeps
  // samples off exact zero, where rounding could blur the count of crossings.
  for (size_t i = 0; i < 4800; ++i)
    stereo[2 * i] = stereo[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * kPi * 1000 * i / 48000.0 + 0.3));
  VoiceChatFeedReferenceAudioAtRate(stereo.data(), 4800, 48000.0);
  int16_t out[1600];
  VoiceChatCopyReferenceForTest(out, 1600);
  int crossings = 0;
  for (size_t i = 1; i < 1600; ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
  // A tenth of a second at 1 kHz holds 100 periods, hence 200 crossings; the tolerance covers the
  // two ends.
  EXPECT_NEAR(crossings, 200, 2);
  VoiceChatResetReferenceForTest(0);
}

TEST_F(VoiceDspTest, SettingsStoreOutOfRangeValuesAsTheDefaults) {
  VoiceChatSetDenoiseEngine(static_cast<VoiceDenoiseEngine>(3));
  EXPECT_EQ(VoiceChatGetDenoiseEngine(), kVoiceDenoiseStrong);
  // Moves the engine off its default, so that the later out-of-range store has to change it back
  // to Strong visibly. The sensitivity is set to Low further down for the same reason.
  VoiceChatSetDenoiseEngine(kVoiceDenoiseOff);
  EXPECT_EQ(VoiceChatGetDenoiseEngine(), kVoiceDenoiseOff);
  VoiceChatSetVadSensitivity(static_cast<VoiceVadSensitivity>(5));
  EXPECT_EQ(VoiceChatGetVadSensitivity(), kVoiceVadMedium);
  VoiceChatSetVadSensitivity(kVoiceVadLow);
  VoiceChatConfig cfg = VoiceChatGetConfig();
  EXPECT_EQ(cfg.vad_sensitivity, kVoiceVadLow);
  cfg.denoise = static_cast<VoiceDenoiseEngine>(9);
  cfg.vad_sensitivity = static_cast<VoiceVadSensitivity>(9);
  // Storing a whole config applies the same range check as the single setters, so neither route
  // can leave an unknown value behind.
  VoiceChatSetConfig(cfg);
  EXPECT_EQ(VoiceChatGetDenoiseEngine(), kVoiceDenoiseStrong);
  EXPECT_EQ(VoiceChatGetVadSensitivity(), kVoiceVadMedium);
  const VoiceChatConfig defaults;
  EXPECT_FALSE(defaults.enabled);
  EXPECT_TRUE(defaults.vad_enabled && defaults.aec_enabled && defaults.agc_enabled);
}

TEST_F(VoiceDspTest, NamesInBothLanguagesAndMuteToasts) {
  // The row with value 7 is outside both enums and expects the names of the defaults, Strong and
  // Medium, matching what the setters store for such values.
  struct Case {
    int value;
    const char* pt_engine;
    const char* en_engine;
    const char* pt_sens;
    const char* en_sens;
  } cases[] = {{0, "Forte", "Strong", "Baixa", "Low"},
               {1, "Leve", "Light", "Media", "Medium"},
               {2, "Desligado", "Off", "Alta", "High"},
               {7, "Forte", "Strong", "Media", "Medium"}};
  // 0 selects Portuguese and 1 English, as the choice of expected columns shows.
  for (int lang : {0, 1}) {
    MenuSetLanguage(lang);
    for (const Case& c : cases) {
      EXPECT_STREQ(VoiceChatGetDenoiseEngineName(static_cast<VoiceDenoiseEngine>(c.value)),
                   lang ? c.en_engine : c.pt_engine);
      EXPECT_STREQ(VoiceChatGetVadSensitivityName(static_cast<VoiceVadSensitivity>(c.value)),
                   lang ? c.en_sens : c.pt_sens);
    }
  }
  // The toast text follows the menu language, and the loop above ended in English.
  MenuSetLanguage(0);
  // Starts from the unmuted state left by the setup, so the first toggle mutes and the second
  // restores it.
  VoiceChatToggleMicMute();
  EXPECT_TRUE(VoiceChatIsMicMuted());
  EXPECT_STREQ(CoreGetToast(), "MICROFONE MUTADO");
  VoiceChatToggleMicMute();
  EXPECT_FALSE(VoiceChatIsMicMuted());
  EXPECT_STREQ(CoreGetToast(), "MICROFONE ATIVADO");
}

}  // namespace
