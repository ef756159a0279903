// State shared by the files of the netplay module, all guarded by net_lock
// (a recursive mutex taken by the main thread's NetplayUpdate, the core
// thread's lockstep frame and every getter).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "social/netplay.h"
#include "social/netplay_protocol.h"

// Everything of one session that a disconnect forgets.
struct SyncState {
  NetLockstep lockstep;
  bool lockstep_active = false;
  // host
  std::string announced_rom;
  bool announce_sent = false;
  bool peer_ready = false;
  bool resend_state = false;
  // client
  std::string remote_core;
  std::string remote_rom_name;
  uint64_t remote_rom_size = 0;
  bool announce_received = false;
  bool ready_sent = false;
  bool search_done = false;
  std::vector<uint8_t> incoming_state;
  bool incoming_state_ready = false;
  uint32_t incoming_delay = 0;
  uint32_t incoming_frame = 0;
  // host
  bool state_loaded = false;
  // both
  std::vector<uint8_t> state_buf;
  std::vector<uint32_t> mask;
  std::vector<uint32_t> last_diff;
  std::vector<uint8_t> snapshot;
  uint32_t snapshot_frame = kNetNoFrame;
  std::vector<std::pair<uint32_t, uint32_t>> local_hashes;
  std::vector<std::pair<uint32_t, uint32_t>> remote_hashes;
  NetplayStats stats;
  int32_t resync_budget = 5;
  bool unstable_warned = false;
  bool unsupported_warned = false;  // the "core cannot do netplay" toast went out
  uint64_t announce_generation = 0; // bumps with every announcement the client takes
};

extern std::recursive_mutex net_lock;
extern int net_role;
extern int net_state;
extern SyncState* sync_state;       // never null; replaced in place on a new session
extern uint32_t ping_ms;
extern uint32_t pending_tick;
extern uint32_t last_peer_tick;
extern uint64_t net_session;        // bumps with every session, so a released lock can tell
extern std::vector<std::pair<uint32_t, uint32_t>>* g_selftest_video;
// The size of the state this machine's core writes, learned on the core
// thread; -1 until known for the running game and session. No blob holding a
// state (State, Mask, DesyncReport) may be larger, and an unknown size allows
// none: the client says Ready only once its size is known.
extern std::atomic<int64_t> net_local_state_limit;

uint32_t NetNowMs();
void NetLog(const char* text);
void NetToast(const char* pt, const char* en, int frames);

// Session layer (netplay.cpp).
bool SendAll(const void* data, size_t length);
bool SendPacket(const NetPacket& p);
bool SendBlob(uint32_t kind, uint32_t value, const void* data, size_t length);
void PumpNetwork();
// Ends the session with an error toast and, when given, a status text.
void NetFail(const char* pt, const char* en, int frames, const char* status);
// A frame number the peer sent, judged against the running lockstep (any
// frame passes while none runs): true when it may be used; otherwise the
// session ends as a desync that cannot be repaired, with a log line naming
// what carried it.
bool NetAcceptPeerFrame(const char* what, uint32_t frame);

// Game matching (netplay_match.cpp), main thread, lock held.
void NetHostGameHandshake();
void NetClientGameHandshake();
void NetParseAnnouncement(const std::vector<uint8_t>& payload);
void NetForgetSearch();

// Lockstep (netplay_lockstep.cpp), lock held.
void CompareHashes();
void NetHandleDesyncReport(uint32_t frame, const std::vector<uint8_t>& payload);

// Takes net_lock and counts this thread's depth, so a wait can let go of the
// lock completely (NetReleaseLock) and take it back (NetRetakeLock).
struct NetLockGuard {
  NetLockGuard();
  ~NetLockGuard();
  NetLockGuard(const NetLockGuard&) = delete;
  NetLockGuard& operator=(const NetLockGuard&) = delete;
};
int NetReleaseLock();
void NetRetakeLock(int depth);
void NetLaunchChosenGame();
