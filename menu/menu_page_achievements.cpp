// The achievements account page and the running game's achievement list,
// both page 7 and read-only: they read the achievements service once when
// built. Main thread.
#include <cstdio>
#include <cstring>
#include <string>

#include "achievements/retroachievements.h"
#include "menu/menu_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

// How many achievements the list asks the service for.
static const int kAchievementListCapacity = 64;
// Width of one piece of the status line.
static const size_t kStatusPiece = 24;

// Information rows are neither folders nor selectable and carry action 0, so they hold nothing to
// start or change.
static void AddInfoRow(const std::string& label, const std::string& value) {
  MenuAddRow(label, value, false, false, 0);
}

// Builds account rows first, then fixed hints, then as much of the service's status text as still
// fits. The page size is set at the start because the status part measures its free rows against
// it.
void PopulateRetroAchievements() {
  items.clear();
  current_title = "RetroAchievements";
  OsdSetSize(9);
  if (!RaIsEnabled()) {
    AddInfoRow(Tr("Estado", "Status"), Tr("Desativado", "Disabled"));
  } else {
    // Not logged in shows "-"; a logged-in account without a name shows an empty value, since a
    // std::string must not be built from null.
    const char* user = RaIsLoggedIn() ? RaGetUserName() : "-";
    AddInfoRow(Tr("Usuario", "User"), user ? user : "");
    AddInfoRow(Tr("Modo", "Mode"), RaIsHardcoreActive() ? "Hardcore" : "Softcore");
    const int count = RaGetAchievementCount();
    if (count > 0) {
      char text[32];
      snprintf(text, sizeof text, "%d/%d", RaGetAchievementsUnlocked(), count);
      AddInfoRow(Tr("Conquistas", "Achievements"), text);
    }
    if (RaHasPendingUnlocks()) AddInfoRow(Tr("Pendentes", "Pending"), Tr("sem conexao", "offline"));
    AddInfoRow(" ", "");
  }
  AddInfoRow(Tr("Editar em Config/", "Edit in Config/"), "");
  AddInfoRow("retroachievements.cfg", "");
  AddInfoRow(Tr("Trocar conta: apague", "Change acc: remove"), "");
  AddInfoRow(Tr("a linha token=", "token= line"), "");

  // A null status is treated as empty, which adds no rows.
  const char* status_text = RaGetStatus();
  const std::string status = status_text ? status_text : "";
  int rows_left = OsdGetSize() - (int)items.size();
  // A 50-character status becomes pieces of 24, 24 and 2. Both limits matter: at size 9, a page
  // with count and pending rows already holds nine rows and leaves none for status, while the
  // disabled page holds five and leaves four.
  for (size_t at = 0; rows_left > 0 && at < status.size(); at += kStatusPiece, --rows_left)
    AddInfoRow(status.substr(at, kStatusPiece), "");
  selected_idx = 0;
  scroll_top = 0;
}

void PopulateAchievementList() {
  items.clear();
  current_title = Tr("Conquistas", "Achievements");
  static RaAchievementInfo list[kAchievementListCapacity];
  // The service fills the static buffer, which is reused on the next build, so only the first n
  // entries are current. Zero and negative results both lead to the "no achievements" rows.
  const int n = RaGetAchievements(list, kAchievementListCapacity);
  if (n < 1) {
    AddInfoRow(Tr("Nenhuma conquista", "No achievements"), "");
    AddInfoRow(Tr("para este jogo", "for this game"), "");
  } else {
    // The second bound keeps the reading inside the buffer even if n is larger than its capacity.
    for (int i = 0; i < n && i < kAchievementListCapacity; ++i) {
      const RaAchievementInfo& a = list[i];
      // The length is bounded by the field itself, so a title that fills it without a terminator
      // is still read correctly.
      const std::string title(a.title, strnlen(a.title, sizeof a.title));
      // A title of 20 bytes is shown whole; one of 21 becomes its first 18 plus "..", again 20.
      const std::string label = title.size() >= 21 ? title.substr(0, 18) + ".." : title;
      char value[32];
      // Unlocked wins over progress, and progress over plain points: a 10-point entry reads "OK
      // 10", its progress text, or "10 pts".
      if (a.unlocked) snprintf(value, sizeof value, "OK %u", (unsigned)a.points);
      else if (a.progress[0]) snprintf(value, sizeof value, "%.23s", a.progress);
      else snprintf(value, sizeof value, "%u pts", (unsigned)a.points);
      AddInfoRow(label, value);
    }
  }
  // The window shrinks to fit a short list, so it is sized only after the rows exist; longer lists
  // stay at 12 and scroll.
  OsdSetSize(items.size() < 12 ? (int)items.size() : 12);
  selected_idx = 0;
  scroll_top = 0;
}
