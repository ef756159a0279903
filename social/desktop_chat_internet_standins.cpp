// Stand-ins for the internet road of the chat until its client is built:
// there is never a session or a thread, jobs are not queued, and signing in
// only says that the internet rooms are not available yet. The ignored list
// is real, since the typed "/ignore" command keeps it on disk already. Every
// definition is weak, so the real client's definitions take their place.
#include <cstdio>

#include "shell/quindral_math.h"
#include "social/desktop_chat_private.h"

#define INTERNET_STANDIN __attribute__((weak))

INTERNET_STANDIN std::set<std::string> g_inet_ignored;
static bool s_ignored_loaded = false;

INTERNET_STANDIN void InternetLoadIgnoredLocked() {
  if (s_ignored_loaded) return;
  s_ignored_loaded = true;
  FILE* f = fopen("Config/chat_ignored.txt", "re");
  if (!f) return;
  std::string line;
  int c;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = fgetc(f)) != EOF && c != '\n') line.push_back((char)c);
    more = c != EOF;
    const std::string tag = DesktopChatSanitizeText(line, kChatCommandNameLimit);
    if (!tag.empty()) g_inet_ignored.insert(tag);
  }
  fclose(f);
}

INTERNET_STANDIN void InternetResumeFromStoredSession() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  InternetLoadIgnoredLocked();
}
INTERNET_STANDIN void InternetStopThreads() {}
INTERNET_STANDIN void InternetEnqueue(int, int, const std::string&) {}
INTERNET_STANDIN bool InternetThreadRunning() { return false; }
INTERNET_STANDIN std::string DesktopChatInternetGetTag() { return ""; }
INTERNET_STANDIN bool DesktopChatInternetLogin() {
  ChatSystemNote(Tr("As salas da internet ainda nao estao disponiveis nesta versao.",
                    "The internet rooms are not available in this version yet."));
  return false;
}
INTERNET_STANDIN void DesktopChatInternetLogout() {}
INTERNET_STANDIN bool InternetJoinMatchByCode(const char*) {
  ChatSystemNote(Tr("As salas da internet ainda nao estao disponiveis nesta versao.",
                    "The internet rooms are not available in this version yet."));
  return false;
}
INTERNET_STANDIN void InternetResetForTest() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  g_inet_ignored.clear();
  s_ignored_loaded = false;
}
