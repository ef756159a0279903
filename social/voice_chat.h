// Public interface of voice chat.
#pragma once

#include <cstddef>
#include <cstdint>

// Stops the voice link and its thread (shut-down); blocking.
void VoiceChatShutdown();
// "--voice-selftest": 0 success, 1 failure.
int VoiceSelfTest(int port, int seconds, const char* out);

// ---- Voice settings (persisted by the menu's settings file) ----------------
// Noise filter: 0 strong, 1 light, 2 off.
enum VoiceDenoiseEngine : int { kVoiceDenoiseStrong = 0, kVoiceDenoiseLight = 1, kVoiceDenoiseOff = 2 };
// Voice detection sensitivity: 0 low, 1 medium, 2 high.
enum VoiceVadSensitivity : int { kVoiceVadLow = 0, kVoiceVadMedium = 1, kVoiceVadHigh = 2 };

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
// The microphone mute (not persisted); the toggle shows "MICROFONE MUTADO" /
// "MICROFONE ATIVADO" (120 frames). Main thread.
bool VoiceChatIsMicMuted();
void VoiceChatToggleMicMute();
// Names in the interface language: "Forte"/"Strong", "Leve"/"Light",
// "Desligado"/"Off"; "Baixa"/"Low", "Media"/"Medium", "Alta"/"High". Values
// outside the lists read as the first (noise filter) or medium (sensitivity).
const char* VoiceChatGetDenoiseEngineName(VoiceDenoiseEngine engine);
const char* VoiceChatGetVadSensitivityName(VoiceVadSensitivity sensitivity);

// ---- Echo reference from the game's sound (core thread) --------------------
// True while a voice link with a peer runs (lock-free read).
bool VoiceChatIsActive();
// The game's output as the echo-cancellation reference: count interleaved
// stereo frames; nothing for null frames or a zero count. Never blocks.
void VoiceChatFeedReferenceAudio(const int16_t* frames, size_t count);

// ---- Menu -------------------------------------------------------------------
// Resets the echo canceller, noise floor and gain (MenuInit).
void VoiceChatInit();
// Starts the voice link to the peer when connected and enabled, else stops it
// (MenuRun, every frame).
void VoiceChatSyncWithNetplay(bool connected, const char* peer_ip);

// ---- Speaking indicators and the link's stop (chat overlay, chat shut-down) --
bool VoiceChatIsLocalSpeaking();
// A speaking packet from the peer was taken less than 300 ms ago.
bool VoiceChatIsPeerSpeaking();
// Stops the thread, closes the socket and the audio streams; blocking.
void VoiceChatStopP2P();
