// The library's events as the player sees them (toast and status line), the
// console guessed from the system's name, and the memory refusals.
#include "tests/achievements/ra_fixture.h"

#include "menu/menu_private.h"

namespace {

using RaEventsTest = RaTest;

// One event as the library would raise it, and what the player should then see. An empty toast
// means that none is shown; pending is the expected RaHasPendingUnlocks() afterwards.
struct EventCase {
  uint32_t type;
  const char* title;
  const char* progress;
  const char* error;
  const char* toast_pt;
  const char* toast_en;
  const char* status;  // null: unchanged
  bool pending;
};

TEST_F(RaEventsTest, EachEventShowsItsToastAndStatus) {
  // A missing or empty title is shown as "?". Types 7 and 9 put the progress after the title, and
  // type 9 without progress shows nothing. The last three rows are events that must stay silent.
  const EventCase cases[] = {
      {1, "First Blood", "", nullptr, "CONQUISTA: First Blood", "ACHIEVEMENT: First Blood", nullptr, false},
      {1, "", "", nullptr, "CONQUISTA: ?", "ACHIEVEMENT: ?", nullptr, false},
      {7, "Collector", "3/10", nullptr, "Collector  3/10", "Collector  3/10", nullptr, false},
      {9, nullptr, "50%", nullptr, "?  50%", "?  50%", nullptr, false},
      {9, "Collector", "", nullptr, "", "", nullptr, false},
      {15, nullptr, "", nullptr, "JOGO 100% COMPLETO!", "GAME 100% COMPLETE!", nullptr, false},
      {16, nullptr, "", "Unlock refused", "RETROACHIEVEMENTS: ERRO NO SERVIDOR", "RETROACHIEVEMENTS: SERVER ERROR",
       "RA: Unlock refused", false},
      {17, nullptr, "", nullptr, "RA: SEM CONEXAO (PENDENTES)", "RA: OFFLINE (PENDING)", nullptr, true},
      {18, nullptr, "", nullptr, "RA: RECONECTADO", "RA: RECONNECTED", nullptr, false},
      {19, nullptr, "", nullptr, "CONJUNTO COMPLETO!", "SET COMPLETE!", nullptr, false},
      {2, "Board", "", nullptr, "", "", nullptr, false},
      {8, "Hidden", "1/2", nullptr, "", "", nullptr, false},
      {20, nullptr, "", nullptr, "", "", nullptr, false},
  };
  for (int language = 0; language < 2; ++language) {
    setting_language.store(language);
    for (const EventCase& c : cases) {
      // The toast is emptied and the status set to a marker before each event, so that an event
      // which shows nothing can be told from one that repeats the text of the row before.
      CoreSetToast("", 0);
      SetStatus("before");
      rc_client_achievement_t achievement;
      memset(&achievement, 0, sizeof achievement);
      achievement.title = c.title;
      snprintf(achievement.measured_progress, sizeof achievement.measured_progress, "%s", c.progress);
      rc_client_server_error_t error;
      memset(&error, 0, sizeof error);
      error.error_message = c.error;
      rc_client_event_t event;
      memset(&event, 0, sizeof event);
      event.type = c.type;
      // The achievement is passed when there is a title or some progress. The "50%" row therefore
      // passes one whose title is null, while the type 15 row passes no achievement at all.
      event.achievement = (c.title || c.progress[0]) ? &achievement : nullptr;
      event.server_error = c.error ? &error : nullptr;
      // Only type 18 starts with unlocks pending, so its row proves that the handler clears the
      // flag. Type 17 starts without them, so there the handler itself must set it.
      g_server_pending.store(c.type == 18);
      RaEventHandler(&event, nullptr);
      EXPECT_STREQ(CoreGetToast(), language ? c.toast_en : c.toast_pt) << c.type;
      if (c.status) EXPECT_STREQ(RaGetStatus(), c.status) << c.type;
      if (c.type == 17)
        EXPECT_STREQ(RaGetStatus(), language ? "RA: offline - unlocks pending" : "RA: sem conexao - desbloqueios pendentes");
      if (c.type == 18)
        EXPECT_STREQ(RaGetStatus(),
                     language ? "RA: reconnected, pending unlocks sent" : "RA: reconectado, pendencias enviadas");
      // Types 16, 17 and 18 are the ones that write the status line; after the others the marker
      // must still be there.
      if (c.type != 16 && c.type != 17 && c.type != 18) EXPECT_STREQ(RaGetStatus(), "before") << c.type;
      EXPECT_EQ(RaHasPendingUnlocks(), c.pending) << c.type;
    }
  }
  setting_language.store(0);
  CoreSetToast("", 0);
}

TEST_F(RaEventsTest, TheConsoleIsGuessedFromTheSystemName) {
  struct Case {
    const char* name;
    int console;
  };
  // Some names contain others: "NeoGeo CD" holds "NeoGeo" and "SNES" holds "NES". A search that
  // tried the shorter name first would give 27 instead of 56, or 7 instead of 3. 0 means that no
  // console is guessed, which is also the answer for an empty or null name.
  const Case cases[] = {
      {"NeoGeo CD", 56}, {"NeoGeo", 27},       {"SNES", 3},         {"NES", 7},     {"Genesis", 1},
      {"Master System", 11}, {"TurboGrafx-16", 8}, {"Atari 2600", 25}, {"PlayStation", 12},
      {"Saturn", 39},    {"Nintendo 64", 2},   {"Game Boy", 0},     {"", 0},        {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RaGuessConsole(c.name), c.console) << (c.name ? c.name : "(null)");
}

TEST_F(RaEventsTest, MemoryIsRefusedForMsxAndWithoutAConsole) {
  EXPECT_FALSE(InitMemoryForConsole(0, "pre-load"));
  // This must be checked before the next call, which writes a [MEM] line of its own: a missing
  // console is refused silently, a known bad layout with a log line.
  EXPECT_FALSE(LogHas("[MEM]"));
  EXPECT_FALSE(InitMemoryForConsole(29, "pre-load"));
  EXPECT_TRUE(LogHas("[INFO] [MEM] pre-load: console=MSX mapa=inferido recusado (layout incompativel conhecido)\n"));
  // No core runs: nothing to map.
  EXPECT_FALSE(InitMemoryForConsole(7, "pos-load"));
  // The line is checked in two parts, leaving open the region and byte counts between them.
  const std::string log = ReadLog();
  EXPECT_NE(log.find("[INFO] [MEM] pos-load: console=7 mapa=inferido regioes="), std::string::npos) << log;
  EXPECT_NE(log.find(" bytes FALHOU\n"), std::string::npos) << log;
}

// RaInit is not called here, so there is no client. The hooks must accept that, in the order a
// game would call them, and leave the initial status alone.
TEST_F(RaEventsTest, WithoutAClientTheGameHooksDoNothing) {
  RaOnGameLoad("roms/nes/game.nes", "NES");
  RaDoFrame();
  RaUpdate();
  RaOnGameUnload();
  EXPECT_STREQ(RaGetStatus(), "RetroAchievements: desativado");
  RaAchievementInfo list[4];
  // With no client the list is empty, whether or not a buffer is given, and the title is an empty
  // string rather than null, so callers can print it unchecked.
  EXPECT_EQ(RaGetAchievements(list, 4), 0);
  EXPECT_EQ(RaGetAchievements(nullptr, 4), 0);
  EXPECT_STREQ(RaGetGameTitle(), "");
}

}  // namespace
