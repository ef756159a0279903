// Shared set-up of the menu tests: every setting back to its process-start
// value, including those the settings file hands to other modules.
#pragma once

#include <gtest/gtest.h>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "menu/menu_private.h"
#include "service_seams_test_util.h"
#include "shell/input_map.h"
#include "shell/osd.h"
#include "shell/tray_manager.h"
#include "social/voice_chat.h"
#include "support/test_support.h"

// The core host's log seam (declared in its private header, which only the
// core and its tests include): closes the log so that the next line opens
// "quindral.log" in the current directory.
void CoreLogResetForTest();
// Its option values, which outlive a game by design (the next game of the same
// core starts with them): a test that chose one must not hand it to the next.
void CoreOptionsResetForTest();

inline void ResetMenuWorld() {
  InputBindApplyPreset(0);
  // The defaults the restore-defaults page puts back, then what it keeps
  // (language, window, lists, core options) and the page state.
  MenuResetToDefaults();
  MenuResetForTest();
  InputBindApplyPreset(0);  // the preset number back to 0; the values stay the defaults
  CoreSetSelectedSlot(0);
  if (VoiceChatIsMicMuted()) VoiceChatToggleMicMute();
  TrayManagerSetStatus(kTrayAvailable, nullptr);
  ResetServiceStates();
  CoreSetToast("", 0);
  CoreLogResetForTest();
  CoreOptionsResetForTest();
}

// The fixture of the menu tests that may start a core: a game still running
// when a test ends is shut down before the reset, so that neither it nor its
// options reach the next test; the menu starts each test shown.
class MenuWithCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMenuWorld();
    OsdEnable(1);
  }
  void TearDown() override {
    CoreShutdown(false);
    ResetMenuWorld();
    OsdEnable(1);
  }
};

// Waits until the core host has finished the latest load request; the menu
// takes its outcome (a shown menu, Recent) at its next frame after that,
// which may come a moment after the game starts running. Only a hung load
// takes a minute, however busy the machine.
inline bool MenuTestWaitForLoadToEnd() {
  return TestWaitFor([] { return CoreLastFinishedLoad(nullptr) == CoreLoadRequestNumber(); }, 60000, 5);
}

// Until the latest load has finished; true when its game then runs. The game
// counts as running (`CoreIsRunning`) a moment before its load has finished
// and the host takes commands (a save, a reset): a test that waited for that
// alone may send one into the gap, where it is refused.
inline bool MenuTestWaitForGameToRun() { return MenuTestWaitForLoadToEnd() && CoreIsRunning(); }
