// Minimal stand-in for voice chat's settings until voice chat is built: the
// values are only stored, under one lock, with their start-up values. Any
// thread.
#include <mutex>

#include "core/core_runner.h"
#include "shell/quindral_math.h"
#include "social/voice_chat.h"

namespace {
// Holds voice chat's settings as plain variables behind one mutex, without starting a link or
// touching audio. Each getter copies its value out while the lock is held, and the two enum
// setters replace out-of-range values before storing, so readers only see listed ones. The mute
// toggle also shows a toast. voice_chat.cpp defines these same functions, so a program can link
// only one of the two files.
std::mutex s_voice_config_mutex;
bool s_enabled = false;
VoiceDenoiseEngine s_denoise = kVoiceDenoiseStrong;
bool s_vad = true;
VoiceVadSensitivity s_vad_sens = kVoiceVadMedium;
bool s_aec = true;
bool s_agc = true;
bool s_mic_muted = false;  // not persisted
}  // namespace

bool VoiceChatIsEnabled() {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  return s_enabled;
}
void VoiceChatSetEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  s_enabled = enabled;
}
VoiceDenoiseEngine VoiceChatGetDenoiseEngine() {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  return s_denoise;
}
void VoiceChatSetDenoiseEngine(VoiceDenoiseEngine engine) {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  // The cast to int lets values outside the enum be tested, negatives included: 2 is stored as it
  // is, while 3 or -1 becomes strong.
  s_denoise = (static_cast<int>(engine) >= 3 || static_cast<int>(engine) < 0) ? kVoiceDenoiseStrong : engine;
}
bool VoiceChatGetVadEnabled() {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  return s_vad;
}
void VoiceChatSetVadEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  s_vad = enabled;
}
VoiceVadSensitivity VoiceChatGetVadSensitivity() {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  return s_vad_sens;
}
void VoiceChatSetVadSensitivity(VoiceVadSensitivity sensitivity) {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  // Out-of-range values fall back to medium, the start-up value, not to 0: 3 or -1 stores 1.
  s_vad_sens = (static_cast<int>(sensitivity) >= 3 || static_cast<int>(sensitivity) < 0) ? kVoiceVadMedium : sensitivity;
}
bool VoiceChatGetAecEnabled() {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  return s_aec;
}
void VoiceChatSetAecEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  s_aec = enabled;
}
bool VoiceChatGetAgcEnabled() {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  return s_agc;
}
void VoiceChatSetAgcEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  s_agc = enabled;
}

bool VoiceChatIsMicMuted() {
  std::lock_guard<std::mutex> lock(s_voice_config_mutex);
  return s_mic_muted;
}
void VoiceChatToggleMicMute() {
  bool muted;
  {
    // Flipping and copying under one lock gives concurrent toggles each their own result. The
    // block ends before the toast, so the lock is not held during outside calls; std::mutex is not
    // recursive, and a getter called from there would deadlock.
    std::lock_guard<std::mutex> lock(s_voice_config_mutex);
    s_mic_muted = !s_mic_muted;
    muted = s_mic_muted;
  }
  CoreSetToast(muted ? Tr("MICROFONE MUTADO", "MICROPHONE MUTED") : Tr("MICROFONE ATIVADO", "MICROPHONE UNMUTED"), 120);
}
const char* VoiceChatGetDenoiseEngineName(VoiceDenoiseEngine engine) {
  if (engine == kVoiceDenoiseLight) return Tr("Leve", "Light");
  if (engine == kVoiceDenoiseOff) return Tr("Desligado", "Off");
  // Strong is the fall-through, matching what the setter stores for unlisted values.
  return Tr("Forte", "Strong");
}
const char* VoiceChatGetVadSensitivityName(VoiceVadSensitivity sensitivity) {
  if (sensitivity == kVoiceVadLow) return Tr("Baixa", "Low");
  if (sensitivity == kVoiceVadHigh) return Tr("Alta", "High");
  return Tr("Media", "Medium");
}
