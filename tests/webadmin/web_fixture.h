// The web administration's test fixture: the real server started on every
// interface of the test program's private network, with a table of
// operations that records each call instead of reaching the menu.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "achievements/retroachievements.h"
#include "core/core_runner.h"
#include "support/net_namespace.h"
#include "web_test_client.h"
#include "webadmin/web_admin.h"
#include "webadmin/web_admin_private.h"

// What the recording operations saw and what they answer.
struct FakeHookState {
  // Guards calls, recent, achievements and visible. The atomics are read without it, so a hook on
  // the server's thread sees a test's change at its next load.
  std::mutex mutex;
  std::vector<std::string> calls;  // "name" or "name:argument", in order
  // Read on the server's thread while a test changes them.
  std::atomic<bool> running{false};
  std::atomic<bool> muted{false};
  std::atomic<bool> credentials_ok{true};
  std::atomic<int> volume{55};
  // The hooks hand out recent and achievements as copies made under the mutex; a test that fills
  // them while the server runs must hold it too.
  std::vector<std::string> recent;
  std::vector<RaAchievementInfo> achievements;
  bool visible[200] = {};  // guarded by mutex
};
// One instance for the whole program, built on first use. It outlives each test, so what one test
// leaves here reaches the next unless FakeReset runs in between.
inline FakeHookState& Fake() {
  static FakeHookState s;
  return s;
}
// Takes the mutex itself, and std::mutex is not recursive: a hook that already holds it must let
// go before recording, or it deadlocks.
inline void FakeCall(const std::string& call) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  Fake().calls.push_back(call);
}
// Returns a copy, so a test can compare the list while the server's thread goes on appending.
inline std::vector<std::string> FakeCalls() {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  return Fake().calls;
}
inline void FakeReset() {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  FakeHookState& f = Fake();
  f.calls.clear();
  f.running = false;
  f.muted = false;
  f.credentials_ok = true;
  f.volume = 55;
  f.recent.clear();
  f.achievements.clear();
  // The array starts out all false; without this loop each system would count as hidden.
  for (bool& v : f.visible) v = true;
}

// Hooks that act on something record a call; plain queries leave no trace, so status requests do
// not disturb an expected list of calls. Setters only record: after "volume:70" get_volume still
// answers 55 until a test stores another value.
inline WebAdminHooks FakeHooks() {
  WebAdminHooks h{};
  h.send_menu_key = [](int key) { FakeCall("key:" + std::to_string(key)); };
  h.launch_game = [](const std::string& path) {
    FakeCall("launch:" + path);
    return true;
  };
  h.game_running = [] { return Fake().running.load(); };
  h.game_name = [] { return "pad.nes"; };
  h.core_name = [] { return "NES"; };
  h.reset = [] { FakeCall("reset"); };
  h.save_state = [](int slot) {
    FakeCall("save:" + std::to_string(slot));
    return true;
  };
  h.load_state = [](int slot) {
    FakeCall("load:" + std::to_string(slot));
    return true;
  };
  h.screenshot = [] {
    FakeCall("screenshot");
    return true;
  };
  h.get_volume = [] { return Fake().volume.load(); };
  h.set_volume = [](int v) { FakeCall("volume:" + std::to_string(v)); };
  h.get_mute = [] { return Fake().muted.load(); };
  h.recent_games = [] {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    return Fake().recent;
  };
  // The aspect, filter, vsync and slot getters answer different constants (2, 3, 0, 4), so a reply
  // that mixed up two of them would show.
  h.get_aspect = [] { return 2; };
  h.set_aspect = [](int v) { FakeCall("aspect:" + std::to_string(v)); };
  h.get_filter = [] { return 3; };
  h.set_filter = [](int v) { FakeCall("filter:" + std::to_string(v)); };
  h.get_vsync = [] { return 0; };
  h.set_vsync = [](int v) { FakeCall("vsync:" + std::to_string(v)); };
  h.get_slot = [] { return 4; };
  h.set_slot = [](int v) { FakeCall("slot:" + std::to_string(v)); };
  h.set_mute = [](bool v) { FakeCall(std::string("mute:") + (v ? "1" : "0")); };
  h.save_settings = [] { FakeCall("save_settings"); };
  // The name holds a double quote, so a reply that put it into JSON unescaped would not parse.
  h.ra_user_name = [] { return "ana\"q"; };
  h.ra_status = [] { return "Conectado"; };
  h.ra_score = [] { return 1234; };
  h.ra_hardcore = [] { return true; };
  h.ra_has_token = [] { return true; };
  h.ra_logged_in = [] { return true; };
  h.ra_enabled = [] { return true; };
  h.ra_achievement_count = [] { return 12; };
  h.ra_achievements_unlocked = [] { return 5; };
  // The three flags follow the secret as digits in the order token, hardcore, logout: user "ana",
  // secret "pw", true, false, true gives "credentials:ana|pw|101". Neither string may be null.
  h.ra_set_credentials = [](const char* user, const char* secret, bool token, bool hardcore, bool logout) {
    FakeCall(std::string("credentials:") + user + "|" + secret + "|" + (token ? "1" : "0") + (hardcore ? "1" : "0") +
             (logout ? "1" : "0"));
    return Fake().credentials_ok.load();
  };
  h.ra_update = [] { FakeCall("ra_update"); };
  h.ra_game_title = [] { return "Pad Test"; };
  // Returns how many entries were written, not how many exist: three achievements and a capacity
  // of 2 give 2.
  h.ra_achievements = [](RaAchievementInfo* out, int capacity) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    int n = 0;
    for (const RaAchievementInfo& a : Fake().achievements) {
      if (n >= capacity) break;
      out[n++] = a;
    }
    return n;
  };
  h.system_visible = [](int id) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    // Ids outside the array's 0 to 199 count as visible and never index it.
    return id >= 0 && id < 200 ? Fake().visible[id] : true;
  };
  h.set_system_visible = [](int id, bool v) { FakeCall("visible:" + std::to_string(id) + (v ? ":1" : ":0")); };
  h.set_all_systems_visible = [](bool v) { FakeCall(std::string("all_visible:") + (v ? "1" : "0")); };
  h.hide_empty_systems = [] { FakeCall("hide_empty"); };
  h.hide_category = [](const char* c) { FakeCall(std::string("hide_category:") + c); };
  return h;
}

// A moveable wall clock for the session and lock-out tests.
inline std::atomic<int64_t>& FakeNow() {
  static std::atomic<int64_t> now{1700000000};
  return now;
}

class WebServerTest : public ::testing::Test {
 protected:
  static constexpr const char* kAddr = "10.77.0.1";

  void SetUp() override {
    QUINDRAL_REQUIRE_PRIVATE_NETWORK();
    WebAdminResetForTest();
    FakeReset();
    // Has to come before WebAdminStart, since the table is copied without a lock.
    WebAdminRegisterHooks(FakeHooks());
    WebAdminSetBrowserProgramForTest("true");
    ASSERT_TRUE(WebAdminStart(8080, false));
    port_ = WebAdminGetPort();
    host_ = std::string(kAddr) + ":" + std::to_string(port_);
  }

  void TearDown() override {
    // The reset goes first, so that the empty table does not replace the hooks under a running
    // server. A derived fixture that overrides TearDown has to call this one.
    WebAdminResetForTest();
    WebAdminRegisterHooks(WebAdminHooks{});
    CoreSetToast("", 0);
  }

  void UseFakeClock() {
    // Set back before the clock is installed, as the static keeps the time an earlier test moved
    // it to.
    FakeNow() = 1700000000;
    WebAdminSetClockForTest([]() -> int64_t { return FakeNow().load(); });
  }

  WebTestReply Send(const std::string& request) { return WebTestExchange(kAddr, port_, request); }
  WebTestReply Get(const std::string& target, const std::string& cookie) {
    return Send(WebTestRequest("GET", target, host_, cookie));
  }
  WebTestReply Post(const std::string& target, const std::string& body, const std::string& cookie,
                    const std::string& csrf) {
    return Send(WebTestRequest("POST", target, host_, cookie, csrf, body));
  }
  // Returns the reply and leaves cookie_ and csrf_ alone, so it also suits a wrong PIN. The PIN
  // goes into the JSON unescaped and must hold no quote or backslash.
  WebTestReply Login(const std::string& pin) {
    return Send(WebTestRequest("POST", "/api/login", host_, "", "", "{\"pin\":\"" + pin + "\"}"));
  }
  // Logs in with the current PIN: the session id into cookie_, the token into csrf_.
  void LogIn() {
    const WebTestReply r = Login(WebAdminGetPin());
    ASSERT_EQ(r.status, 200) << r.raw;
    const std::string set = r.Header("Set-Cookie");
    const size_t eq = set.find('='), semi = set.find(';');
    ASSERT_NE(semi, std::string::npos) << set;
    // Takes what lies between the first '=' and the first ';': "id=abc; Path=/" has them at 2 and
    // 6, so three characters from 3 give "abc".
    cookie_ = set.substr(eq + 1, semi - eq - 1);
    csrf_ = r.Member("csrf_token").text;
    ASSERT_EQ(csrf_.size(), 64u);
  }
  // Needs LogIn first; before it, cookie_ and csrf_ are empty.
  WebTestReply Remote(const std::string& body) { return Post("/api/remote", body, cookie_, csrf_); }
  // The table is copied without a lock before a listener exists, so it is
  // swapped with the server stopped; sessions and the PIN survive.
  void SwapHooks(const WebAdminHooks& hooks) {
    WebAdminStop();
    WebAdminRegisterHooks(hooks);
    // Starts again on the port already in use, so that host_ stays right for later requests; the
    // next check makes sure of it.
    ASSERT_TRUE(WebAdminStart(port_, false));
    ASSERT_EQ(WebAdminGetPort(), port_);
  }

  int port_ = 0;
  std::string host_, cookie_, csrf_;
};
