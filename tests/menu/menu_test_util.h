// Shared set-up of the menu tests: every setting back to its process-start
// value, including those the settings file hands to other modules.
#pragma once

#include "core/core_runner.h"
#include "menu/menu.h"
#include "service_seams_test_util.h"
#include "shell/input_map.h"
#include "shell/tray_manager.h"
#include "social/voice_chat.h"

inline void ResetMenuWorld() {
  MenuResetForTest();
  InputBindRestoreGlobal();
  InputBindApplyPreset(0);
  InputBindResetDefaults();
  CoreSetSelectedSlot(0);
  if (VoiceChatIsMicMuted()) VoiceChatToggleMicMute();
  CoreSetVolume(100);
  CoreSetMute(false);
  VoiceChatSetEnabled(false);
  VoiceChatSetDenoiseEngine(kVoiceDenoiseStrong);
  VoiceChatSetVadEnabled(true);
  VoiceChatSetVadSensitivity(kVoiceVadMedium);
  VoiceChatSetAecEnabled(true);
  VoiceChatSetAgcEnabled(true);
  TrayManagerSetEnabled(true);
  TrayManagerSetStatus(kTrayAvailable, nullptr);
  ResetServicePlaceholders();
  CoreSetToast("", 0);
}
