// Test seams of the services the menu's service pages call (achievements,
// cloud, netplay and chat, updater and crash reporter, web administration,
// native ports), each declared by its module: they inject the state a page
// shows, count the calls a page makes, and go back to process start.
#pragma once

#include <string>
#include <vector>

#include "achievements/retroachievements.h"
#include "maintenance/crash_reporter.h"
#include "maintenance/updater.h"
#include "ports/port_catalog.h"
#include "social/desktop_chat.h"
#include "social/netplay.h"
#include "webadmin/web_admin.h"

// The achievements client's state as its pages read it (achievements/).
struct RaStateForTest {
  bool enabled, logged_in, hardcore, pending;
  int count, unlocked;
  const char* user;
  const char* status;
};
void RaSetStateForTest(const RaStateForTest& st, const std::vector<RaAchievementInfo>& list);
void RaResetForTest();

// Cloud sync (cloud/cloud_private.h): the state and status text a page shows,
// the calls made (0 sync requests, 1 disconnects, 2 sign-ins started, 3
// runs), waiting until no run or sign-in is going on, and back to start.
void CloudSyncSetStateForTest(int state, const char* status, int file_count);
int CloudSyncCallsForTest(int which);
bool CloudSyncWaitIdleForTest(int timeout_ms);
void CloudSyncResetForTest();



inline void ResetServiceStates() {
  RaResetForTest();
  CloudSyncResetForTest();
  // The chat is real: its model, network, overlay and window go back to
  // process start.
  DesktopChatResetForTest();
  DesktopChatOverlayResetForTest();
  DesktopChatHideWindow();
  NetplayDisconnect();
  UpdaterResetForTest();
  CrashReporterResetForTest();
  // The real web administration: its server binds only the loopback here
  // (this test program shares the machine's network) and a browser opener
  // that does nothing stands in for "xdg-open".
  WebAdminResetForTest();
  WebAdminForceLoopbackForTest(true);
  WebAdminSetBrowserProgramForTest("true");
  // An empty catalog: the ports list shows only what a test puts there.
  PortCatalogSetActiveForTest(PortCatalog{});
}
