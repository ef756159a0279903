// Audio pipeline: the core's samples are scaled, resampled to 48000 Hz into a
// lock-free ring (core thread, the only writer of the write position), and the
// audio thread moves the ring into the output stream in 512-frame blocks (the
// only writer of the read position). Volume and mute come from the main thread.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "social/voice_chat.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

// ---- Ring and queue ---------------------------------------------------------------
static constexpr int kRingFrames = 65536;
static constexpr int kBlockFrames = 512;
static constexpr int kBlockBytes = kBlockFrames * 4;
static constexpr int kMaxBlocks = 96;

static int16_t g_ring_buffer[kRingFrames * 2];
static std::atomic<int32_t> g_ring_write_pos{0};
static std::atomic<int32_t> g_ring_read_pos{0};
// Discard requested by the producer and applied by the consumer: the ring
// position from which the queued sound is to be kept (everything older is
// dropped), or -1 for none. Only the consumer moves the read position, so the
// write position can never fall behind it.
static std::atomic<int32_t> g_ring_keep_from{-1};

static std::atomic<int32_t> g_active_wave_buffers{12};
static std::atomic<int32_t> g_baseline_wave_buffers{12};

static std::atomic<int32_t> master_volume{100};
static std::atomic<bool> audio_muted{false};
static std::atomic<int32_t> g_startup_mute_samples{0};
static std::atomic<int32_t> g_core_ever_produced_audio{0};

// ---- Rate controller and resampler (core thread) -----------------------------------
static double s_step = 0.0;
static double s_locked_step = 0.0;
static int64_t s_rate_last = 0;
static uint64_t s_samples_accum = 0;
static double s_prev_measure = 0.0;
static int32_t s_agree_count = 0;
static bool s_trim_active = true;
static double s_stable_time = 0.0;
static int64_t s_tempo_last_time = 0;
static double s_tempo_ema = 1.0;
static double g_resample_phase = 0.0;
static int16_t g_hist_l[4];
static int16_t g_hist_r[4];

// ---- Audio thread -------------------------------------------------------------------
std::atomic<bool> audio_thread_running{false};
std::atomic<bool> audio_initialized{false};
std::atomic<bool> g_audio_stream_abandoned{false};
std::atomic<SDL_AudioStream*> g_audio_stream{nullptr};
ShimHandle* h_audio_thread = nullptr;
std::atomic<ShimHandle*> h_audio_event{nullptr};
// Bumped whenever an audio thread is stopped or abandoned: a thread that
// wakes up from a hung driver after its game ended sees a newer generation
// and leaves without touching the next game's stream.
std::atomic<uint32_t> g_audio_thread_generation{0};
// Consumer-side state (the audio thread, or a test driving CoreAudioFillPass).
static int16_t s_hold_l = 0, s_hold_r = 0;
static int64_t s_escalate_window_start = -1;  // monotonic ms; -1: no window running
static int32_t s_escalate_window_underruns = 0;
static int32_t s_clean_windows = 0;
static int16_t s_block[kBlockFrames * 2];

// Capture: the audio thread writes a block under the lock, so start and stop
// never close the file in the middle of a write.
static std::mutex s_record_lock;
static std::atomic<FILE*> s_record_audio_fp{nullptr};
static std::atomic<void (*)(const int16_t*, size_t)> g_audio_tap_callback{nullptr};

static bool s_output_rate_logged = false;

// Test seams.
// The caller's record (it outlives its use); an audio thread given up in a
// driver may still read it while a later game installs another.
static std::atomic<const CoreAudioTestStream*> s_test_stream{nullptr};
static int64_t (*s_test_clock)() = nullptr;
static bool s_threadless = false;

static constexpr auto kRelaxed = std::memory_order_relaxed;

static int64_t AudioNowNs() {
  if (s_test_clock) return s_test_clock();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

static int64_t AudioNowMs() { return AudioNowNs() / 1000000LL; }

static int RingDistance(int32_t from, int32_t to) { return (to - from + kRingFrames) & (kRingFrames - 1); }

static bool AudioHasStream() { return g_audio_stream.load() != nullptr || s_test_stream.load() != nullptr; }

long CoreAudioStreamQueuedBytes() {
  if (const CoreAudioTestStream* test = s_test_stream.load()) return test->queued_bytes(test->user);
  SDL_AudioStream* stream = g_audio_stream.load();
  if (!stream) return 0;
  int q = SDL_GetAudioStreamQueued(stream);
  return q > 0 ? q : 0;
}

static bool AudioStreamPut(const void* data, int bytes) {
  if (const CoreAudioTestStream* test = s_test_stream.load()) return test->put(test->user, data, bytes);
  SDL_AudioStream* stream = g_audio_stream.load();
  if (!stream) return false;
  return SDL_PutAudioStreamData(stream, data, bytes);
}

long CoreAudioRingFill() {
  return RingDistance(g_ring_read_pos.load(std::memory_order_acquire), g_ring_write_pos.load(std::memory_order_acquire));
}

int CoreGetAudioSampleRate() { return kCoreAudioOutputRate; }
double CoreGetGameAudioRate() { return g_core_sample_rate.load(kRelaxed); }

void CoreSetVolume(int volume) { master_volume.store(std::clamp(volume, 0, 100), kRelaxed); }
int CoreGetVolume() { return master_volume.load(kRelaxed); }
void CoreSetMute(bool muted) { audio_muted.store(muted, kRelaxed); }
bool CoreGetMute() { return audio_muted.load(kRelaxed); }

void CoreSetAudioCallback(void (*callback)(const int16_t* block, size_t frames)) {
  g_audio_tap_callback.store(callback);
}

// ---- Rate controller --------------------------------------------------------------

void ResetAudioRateController() {
  s_rate_last = 0;
  s_samples_accum = 0;
  s_prev_measure = 0.0;
  s_agree_count = 0;
  s_locked_step = 0.0;
  s_step = 0.0;
  s_trim_active = true;
  s_stable_time = 0.0;
  s_tempo_last_time = 0;
  s_tempo_ema = 1.0;
  if (s_loaded_core_is_pcsx2 && kCoreAudioOutputRate == 48000) {
    // That core already delivers 48 kHz at the right pace: copy it 1:1.
    s_trim_active = false;
    s_locked_step = 1.0;
    s_step = 1.0;
  }
}

void CoreAudioSetResampleStep(double step) {
  s_step = step;
  s_locked_step = step;
}

void CoreAudioResetResampler() {
  g_resample_phase = 0.0;
  memset(g_hist_l, 0, sizeof g_hist_l);
  memset(g_hist_r, 0, sizeof g_hist_r);
  g_ring_write_pos.store(0);
  g_ring_read_pos.store(0);
  g_ring_keep_from.store(-1);
}

static void AudioMeasureRate(size_t frames) {
  int64_t now = AudioNowNs();
  s_samples_accum += frames;
  if (s_rate_last == 0) {
    s_rate_last = now;
    return;
  }
  double secs = static_cast<double>(now - s_rate_last) / 1e9;
  if (secs < 0.5) return;
  double measure = static_cast<double>(s_samples_accum) / secs;
  if (measure >= 8000.0 && measure <= 192000.0) {
    if (s_locked_step <= 0.0) {
      if (s_prev_measure > 0.0 && std::fabs(measure - s_prev_measure) < 0.01 * s_prev_measure) {
        if (++s_agree_count > 2) {
          s_locked_step = measure / kCoreAudioOutputRate;
          CoreLogAppendLine("INFO", "AUDIO", "taxa travada em %.0f Hz (declarada %.0f Hz), passo %.5f", measure,
                            g_core_sample_rate.load(kRelaxed), s_locked_step);
        }
      } else {
        s_agree_count = 0;
      }
      s_prev_measure = measure;
      s_step = 0.3 * (measure / kCoreAudioOutputRate) + 0.7 * s_step;
    } else {
      double expected = kCoreAudioOutputRate * s_locked_step;
      if (std::fabs(measure - expected) <= 0.04 * expected) {
        s_agree_count = 0;
        s_prev_measure = 0.0;
      } else if (s_prev_measure > 0.0 && std::fabs(s_prev_measure - measure) <= 0.01 * measure) {
        s_prev_measure = measure;
        if (++s_agree_count > 2) {
          s_agree_count = 0;
          s_locked_step = s_step = measure / kCoreAudioOutputRate;
          CoreLogAppendLine("INFO", "AUDIO", "mudanca de taxa detectada: %.0f Hz (anterior %.0f Hz), novo passo %.5f",
                            measure, expected, s_locked_step);
        }
      } else {
        s_agree_count = 0;
        s_prev_measure = measure;
      }
    }
  }
  s_samples_accum = 0;
  s_rate_last = now;
}

// Trim factor from the instantaneous fill ratio: a fuller queue makes the step
// larger, so fewer output frames are made and the queue drains.
static double AudioTrimFactor(double e) {
  if (e > 1.0) return 1.019;
  if (e < -1.0) return 0.981;
  double factor = 1.0 + 0.005 * e;
  double mag = std::fabs(e);
  if (mag > 0.3) factor += (e > 0 ? 1.0 : -1.0) * 0.02 * (mag - 0.3);
  return factor;
}

// Asks the consumer to keep only the newest keep frames before write.
static void AudioRequestKeep(int32_t write, int keep) {
  g_ring_keep_from.store((write - keep + kRingFrames) & (kRingFrames - 1), std::memory_order_release);
}

// Locked queue control; may append silence (moving write) or request a cut.
static double AudioLockedStep(int32_t read, int32_t* write, int fill) {
  const int active = g_active_wave_buffers.load(kRelaxed);
  const double target = static_cast<double>(active) * kBlockFrames;
  const long q = CoreAudioStreamQueuedBytes() / 4;
  const long total = fill + q;
  double r;
  if (total < 1024 || total > 3 * static_cast<long>(target)) {
    long t = static_cast<long>(std::min(active, g_baseline_wave_buffers.load(kRelaxed))) * kBlockFrames;
    long ring_after;
    if (q >= t) {
      AudioRequestKeep(*write, 0);
      ring_after = 0;
    } else {
      ring_after = t - q;
      if (fill < ring_after) {
        int add = static_cast<int>(std::min<long>(ring_after - fill, kRingFrames - 1 - RingDistance(read, *write)));
        for (int i = 0; i < add; ++i) {
          g_ring_buffer[*write * 2] = 0;
          g_ring_buffer[*write * 2 + 1] = 0;
          *write = (*write + 1) & (kRingFrames - 1);
        }
      } else if (fill > ring_after) {
        AudioRequestKeep(*write, static_cast<int>(ring_after));
      }
    }
    s_stable_time = 0.0;
    s_tempo_ema = 1.0;
    r = static_cast<double>(q + ring_after) / target;
  } else {
    r = static_cast<double>(total) / target;
  }

  int64_t now = AudioNowNs();
  double dt = -1.0;
  if (s_tempo_last_time != 0) dt = static_cast<double>(now - s_tempo_last_time) / 1e9;
  s_tempo_last_time = now;
  const bool dt_ok = dt > 0.0 && dt < 2.0;
  if (dt_ok) s_tempo_ema += (1.0 - std::exp(-dt / 1.5)) * (r - s_tempo_ema);
  const double dev = std::fabs(s_tempo_ema - 1.0);

  if (!s_trim_active) {
    if (dev > 0.02) {
      s_trim_active = true;
      s_stable_time = 0.0;
    } else {
      return s_locked_step;
    }
  } else if (dev < 0.003) {
    if (dt_ok) s_stable_time += dt;
    if (s_stable_time > 2.0) {
      s_trim_active = false;
      return s_locked_step;
    }
  } else {
    s_stable_time = 0.0;
  }
  return s_locked_step * AudioTrimFactor(r - 1.0);
}

static inline int16_t AudioCubic(int16_t p0, int16_t p1, int16_t p2, int16_t p3, double t) {
  double a = 0.5 * (p3 - p0) + 1.5 * (p1 - p2);
  double b = p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3;
  double c = 0.5 * (p2 - p0);
  double out = ((a * t + b) * t + c) * t + p1;
  if (out < -32768.0) out = -32768.0;
  if (out > 32767.0) out = 32767.0;
  return static_cast<int16_t>(out);
}

void SendAudioSamples(const int16_t* data, size_t frames) {
  g_core_ever_produced_audio.store(1, kRelaxed);

  float gain = audio_muted.load(kRelaxed) ? 0.0f : static_cast<float>(master_volume.load(kRelaxed)) / 100.0f;
  int32_t a = g_startup_mute_samples.load(kRelaxed);
  if (a > 0) {
    const int full = static_cast<int>(0.15 * kCoreAudioOutputRate);
    const int fade = full - static_cast<int>(0.05 * kCoreAudioOutputRate);
    if (a > fade) gain = 0.0f;
    else gain *= std::clamp(1.0f - static_cast<float>(a) / static_cast<float>(fade), 0.0f, 1.0f);
    int32_t left = g_startup_mute_samples.fetch_sub(static_cast<int32_t>(frames), kRelaxed) - static_cast<int32_t>(frames);
    if (left < 0) g_startup_mute_samples.store(0, kRelaxed);
  }

  const int32_t read = g_ring_read_pos.load(std::memory_order_acquire);
  int32_t write = g_ring_write_pos.load(kRelaxed);
  int fill = RingDistance(read, write);
  // A cut the consumer has not applied yet counts as done.
  int32_t keep_from = g_ring_keep_from.load(std::memory_order_acquire);
  if (keep_from >= 0) {
    int cut = RingDistance(read, keep_from);
    if (cut <= fill) fill -= cut;
  }

  if (s_step <= 0.0) s_step = g_core_sample_rate.load(kRelaxed) / kCoreAudioOutputRate;
  AudioMeasureRate(frames);

  double step;
  if (s_locked_step <= 0.0) {
    const long cap = 3L * g_active_wave_buffers.load(kRelaxed) * kBlockFrames;
    const long total = fill + CoreAudioStreamQueuedBytes() / 4;
    if (total > cap) {
      long drop = std::min<long>(total - cap / 3, fill);
      AudioRequestKeep(write, fill - static_cast<int>(drop));
    }
    step = s_step;
  } else {
    step = AudioLockedStep(read, &write, fill);
  }

  int free_frames = kRingFrames - 1 - RingDistance(read, write);
  if (frames > 0 && free_frames > 0) {
    double phase = g_resample_phase;
    bool full = false;
    for (size_t i = 0; i < frames && !full; ++i) {
      memmove(g_hist_l, g_hist_l + 1, 3 * sizeof(int16_t));
      memmove(g_hist_r, g_hist_r + 1, 3 * sizeof(int16_t));
      g_hist_l[3] = static_cast<int16_t>(static_cast<float>(data[2 * i]) * gain);
      g_hist_r[3] = static_cast<int16_t>(static_cast<float>(data[2 * i + 1]) * gain);
      while (phase < 1.0) {
        if (free_frames <= 0) {
          full = true;
          break;
        }
        g_ring_buffer[write * 2] = AudioCubic(g_hist_l[0], g_hist_l[1], g_hist_l[2], g_hist_l[3], phase);
        g_ring_buffer[write * 2 + 1] = AudioCubic(g_hist_r[0], g_hist_r[1], g_hist_r[2], g_hist_r[3], phase);
        write = (write + 1) & (kRingFrames - 1);
        --free_frames;
        phase += step;
      }
      if (!full) phase -= 1.0;
    }
    g_resample_phase = phase;
  }

  g_ring_write_pos.exchange(write, std::memory_order_acq_rel);
  if (ShimHandle* event = h_audio_event.load()) ShimSetEvent(event);
}

size_t CB_AudioSampleBatch(const int16_t* data, size_t frames) {
  if (audio_initialized.load(kRelaxed) && data != nullptr && frames > 0) SendAudioSamples(data, frames);
  if (data != nullptr && VoiceChatIsActive()) VoiceChatFeedReferenceAudio(data, frames);
  return frames;
}

void CB_AudioSample(int16_t left, int16_t right) {
  if (!audio_initialized.load(kRelaxed)) return;
  int16_t frame[2] = {left, right};
  SendAudioSamples(frame, 1);
}

// ---- Consumer (audio thread) ---------------------------------------------------------

static void AudioWriteCapture(const int16_t* block) {
  std::lock_guard<std::mutex> lock(s_record_lock);
  FILE* fp = s_record_audio_fp.load();
  if (fp) fwrite(block, 1, kBlockBytes, fp);
}

static void AudioAdaptQueue(bool padded) {
  const int64_t now = AudioNowMs();
  const bool ever = g_core_ever_produced_audio.load(kRelaxed) != 0;
  if (s_escalate_window_start < 0) s_escalate_window_start = now;
  if (padded && ever) ++s_escalate_window_underruns;
  if (now - s_escalate_window_start < 2000) return;

  const int active = g_active_wave_buffers.load(kRelaxed);
  if (s_escalate_window_underruns > 2) {
    int wider = std::min(active + 4, kMaxBlocks);
    if (wider != active) {
      g_active_wave_buffers.store(wider, kRelaxed);
      CoreLogAppendLine("INFO", "AUDIO", "underruns recorrentes; fila ampliada de %ldms para %ldms",
                        static_cast<long>(active) * 512000 / 48000, static_cast<long>(wider) * 512000 / 48000);
    }
    s_clean_windows = 0;
  } else if (s_escalate_window_underruns > 0) {
    s_clean_windows = 0;
  } else if (++s_clean_windows >= 8) {
    int narrower = std::max(active - 4, g_baseline_wave_buffers.load(kRelaxed));
    if (narrower < active) {
      g_active_wave_buffers.store(narrower, kRelaxed);
      CoreLogAppendLine("INFO", "AUDIO", "audio estavel; fila reduzida de %ldms para %ldms",
                        static_cast<long>(active) * 512000 / 48000, static_cast<long>(narrower) * 512000 / 48000);
    }
    s_clean_windows = 0;
  }
  s_escalate_window_start = now;
  s_escalate_window_underruns = 0;
}

// Generation of the audio thread running this pass (-1 off the audio thread,
// as in the threadless tests).
static thread_local int64_t t_audio_generation = -1;

// False once the host has stopped or abandoned the thread doing this pass.
static bool AudioPassIsCurrent() {
  return t_audio_generation < 0 || static_cast<uint32_t>(t_audio_generation) == g_audio_thread_generation.load();
}

void CoreAudioFillPass() {
  int32_t read = g_ring_read_pos.load(kRelaxed);
  // Apply a cut the producer asked for: drop everything older than keep_from,
  // as long as that position still lies within what is queued.
  int32_t keep_from = g_ring_keep_from.exchange(-1, std::memory_order_acq_rel);
  if (keep_from >= 0) {
    int32_t write = g_ring_write_pos.load(std::memory_order_acquire);
    if (RingDistance(read, keep_from) <= RingDistance(read, write)) {
      read = keep_from;
      g_ring_read_pos.exchange(read, std::memory_order_acq_rel);
    }
  }

  bool padded_any = false;
  const bool ever = g_core_ever_produced_audio.load(kRelaxed) != 0;
  for (;;) {
    // A thread that comes back from a hung driver after the host gave up on it
    // must not touch the ring again: a newer audio thread owns it now.
    if (!AudioPassIsCurrent()) return;
    const long target = static_cast<long>(g_active_wave_buffers.load(kRelaxed)) * kBlockBytes;
    const long queued = CoreAudioStreamQueuedBytes();
    // The query itself may be where the driver hung: look again before the
    // ring and the stream (which by now may be the next game's) are touched.
    if (!AudioPassIsCurrent()) return;
    if (queued >= target) break;
    int32_t write = g_ring_write_pos.load(std::memory_order_acquire);
    int avail = RingDistance(read, write);
    if (avail < kBlockFrames && queued > 4095) break;
    int padded = 0;
    for (int i = 0; i < kBlockFrames; ++i) {
      if (avail > 0) {
        s_hold_l = g_ring_buffer[read * 2];
        s_hold_r = g_ring_buffer[read * 2 + 1];
        read = (read + 1) & (kRingFrames - 1);
        --avail;
      } else {
        s_hold_l = static_cast<int16_t>(s_hold_l * 63 / 64);
        s_hold_r = static_cast<int16_t>(s_hold_r * 63 / 64);
        ++padded;
      }
      s_block[i * 2] = s_hold_l;
      s_block[i * 2 + 1] = s_hold_r;
    }
    if (padded > 0) {
      padded_any = true;
      if (ever) g_audio_underrun_count.fetch_add(padded, kRelaxed);
    }
    g_ring_read_pos.exchange(read, std::memory_order_acq_rel);
    if (auto tap = g_audio_tap_callback.load()) tap(s_block, kBlockFrames);
    AudioWriteCapture(s_block);
    if (!AudioStreamPut(s_block, kBlockBytes)) break;
  }
  if (!AudioPassIsCurrent()) return;
  AudioAdaptQueue(padded_any);
}

// The thread keeps its own event and generation: the host may abandon it
// (and move on to another game) while it is stuck inside the audio driver.
struct AudioThreadStart {
  ShimHandle* event;
  uint32_t generation;
};

static void AudioThreadProc(void* arg) {
  AudioThreadStart start = *static_cast<AudioThreadStart*>(arg);
  delete static_cast<AudioThreadStart*>(arg);
  t_audio_generation = start.generation;
  while (audio_thread_running.load() && g_audio_thread_generation.load() == start.generation) {
    WaitForSingleObject(start.event, 5);
    if (!audio_thread_running.load() || g_audio_thread_generation.load() != start.generation || !AudioHasStream())
      break;
    CoreAudioFillPass();
  }
}

// ---- Start at game load --------------------------------------------------------------

void InitAudio(int sample_rate) {
  if (!s_output_rate_logged) {
    s_output_rate_logged = true;
    CoreLogAppendLine("INFO", "AUDIO", "dispositivo de saida: %d Hz (Linux/SDL3 default)", kCoreAudioOutputRate);
  }
  int n = MenuGetAudioLatencyMs() * kCoreAudioOutputRate / 512000;
  n = std::min(n, kMaxBlocks);
  n = std::max(n, s_loaded_core_is_pcsx2 ? 20 : 6);
  g_active_wave_buffers.store(n);
  g_baseline_wave_buffers.store(n);

  g_core_sample_rate.store(sample_rate > 0 ? static_cast<double>(sample_rate) : 48000.0);
  g_resample_phase = 0.0;
  memset(g_hist_l, 0, sizeof g_hist_l);
  memset(g_hist_r, 0, sizeof g_hist_r);
  ResetAudioRateController();
  s_escalate_window_start = -1;
  s_escalate_window_underruns = 0;
  s_clean_windows = 0;
  s_hold_l = s_hold_r = 0;
  g_core_ever_produced_audio.store(0);
  g_startup_mute_samples.store(static_cast<int32_t>(kCoreAudioOutputRate * 0.15));
  g_ring_write_pos.store(0);
  g_ring_read_pos.store(0);
  g_ring_keep_from.store(-1);
  memset(g_ring_buffer, 0, sizeof g_ring_buffer);

  if (!AudioHasStream()) {
    h_audio_event.store(ShimCreateEvent());
    SDL_AudioSpec spec;
    spec.format = SDL_AUDIO_S16LE;
    spec.channels = 2;
    spec.freq = kCoreAudioOutputRate;
    SDL_AudioStream* stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (!stream) stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    g_audio_stream.store(stream);
    if (!stream) {
      ShimCloseHandle(h_audio_event.exchange(nullptr));
      CoreLogAppendLine("ERROR", "AUDIO", "SDL_OpenAudioDeviceStream falhou: %s", SDL_GetError());
      return;
    }
  } else if (!h_audio_event.load()) {
    h_audio_event.store(ShimCreateEvent());
  }

  if (SDL_AudioStream* stream = g_audio_stream.load()) SDL_ResumeAudioStreamDevice(stream);
  static const uint8_t kSilence[kBlockBytes] = {};
  for (int i = 0; i < n; ++i) AudioStreamPut(kSilence, kBlockBytes);
  if (!s_threadless && !audio_thread_running.load()) {
    audio_thread_running.store(true);
    auto* start = new AudioThreadStart{h_audio_event.load(), g_audio_thread_generation.load()};
    h_audio_thread = ShimCreateThread(AudioThreadProc, start);
    if (!h_audio_thread) {
      delete start;
      audio_thread_running.store(false);
    }
  }
  audio_initialized.store(true);
}

// ---- Recording ------------------------------------------------------------------------

bool CoreStartAudioRecording(const char* path) {
  CoreStopAudioRecording();
  if (path == nullptr || path[0] == '\0') return false;
  FILE* fp = fopen(path, "wbe");
  {
    std::lock_guard<std::mutex> lock(s_record_lock);
    s_record_audio_fp.store(fp);
  }
  return fp != nullptr && AudioHasStream();
}

void CoreStopAudioRecording() {
  FILE* fp;
  {
    std::lock_guard<std::mutex> lock(s_record_lock);
    fp = s_record_audio_fp.exchange(nullptr);
  }
  if (fp) {
    fflush(fp);
    fclose(fp);
  }
}

// ---- Test seams ----------------------------------------------------------------------

void CoreAudioSetTestStream(const CoreAudioTestStream* stream) { s_test_stream.store(stream); }

void CoreAudioSetClockForTest(int64_t (*now_ns)()) { s_test_clock = now_ns; }
void CoreAudioSetThreadlessForTest(bool threadless) { s_threadless = threadless; }
int CoreAudioActiveBlocks() { return g_active_wave_buffers.load(); }
int CoreAudioBaselineBlocks() { return g_baseline_wave_buffers.load(); }
double CoreAudioCurrentStep() { return s_locked_step > 0.0 ? s_locked_step : s_step; }
bool CoreAudioIsLocked() { return s_locked_step > 0.0; }

int CoreAudioPeekRing(int16_t* out, int frames) {
  int32_t read = g_ring_read_pos.load();
  int n = std::min(frames, RingDistance(read, g_ring_write_pos.load()));
  for (int i = 0; i < n; ++i) {
    out[i * 2] = g_ring_buffer[((read + i) & (kRingFrames - 1)) * 2];
    out[i * 2 + 1] = g_ring_buffer[((read + i) & (kRingFrames - 1)) * 2 + 1];
  }
  return n;
}
