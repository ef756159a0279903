// Presence status: clamping of unknown values, title storage and the labels.
#include <gtest/gtest.h>

#include "menu/menu.h"
#include "shell/tray_manager.h"

namespace {

TEST(Tray, UnknownStatusValuesStoreAvailable) {
  struct Case {
    int status, stored;
  };
  const Case cases[] = {{1, 1}, {2, 2}, {0, 0}, {7, 0}, {3, 0}, {-1, 0}};
  for (const Case& c : cases) {
    // Busy goes in first, so an unknown value that was merely ignored would leave it standing and
    // fail the check for 0.
    TrayManagerSetStatus(kTrayBusy, "before");
    TrayManagerSetStatus(c.status, "x");
    EXPECT_EQ(TrayManagerGetStatus(), c.stored) << c.status;
  }
  // The status outlives the test, so each test that changes it ends by making it available again.
  TrayManagerSetStatus(kTrayAvailable, nullptr);
}

TEST(Tray, NullTitleStoresPlayingWithEmptyTitle) {
  // A real title is stored first, so the null one has to clear it.
  TrayManagerSetStatus(kTrayPlaying, "Sonic");
  EXPECT_EQ(TrayManagerGetGameTitle(), "Sonic");
  TrayManagerSetStatus(kTrayPlaying, nullptr);
  EXPECT_EQ(TrayManagerGetStatus(), kTrayPlaying);
  EXPECT_EQ(TrayManagerGetGameTitle(), "");
  TrayManagerSetStatus(kTrayAvailable, nullptr);
}

TEST(Tray, StatusNamesFollowLanguage) {
  int saved = MenuGetLanguage();
  struct Case {
    int status;
    const char* pt;
    const char* en;
  };
  // 5 and -1 go straight to the name lookup, which must itself fall back to the name of status 0.
  const Case cases[] = {{0, "Disponivel", "Online"}, {1, "Jogando", "Playing"}, {2, "Ocupado", "Busy"},
                        {5, "Disponivel", "Online"}, {-1, "Disponivel", "Online"}};
  for (const Case& c : cases) {
    MenuSetLanguage(0);
    EXPECT_STREQ(TrayManagerGetStatusName(c.status), c.pt) << c.status;
    MenuSetLanguage(1);
    EXPECT_STREQ(TrayManagerGetStatusName(c.status), c.en) << c.status;
  }
  // Reached even after failures, because EXPECT checks do not return; an ASSERT above would skip
  // it.
  MenuSetLanguage(saved);
}

TEST(Tray, EnabledFlagStartsOnAndIsStored) {
  EXPECT_TRUE(TrayManagerIsEnabled());
  TrayManagerSetEnabled(false);
  EXPECT_FALSE(TrayManagerIsEnabled());
  // Back on, as the first check of this test relies on nobody having left it off.
  TrayManagerSetEnabled(true);
  EXPECT_TRUE(TrayManagerIsEnabled());
  EXPECT_EQ(TrayManagerHandleWin32Message(nullptr, 0x10, 1, 2), 0);
}

}  // namespace
