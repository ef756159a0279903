// Making both machines run the same game: the host's announcement, the
// client's search for the announced file (on a worker thread, so a large game
// library never holds up the main thread or the netplay lock), its launch and
// its readiness. Main thread, under net_lock, except the search itself.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/osd.h"
#include "social/netplay_private.h"

namespace fs = std::filesystem;

static std::mutex s_search_mutex;  // guards the three below; never held with net_lock wanted
static std::thread s_search_thread;
static bool s_search_finished = false;
static std::string s_search_result;
static std::atomic<uint64_t> s_search_generation{0};  // the announcement the running search serves
static std::atomic<bool> s_search_cancel{false};
// A launch chosen under the lock, made by NetplayUpdate after it lets go.
static std::string s_launch_path;

static std::string FileNameOf(const std::string& path) { return NetplayAnnouncementFileName(path); }

static std::string FindRomCancellable(const std::string& root, const std::string& name, uint64_t size,
                                      const std::atomic<bool>* cancel) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return "";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return "";
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return "";
  std::string fallback;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (cancel && cancel->load(std::memory_order_relaxed)) return "";
    const fs::directory_entry& e = *it;
    if (e.path().filename().string() != name) continue;
    std::error_code fe;
    if (!fs::is_regular_file(e.path(), fe)) continue;  // follows a link to a regular file
    const uint64_t found = fs::file_size(e.path(), fe);
    if (fe) continue;
    if (size == 0 || found == size) return e.path().string();
    if (fallback.empty()) fallback = e.path().string();
  }
  return fallback;
}

std::string NetplayFindRom(const std::string& root, const std::string& name, uint64_t size) {
  return FindRomCancellable(root, name, size, nullptr);
}

// Stops a search whose announcement is no longer in force.
void NetForgetSearch() {
  std::thread old;
  {
    std::lock_guard<std::mutex> lock(s_search_mutex);
    s_search_cancel.store(true);
    old.swap(s_search_thread);
    s_search_finished = false;
    s_search_result.clear();
  }
  if (old.joinable()) old.join();
  s_launch_path.clear();
}

static void StartSearch(const std::string& name, uint64_t size, uint64_t generation) {
  NetForgetSearch();
  std::lock_guard<std::mutex> lock(s_search_mutex);
  s_search_cancel.store(false);
  s_search_generation.store(generation);
  s_search_thread = std::thread([name, size] {
    std::string found = FindRomCancellable("roms", name, size, &s_search_cancel);
    if (found.empty() && !s_search_cancel.load()) found = FindRomCancellable("app/roms", name, size, &s_search_cancel);
    std::lock_guard<std::mutex> done(s_search_mutex);
    s_search_result = found;
    s_search_finished = true;
  });
}

// The search's outcome, once: true with the path ("" = not found).
static bool TakeSearchResult(uint64_t generation, std::string& path) {
  std::thread done;
  {
    std::lock_guard<std::mutex> lock(s_search_mutex);
    if (!s_search_finished || s_search_generation.load() != generation) return false;
    s_search_finished = false;
    path.swap(s_search_result);
    done.swap(s_search_thread);
  }
  if (done.joinable()) done.join();  // it has posted its result and is ending
  return true;
}

static std::string RunningGamePath() { return CoreIsRunning() ? CoreGetActiveRomPath() : std::string(); }

static void Announce() {
  SyncState& s = *sync_state;
  std::error_code ec;
  const uint64_t size = fs::file_size(s.announced_rom, ec);
  const std::string text = std::string(CoreGetCoreName()) + "\n" + FileNameOf(s.announced_rom) + "\n" +
                           std::to_string(ec ? 0 : size) + "\n";
  if (SendBlob(kBlobAnnounce, 0, text.data(), text.size())) s.announce_sent = true;
}

void NetHostGameHandshake() {
  SyncState& s = *sync_state;
  const std::string running = RunningGamePath();
  if (running == s.announced_rom) {
    if (!running.empty() && !s.announce_sent) Announce();
    return;
  }
  if (!s.announced_rom.empty()) {
    if (!SendPacket(NetPacket::Make(kNetReset))) return;
  }
  s.announced_rom = running;
  s.lockstep_active = false;
  s.announce_sent = false;
  s.peer_ready = false;
  if (!running.empty()) Announce();
}

void NetParseAnnouncement(const std::vector<uint8_t>& payload) {
  SyncState& s = *sync_state;
  if (!NetplayParseAnnouncementText(std::string(payload.begin(), payload.end()), &s.remote_core,
                                    &s.remote_rom_name, &s.remote_rom_size)) {
    return;
  }
  s.lockstep_active = false;
  s.ready_sent = false;
  s.search_done = false;
  // A name reduced to nothing still counts as announced, so the user is told
  // the game is missing rather than left waiting.
  s.announce_received = true;
  ++s.announce_generation;
  NetForgetSearch();
}

void NetClientGameHandshake() {
  SyncState& s = *sync_state;
  if (!s.announce_received) return;
  const std::string running = RunningGamePath();
  const bool match = !running.empty() && FileNameOf(running) == s.remote_rom_name;
  if (!match) {
    if (s.ready_sent) {
      if (!SendPacket(NetPacket::Make(kNetReset))) return;
      s.ready_sent = false;
      s.lockstep_active = false;
    }
    if (!s.search_done) {
      s.search_done = true;
      StartSearch(s.remote_rom_name, s.remote_rom_size, s.announce_generation);
      return;
    }
    std::string found;
    if (TakeSearchResult(s.announce_generation, found)) {
      if (found.empty()) {
        const std::string pt = "NETPLAY: VOCE NAO TEM O JOGO " + s.remote_rom_name;
        const std::string en = "NETPLAY: YOU DO NOT HAVE " + s.remote_rom_name;
        NetToast(pt.c_str(), en.c_str(), 400);
      } else {
        s_launch_path = found;
      }
    }
    return;
  }
  // Ready also waits for the core thread to have measured this game's state
  // size: the state that Ready calls for is judged against it as it arrives.
  if (s.ready_sent || CoreGetVideoFrameCount() <= 0 || net_local_state_limit.load() < 0) return;
  std::error_code ec;
  const uint64_t size = fs::file_size(running, ec);
  if (ec || size == s.remote_rom_size || s.remote_rom_size == 0) {
    if (SendPacket(NetPacket::Make(kNetReady))) s.ready_sent = true;
    return;
  }
  if (!s.search_done) {
    const std::string pt = "NETPLAY: SUA COPIA E DIFERENTE: " + s.remote_rom_name;
    const std::string en = "NETPLAY: YOUR COPY IS DIFFERENT: " + s.remote_rom_name;
    NetToast(pt.c_str(), en.c_str(), 400);
  }
  s.search_done = true;
}

// Launching stops the running game, which waits for the core thread; the core
// thread may be waiting for net_lock, so this runs after the lock is let go.
void NetLaunchChosenGame() {
  std::string path;
  {
    NetLockGuard lock;
    path.swap(s_launch_path);
  }
  if (path.empty()) return;
  // The new game's state size is learned again before any state is judged.
  net_local_state_limit.store(-1);
  if (MenuLaunchGamePath(path)) OsdDisable();
}
