// The JSON API behind the login: the dashboard status, the achievements
// account and list, the video and save-state settings, the systems with
// their game counts and visibility, and the remote control. Listener thread;
// everything that changes the game or the settings goes through the menu's
// operations, which queue it for the main thread's next frame.
#include <cmath>
#include <cstring>
#include <climits>
#include <string>
#include <vector>

#include "achievements/retroachievements.h"
#include "cloud/cloud_sync.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/json_mini.h"
#include "shell/quindral_math.h"
#include "shell/tray_manager.h"
#include "webadmin/web_admin_private.h"

namespace {

// Bare JSON literals, to be joined in without quotes.
const char* Bool(bool v) { return v ? "true" : "false"; }
// A null pointer becomes an empty JSON string, so the operations that return text may return null.
// The quotes come with the result; callers add none around it.
std::string Text(const char* s) { return JsonQuote(s ? s : ""); }

// The number truncated toward zero into an int (NaN reads as 0, values
// beyond an int's range as its nearest end).
int ToInt(double v) {
  // NaN has to be caught first: every ordered comparison with it is false, so it would fall
  // through to the cast, and casting NaN or an out-of-range double to int is undefined. Traced:
  // 2.9 gives 2, -2.9 gives -2, 1e12 gives INT_MAX.
  if (std::isnan(v)) return 0;
  if (v >= (double)INT_MAX) return INT_MAX;
  if (v <= (double)INT_MIN) return INT_MIN;
  return (int)v;
}

// The body as a JSON object; false when it is none.
bool ParseObject(const std::string& body, JsonValue* doc) {
  // The parser's message is dropped; callers only learn that the body was unusable. Valid JSON
  // that is no object, such as a bare number or a list, also fails, because the routes look their
  // fields up by key.
  std::string error;
  return JsonParse(body, *doc, error) && doc->kind == 5;
}

// Looks a field up and insists on its kind: 1 is read through boolean, 2 through number, 3 through
// text. A field of another kind is treated as if it were absent, so callers test one pointer and
// never read the wrong member. The pointer comes from doc, so keep doc alive while using it.
const JsonValue* Member(const JsonValue& doc, const char* key, int kind) {
  const JsonValue* v = doc.Find(key);
  return v && v->kind == kind ? v : nullptr;
}

// Success answers only; failures go through WebError. The body is taken by value so that a route
// can move its finished text in without copying it.
void Json(WebResponse* res, std::string body, bool utf8) {
  res->status = "200 OK";
  res->content_type = utf8 ? "application/json; charset=utf-8" : "application/json";
  res->body = std::move(body);
}

// The games of a system as the menu counts them.
int GameCount(const SystemRegistryEntry& row) {
  // Nothing is cached here: each call resolves the folder and counts again, once per system in the
  // two lists below.
  return CountGamesInDirectory(ResolveSystemRomDir(row.key), row.id == 140);
}

// Without the menu's operation every system counts as visible.
bool SystemVisible(int id) { return g_hooks.system_visible ? g_hooks.system_visible(id) : true; }

// ---- Status ------------------------------------------------------------------------------

void RouteStatus(const WebRequest& req, WebResponse* res) {
  // Asked once, so the flag and the two names below rest on the same answer. The names are
  // requested only while a game runs and are empty otherwise.
  const bool running = g_hooks.game_running && g_hooks.game_running();
  std::string out = "{\"platform\":\"Linux / Quindral OS\",\"version\":\"0.981\",\"arch\":\"x64\",";
  out += "\"systems_count\":37,\"core_engines\":42,\"ports_count\":94,";
  // Bool returns a plain pointer, and two pointers cannot be added, so the sum has to start from a
  // std::string. Lines that begin with Text or std::to_string need no such wrapping.
  out += std::string("\"game_running\":") + Bool(running) + ",";
  out += "\"game_name\":" + Text(running && g_hooks.game_name ? g_hooks.game_name() : "") + ",";
  out += "\"core_name\":" + Text(running && g_hooks.core_name ? g_hooks.core_name() : "") + ",";
  out += "\"volume\":" + std::to_string(g_hooks.get_volume ? g_hooks.get_volume() : 100) + ",";
  out += std::string("\"is_muted\":") + Bool(g_hooks.get_mute && g_hooks.get_mute()) + ",";
  out += std::string("\"cloud_connected\":") + Bool(CloudSyncIsConnected()) + ",";
  out += "\"cloud_synced\":" + std::to_string(CloudSyncGetSyncedFileCount()) + ",";
  out += "\"cloud_last_sync\":" + Text(CloudSyncGetLastSyncTimeStr()) + ",";
  out += "\"presence\":" + Text(TrayManagerGetStatusName(TrayManagerGetStatus())) + ",";
  out += "\"recents\":[";
  if (g_hooks.recent_games) {
    const std::vector<std::string> recent = g_hooks.recent_games();
    // At most the first eight entries are sent, in the order the menu gives them; the comma goes
    // before each entry but the first.
    for (size_t i = 0; i < recent.size() && i < 8; ++i) out += (i ? "," : "") + JsonQuote(recent[i]);
  }
  out += "]";
  // The gate copied the token into the request. A GET passes with the session alone, so a client
  // that has lost its token can fetch it here and send it as X-CSRF-Token with its POSTs.
  if (!req.csrf_token.empty()) out += ",\"csrf_token\":" + JsonQuote(req.csrf_token);
  out += "}";
  Json(res, std::move(out), false);
}

// ---- Achievements ----------------------------------------------------------------------------

void RouteRaStatus(const WebRequest&, WebResponse* res) {
  // Finished achievements requests are handed to their callbacks here too,
  // so the answer reflects a login that just completed.
  if (g_hooks.ra_update) g_hooks.ra_update();
  std::string out = "{";
  // Each operation may be unset, and its field then takes a neutral value (empty text, false, 0 or
  // the disconnected status), so the answer has the same keys either way.
  out += "\"username\":" + Text(g_hooks.ra_user_name ? g_hooks.ra_user_name() : "") + ",";
  out += std::string("\"hardcore\":") + Bool(g_hooks.ra_hardcore && g_hooks.ra_hardcore()) + ",";
  out += std::string("\"has_token\":") + Bool(g_hooks.ra_has_token && g_hooks.ra_has_token()) + ",";
  out += std::string("\"logged_in\":") + Bool(g_hooks.ra_logged_in && g_hooks.ra_logged_in()) + ",";
  out += std::string("\"enabled\":") + Bool(g_hooks.ra_enabled && g_hooks.ra_enabled()) + ",";
  out += "\"status\":" + Text(g_hooks.ra_status ? g_hooks.ra_status() : "Desconectado") + ",";
  out += "\"score\":" + std::to_string((unsigned)(g_hooks.ra_score ? g_hooks.ra_score() : 0)) + ",";
  out += "\"game_title\":" + Text(g_hooks.ra_game_title ? g_hooks.ra_game_title() : "") + ",";
  out += "\"achievements_total\":" + std::to_string(g_hooks.ra_achievement_count ? g_hooks.ra_achievement_count() : 0) +
         ",";
  out += "\"achievements_unlocked\":" +
         std::to_string(g_hooks.ra_achievements_unlocked ? g_hooks.ra_achievements_unlocked() : 0);
  out += "}";
  Json(res, std::move(out), true);
}

void RouteRaAchievements(const WebRequest&, WebResponse* res) {
  std::string out = "{\"game_title\":" + Text(g_hooks.ra_game_title ? g_hooks.ra_game_title() : "") +
                    ",\"achievements\":[";
  if (g_hooks.ra_achievements) {
    static constexpr int kMax = 256;
    // The operation fills an array owned by this function and is told its capacity, so the list is
    // sized up front rather than grown.
    std::vector<RaAchievementInfo> list(kMax);
    int n = g_hooks.ra_achievements(list.data(), kMax);
    // The returned number may exceed what fits: 300 is cut to 256, which keeps the loop inside the
    // array. Zero or a negative number skips the loop and yields an empty list.
    if (n > kMax) n = kMax;
    for (int i = 0; i < n; ++i) {
      const RaAchievementInfo& a = list[(size_t)i];
      // The records are fixed arrays: never read past their ends.
      const std::string title(a.title, strnlen(a.title, sizeof a.title));
      const std::string progress(a.progress, strnlen(a.progress, sizeof a.progress));
      out += i ? "," : "";
      out += "{\"title\":" + JsonQuote(title) + ",\"progress\":" + JsonQuote(progress) +
             ",\"points\":" + std::to_string(a.points) + ",\"unlocked\":" + Bool(a.unlocked) + "}";
    }
  }
  out += "]}";
  Json(res, std::move(out), true);
}

// Hands the account fields to the menu's operation, which decides whether they are acceptable; its
// false becomes the 400 answer.
void RouteRaConfig(const WebRequest& req, WebResponse* res) {
  JsonValue doc;
  if (!ParseObject(req.body, &doc)) {
    WebError(res, "400 Bad Request", "invalid_json");
    return;
  }
  auto text = [&](const char* key) {
    const JsonValue* v = Member(doc, key, 3);
    return v ? v->text : std::string();
  };
  // Missing, wrongly typed and false all read as false. Leaving out "hardcore" therefore passes
  // false; it does not mean "unchanged", as an omitted field does in the emulation settings.
  auto flag = [&](const char* key) {
    const JsonValue* v = Member(doc, key, 1);
    return v && v->boolean;
  };
  const std::string user = text("username"), secret = text("password");
  if (g_hooks.ra_set_credentials &&
      !g_hooks.ra_set_credentials(user.c_str(), secret.c_str(), flag("is_token"), flag("hardcore"), flag("logout"))) {
    WebError(res, "400 Bad Request", "failed_or_missing_credentials");
    return;
  }
  WebOk(res);
}

// ---- Emulation settings ------------------------------------------------------------------------

void RouteEmulationGet(const WebRequest&, WebResponse* res) {
  // The setting keys are the ones RouteEmulationPost reads, so a client can change a value and
  // post the object back; "is_running" is ignored there.
  std::string out = "{";
  out += "\"aspect\":" + std::to_string(g_hooks.get_aspect ? g_hooks.get_aspect() : 0) + ",";
  out += "\"filter\":" + std::to_string(g_hooks.get_filter ? g_hooks.get_filter() : 0) + ",";
  out += "\"vsync\":" + std::to_string(g_hooks.get_vsync ? g_hooks.get_vsync() : 1) + ",";
  out += "\"volume\":" + std::to_string(g_hooks.get_volume ? g_hooks.get_volume() : 100) + ",";
  out += std::string("\"mute\":") + Bool(g_hooks.get_mute && g_hooks.get_mute()) + ",";
  out += "\"slot\":" + std::to_string(g_hooks.get_slot ? g_hooks.get_slot() : 0) + ",";
  out += std::string("\"is_running\":") + Bool(g_hooks.game_running && g_hooks.game_running());
  out += "}";
  Json(res, std::move(out), true);
}

// A partial update: only fields present with the right kind reach their setter, and the others
// keep their values.
void RouteEmulationPost(const WebRequest& req, WebResponse* res) {
  JsonValue doc;
  if (!ParseObject(req.body, &doc)) {
    WebError(res, "400 Bad Request", "invalid_json");
    return;
  }
  // The menu's tasks clamp every value to its range on the main thread.
  struct IntSetting {
    const char* key;
    void (*set)(int);
  };
  // Built on each call because it copies the setters out of g_hooks; an unset one stays null and
  // is skipped below. A new whole-number setting needs one row here and one field in
  // RouteEmulationGet.
  const IntSetting settings[] = {{"aspect", g_hooks.set_aspect}, {"filter", g_hooks.set_filter},
                                 {"vsync", g_hooks.set_vsync},   {"slot", g_hooks.set_slot},
                                 {"volume", g_hooks.set_volume}};
  for (const IntSetting& s : settings) {
    const JsonValue* v = Member(doc, s.key, 2);
    // A fraction is cut, so 70.9 asks for 70, and a huge number arrives as INT_MAX for the menu to
    // clamp.
    if (v && s.set) s.set(ToInt(v->number));
  }
  if (const JsonValue* mute = Member(doc, "mute", 1)) {
    if (g_hooks.set_mute) g_hooks.set_mute(mute->boolean);
  }
  // Must stay after the setters, so that the save is requested once every new value has been
  // handed over.
  if (g_hooks.save_settings) g_hooks.save_settings();
  WebOk(res);
}

// ---- Systems ---------------------------------------------------------------------------------------

void RouteSystems(const WebRequest&, WebResponse* res) {
  std::string out = "{\"systems\":[";
  for (int i = 0; i < kSystemRegistryCount; ++i) {
    const SystemRegistryEntry& row = kSystemRegistry[i];
    out += i ? "," : "";
    // Here "id" is the registry's text key. The visibility list uses "id" for the number and calls
    // this key "code".
    out += "{\"id\":" + Text(row.key) + ",\"name\":" + Text(row.display_name) +
           ",\"count\":" + std::to_string(GameCount(row)) + "}";
  }
  out += "]}";
  Json(res, std::move(out), false);
}

void RouteVisibilityGet(const WebRequest&, WebResponse* res) {
  // Visibility is read once per system before any text is built, so the two counts in the header
  // agree with the flags in the rows.
  bool visible[kSystemRegistryCount];
  int visible_count = 0;
  for (int i = 0; i < kSystemRegistryCount; ++i) {
    visible[i] = SystemVisible(kSystemRegistry[i].id);
    visible_count += visible[i] ? 1 : 0;
  }
  std::string out = "{\"total\":38,\"visible_count\":" + std::to_string(visible_count) +
                    ",\"hidden_count\":" + std::to_string(kSystemRegistryCount - visible_count) + ",\"systems\":[";
  for (int i = 0; i < kSystemRegistryCount; ++i) {
    const SystemRegistryEntry& row = kSystemRegistry[i];
    out += i ? "," : "";
    // This numeric "id" is the one RouteVisibilityPost expects when a single system is switched.
    out += "{\"id\":" + std::to_string(row.id) + ",\"code\":" + Text(row.key) + ",\"name\":" + Text(row.display_name) +
           ",\"category\":" + Text(row.category) + ",\"core\":" + Text(row.emulator) +
           ",\"count\":" + std::to_string(GameCount(row)) + ",\"visible\":" + Bool(visible[i]) + "}";
  }
  out += "]}";
  Json(res, std::move(out), false);
}

// Takes two shapes of body: {"action":"hide_all"} for many systems, or {"id":12,"visible":false}
// for one. A text "action" wins, and "id" and "visible" are then not looked at. An unknown action
// changes nothing and is still answered with ok.
void RouteVisibilityPost(const WebRequest& req, WebResponse* res) {
  JsonValue doc;
  if (!ParseObject(req.body, &doc)) {
    WebError(res, "400 Bad Request", "invalid_payload");
    return;
  }
  if (const JsonValue* action = Member(doc, "action", 3)) {
    const std::string& a = action->text;
    if (a == "show_all") {
      if (g_hooks.set_all_systems_visible) g_hooks.set_all_systems_visible(true);
    } else if (a == "hide_all") {
      if (g_hooks.set_all_systems_visible) g_hooks.set_all_systems_visible(false);
    } else if (a == "hide_empty") {
      if (g_hooks.hide_empty_systems) g_hooks.hide_empty_systems();
    } else if (a == "hide_category") {
      // This action needs a second text field; without it nothing is hidden.
      const JsonValue* category = Member(doc, "category", 3);
      if (category && g_hooks.hide_category) g_hooks.hide_category(category->text.c_str());
    }
  } else {
    // Both fields are required, so a body with only an "id" never switches a system by accident.
    const JsonValue* id = Member(doc, "id", 2);
    const JsonValue* visible = Member(doc, "visible", 1);
    if (id && visible && g_hooks.set_system_visible) g_hooks.set_system_visible(ToInt(id->number), visible->boolean);
  }
  WebOk(res);
}

// ---- Remote control ---------------------------------------------------------------------------------

void Toast(const char* pt, const char* en) { CoreSetToast(Tr(pt, en), 120); }

// Matches exactly, lower case only. Several names may share a key, as "enter" and "select" do; 0
// means unknown, so no row may use 0.
int MenuKeyFor(const std::string& name) {
  static const struct {
    const char* name;
    int key;
  } kKeys[] = {{"up", 1},     {"down", 2},  {"left", 3},    {"right", 4},  {"enter", 9},
               {"select", 9}, {"back", 11}, {"cancel", 10}, {"esc", 10},   {"menu", 12}};
  for (const auto& k : kKeys) {
    if (name == k.name) return k.key;
  }
  return 0;
}

// Unlike the other POST routes, a body that is no JSON object is not refused: the action stays
// empty, no branch matches and the answer is still ok.
void RouteRemote(const WebRequest& req, WebResponse* res) {
  std::string action, param;
  JsonValue doc;
  if (ParseObject(req.body, &doc)) {
    if (const JsonValue* a = Member(doc, "action", 3)) action = a->text;
    if (const JsonValue* p = Member(doc, "param", 3)) param = p->text;
  }
  // Numbers travel as text, as in {"action":"volume","param":"55"}. Text without digits reads as
  // 0, so "save_slot" without a parameter means slot 0. The parser saturates, and the branches
  // check the range before narrowing to int.
  const long long number = WebParseDecimal(param);
  if (action == "pause") {
    // The same key that MenuKeyFor gives for "menu".
    if (g_hooks.send_menu_key) g_hooks.send_menu_key(12);
    Toast("PAUSADO / RETOMADO VIA WEB", "PAUSED / RESUMED VIA WEB");
  } else if (action == "reset") {
    if (g_hooks.reset) g_hooks.reset();
    Toast("JOGO REINICIADO VIA WEB", "GAME RESET VIA WEB");
  } else if (action == "save") {
    if (g_hooks.save_state) g_hooks.save_state(0);
    Toast("ESTADO SALVO (SLOT 0)", "STATE SAVED (SLOT 0)");
  } else if (action == "load") {
    if (g_hooks.load_state) g_hooks.load_state(0);
    Toast("ESTADO CARREGADO (SLOT 0)", "STATE LOADED (SLOT 0)");
  } else if (action == "save_slot" || action == "load_slot") {
    // Outside 0 to 9 nothing is called and no message appears.
    if (number >= 0 && number <= 9) {
      const bool save = action == "save_slot";
      // The slot is also made the current one; plain "save" and "load" use slot 0 without
      // selecting it.
      if (g_hooks.set_slot) g_hooks.set_slot((int)number);
      if (save && g_hooks.save_state) g_hooks.save_state((int)number);
      if (!save && g_hooks.load_state) g_hooks.load_state((int)number);
      if (save) Toast("ESTADO SALVO", "STATE SAVED");
      else Toast("ESTADO CARREGADO", "STATE LOADED");
    }
  } else if (action == "screenshot") {
    if (g_hooks.screenshot) g_hooks.screenshot();
    Toast("SCREENSHOT SALVA!", "SCREENSHOT SAVED!");
  } else if (action == "sync_cloud") {
    CloudSyncTriggerAsync();
  } else if (action == "volume") {
    // A value out of range is ignored here, not clamped: "101" leaves the volume as it was.
    if (number >= 0 && number <= 100 && g_hooks.set_volume) g_hooks.set_volume((int)number);
  } else if (action == "menu_key") {
    const int key = MenuKeyFor(param);
    // A name the table does not know gives 0, and no key is sent.
    if (key && g_hooks.send_menu_key) g_hooks.send_menu_key(key);
  } else if (action == "launch") {
    // The menu's operation accepts only game paths it would launch itself
    // (under the game folders, or a recent or favorite game).
    if (!param.empty() && g_hooks.launch_game) g_hooks.launch_game(param);
  }
  // Every action ends here. The ok says that the request was taken, not that the operation had an
  // effect.
  WebOk(res);
}

// WebFindRoute compares method and path exactly and takes the first match, so a pair must appear
// once, a trailing slash does not match, and a known path with another method ends in 404. The
// path carries no query. These rows are searched before those of WebFileRoutes.
const WebRoute kApiRoutes[] = {
    {"GET", "/api/status", RouteStatus},
    {"GET", "/api/ra/status", RouteRaStatus},
    {"GET", "/api/ra/achievements", RouteRaAchievements},
    {"POST", "/api/ra/config", RouteRaConfig},
    {"GET", "/api/emulation/config", RouteEmulationGet},
    {"POST", "/api/emulation/config", RouteEmulationPost},
    {"GET", "/api/systems", RouteSystems},
    {"GET", "/api/systems/visibility", RouteVisibilityGet},
    {"POST", "/api/systems/visibility", RouteVisibilityPost},
    {"POST", "/api/remote", RouteRemote},
};

}  // namespace

// The count follows from the array, so a new row needs no change here. The array has static
// storage, which keeps the returned pointer valid for the whole run.
WebRouteTable WebApiRoutes() { return {kApiRoutes, sizeof kApiRoutes / sizeof kApiRoutes[0]}; }
