// The running game as the achievements library sees it: identification at
// load, the core's memory regions, evaluation after every frame on the core
// thread, the library's events as toasts and status lines, the counts and
// the list for the menu and the web administration. Every library call runs
// under g_client_lock; the counts and flags are atomics read without it.
// While a game runs, the core thread alone, between frames, hands answers to
// the library and runs its idle work: activating a game and the pings read
// the core's memory, which the core writes during every frame.
#include <cstdio>
#include <cstring>

#include "achievements/ra_private.h"
#include "core/core_runner.h"
#include "shell/quindral_math.h"

rc_libretro_memory_regions_t g_memory_regions = {};
std::atomic<bool> g_memory_ready{false};
int g_guessed_console = 0;
std::atomic<int> g_ach_total{0};
std::atomic<int> g_ach_unlocked{0};
std::atomic<bool> g_server_pending{false};

namespace {

struct ConsoleGuess {
  const char* substring;
  int console;
};

// Searched in this order: "NeoGeo CD" before "NeoGeo", "SNES" before "NES".
const ConsoleGuess kConsoleGuesses[] = {
    {"NeoGeo CD", 56}, {"NeoGeo", 27},     {"SNES", 3},        {"NES", 7},    {"Genesis", 1},     {"Master System", 11},
    {"TurboGrafx", 8}, {"Atari 2600", 25}, {"PlayStation", 12}, {"Saturn", 39}, {"Nintendo 64", 2},
};

const uint32_t kConsoleMsx = 29;

// The running game, under g_client_lock: kept so that a new login can load
// it again. The hash is the library's, once it identified the game.
std::string s_game_path;
std::string s_game_hash;

// The library's reset request, taken by the core thread after its frame.
std::atomic<bool> s_reset_requested{false};

// From RaOnGameLoad to RaOnGameUnload, under g_client_lock: a game runs on the
// core thread, whose frames then deliver every answer and do the idle work.
bool s_game_on_core_thread = false;

// Test seam: a list shown instead of the library's.
bool s_list_override_active = false;
std::vector<RaAchievementInfo> s_list_override;

void RaGetCoreMemoryInfo(uint32_t id, rc_libretro_core_memory_info_t* info) {
  info->data = (uint8_t*)CoreGetMemoryData(id);
  info->size = CoreGetMemorySize(id);
}

const char* TitleOr(const char* title, const char* fallback) { return title && title[0] ? title : fallback; }

void RaLoadGameCallback(int result, const char* message, rc_client_t*, void*) {
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  char status[192];
  char toast[192];
  if (result == RC_OK) {
    const rc_client_game_t* game = g_client ? rc_client_get_game_info(g_client) : nullptr;
    if (!game) return;
    if (game->hash && game->hash[0]) s_game_hash = game->hash;
    if ((int)game->console_id != g_guessed_console) g_memory_ready.store(InitMemoryForConsole(game->console_id, "pos-load"));
    RaRefreshCounts();
    const int total = g_ach_total.load(), unlocked = g_ach_unlocked.load();
    snprintf(status, sizeof status, "RA: %s (%d/%d)", TitleOr(game->title, "?"), unlocked, total);
    SetStatus(status);
    if (total <= 0) {
      snprintf(toast, sizeof toast, Tr("RA: %s SEM CONQUISTAS PUBLICADAS", "RA: %s HAS NO PUBLISHED ACHIEVEMENTS"),
               TitleOr(game->title, Tr("JOGO", "GAME")));
      CoreSetToast(toast, 240);
    } else if (!g_memory_ready.load()) {
      SetStatus(Tr("RA: core nao expoe memoria - sem conquistas", "RA: core exposes no memory - no achievements"));
      CoreSetToast(Tr("RA: ESTE CORE NAO SUPORTA CONQUISTAS", "RA: THIS CORE DOES NOT SUPPORT ACHIEVEMENTS"), 300);
    } else {
      snprintf(toast, sizeof toast, Tr("CONQUISTAS: %d/%d - %s", "ACHIEVEMENTS: %d/%d - %s"), unlocked, total,
               TitleOr(game->title, "?"));
      CoreSetToast(toast, 240);
    }
    return;
  }
  if (result == RC_NO_GAME_LOADED) {
    SetStatus(Tr("RA: jogo fora do banco de dados", "RA: game not in the database"));
    CoreSetToast(Tr("SEM CONQUISTAS: JOGO NAO RECONHECIDO", "NO ACHIEVEMENTS: GAME NOT RECOGNIZED"), 240);
    return;
  }
  if (message) {
    snprintf(status, sizeof status, "RA: %s", message);
    SetStatus(status);
    CoreSetToast(status, 300);
    return;
  }
  snprintf(status, sizeof status, "RA: %s", Tr("falha ao carregar", "load failed"));
  SetStatus(status);
  snprintf(toast, sizeof toast, "RA: %s", Tr("FALHA AO CONSULTAR O JOGO", "GAME LOOKUP FAILED"));
  CoreSetToast(toast, 300);
}

// Identify-and-load of the path, or a load by the hash already known.
// Under the client lock.
void BeginGameLoad() {
  g_ach_total.store(0);
  g_ach_unlocked.store(0);
  SetStatus(Tr("RA: identificando o jogo...", "RA: identifying the game..."));
  if (!s_game_hash.empty()) {
    rc_client_begin_load_game(g_client, s_game_hash.c_str(), RaLoadGameCallback, nullptr);
  } else {
    rc_client_begin_identify_and_load_game(g_client, 0, s_game_path.c_str(), nullptr, 0, RaLoadGameCallback, nullptr);
  }
}

void CopyText(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

// The library lets the game go (a null client has none) and the core's
// memory is forgotten. Under the client lock.
void UnloadGame() {
  rc_client_unload_game(g_client);
  rc_libretro_memory_destroy(&g_memory_regions);
  g_memory_ready.store(false);
  g_ach_total.store(0);
  g_ach_unlocked.store(0);
}

}  // namespace

int RaGuessConsole(const char* system_name) {
  if (!system_name) return 0;
  for (const ConsoleGuess& g : kConsoleGuesses)
    if (strstr(system_name, g.substring)) return g.console;
  return 0;
}

bool InitMemoryForConsole(uint32_t console, const char* phase) {
  if (console == 0) return false;
  char line[256];
  if (console == kConsoleMsx) {
    snprintf(line, sizeof line, "%s: console=MSX mapa=inferido recusado (layout incompativel conhecido)", phase);
    RaLogLine("INFO", "MEM", line);
    return false;
  }
  rc_libretro_memory_destroy(&g_memory_regions);
  const retro_memory_map* map = CoreGetMemoryMap();
  const int ok = rc_libretro_memory_init(&g_memory_regions, map, RaGetCoreMemoryInfo, console);
  snprintf(line, sizeof line, "%s: console=%u mapa=%s regioes=%u total=%u bytes%s", phase, (unsigned)console,
           map ? "do core" : "inferido", (unsigned)g_memory_regions.count, (unsigned)g_memory_regions.total_size,
           ok ? "" : " FALHOU");
  RaLogLine("INFO", "MEM", line);
  return ok != 0;
}

uint32_t RaReadMemory(uint32_t address, uint8_t* buffer, uint32_t count, rc_client_t*) {
  if (!g_memory_ready.load(std::memory_order_relaxed)) return 0;
  return rc_libretro_memory_read(&g_memory_regions, address, buffer, count);
}

void RaRefreshCounts() {
  g_ach_total.store(0);
  g_ach_unlocked.store(0);
  if (!g_client) return;
  rc_client_user_game_summary_t summary;
  memset(&summary, 0, sizeof summary);
  rc_client_get_user_game_summary(g_client, &summary);
  const int total = (int)(summary.num_core_achievements + summary.num_unofficial_achievements);
  const int unlocked = (int)summary.num_unlocked_achievements;
  g_ach_total.store(total);
  g_ach_unlocked.store(unlocked < total ? unlocked : total);
}

void RaEventHandler(const rc_client_event_t* event, rc_client_t*) {
  if (!event) return;
  char text[160];
  switch (event->type) {
    case RC_CLIENT_EVENT_ACHIEVEMENT_TRIGGERED:
      snprintf(text, sizeof text, Tr("CONQUISTA: %s", "ACHIEVEMENT: %s"),
               TitleOr(event->achievement ? event->achievement->title : nullptr, "?"));
      CoreSetToast(text, 300);
      RaRefreshCounts();
      break;
    case RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW:
    case RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE:
      if (event->achievement && event->achievement->measured_progress[0]) {
        snprintf(text, sizeof text, "%s  %s", TitleOr(event->achievement->title, "?"),
                 event->achievement->measured_progress);
        CoreSetToast(text, 120);
      }
      break;
    case RC_CLIENT_EVENT_RESET:
      CoreSetToast(Tr("RA: RESET EXIGIDO (HARDCORE)", "RA: RESET REQUIRED (HARDCORE)"), 240);
      // Never reset from here: this may run on another thread holding the
      // client lock, and a reset from there reloads the game, stopping the
      // core thread that waits for that lock. The core thread takes it.
      s_reset_requested.store(true);
      break;
    case RC_CLIENT_EVENT_GAME_COMPLETED:
      CoreSetToast(Tr("JOGO 100% COMPLETO!", "GAME 100% COMPLETE!"), 420);
      break;
    case RC_CLIENT_EVENT_SERVER_ERROR:
      CoreSetToast(Tr("RETROACHIEVEMENTS: ERRO NO SERVIDOR", "RETROACHIEVEMENTS: SERVER ERROR"), 240);
      if (event->server_error && event->server_error->error_message) {
        char status[192];
        snprintf(status, sizeof status, "RA: %s", event->server_error->error_message);
        SetStatus(status);
      }
      break;
    case RC_CLIENT_EVENT_DISCONNECTED:
      g_server_pending.store(true);
      SetStatus(Tr("RA: sem conexao - desbloqueios pendentes", "RA: offline - unlocks pending"));
      CoreSetToast(Tr("RA: SEM CONEXAO (PENDENTES)", "RA: OFFLINE (PENDING)"), 300);
      break;
    case RC_CLIENT_EVENT_RECONNECTED:
      g_server_pending.store(false);
      SetStatus(Tr("RA: reconectado, pendencias enviadas", "RA: reconnected, pending unlocks sent"));
      CoreSetToast(Tr("RA: RECONECTADO", "RA: RECONNECTED"), 180);
      break;
    case 19:  // subset completed: later versions of the library send it
      CoreSetToast(Tr("CONJUNTO COMPLETO!", "SET COMPLETE!"), 360);
      break;
    default:
      break;
  }
}

void RaOnGameLoad(const char* rom_path, const char* system_name) {
  if (g_client_lock_lost.load()) return;
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  s_game_path = rom_path ? rom_path : "";
  s_game_hash.clear();
  s_reset_requested.store(false);
  // Also without a client: credentials set later load this game.
  s_game_on_core_thread = true;
  if (!g_enabled.load() || !g_client || !rom_path) return;
  g_guessed_console = RaGuessConsole(system_name);
  // The memory is prepared under the client lock: the core host hands its
  // map out unlocked, and the library must not read regions half made.
  g_memory_ready.store(InitMemoryForConsole((uint32_t)g_guessed_console, "pre-load"));
  BeginGameLoad();
}

void RaReloadRunningGame() {
  if (!g_client || s_game_path.empty()) return;
  BeginGameLoad();
}

void RaForgetGame() {
  s_game_path.clear();
  s_game_hash.clear();
  s_reset_requested.store(false);
  s_game_on_core_thread = false;
}

void RaDoFrame() {
  if (!g_enabled.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard<std::recursive_mutex> lock(g_client_lock);
    if (!g_client) return;
    try {
      RaPumpHttp();
      if (g_memory_ready.load(std::memory_order_relaxed)) rc_client_do_frame(g_client);
      else rc_client_idle(g_client);
    } catch (...) {
      g_memory_ready.store(false);
      g_enabled.store(false);
      RaLogLine("ERROR", "RA", "rc_client_do_frame excecao - RetroAchievements desativado nesta sessao");
    }
  }
  // On the core thread this queues the core's own reset after the frame.
  if (s_reset_requested.exchange(false)) CoreReset();
}

void RaUpdate() {
  if (g_client_lock_lost.load()) return;
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  if (!g_client) return;
  // A load answer activates the game, whose first evaluation reads the
  // core's memory, and the idle work's pings read it too: while the core
  // writes it frame after frame, only the core thread does either, between
  // its frames (a core stopped by force runs no frames any more).
  if (s_game_on_core_thread && CoreIsRunning()) return;
  RaPumpHttp();
  if (!g_memory_ready.load()) rc_client_idle(g_client);
}

void RaOnGameUnload() {
  if (g_client_lock_lost.load()) return;
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  RaForgetGame();
  if (!g_enabled.load() || !g_client) return;
  UnloadGame();
}

void RaOnCoreForcedStop() {
  // The parked thread may have stopped inside a frame's evaluation, holding
  // the lock for good: waiting for it would freeze this thread too.
  std::unique_lock<std::recursive_mutex> lock(g_client_lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    g_client_lock_lost.store(true);
    g_memory_ready.store(false);
    g_enabled.store(false);
    RaLogLine("ERROR", "RA", "core parado a forca com o cliente em uso - RetroAchievements desativado nesta sessao");
    return;
  }
  // Whether or not achievements are on: an answer still on its way must find
  // no game to activate and no memory to read.
  RaForgetGame();
  UnloadGame();
}

bool RaHasPendingUnlocks() { return g_server_pending.load(); }
int RaGetAchievementCount() { return g_ach_total.load(); }
int RaGetAchievementsUnlocked() {
  const int total = g_ach_total.load(), unlocked = g_ach_unlocked.load();
  return unlocked < total ? unlocked : total;
}

int RaGetAchievements(RaAchievementInfo* out, int capacity) {
  if (!out || capacity <= 0 || g_client_lock_lost.load()) return 0;
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  if (s_list_override_active) {
    int n = 0;
    for (; n < capacity && n < (int)s_list_override.size(); ++n) out[n] = s_list_override[n];
    return n;
  }
  if (!g_client) return 0;
  rc_client_achievement_list_t* list =
      rc_client_create_achievement_list(g_client, RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE,
                                        RC_CLIENT_ACHIEVEMENT_LIST_GROUPING_PROGRESS);
  if (!list) return 0;
  int n = 0;
  for (uint32_t b = 0; b < list->num_buckets && n < capacity; ++b) {
    const rc_client_achievement_bucket_t& bucket = list->buckets[b];
    for (uint32_t i = 0; i < bucket.num_achievements && n < capacity; ++i) {
      const rc_client_achievement_t* a = bucket.achievements[i];
      if (!a) continue;
      RaAchievementInfo& info = out[n++];
      memset(&info, 0, sizeof info);
      CopyText(info.title, sizeof info.title, TitleOr(a->title, "?"));
      CopyText(info.progress, sizeof info.progress, a->measured_progress);
      info.points = a->points;
      info.unlocked = a->state == RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED;
    }
  }
  rc_client_destroy_achievement_list(list);
  return n;
}

const char* RaGetGameTitle() {
  static thread_local char buffer[256];
  buffer[0] = '\0';
  if (g_client_lock_lost.load()) return buffer;
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  const rc_client_game_t* game = g_client ? rc_client_get_game_info(g_client) : nullptr;
  if (game && game->title && game->title[0]) CopyText(buffer, sizeof buffer, game->title);
  return buffer;
}

void RaSetListForTest(bool active, const std::vector<RaAchievementInfo>& list) {
  std::lock_guard<std::recursive_mutex> lock(g_client_lock);
  s_list_override_active = active;
  s_list_override = list;
}
