// "--internet-chat-selftest": the internet chat client end to end against a
// running chat service, without a window. Roles "a" and "b" sign in,
// exchange greetings, see each other's presence and meet in an internet
// match through the relay bridge; role "bad" checks that a refused sign-in
// leaves nothing behind. Runs on the calling (main) thread.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "cloud/cloud_sync.h"
#include "social/desktop_chat.h"
#include "social/desktop_chat_internet_private.h"
#include "social/desktop_chat_private.h"
#include "social/netplay.h"

namespace {

// Where the token comes from when the argument is "-", so that it never shows
// in the process list.
constexpr const char* kTokenVariable = "QUINDRAL_CHAT_ID_TOKEN";

bool FileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// A file that cannot be opened reads as "", the same as an empty one, so callers can poll for a
// file that does not exist yet.
std::string ReadWhole(const char* path) {
  std::string text;
  InternetReadFile(path, text);
  return text;
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// never scanned.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The int members are 0/1 flags, printed as they stand in the report. Once set, wrong_host is not
// cleared again, so one bad sighting fails the run. copies_of_mine is a peak over the loop's
// passes, not a sum.
struct SelfTestResult {
  int message = 0, presence = 0, invite = 0, connected = 0, wrong_host = 0, session_kept = 0;
  unsigned posts = 0, copies_of_mine = 0;
};

// Returns 0 when the refusal left nothing. The traces are gathered before the network stops,
// because stopping resets the online state and would hide a client that had come online.
int BadRole(bool signed_in) {
  const bool trace = signed_in || DesktopChatInternetIsOnline() || !DesktopChatInternetGetTag().empty() ||
                     FileExists("Config/chat_session.bin");
  DesktopChatStopNetwork();
  return trace ? 1 : 0;
}

}  // namespace

// Returns 0 for a pass and 1 for a failed run; 10 to 15 name the setup step that failed. Any role
// other than "a" and "bad" plays "b". Both players must run at the same time, in sibling folders,
// since the match code passes through their common parent.
int InternetChatSelfTest(const char* role_arg, const char* server, const char* token_arg, int port, const char* out) {
  const std::string role = role_arg ? role_arg : "";
  std::string token = token_arg ? token_arg : "";
  if (token == "-") {
    const char* env = getenv(kTokenVariable);
    token = env ? env : "";
  }
  const std::string out_path = out ? out : "";
  const size_t slash = out_path.rfind('/');
  if (slash == std::string::npos) return 10;
  // An out path of "/tmp/a/out.txt" gives "/tmp/a". The change of directory must come before the
  // chat starts, because the "Config/" files and "../match_code.txt" are relative to it.
  const std::string folder = slash == 0 ? "/" : out_path.substr(0, slash);
  if (chdir(folder.c_str()) != 0) return 10;

  NetplayInit();
  DesktopChatInit();
  DesktopChatInternetSetServer(server);
  DesktopChatSetNickname(role == "a" ? "NetA" : "NetB");
  if (!DesktopChatStartNetwork(port) && !DesktopChatStartNetwork(0)) return 11;

  std::string client_id, client_secret;
  // The fetch succeeds with an empty secret, so the secret is checked here.
  if (!DesktopChatInternetFetchLoginConfig(client_id, client_secret) || client_secret.empty()) {
    DesktopChatStopNetwork();
    return 13;
  }
  std::string local_id, local_secret;
  const bool ensured = CloudSyncEnsureClient(false);
  CloudSyncGetLocalClient(local_id, local_secret);
  const std::string cloud_cfg = ReadWhole("Config/cloud.cfg");
  // The client the service handed out must be the one cloud sync holds in memory and also the one
  // written to its file, marked as coming from the server.
  if (!ensured || local_id != client_id || local_secret != client_secret ||
      cloud_cfg.find("google_client_id=" + client_id) == std::string::npos ||
      cloud_cfg.find("client_from_server=1") == std::string::npos) {
    DesktopChatStopNetwork();
    return 14;
  }

  const bool signed_in = DesktopChatInternetLoginWithIdToken(token.c_str());
  if (role == "bad") return BadRole(signed_in);
  if (!signed_in) {
    DesktopChatStopNetwork();
    return 12;
  }

  // The command must be consumed by the input line; finding it among the room's messages means it
  // was posted as chat.
  DesktopChatSubmitInput("/denunciar");
  for (const LiveChatMessage& m : DesktopChatGetRoomMessages()) {
    if (m.text == "/denunciar") {
      DesktopChatStopNetwork();
      return 15;
    }
  }

  const bool creator = role == "a";
  const std::string mine = creator ? "internet hello from a" : "internet hello from b";
  const std::string theirs = creator ? "internet hello from b" : "internet hello from a";
  const std::string their_prefix = creator ? "NetB#" : "NetA#";

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point last_post, connected_at;
  bool posted_once = false, match_requested = false, code_checked = false, joined = false, join_waiting = false;
  SelfTestResult r;

  while (Clock::now() - start < std::chrono::seconds(45)) {
    NetplayUpdate();
    // The greeting repeats every 2.5 seconds, as the other side may come online later. last_post
    // has no meaningful value until posted_once is set, so the order of the test matters. A
    // refused post restarts the wait but is not counted.
    if (DesktopChatInternetIsOnline() &&
        (!posted_once || Clock::now() - last_post > std::chrono::milliseconds(2500))) {
      if (DesktopChatPostMessage(mine.c_str())) ++r.posts;
      posted_once = true;
      last_post = Clock::now();
    }

    unsigned copies = 0;
    for (const LiveChatMessage& m : DesktopChatGetRoomMessages()) {
      if (m.text == mine) ++copies;
      if (!StartsWith(m.sender, their_prefix)) continue;
      if (m.text == theirs) r.message = 1;
      // A peer's message carrying a challenge, room code or host address fails the run.
      if (!m.game_challenge.empty() || !m.room_code.empty() || !m.host_ip.empty()) r.wrong_host = 1;
    }
    if (copies > r.copies_of_mine) r.copies_of_mine = copies;

    for (const LobbyPresencePeer& p : DesktopChatGetActivePeers())
      if (StartsWith(p.tag, their_prefix) && p.host_ip.empty()) r.presence = 1;

    // The creator challenges only after both the greeting and the presence of the other side have
    // been seen.
    if (creator && r.message && r.presence) {
      if (!match_requested && DesktopChatSendChallenge("Internet Match")) {
        match_requested = true;
        r.invite = 1;
      }
      const std::string code = DesktopChatInternetMatchCode();
      if (match_requested && !code_checked && !code.empty()) {
        code_checked = true;
        std::string ip;
        int room_port = 0;
        // An internet code must not also resolve to an address and port.
        if (code.size() < 4 || !StartsWith(code, "QDI-") || DesktopChatResolveRoomCode(code, ip, room_port))
          r.wrong_host = 1;
        if (FILE* f = fopen("../match_code.txt", "we")) {
          fprintf(f, "%s\n", code.c_str());
          fclose(f);
        }
      }
    }

    if (!creator && !joined) {
      if (join_waiting) {
        const int state = InternetJoinState();
        if (state == 2) joined = true;
        // State 1 keeps waiting. A failed join (3) clears the flag, so the next pass reads the
        // file and tries again.
        if (state != 1) join_waiting = false;
      } else {
        std::string code;
        // Extraction drops the newline the creator writes, and leaves code empty while the file is
        // missing.
        std::istringstream(ReadWhole("../match_code.txt")) >> code;
        if (!code.empty() && DesktopChatSubmitInput(code.c_str())) join_waiting = true;
      }
      r.invite = joined ? 1 : 0;
    }

    if (!r.connected && NetplayGetState() == 3) {
      r.connected = 1;
      connected_at = Clock::now();
      // A relayed match must show no peer address.
      if (NetplayGetPeerIp()[0] != '\0' || !NetplayIsRelayed()) r.wrong_host = 1;
    }
    // The loop runs on for five seconds after connecting, so late duplicates or a stray address
    // still count against the run.
    if (r.message && r.presence && r.connected && Clock::now() - connected_at > std::chrono::seconds(5)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  r.session_kept = FileExists("Config/chat_session.bin") ? 1 : 0;
  std::string mine_from;
  for (const LiveChatMessage& m : DesktopChatGetRoomMessages()) {
    if (m.text != mine) continue;
    if (!mine_from.empty()) mine_from += ",";
    mine_from += m.sender + (m.is_own ? "(me)" : "(other)");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (FILE* f = fopen(out_path.c_str(), "we")) {
    fprintf(f,
            "role=%s tag=%s message=%d presence=%d invite=%d connected=%d posts=%u copies_of_mine=%u session_kept=%d "
            "wrong_host=%d seconds=%.1f mine_from=%s\n",
            role.c_str(), DesktopChatInternetGetTag().c_str(), r.message, r.presence, r.invite, r.connected, r.posts,
            r.copies_of_mine, r.session_kept, r.wrong_host, seconds, mine_from.c_str());
    fclose(f);
  }
  DesktopChatStopNetwork();
  NetplayDisconnect();
  // More copies than accepted posts means a message was shown twice: 3 posts with 4 copies fails,
  // 3 with 2 passes. invite is reported but does not decide the result.
  const bool passed = r.message && r.presence && r.connected && !r.wrong_host && r.posts >= r.copies_of_mine &&
                      r.session_kept;
  return passed ? 0 : 1;
}
