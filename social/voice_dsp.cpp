// The voice frame processing: echo cancellation against the game's sound,
// noise suppression, voice detection and automatic gain, in place on one
// frame without allocation. The canceller, noise floor and gain belong to the
// voice thread while a link runs; VoiceChatInit resets them before a link.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "social/voice_private.h"

namespace {

constexpr int kAecTaps = 64;
constexpr float kAecStep = 0.08f;
constexpr float kAecRegular = 0.0001f;
// Samples handled per pass of the canceller; longer frames are cut into
// passes so the work buffer stays on the stack.
constexpr size_t kAecChunk = 1024;

// The filter is kept with its taps reversed and the history oldest first, so
// that for every sample the taps and the reference line up as two contiguous
// arrays the compiler can vectorise: tap k of the canceller (k samples back)
// is s_aec_weights_rev[63 - k], and s_aec_history[63] is the newest sample.
float s_aec_weights_rev[kAecTaps];
float s_aec_history[kAecTaps];
float s_noise_floor = 120.0f;
float s_agc_gain = 1.0f;

int16_t Saturate(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(v);  // truncates toward zero
}

float Rms(const int16_t* x, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

// Normalised least-mean-squares filter: subtracts from x what the reference
// predicts of it, and adapts towards what remains.
void CancelEcho(int16_t* x, size_t n, const int16_t* ref) {
  float line[kAecTaps + kAecChunk];
  for (size_t done = 0; done < n;) {
    const size_t m = std::min(kAecChunk, n - done);
    memcpy(line, s_aec_history, sizeof(s_aec_history));
    for (size_t i = 0; i < m; ++i) line[kAecTaps + i] = static_cast<float>(ref[done + i]) / 32768.0f;
    for (size_t i = 0; i < m; ++i) {
      const float* h = line + i + 1;  // the 64 newest, oldest first, ending at sample i
      float y = 0.0f;
      float power = kAecRegular;
      for (int k = 0; k < kAecTaps; ++k) {
        y += s_aec_weights_rev[k] * h[k];
        power += h[k] * h[k];
      }
      const float e = static_cast<float>(x[done + i]) / 32768.0f - y;
      const float step = kAecStep * e / power;
      for (int k = 0; k < kAecTaps; ++k) s_aec_weights_rev[k] += step * h[k];
      x[done + i] = Saturate(e * 32768.0f);
    }
    memcpy(s_aec_history, line + m, sizeof(s_aec_history));
    done += m;
  }
}

void SuppressNoise(int16_t* x, size_t n, VoiceDenoiseEngine engine) {
  const float r = Rms(x, n);
  s_noise_floor = s_noise_floor > r ? 0.9f * s_noise_floor + 0.1f * r : 0.995f * s_noise_floor + 0.005f * r;
  s_noise_floor = std::clamp(s_noise_floor, 20.0f, 2500.0f);
  const float q = r / (s_noise_floor + 1.0f);
  if (engine == kVoiceDenoiseLight) {
    const float gain = q > 1.5f ? 1.0f : 0.25f * q;
    for (size_t i = 0; i < n; ++i) x[i] = Saturate(static_cast<float>(x[i]) * gain);
    return;
  }
  const float gain = q > 1.2f ? q * q / (1.5f + q * q) : 0.08f;
  float previous = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float current = static_cast<float>(x[i]);
    x[i] = Saturate((0.22f * previous + 0.78f * current) * gain);
    previous = current;
  }
}

float VoiceProbability(const int16_t* x, size_t n, float* rms) {
  *rms = Rms(x, n);
  size_t crossings = 0;
  for (size_t i = 1; i < n; ++i)
    if ((x[i - 1] < 0) != (x[i] < 0)) ++crossings;
  const float z = static_cast<float>(crossings) / static_cast<float>(n);
  float p = std::clamp((*rms - 180.0f) / 1400.0f, 0.0f, 1.0f);
  // Hum (few crossings) and hiss (very many) are not speech.
  if (z < 0.01f || z > 0.45f) p *= 0.4f;
  return p;
}

float VadThreshold(VoiceVadSensitivity s) {
  if (s == kVoiceVadLow) return 0.55f;
  if (s == kVoiceVadHigh) return 0.18f;
  return 0.35f;
}

void ApplyGain(int16_t* x, size_t n, float rms) {
  const float target = std::clamp(4200.0f / rms, 0.5f, 6.0f);
  s_agc_gain = 0.85f * s_agc_gain + 0.15f * target;
  for (size_t i = 0; i < n; ++i) {
    float y = static_cast<float>(x[i]) * s_agc_gain;
    if (y > 28000.0f) y = std::min(28000.0f + (y - 28000.0f) * 0.2f, 32767.0f);
    if (y < -28000.0f) y = std::max(-28000.0f + (y + 28000.0f) * 0.2f, -32768.0f);
    x[i] = static_cast<int16_t>(y);
  }
}

}  // namespace

void VoiceDspResetLocked() {
  memset(s_aec_weights_rev, 0, sizeof(s_aec_weights_rev));
  memset(s_aec_history, 0, sizeof(s_aec_history));
  s_noise_floor = 120.0f;
  s_agc_gain = 1.0f;
}

bool VoiceChatProcessFrame(int16_t* x, size_t n, const int16_t* ref, const VoiceChatConfig& cfg, float* prob) {
  if (x == nullptr || n == 0) {
    if (prob) *prob = 0.0f;
    return false;
  }
  if (!cfg.enabled || cfg.mic_muted) {
    memset(x, 0, n * sizeof(int16_t));
    if (prob) *prob = 0.0f;
    g_local_speaking.store(false);
    g_local_vad_prob_milli.store(0);
    return false;
  }
  if (cfg.aec_enabled && ref != nullptr) CancelEcho(x, n, ref);
  if (cfg.denoise != kVoiceDenoiseOff) SuppressNoise(x, n, cfg.denoise);

  float rms = 0.0f;
  const float p = VoiceProbability(x, n, &rms);
  g_local_vad_prob_milli.store(static_cast<int32_t>(1000.0f * p));
  if (prob) *prob = p;
  if (cfg.vad_enabled) {
    const bool speaking = p >= VadThreshold(cfg.vad_sensitivity);
    g_local_speaking.store(speaking);
    if (!speaking) {
      memset(x, 0, n * sizeof(int16_t));
      return false;
    }
  } else {
    g_local_speaking.store(true);
  }
  if (cfg.agc_enabled && rms > 80.0f) ApplyGain(x, n, rms);
  return true;
}

float VoiceChatNoiseFloorForTest() { return s_noise_floor; }
float VoiceChatGainForTest() { return s_agc_gain; }
