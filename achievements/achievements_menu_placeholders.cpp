// Minimal stand-ins for the achievements services the menu and the web
// administration read, until the achievements client is built: no client
// exists, so nothing is enabled, logged in or counted. A test may inject a
// client's state through the seams below.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "achievements/retroachievements.h"

namespace {
// Guards all the state below, which the setter replaces in one hold, so no single read meets a
// half-written string or list. Two getters called in turn may still see different states.
std::mutex s_ra_placeholder_mutex;
bool s_enabled = false;
bool s_logged_in = false;
bool s_hardcore = false;
bool s_pending = false;
int s_count = 0;
int s_unlocked = 0;
std::string s_user;
std::string s_status = "RetroAchievements: desativado";
std::vector<RaAchievementInfo> s_list;
// The text getters return these buffers instead of s_status.c_str() or s_user.c_str(), whose
// pointers a later assignment could invalidate. The next call of the same getter rewrites its
// buffer, so callers copy the text if they keep it.
char s_status_buf[192];
char s_user_buf[64];
}  // namespace

void RaUpdate() {}
bool RaIsEnabled() {
  std::lock_guard<std::mutex> lock(s_ra_placeholder_mutex);
  return s_enabled;
}
bool RaIsLoggedIn() {
  std::lock_guard<std::mutex> lock(s_ra_placeholder_mutex);
  return s_logged_in;
}
bool RaIsHardcoreActive() {
  std::lock_guard<std::mutex> lock(s_ra_placeholder_mutex);
  // The stored flag alone is not enough: hardcore set while logged out reads as false.
  return s_enabled && s_logged_in && s_hardcore;
}
bool RaHasPendingUnlocks() {
  std::lock_guard<std::mutex> lock(s_ra_placeholder_mutex);
  return s_pending;
}
int RaGetAchievementCount() {
  std::lock_guard<std::mutex> lock(s_ra_placeholder_mutex);
  return s_count;
}
int RaGetAchievementsUnlocked() {
  std::lock_guard<std::mutex> lock(s_ra_placeholder_mutex);
  // Capped so that a menu never shows more unlocked than exist: 7 unlocked of 5 reads as 5.
  return std::min(s_unlocked, s_count);
}
int RaGetAchievements(RaAchievementInfo* out, int capacity) {
  if (!out || capacity <= 0) return 0;
  std::lock_guard<std::mutex> lock(s_ra_placeholder_mutex);
  // Bounded by the list itself, not by s_count, which is set separately: capacity 10 with 3
  // entries copies 3.
  const int n = std::min(capacity, (int)s_list.size());
  std::copy(s_list.begin(), s_list.begin() + n, out);
  return n;
}
const char* RaGetStatus() {
  std::lock_guard<std::mutex> lock(s_ra_placeholder_mutex);
  // Longer text is cut to 191 bytes plus the terminator.
  snprintf(s_status_buf, sizeof s_status_buf, "%s", s_status.c_str());
  return s_status_buf;
}
const char* RaGetUserName() {
  std::lock_guard<std::mutex> lock(s_ra_placeholder_mutex);
  snprintf(s_user_buf, sizeof s_user_buf, "%s", s_user.c_str());
  return s_user_buf;
}
int RaGetScore() { return 0; }
// Stays false whatever a test injects; the injected flag shows only through RaIsHardcoreActive.
bool RaGetHardcore() { return false; }
bool RaHasToken() { return false; }
const char* RaGetGameTitle() { return ""; }
bool RaSetCredentials(const char*, const char*, bool, bool, bool) { return false; }

// ---- Test seams ----------------------------------------------------------------
struct RaPlaceholderStateForTest {
  bool enabled, logged_in, hardcore, pending;
  int count, unlocked;
  const char* user;
  const char* status;
};
void RaPlaceholderSetForTest(const RaPlaceholderStateForTest& st, const std::vector<RaAchievementInfo>& list) {
  std::lock_guard<std::mutex> lock(s_ra_placeholder_mutex);
  s_enabled = st.enabled;
  s_logged_in = st.logged_in;
  s_hardcore = st.hardcore;
  s_pending = st.pending;
  s_count = st.count;
  s_unlocked = st.unlocked;
  // A null pointer becomes empty text, since a std::string must not be assigned from null.
  s_user = st.user ? st.user : "";
  s_status = st.status ? st.status : "";
  s_list = list;
}
void RaPlaceholderResetForTest() {
  // The setter takes the mutex, which is not recursive, so it must not be held here. The status
  // repeats the initial value of s_status; change both together.
  RaPlaceholderSetForTest({false, false, false, false, 0, 0, "", "RetroAchievements: desativado"}, {});
}
