// Test seams of the stand-ins for the services the menu's service pages call
// (achievements, cloud, netplay and chat, updater and crash reporter, web
// administration, native ports): each injects the state a page shows, counts
// the calls a page makes, and goes back to process start.
#pragma once

#include <string>
#include <vector>

#include "achievements/retroachievements.h"
#include "maintenance/crash_reporter.h"
#include "maintenance/updater.h"
#include "ports/port_catalog.h"
#include "social/desktop_chat.h"
#include "social/netplay.h"

struct RaPlaceholderStateForTest {
  bool enabled, logged_in, hardcore, pending;
  int count, unlocked;
  const char* user;
  const char* status;
};
void RaPlaceholderSetForTest(const RaPlaceholderStateForTest& st, const std::vector<RaAchievementInfo>& list);
void RaPlaceholderResetForTest();

// Cloud sync (cloud/cloud_private.h): the state and status text a page shows,
// the calls made (0 sync requests, 1 disconnects, 2 sign-ins started, 3
// runs), waiting until no run or sign-in is going on, and back to start.
void CloudSyncSetStateForTest(int state, const char* status, int file_count);
int CloudSyncCallsForTest(int which);
bool CloudSyncWaitIdleForTest(int timeout_ms);
void CloudSyncResetForTest();


void WebAdminPlaceholderSetRunningForTest(bool running);
void WebAdminPlaceholderSetStartBindsForTest(bool binds);
// 0 starts, 1 stops, 2 browser opens.
int WebAdminPlaceholderCallsForTest(int which);
int WebAdminPlaceholderLastStartPortForTest();
bool WebAdminPlaceholderLastStartLoopbackForTest();
void WebAdminPlaceholderResetForTest();

void PortPlaceholderSetListForTest(const std::vector<PortGameInfo>& ports);

inline void ResetServicePlaceholders() {
  RaPlaceholderResetForTest();
  CloudSyncResetForTest();
  // The chat is real: its model, network, overlay and window go back to
  // process start.
  DesktopChatResetForTest();
  DesktopChatOverlayResetForTest();
  DesktopChatHideWindow();
  NetplayDisconnect();
  UpdaterResetForTest();
  CrashReporterResetForTest();
  WebAdminPlaceholderResetForTest();
  PortPlaceholderSetListForTest({});
}
