// Menu start-up and the table of operations handed to the web
// administration. Operations that change the running game or the emulation
// settings queue a task that the main thread runs at its next MenuRun; the
// queue is the one piece of menu state other threads touch, under its mutex.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "achievements/retroachievements.h"
#include "cloud/cloud_sync.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "menu/menu_private.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"
#include "social/desktop_chat.h"
#include "social/netplay.h"
#include "social/voice_chat.h"
#include "webadmin/web_admin.h"

namespace fs = std::filesystem;

// A client that floods the queue faster than frames run it is refused rather
// than allowed to grow the queue without end.
static const size_t kMaxQueuedTasks = 256;

static std::mutex s_menu_task_mutex;
static std::vector<std::function<void()>> s_menu_task_queue;  // guarded by s_menu_task_mutex

// Callable from any thread. True means the task was accepted, and an empty function also counts as
// accepted although nothing is queued for it. False means the queue was full and the task was
// dropped, so it will not run later unless the caller queues it again.
bool MenuEnqueueTask(std::function<void()> task) {
  if (!task) return true;
  {
    std::lock_guard<std::mutex> lock(s_menu_task_mutex);
    // With 255 tasks waiting, one more is taken and makes 256; the next is refused until
    // MenuRunQueuedTasks empties the queue.
    if (s_menu_task_queue.size() < kMaxQueuedTasks) {
      s_menu_task_queue.push_back(std::move(task));
      return true;
    }
  }
  // Logged after the lock's block has closed, so a slow log write does not hold up other threads
  // that want the queue.
  CoreLogPrintf(2, "[MENU] fila de tarefas cheia (%zu): tarefa recusada", kMaxQueuedTasks);
  return false;
}

// Runs the waiting tasks in the order they were queued. A task that queues another one puts it in
// the now empty shared queue, so the new one waits for the next call and cannot keep this loop
// going forever.
void MenuRunQueuedTasks() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(s_menu_task_mutex);
    // The swap keeps the lock short and lets the tasks run without it. Running them under the lock
    // would deadlock as soon as one called MenuEnqueueTask, because std::mutex is not recursive.
    tasks.swap(s_menu_task_queue);
  }
  for (std::function<void()>& task : tasks) {
    if (task) task();
  }
}

// Drops waiting tasks without running them; a batch already swapped out by MenuRunQueuedTasks is
// not affected.
void MenuResetTaskQueueForTest() {
  std::lock_guard<std::mutex> lock(s_menu_task_mutex);
  s_menu_task_queue.clear();
}

// ---- The launch path check ---------------------------------------------------------

bool MenuIsLaunchPathAllowed(const std::string& path) {
  // Comes before the list lookup, so a path with a control character is refused even if it is
  // among the recent games or favorites.
  if (path.empty() || MenuPathHasControlCharacter(path)) return false;
  // Games the user started or marked from anywhere stay launchable.
  for (const std::vector<std::string>& list : {MenuGetRecent(), MenuGetFavorites()}) {
    // The match is on the exact string: another spelling of the same file, such as a relative
    // path, falls through to the folder check.
    if (std::find(list.begin(), list.end(), path) != list.end()) return true;
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // If the current folder cannot be read, the folder check gets an empty string in its place.
  return MenuIsPathInGameFolder(path, ec ? std::string() : cwd.string());
}

// The path as a log line may show it: control characters become "?".
static std::string Printable(const std::string& text) {
  // Cuts the text to 512 bytes, which bounds the length of the log line.
  std::string out = text.substr(0, 512);
  for (char& c : out) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, compare
    // below 0x20 and turn every accented letter in UTF-8 into "?".
    if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7F) c = '?';
  }
  return out;
}

// ---- The 41 operations ----------------------------------------------------------------

static void HookSendMenuKey(int key) {
  MenuEnqueueTask([key] { MenuProcessKey((MenuKey)key); });
}

// The path is checked at once in the caller's thread, and only the launch waits for the main
// thread. True therefore means the launch was queued, not that the game started.
static bool HookLaunchGame(const std::string& path) {
  if (!MenuIsLaunchPathAllowed(path)) {
    CoreLogPrintf(2, "[MENU] admin-web: caminho recusado para iniciar: %s", Printable(path).c_str());
    return false;
  }
  std::string copy = path;
  // The task holds its own string, since the caller's reference may be gone by the time the task
  // runs.
  return MenuEnqueueTask([copy] { MenuLaunchGamePath(copy); });
}

static void HookReset() { MenuEnqueueTask([] { CoreReset(); }); }
static bool HookSaveState(int slot) {
  MenuEnqueueTask([slot] { CoreSaveState(slot); });
  return true;
}
static bool HookLoadState(int slot) {
  MenuEnqueueTask([slot] { CoreLoadState(slot); });
  return true;
}
static bool HookScreenshot() {
  MenuEnqueueTask([] { CoreTakeScreenshot(); });
  return true;
}
static void HookSetVolume(int volume) {
  MenuEnqueueTask([volume] { CoreSetVolume(volume); });
}
static void HookSetAspect(int aspect) {
  MenuEnqueueTask([aspect] {
    // Limited to 0..2 before it is stored, so a request for 7 becomes 2 and -1 becomes 0. The save
    // follows in the same task, so it comes after the new value is in place.
    setting_aspect.store(ClampInt(aspect, 0, 2), std::memory_order_relaxed);
    MenuSaveSettings();
  });
}
static void HookSetFilter(int filter) {
  MenuEnqueueTask([filter] {
    setting_filter.store(ClampInt(filter, 0, 9), std::memory_order_relaxed);
    MenuSaveSettings();
  });
}
static void HookSetVsync(int vsync) {
  MenuEnqueueTask([vsync] {
    setting_vsync.store(ClampInt(vsync, 0, 1), std::memory_order_relaxed);
    MenuSaveSettings();
  });
}
static void HookSetSlot(int slot) {
  MenuEnqueueTask([slot] { CoreSetSelectedSlot(slot); });
}
static void HookSetMute(bool muted) {
  MenuEnqueueTask([muted] { CoreSetMute(muted); });
}
// As the queue keeps its order, a save requested after a queued change runs after that change.
static void HookSaveSettings() { MenuEnqueueTask([] { MenuSaveSettings(); }); }

// Entries pointing to a Hook function go through the task queue, apart from the path check in
// HookLaunchGame; the others are called directly and run in the caller's thread.
void MenuFillWebAdminHooks(WebAdminHooks* hooks) {
  WebAdminHooks& h = *hooks;
  h.send_menu_key = HookSendMenuKey;
  h.launch_game = HookLaunchGame;
  h.game_running = CoreIsRunning;
  h.game_name = CoreGetGameName;
  h.core_name = CoreGetCoreName;
  h.reset = HookReset;
  h.save_state = HookSaveState;
  h.load_state = HookLoadState;
  h.screenshot = HookScreenshot;
  h.get_volume = CoreGetVolume;
  h.set_volume = HookSetVolume;
  h.get_mute = CoreGetMute;
  h.recent_games = MenuGetRecent;
  h.get_aspect = MenuGetAspectMode;
  h.set_aspect = HookSetAspect;
  h.get_filter = MenuGetFilterMode;
  h.set_filter = HookSetFilter;
  h.get_vsync = MenuGetVsync;
  h.set_vsync = HookSetVsync;
  h.get_slot = CoreGetSelectedSlot;
  h.set_slot = HookSetSlot;
  h.set_mute = HookSetMute;
  h.save_settings = HookSaveSettings;
  h.ra_user_name = RaGetUserName;
  h.ra_status = RaGetStatus;
  h.ra_score = RaGetScore;
  h.ra_hardcore = RaGetHardcore;
  h.ra_has_token = RaHasToken;
  h.ra_logged_in = RaIsLoggedIn;
  h.ra_enabled = RaIsEnabled;
  h.ra_achievement_count = RaGetAchievementCount;
  h.ra_achievements_unlocked = RaGetAchievementsUnlocked;
  h.ra_set_credentials = RaSetCredentials;
  h.ra_update = RaUpdate;
  h.ra_game_title = RaGetGameTitle;
  h.ra_achievements = RaGetAchievements;
  h.system_visible = MenuIsSystemVisible;
  h.set_system_visible = MenuSetSystemVisible;
  h.set_all_systems_visible = MenuSetAllSystemsVisible;
  h.hide_empty_systems = MenuHideEmptySystems;
  h.hide_category = MenuHideCategory;
}

// ---- Start-up ----------------------------------------------------------------------------

void MenuInit() {
  // The braces zero the table first, so a plain pointer that MenuFillWebAdminHooks did not set
  // would be null rather than garbage.
  WebAdminHooks hooks{};
  MenuFillWebAdminHooks(&hooks);
  CloudSyncInit();
  WebAdminInit();
  WebAdminRegisterHooks(hooks);
  VoiceChatInit();
  DesktopChatInit();
  MenuLoadSettings();
  LoadFavoritesAndRecent();
  NetplayInit();
  StarsInit(640, 360);
  current_state = 0;
  PopulateMainMenu();
}
