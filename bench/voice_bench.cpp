// The voice frame processing, per 20 ms frame of 16 kHz mono, for each noise
// suppression engine with echo cancellation, voice detection and gain on
// (the whole chain the voice thread runs), on a voice-like signal with the
// game's echo and room noise. Also the cost of the echo reference's
// resampling of 20 ms of 48 kHz stereo, and of mu-law packing.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_clock.h"
#include "social/voice_chat.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrames = 3000;  // one minute of speech

struct Signal {
  std::vector<int16_t> mic, ref;
};

Signal MakeSignal() {
  Signal s;
  const size_t n = kFrames * kVoiceFrameSamples;
  s.mic.resize(n);
  s.ref.resize(n + 16);
  srand(3);
  for (size_t i = 0; i < s.ref.size(); ++i)
    s.ref[i] = static_cast<int16_t>(6000 * std::sin(2 * kPi * 523 * i / 16000.0) + 3000 * std::sin(2 * kPi * 1568 * i / 16000.0));
  for (size_t i = 0; i < n; ++i) {
    // A voice that comes and goes every half second, over the echo and noise.
    const double on = (i / 8000) % 2 ? 1.0 : 0.0;
    const double voice = on * 5000 * std::sin(2 * kPi * 180 * i / 16000.0) * (1 + 0.5 * std::sin(2 * kPi * 3 * i / 16000.0));
    s.mic[i] = static_cast<int16_t>(voice + s.ref[i] / 3 + (rand() % 201) - 100);
  }
  return s;
}

double MicrosPerFrame(const Signal& s, VoiceDenoiseEngine engine, size_t frame_samples, int* sent) {
  VoiceChatInit();
  VoiceChatConfig cfg;
  cfg.enabled = true;
  cfg.denoise = engine;
  std::vector<int16_t> frame(frame_samples);
  const int frames = static_cast<int>(s.mic.size() / frame_samples);
  *sent = 0;
  const double start = ThreadCpuSeconds();
  for (int f = 0; f < frames; ++f) {
    const int16_t* in = s.mic.data() + f * frame_samples;
    frame.assign(in, in + frame_samples);
    if (VoiceChatProcessFrame(frame.data(), frame_samples, s.ref.data() + f * frame_samples, cfg, nullptr)) ++*sent;
  }
  return (ThreadCpuSeconds() - start) * 1e6 / frames;
}

}  // namespace

int main() {
  const Signal s = MakeSignal();
  const struct {
    VoiceDenoiseEngine engine;
    const char* name;
  } engines[] = {{kVoiceDenoiseStrong, "strong"}, {kVoiceDenoiseLight, "light"}, {kVoiceDenoiseOff, "off"}};
  // 320 samples is the frame the voice thread runs (20 ms at 16 kHz); 960
  // is what 20 ms would hold at 48 kHz, for comparison.
  for (size_t frame_samples : {kVoiceFrameSamples, size_t{960}}) {
    printf("voice chain per 20 ms frame of %zu samples, echo cancellation + voice detection + gain:\n", frame_samples);
    for (const auto& e : engines) {
      int sent = 0;
      MicrosPerFrame(s, e.engine, frame_samples, &sent);  // warm-up
      const double us = MicrosPerFrame(s, e.engine, frame_samples, &sent);
      printf("  noise suppression %-6s %7.1f us/frame (%.2f%% of the frame), %d frames sent\n", e.name, us,
             us / 200.0, sent);
    }
  }

  std::vector<int16_t> stereo(2 * 960);
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<int16_t>(i * 31);
  const double r0 = ThreadCpuSeconds();
  for (int i = 0; i < kFrames; ++i) VoiceChatFeedReferenceAudioAtRate(stereo.data(), 960, 48000.0);
  printf("echo reference from 20 ms of 48 kHz stereo: %.2f us\n", (ThreadCpuSeconds() - r0) * 1e6 / kFrames);

  uint8_t packet[kVoicePacketHeadBytes + kVoiceFrameSamples];
  int16_t out[kVoiceMaxPacketSamples];
  size_t n = 0;
  const double p0 = ThreadCpuSeconds();
  for (int i = 0; i < kFrames; ++i) {
    VoiceChatBuildPacket(i, true, s.mic.data() + i * kVoiceFrameSamples, kVoiceFrameSamples, packet);
    VoiceChatParsePacket(packet, sizeof(packet), nullptr, nullptr, out, &n);
  }
  printf("packet build + parse (320 samples): %.2f us\n", (ThreadCpuSeconds() - p0) * 1e6 / kFrames);
  return 0;
}
