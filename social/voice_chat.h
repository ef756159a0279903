// Public interface of voice chat: while two machines play over netplay, each
// captures its microphone at 16 kHz mono, cleans every 20 ms frame (echo
// cancellation against the game's sound, noise suppression, voice detection,
// automatic gain), sends it as G.711 mu-law over UDP straight to the peer and
// plays what the peer sends. One voice thread does the network and audio
// work; the main thread owns the settings, the start and the stop.
#pragma once

#include <cstddef>
#include <cstdint>

// The voice port (UDP), the same on both machines.
constexpr int kVoicePort = 55436;
// Samples per frame and per packet the voice thread sends (20 ms at 16 kHz).
constexpr size_t kVoiceFrameSamples = 320;
// The most samples one datagram may carry.
constexpr size_t kVoiceMaxPacketSamples = 960;
// Datagram head: "QVC1", sequence (u32), flags (u8), count (u16), big-endian.
constexpr size_t kVoicePacketHeadBytes = 11;
constexpr size_t kVoiceMaxPacketBytes = kVoicePacketHeadBytes + kVoiceMaxPacketSamples;

// Stops the voice link and its thread (shut-down); blocking.
void VoiceChatShutdown();
// "--voice-selftest": 0 success, 1 failure.
int VoiceSelfTest(int port, int seconds, const char* out);

// ---- Voice settings (persisted by the menu's settings file) ----------------
// Noise filter: 0 strong, 1 light, 2 off.
enum VoiceDenoiseEngine : int { kVoiceDenoiseStrong = 0, kVoiceDenoiseLight = 1, kVoiceDenoiseOff = 2 };
// Voice detection sensitivity: 0 low, 1 medium, 2 high.
enum VoiceVadSensitivity : int { kVoiceVadLow = 0, kVoiceVadMedium = 1, kVoiceVadHigh = 2 };

struct VoiceChatConfig {
  bool enabled = false;    // voice wanted; the link follows at the next sync
  bool mic_muted = false;  // the microphone sends silence (not persisted)
  VoiceDenoiseEngine denoise = kVoiceDenoiseStrong;
  bool vad_enabled = true;  // voice detection gates what is sent
  VoiceVadSensitivity vad_sensitivity = kVoiceVadMedium;
  bool aec_enabled = true;
  bool agc_enabled = true;
};

// The whole record under the voice lock (the self-test). Out-of-range engine
// and sensitivity values are stored as the setters store them.
VoiceChatConfig VoiceChatGetConfig();
void VoiceChatSetConfig(const VoiceChatConfig& cfg);

// Read and store the settings under the voice lock; setters only store (a
// change takes effect at the next VoiceChatSyncWithNetplay). Any thread.
bool VoiceChatIsEnabled();
void VoiceChatSetEnabled(bool enabled);
VoiceDenoiseEngine VoiceChatGetDenoiseEngine();
void VoiceChatSetDenoiseEngine(VoiceDenoiseEngine engine);  // 3 or more stores 0
bool VoiceChatGetVadEnabled();
void VoiceChatSetVadEnabled(bool enabled);
VoiceVadSensitivity VoiceChatGetVadSensitivity();
void VoiceChatSetVadSensitivity(VoiceVadSensitivity sensitivity);  // 3 or more stores 1
bool VoiceChatGetAecEnabled();
void VoiceChatSetAecEnabled(bool enabled);
bool VoiceChatGetAgcEnabled();
void VoiceChatSetAgcEnabled(bool enabled);
// The microphone mute (not persisted). Muting clears the local speaking flag
// at once; the toggle shows "MICROFONE MUTADO" / "MICROFONE ATIVADO" (120
// frames). Main thread.
bool VoiceChatIsMicMuted();
void VoiceChatSetMicMuted(bool muted);
void VoiceChatToggleMicMute();
// Names in the interface language: "Forte"/"Strong", "Leve"/"Light",
// "Desligado"/"Off"; "Baixa"/"Low", "Media"/"Medium", "Alta"/"High". Values
// outside the lists read as the first (noise filter) or medium (sensitivity).
const char* VoiceChatGetDenoiseEngineName(VoiceDenoiseEngine engine);
const char* VoiceChatGetVadSensitivityName(VoiceVadSensitivity sensitivity);

// ---- Speaking indicators and counters (any thread) -------------------------
bool VoiceChatIsLocalSpeaking();
// A speaking packet from the peer was taken less than 300 ms ago.
bool VoiceChatIsPeerSpeaking();
// The last voice probability of the local microphone, 0..1.
float VoiceChatGetLocalVadProbability();

// Counted from program start, never reset.
struct VoiceChatCounters {
  uint32_t mic_frames = 0;  // microphone frames read
  uint32_t sent = 0;        // packets sent
  uint32_t received = 0;    // packets accepted
  int32_t peak = 0;         // largest magnitude of a raw microphone sample
};
VoiceChatCounters VoiceChatGetCounters();

// ---- Echo reference from the game's sound (core thread) --------------------
// True while a voice link with a peer runs (lock-free read).
bool VoiceChatIsActive();
// The game's output as the echo-cancellation reference: count interleaved
// stereo frames at the rate the core plays, resampled here to 16 kHz; nothing
// for null frames or a zero count. Never blocks.
void VoiceChatFeedReferenceAudio(const int16_t* frames, size_t count);
// The same with the rate given (Hz; outside 1 kHz..1 MHz reads as 48 kHz).
void VoiceChatFeedReferenceAudioAtRate(const int16_t* frames, size_t count, double rate);

// ---- Link ---------------------------------------------------------------------
// Resets the echo canceller, noise floor and gain (MenuInit, self-test).
void VoiceChatInit();
// Starts the voice link to the peer when connected, enabled and the address
// is known, else stops it (MenuRun, every frame). A start that failed is
// tried again only after a few seconds.
void VoiceChatSyncWithNetplay(bool connected, const char* peer_ip);
// Binds the port on every interface, opens the audio streams and starts the
// voice thread towards peer_ip (dotted IPv4) on the same port. True when the
// link runs (also when it already ran). Main thread.
bool VoiceChatStartP2P(const char* peer_ip, int port);
// Stops the thread, closes the socket and the audio streams; blocking.
void VoiceChatStopP2P();

// ---- Frame processing and packets -----------------------------------------
// Cleans n samples in place (echo cancellation against ref when given, noise
// suppression, voice detection, gain); true when the frame is to be sent.
// prob, when given, receives the voice probability. The canceller, noise
// floor and gain state belong to the voice thread while a link runs.
bool VoiceChatProcessFrame(int16_t* samples, size_t n, const int16_t* ref, const VoiceChatConfig& cfg,
                           float* prob);

// G.711 mu-law.
uint8_t VoiceMuLawEncode(int16_t sample);
int16_t VoiceMuLawDecode(uint8_t code);

// Writes the datagram (11 + count bytes) into out, which must hold that many;
// false when samples is null or count is 0 or above 960.
bool VoiceChatBuildPacket(uint32_t sequence, bool speaking, const int16_t* samples, size_t count, uint8_t* out);
// True only for a well-formed datagram: then the sequence, the speaking bit
// and the decoded samples (at most 960, so samples must hold that many) with
// their count.
bool VoiceChatParsePacket(const uint8_t* data, size_t length, uint32_t* sequence, bool* speaking, int16_t* samples,
                          size_t* count);

// ---- Test seams -----------------------------------------------------------------
// With the test microphone on, links started afterwards read their microphone
// from samples the test puts in instead of the recording device.
void VoiceChatUseTestMicrophoneForTest(bool on);
void VoiceChatPutTestMicrophoneForTest(const int16_t* samples, size_t count);
// Called by the voice thread with every block it queues for playback (null
// switches the tap off).
void VoiceChatSetPlaybackTapForTest(void (*tap)(const int16_t* samples, size_t count));
// Empties the echo reference (ring and resampler) and puts its write
// position (the ring's counter) at position. No game may be running.
void VoiceChatResetReferenceForTest(uint32_t position);
uint32_t VoiceChatGetReferencePositionForTest();
// Copies the n newest reference samples, oldest first.
void VoiceChatCopyReferenceForTest(int16_t* out, size_t n);
// The running noise floor and gain of the frame processing.
float VoiceChatNoiseFloorForTest();
float VoiceChatGainForTest();
