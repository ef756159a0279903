// Public interface of the web administration: a small HTTP/1.1 server that a
// phone or another computer on the network logs in to with the PIN shown on
// the TV, and its JSON API. The menu drives it from the main thread; the
// server answers on a listener thread of its own, one connection at a time.
#pragma once

#include <string>
#include <vector>

struct RaAchievementInfo;

// The menu's table of operations, filled once at start-up. Slots 0, 1, 5..8,
// 10, 14, 16, 18 and 20..22 queue a task for the main thread and return at
// once; the others run on the caller's thread. A null slot is absent.
struct WebAdminHooks {
  void (*send_menu_key)(int key);                       // 0
  bool (*launch_game)(const std::string& path);         // 1
  bool (*game_running)();                               // 2
  const char* (*game_name)();                           // 3
  const char* (*core_name)();                           // 4
  void (*reset)();                                      // 5
  bool (*save_state)(int slot);                         // 6
  bool (*load_state)(int slot);                         // 7
  bool (*screenshot)();                                 // 8
  int (*get_volume)();                                  // 9
  void (*set_volume)(int volume);                       // 10
  bool (*get_mute)();                                   // 11
  std::vector<std::string> (*recent_games)();           // 12
  int (*get_aspect)();                                  // 13
  void (*set_aspect)(int aspect);                       // 14
  int (*get_filter)();                                  // 15
  void (*set_filter)(int filter);                       // 16
  int (*get_vsync)();                                   // 17
  void (*set_vsync)(int vsync);                         // 18
  int (*get_slot)();                                    // 19
  void (*set_slot)(int slot);                           // 20
  void (*set_mute)(bool muted);                         // 21
  void (*save_settings)();                              // 22
  const char* (*ra_user_name)();                        // 23
  const char* (*ra_status)();                           // 24
  int (*ra_score)();                                    // 25
  bool (*ra_hardcore)();                                // 26
  bool (*ra_has_token)();                               // 27
  bool (*ra_logged_in)();                               // 28
  bool (*ra_enabled)();                                 // 29
  int (*ra_achievement_count)();                        // 30
  int (*ra_achievements_unlocked)();                    // 31
  bool (*ra_set_credentials)(const char* user, const char* secret, bool secret_is_token, bool hardcore,
                             bool logout);              // 32
  void (*ra_update)();                                  // 33
  const char* (*ra_game_title)();                       // 34
  int (*ra_achievements)(RaAchievementInfo* out, int capacity);  // 35
  bool (*system_visible)(int id);                       // 36
  void (*set_system_visible)(int id, bool visible);     // 37
  void (*set_all_systems_visible)(bool visible);        // 38
  void (*hide_empty_systems)();                         // 39
  void (*hide_category)(const char* category);          // 40
};
constexpr int kWebAdminHookCount = 41;
static_assert(sizeof(WebAdminHooks) == kWebAdminHookCount * sizeof(void (*)()), "41 operation slots");

// Draws the first login PIN; the server stays stopped (MenuInit).
void WebAdminInit();
// Copies the table; called once before any server thread exists.
void WebAdminRegisterHooks(const WebAdminHooks& hooks);

// ---- Web administration page (main thread) -----------------------------------
// Starts the server on the first free port among port, 8080, 8081, 8082, 8088,
// 8888 and any, on all interfaces or only the loopback; true at once when it
// already runs, false when no port binds.
bool WebAdminStart(int port, bool loopback_only);
// Stops listening and joins the listener after its current request.
void WebAdminStop();
bool WebAdminIsRunning();
// Starts the server (8080, all interfaces) when stopped, then opens its
// address in the user's browser without waiting.
void WebAdminOpenInBrowser();
// Draws a new PIN, ends every logged-in session and forgets every device
// that logged in before.
void WebAdminRegeneratePin();
// The four-digit login PIN and "http://host:port", each in a buffer the next
// call overwrites.
const char* WebAdminGetPin();
const char* WebAdminGetUrl();
// The port actually bound (8080 before the first start).
int WebAdminGetPort();
// "http://localhost:<port>", in a buffer the next call overwrites.
const char* WebAdminGetLocalUrl();
// At shut-down: the same as WebAdminStop.
void WebAdminShutdown();

// ---- Test seams ------------------------------------------------------------------
// Counts of WebAdminStart, WebAdminStop and WebAdminOpenInBrowser calls
// (which: 0, 1, 2), and the arguments of the last start.
int WebAdminCallsForTest(int which);
int WebAdminLastStartPortForTest();
bool WebAdminLastStartLoopbackForTest();
// Binds every later start to 127.0.0.1 whatever the caller asks for, for test
// programs that share the machine's network; the asked-for flag is still
// recorded above.
void WebAdminForceLoopbackForTest(bool on);
// The program started in place of "xdg-open" (null: "xdg-open" again).
void WebAdminSetBrowserProgramForTest(const char* program);
// Stops the server, forgets the sessions, the login counters and the seams
// above, and draws a fresh PIN.
void WebAdminResetForTest();
