// Voice chat's settings, the echo reference the core thread feeds, and the
// link: the UDP socket, the audio streams and the voice thread. The main
// thread starts and stops the link (and with it SDL's audio subsystem, which
// it owns); the voice thread alone touches the socket and the streams while
// the link runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/core_runner.h"
#include "shell/quindral_math.h"
#include "social/voice_private.h"

std::mutex g_voice_mutex;
VoiceChatConfig g_voice_cfg;
std::atomic<bool> g_local_speaking{false};
std::atomic<bool> g_peer_speaking{false};
std::atomic<int32_t> g_local_vad_prob_milli{0};
int16_t g_ref_ring[kVoiceRefSize];
std::atomic<uint32_t> g_ref_write_pos{0};

namespace {

constexpr int kReferenceRate = 16000;
constexpr int kFrameBytes = static_cast<int>(kVoiceFrameSamples * sizeof(int16_t));
constexpr int kPlaybackQueueLimit = 8000;  // bytes: a quarter second at 16 kHz
constexpr uint64_t kPeerSpeakingMs = 300;
constexpr uint64_t kStartRetryMs = 3000;
constexpr uint64_t kReferenceStaleMs = 100;

std::atomic<bool> g_voice_p2p_active{false};
std::thread g_voice_thread;  // main thread
int g_voice_sock = -1;       // main thread; the voice thread gets its own copy

// Main thread: the running link's audio streams and peer, and the start that
// failed last (so the per-frame sync does not retry every frame).
SDL_AudioStream* s_record_stream = nullptr;
SDL_AudioStream* s_play_stream = nullptr;
std::string s_link_peer;
bool s_start_failed = false;
uint64_t s_start_failed_at = 0;

std::atomic<uint32_t> g_count_mic{0};
std::atomic<uint32_t> g_count_sent{0};
std::atomic<uint32_t> g_count_received{0};
std::atomic<int32_t> g_count_peak{0};

// Core thread: the reference resampler's phase, the sum and count of the
// game's samples since the last reference sample, and that sample.
double s_ref_phase = 0.0;
int64_t s_ref_sum = 0;
int64_t s_ref_count = 0;
int16_t s_ref_last = 0;

// Test seams: the microphone fed by the test, and the playback tap. The
// stream pointer is guarded because the test thread puts into it while the
// main thread may destroy it.
std::mutex s_test_mutex;
bool s_test_microphone = false;
SDL_AudioStream* s_test_record_stream = nullptr;
std::atomic<void (*)(const int16_t*, size_t)> s_playback_tap{nullptr};

const SDL_AudioSpec kVoiceSpec = {SDL_AUDIO_S16LE, 1, kReferenceRate};

struct VoiceLink {
  int sock;
  sockaddr_in peer;
  SDL_AudioStream* record;
  SDL_AudioStream* play;
};

void RaiseAtomicMax(std::atomic<int32_t>& value, int32_t candidate) {
  int32_t seen = value.load();
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}

// Takes one waiting datagram when it comes from the peer's address, is well
// formed and newer than the last one taken; queues its samples for playback.
void ReceiveOne(const VoiceLink& link, bool* have_last, uint32_t* last_seq, uint64_t* speaking_at,
                bool* ever_speaking) {
  uint8_t data[1500];
  sockaddr_in from = {};
  socklen_t from_len = sizeof(from);
  const ssize_t got =
      recvfrom(link.sock, data, sizeof(data), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (got <= 0 || from_len < sizeof(from) || from.sin_family != AF_INET ||
      from.sin_addr.s_addr != link.peer.sin_addr.s_addr)
    return;
  uint32_t seq = 0;
  bool speaking = false;
  int16_t samples[kVoiceMaxPacketSamples];
  size_t count = 0;
  if (!VoiceChatParsePacket(data, static_cast<size_t>(got), &seq, &speaking, samples, &count)) return;
  if (*have_last && static_cast<int32_t>(seq - *last_seq) <= 0) return;
  *have_last = true;
  *last_seq = seq;
  g_count_received.fetch_add(1);
  if (speaking) {
    *speaking_at = SDL_GetTicks();
    *ever_speaking = true;
  }
  if (link.play) {
    // A backlog is dropped rather than played late, so delay cannot build up.
    if (SDL_GetAudioStreamQueued(link.play) > kPlaybackQueueLimit) SDL_ClearAudioStream(link.play);
    SDL_PutAudioStreamData(link.play, samples, static_cast<int>(count * sizeof(int16_t)));
  }
  if (auto tap = s_playback_tap.load()) tap(samples, count);
}

// Where the echo reference stood at the last microphone frame, and when it
// last moved.
struct RefWatch {
  uint32_t pos;
  uint64_t moved_at;
};

void SendMicrophoneFrames(const VoiceLink& link, uint32_t* sequence, RefWatch* watch) {
  int16_t frame[kVoiceFrameSamples];
  int16_t ref[kVoiceFrameSamples];
  uint8_t packet[kVoicePacketHeadBytes + kVoiceFrameSamples];
  while (SDL_GetAudioStreamAvailable(link.record) >= kFrameBytes) {
    if (SDL_GetAudioStreamData(link.record, frame, kFrameBytes) != kFrameBytes) break;
    g_count_mic.fetch_add(1);
    int32_t peak = 0;
    for (int16_t s : frame) peak = std::max(peak, std::abs(static_cast<int32_t>(s)));
    RaiseAtomicMax(g_count_peak, peak);
    // Without new game sound for a while (no game, or a paused one) there is
    // no echo to cancel: the ring's old samples, the same every frame, would
    // make the canceller chase a phantom and eat the player's voice.
    const uint32_t ref_pos = g_ref_write_pos.load(std::memory_order_acquire);
    const uint64_t now = SDL_GetTicks();
    if (ref_pos != watch->pos) {
      watch->pos = ref_pos;
      watch->moved_at = now;
    }
    const bool fresh = now - watch->moved_at < kReferenceStaleMs;
    if (fresh) VoiceRefCopyNewest(ref_pos, ref, kVoiceFrameSamples);
    const VoiceChatConfig cfg = VoiceChatGetConfig();
    if (!VoiceChatProcessFrame(frame, kVoiceFrameSamples, fresh ? ref : nullptr, cfg, nullptr)) continue;
    ++*sequence;
    VoiceChatBuildPacket(*sequence, true, frame, kVoiceFrameSamples, packet);
    // A lost datagram is simply a lost 20 ms; the result is not checked.
    (void)sendto(link.sock, packet, sizeof(packet), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&link.peer),
                 sizeof(link.peer));
    g_count_sent.fetch_add(1);
  }
}

void VoiceThreadMain(VoiceLink link) {
  bool have_last = false;
  uint32_t last_seq = 0;
  uint32_t sequence = 0;
  RefWatch watch = {g_ref_write_pos.load(), 0};
  uint64_t speaking_at = 0;
  bool ever_speaking = false;
  while (g_voice_p2p_active.load()) {
    pollfd pfd = {link.sock, POLLIN, 0};
    if (poll(&pfd, 1, 5) > 0 && (pfd.revents & POLLIN))
      ReceiveOne(link, &have_last, &last_seq, &speaking_at, &ever_speaking);
    g_peer_speaking.store(ever_speaking && SDL_GetTicks() - speaking_at < kPeerSpeakingMs);
    if (link.record) SendMicrophoneFrames(link, &sequence, &watch);
  }
}

// The recording stream: the default recording device, or the test's own
// stream when the test microphone is on.
SDL_AudioStream* OpenRecording() {
  {
    std::lock_guard<std::mutex> lock(s_test_mutex);
    if (s_test_microphone) {
      s_test_record_stream = SDL_CreateAudioStream(&kVoiceSpec, &kVoiceSpec);
      return s_test_record_stream;
    }
  }
  SDL_AudioStream* s = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_RECORDING, &kVoiceSpec, nullptr, nullptr);
  if (s) SDL_ResumeAudioStreamDevice(s);
  return s;
}

void CloseRecording(SDL_AudioStream* s) {
  if (!s) return;
  std::lock_guard<std::mutex> lock(s_test_mutex);
  if (s == s_test_record_stream) s_test_record_stream = nullptr;
  SDL_DestroyAudioStream(s);
}

uint64_t NowMs() { return SDL_GetTicks(); }

}  // namespace

// ---- Settings -------------------------------------------------------------------

static VoiceDenoiseEngine ValidDenoise(VoiceDenoiseEngine e) {
  return (static_cast<int>(e) < 0 || static_cast<int>(e) >= 3) ? kVoiceDenoiseStrong : e;
}
static VoiceVadSensitivity ValidSensitivity(VoiceVadSensitivity s) {
  return (static_cast<int>(s) < 0 || static_cast<int>(s) >= 3) ? kVoiceVadMedium : s;
}

VoiceChatConfig VoiceChatGetConfig() {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  return g_voice_cfg;
}
void VoiceChatSetConfig(const VoiceChatConfig& cfg) {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  g_voice_cfg = cfg;
  g_voice_cfg.denoise = ValidDenoise(cfg.denoise);
  g_voice_cfg.vad_sensitivity = ValidSensitivity(cfg.vad_sensitivity);
}

bool VoiceChatIsEnabled() {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  return g_voice_cfg.enabled;
}
void VoiceChatSetEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  g_voice_cfg.enabled = enabled;
}
VoiceDenoiseEngine VoiceChatGetDenoiseEngine() {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  return g_voice_cfg.denoise;
}
void VoiceChatSetDenoiseEngine(VoiceDenoiseEngine engine) {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  g_voice_cfg.denoise = ValidDenoise(engine);
}
bool VoiceChatGetVadEnabled() {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  return g_voice_cfg.vad_enabled;
}
void VoiceChatSetVadEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  g_voice_cfg.vad_enabled = enabled;
}
VoiceVadSensitivity VoiceChatGetVadSensitivity() {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  return g_voice_cfg.vad_sensitivity;
}
void VoiceChatSetVadSensitivity(VoiceVadSensitivity sensitivity) {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  g_voice_cfg.vad_sensitivity = ValidSensitivity(sensitivity);
}
bool VoiceChatGetAecEnabled() {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  return g_voice_cfg.aec_enabled;
}
void VoiceChatSetAecEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  g_voice_cfg.aec_enabled = enabled;
}
bool VoiceChatGetAgcEnabled() {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  return g_voice_cfg.agc_enabled;
}
void VoiceChatSetAgcEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  g_voice_cfg.agc_enabled = enabled;
}

bool VoiceChatIsMicMuted() {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  return g_voice_cfg.mic_muted;
}
void VoiceChatSetMicMuted(bool muted) {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  g_voice_cfg.mic_muted = muted;
  if (muted) g_local_speaking.store(false);
}
void VoiceChatToggleMicMute() {
  bool muted;
  {
    std::lock_guard<std::mutex> lock(g_voice_mutex);
    g_voice_cfg.mic_muted = !g_voice_cfg.mic_muted;
    muted = g_voice_cfg.mic_muted;
    if (muted) g_local_speaking.store(false);
  }
  CoreSetToast(muted ? Tr("MICROFONE MUTADO", "MICROPHONE MUTED") : Tr("MICROFONE ATIVADO", "MICROPHONE UNMUTED"), 120);
}

const char* VoiceChatGetDenoiseEngineName(VoiceDenoiseEngine engine) {
  if (engine == kVoiceDenoiseLight) return Tr("Leve", "Light");
  if (engine == kVoiceDenoiseOff) return Tr("Desligado", "Off");
  return Tr("Forte", "Strong");
}
const char* VoiceChatGetVadSensitivityName(VoiceVadSensitivity sensitivity) {
  if (sensitivity == kVoiceVadLow) return Tr("Baixa", "Low");
  if (sensitivity == kVoiceVadHigh) return Tr("Alta", "High");
  return Tr("Media", "Medium");
}

// ---- Indicators and counters ------------------------------------------------------

bool VoiceChatIsLocalSpeaking() { return g_local_speaking.load(); }
bool VoiceChatIsPeerSpeaking() { return g_peer_speaking.load(); }
float VoiceChatGetLocalVadProbability() { return static_cast<float>(g_local_vad_prob_milli.load()) / 1000.0f; }

VoiceChatCounters VoiceChatGetCounters() {
  VoiceChatCounters c;
  c.mic_frames = g_count_mic.load();
  c.sent = g_count_sent.load();
  c.received = g_count_received.load();
  c.peak = g_count_peak.load();
  return c;
}

// ---- Echo reference -----------------------------------------------------------------

bool VoiceChatIsActive() { return g_voice_p2p_active.load(); }

void VoiceRefCopyNewest(uint32_t pos, int16_t* out, size_t n) {
  n = std::min<size_t>(n, kVoiceRefSize);
  // Unsigned arithmetic: the positions below 0 at start and those past 2^32
  // wrap onto the right slots.
  const uint32_t first = pos - static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) out[i] = g_ref_ring[(first + static_cast<uint32_t>(i)) & kVoiceRefMask];
}

void VoiceChatFeedReferenceAudioAtRate(const int16_t* frames, size_t count, double rate) {
  if (frames == nullptr || count == 0) return;
  if (!(rate >= 1000.0 && rate <= 1000000.0)) rate = 48000.0;
  uint32_t pos = g_ref_write_pos.load(std::memory_order_relaxed);
  // Each reference sample is the mean of the game's mono samples since the
  // previous one: a box filter that keeps the decimation from folding the
  // game's high notes into the canceller's band. At 48 kHz this takes frames
  // 0, 3, 6, ... of a continuous stream; slower cores repeat samples.
  for (size_t i = 0; i < count; ++i) {
    const int mono = (static_cast<int>(frames[2 * i]) + frames[2 * i + 1]) / 2;
    s_ref_sum += mono;
    ++s_ref_count;
    while (s_ref_phase <= 0.0) {
      if (s_ref_count > 0) s_ref_last = static_cast<int16_t>(s_ref_sum / s_ref_count);
      s_ref_sum = 0;
      s_ref_count = 0;
      g_ref_ring[pos & kVoiceRefMask] = s_ref_last;
      ++pos;
      s_ref_phase += rate;
    }
    s_ref_phase -= kReferenceRate;
  }
  g_ref_write_pos.store(pos, std::memory_order_release);
}

void VoiceChatFeedReferenceAudio(const int16_t* frames, size_t count) {
  VoiceChatFeedReferenceAudioAtRate(frames, count, CoreGetGameAudioRate());
}

// ---- Link -------------------------------------------------------------------------------

void VoiceChatInit() {
  std::lock_guard<std::mutex> lock(g_voice_mutex);
  VoiceDspResetLocked();
}

bool VoiceChatStartP2P(const char* peer_ip, int port) {
  if (peer_ip == nullptr || *peer_ip == '\0') return false;
  if (g_voice_p2p_active.load()) return true;
  if (g_voice_thread.joinable()) g_voice_thread.join();
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, peer_ip, &peer.sin_addr) != 1) return false;

  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || !SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    close(sock);
    return false;
  }
  s_record_stream = OpenRecording();
  s_play_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &kVoiceSpec, nullptr, nullptr);
  if (s_play_stream) SDL_ResumeAudioStreamDevice(s_play_stream);
  CoreSetToast(s_record_stream ? Tr("VOZ LIGADA COM O OUTRO JOGADOR", "VOICE ON WITH THE OTHER PLAYER")
                               : Tr("VOZ: SEM MICROFONE - SO OUVINDO", "VOICE: NO MICROPHONE - LISTENING ONLY"),
               180);

  g_voice_sock = sock;
  s_link_peer = peer_ip;
  g_voice_p2p_active.store(true);
  try {
    g_voice_thread = std::thread(VoiceThreadMain, VoiceLink{sock, peer, s_record_stream, s_play_stream});
  } catch (...) {
    VoiceChatStopP2P();
    return false;
  }
  return true;
}

void VoiceChatStopP2P() {
  g_voice_p2p_active.store(false);
  if (g_voice_thread.joinable()) g_voice_thread.join();
  if (g_voice_sock >= 0) {
    close(g_voice_sock);
    g_voice_sock = -1;
    // The streams and the audio subsystem are released here, on the thread
    // that owns SDL's audio, once the voice thread no longer uses them.
    CloseRecording(s_record_stream);
    if (s_play_stream) SDL_DestroyAudioStream(s_play_stream);
    s_record_stream = nullptr;
    s_play_stream = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  s_link_peer.clear();
  g_local_speaking.store(false);
  g_peer_speaking.store(false);
}

void VoiceChatShutdown() { VoiceChatStopP2P(); }

void VoiceChatSyncWithNetplay(bool connected, const char* peer_ip) {
  const bool want = connected && peer_ip != nullptr && *peer_ip != '\0' && VoiceChatIsEnabled();
  if (!want) {
    if (g_voice_p2p_active.load()) VoiceChatStopP2P();
    s_start_failed = false;
    return;
  }
  if (g_voice_p2p_active.load()) {
    if (s_link_peer == peer_ip) return;
    VoiceChatStopP2P();  // a new session with another peer
  }
  if (s_start_failed && NowMs() - s_start_failed_at < kStartRetryMs) return;
  s_start_failed = !VoiceChatStartP2P(peer_ip, kVoicePort);
  if (s_start_failed) s_start_failed_at = NowMs();
}

// ---- Test seams ---------------------------------------------------------------------------

void VoiceChatUseTestMicrophoneForTest(bool on) {
  std::lock_guard<std::mutex> lock(s_test_mutex);
  s_test_microphone = on;
}

void VoiceChatPutTestMicrophoneForTest(const int16_t* samples, size_t count) {
  std::lock_guard<std::mutex> lock(s_test_mutex);
  if (s_test_record_stream && samples && count)
    SDL_PutAudioStreamData(s_test_record_stream, samples, static_cast<int>(count * sizeof(int16_t)));
}

void VoiceChatSetPlaybackTapForTest(void (*tap)(const int16_t*, size_t)) { s_playback_tap.store(tap); }

void VoiceChatResetReferenceForTest(uint32_t position) {
  memset(g_ref_ring, 0, sizeof(g_ref_ring));
  s_ref_phase = 0.0;
  s_ref_sum = 0;
  s_ref_count = 0;
  s_ref_last = 0;
  g_ref_write_pos.store(position);
}
uint32_t VoiceChatGetReferencePositionForTest() { return g_ref_write_pos.load(); }

void VoiceChatCopyReferenceForTest(int16_t* out, size_t n) { VoiceRefCopyNewest(g_ref_write_pos.load(), out, n); }
