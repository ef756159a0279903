// The lockstep frame on the core thread: the host's state transfer, the
// client's state load, the per-frame input exchange with its waits, the hash
// check every 60 frames and the repair of a desync. Under net_lock, which the
// waits let go of in 1 ms steps so the main thread's NetplayUpdate runs.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "core/core_runner.h"
#include "social/netplay_private.h"

constexpr uint32_t kHashInterval = 60;
constexpr size_t kMaxHashedState = 0x4000000;
constexpr size_t kUnlimitedResendState = 0x800000;

static void SleepUnlocked1ms() {
  const int depth = NetReleaseLock();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  NetRetakeLock(depth);
}

static std::vector<uint8_t> MaskBytes(const std::vector<uint32_t>& mask) {
  std::vector<uint8_t> out(mask.size() * 4);
  for (size_t i = 0; i < mask.size(); ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = (uint8_t)(mask[i] >> (8 * b));
  }
  return out;
}

static bool SendMask(const std::vector<uint32_t>& mask) {
  const std::vector<uint8_t> bytes = MaskBytes(mask);
  return SendBlob(kBlobMask, 0, bytes.data(), bytes.size());
}

// Host: saves the state, sends it with the mask of words that change between
// two saves of one unchanged state, and holds the game until the client says
// it loaded it (or leaves the game, or the link ends).
static void HostTransferState(bool first) {
  SyncState& s = *sync_state;
  const uint64_t session = net_session;
  const size_t size = CoreNetStateSize();
  net_local_state_limit.store((int64_t)size);
  if (size == 0 || size > kNetMaxBlob) {
    if (!s.unsupported_warned) {
      s.unsupported_warned = true;
      NetToast("NETPLAY: ESTE CORE NAO PERMITE PARTIDA EM REDE", "NETPLAY: THIS CORE DOES NOT SUPPORT NETPLAY", 400);
    }
    return;
  }
  {
    std::vector<uint8_t> a(size, 0), b(size, 0);
    if (!CoreNetStateSave(a.data(), size) || !CoreNetStateSave(b.data(), size)) return;
    s.mask = NetplayStateMask(a.data(), b.data(), size);
  }
  // Saving is not free of effects in every core (some catch their sound or
  // picture chips up with the processor when asked for a state), so the host
  // plays on from a fresh load of exactly the bytes it sends, as the client
  // does; saving the mask's two states after this load would set it apart.
  std::vector<uint8_t> state(size);
  if (!CoreNetStateSave(state.data(), size) || !CoreNetStateLoad(state.data(), size)) return;
  if (!s.mask.empty()) {
    char line[96];
    snprintf(line, sizeof(line), "state has %u blocks that are not the game", (unsigned)s.mask.size());
    NetLog(line);
  }
  if (!SendMask(s.mask) || net_session != session) return;
  if (first) {
    const uint32_t delay = std::min<uint32_t>(kNetMaxDelay, (ping_ms / 2) / 17 + kNetMinDelay);
    s.lockstep.Start(delay);
    s.stats.delay = delay;
  }
  s.state_loaded = false;
  if (!SendBlob(kBlobState, s.lockstep.delay, state.data(), size) || net_session != session) return;
  bool loaded = false;
  while (net_state == 3 && net_session == session) {
    if (s.state_loaded) {
      loaded = true;
      break;
    }
    if (!CoreNetKeepWaiting() || !s.peer_ready) break;  // stopping here, or the client left the game
    PumpNetwork();
    if (net_session != session) break;
    if (!s.state_loaded) SleepUnlocked1ms();
  }
  if (!loaded || net_session != session) return;
  s.local_hashes.clear();
  s.remote_hashes.clear();
  s.stats.state_bytes = (uint32_t)size;
  if (first) {
    s.lockstep_active = true;
    NetToast("NETPLAY: JOGOS SINCRONIZADOS", "NETPLAY: GAMES IN SYNC", 180);
  }
}

// The peer named a frame or a delay that no copy of the program sends: the
// two games cannot be brought together again, so the session ends.
static void EndAsUnrepairableDesync(const char* line) {
  NetLog(line);
  NetFail("NETPLAY: ESTE CORE NAO MANTEM OS DOIS JOGOS IGUAIS", "NETPLAY: THIS CORE DOES NOT KEEP BOTH GAMES EQUAL",
          400, nullptr);
}

bool NetAcceptPeerFrame(const char* what, uint32_t frame) {
  const SyncState& s = *sync_state;
  if (!s.lockstep_active || NetFrameInWindow(frame, s.lockstep.frame)) return true;
  char line[160];
  snprintf(line, sizeof(line), "%s for frame %u from the peer, outside the window of frame %u; the session ends", what,
           (unsigned)frame, (unsigned)s.lockstep.frame);
  EndAsUnrepairableDesync(line);
  return false;
}

// Client: loads the host's state; a state this core cannot take ends the
// session rather than running two different games, and so does a delay or a
// frame no host chooses (a frame far from this one would have the next frame
// queue every input in between).
static void ClientLoadState() {
  SyncState& s = *sync_state;
  s.incoming_state_ready = false;
  if (s.incoming_delay < kNetMinDelay || s.incoming_delay > kNetMaxDelay) {
    char line[96];
    snprintf(line, sizeof(line), "state with an input delay of %u frames from the peer; the session ends",
             (unsigned)s.incoming_delay);
    EndAsUnrepairableDesync(line);
    return;
  }
  if (s.lockstep_active && !NetAcceptPeerFrame("state", s.incoming_frame)) return;
  const size_t limit = CoreNetStateSize();
  net_local_state_limit.store((int64_t)limit);
  const size_t size = s.incoming_state.size();
  if (size == 0 || size > limit || !CoreNetStateLoad(s.incoming_state.data(), size)) {
    NetFail("NETPLAY: O ESTADO DO OUTRO JOGO NAO SERVE NESTE CORE",
            "NETPLAY: THE OTHER GAME'S STATE DOES NOT FIT THIS CORE", 400, nullptr);
    return;
  }
  if (s.lockstep_active) {
    s.lockstep.frame = s.incoming_frame;
    ++s.stats.resyncs;
  } else {
    s.lockstep.Start(s.incoming_delay);
    s.lockstep_active = true;
    s.stats.delay = s.incoming_delay;
    NetToast("NETPLAY: JOGOS SINCRONIZADOS - VOCE E O JOGADOR 2", "NETPLAY: GAMES IN SYNC - YOU ARE PLAYER 2", 180);
  }
  s.local_hashes.clear();
  s.remote_hashes.clear();
  s.stats.state_bytes = (uint32_t)size;
  std::vector<uint8_t>().swap(s.incoming_state);
  SendPacket(NetPacket::Make(kNetStateLoaded));
}

void CompareHashes() {
  SyncState& s = *sync_state;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> reports;
  for (size_t i = 0; i < s.local_hashes.size();) {
    const uint32_t frame = s.local_hashes[i].first;
    auto it = std::find_if(s.remote_hashes.begin(), s.remote_hashes.end(),
                           [frame](const std::pair<uint32_t, uint32_t>& r) { return r.first == frame; });
    if (it == s.remote_hashes.end()) {
      ++i;
      continue;
    }
    if (it->second == s.local_hashes[i].second) {
      ++s.stats.hash_ok;
      ++s.stats.streak;
    } else {
      ++s.stats.hash_bad;
      s.stats.streak = 0;
      if (net_role == 2) {
        reports.emplace_back(frame, s.snapshot_frame == frame ? s.snapshot : std::vector<uint8_t>());
      }
    }
    s.remote_hashes.erase(it);
    s.local_hashes.erase(s.local_hashes.begin() + (ptrdiff_t)i);
  }
  for (auto* list : {&s.local_hashes, &s.remote_hashes}) {
    if (list->size() > 16) list->erase(list->begin(), list->begin() + 8);
  }
  // Sent last: a large report lets go of the lock while it streams.
  const uint64_t session = net_session;
  for (const auto& r : reports) {
    if (net_session != session || !SendBlob(kBlobDesyncReport, r.first, r.second.data(), r.second.size())) break;
  }
}

void NetHandleDesyncReport(uint32_t frame, const std::vector<uint8_t>& payload) {
  SyncState& s = *sync_state;
  if (frame == s.snapshot_frame && !payload.empty() && payload.size() == s.snapshot.size()) {
    const std::vector<uint32_t> diff = NetplayStateMask(s.snapshot.data(), payload.data(), payload.size());
    std::string line = "state differs at frame " + std::to_string(frame) + ": " + std::to_string(diff.size()) +
                       " blocks:";
    for (size_t i = 0; i < diff.size() && i < 24; ++i) line += " " + std::to_string(diff[i]);
    NetLog(line.c_str());
    const size_t before = s.mask.size();
    if (NetplayLearnStateMask(s.snapshot.data(), payload.data(), payload.size(), s.mask, s.last_diff)) {
      if (s.mask.size() > before) {
        s.stats.learned += (uint32_t)(s.mask.size() - before);
        SendMask(s.mask);
      }
      return;
    }
  }
  if (s.resync_budget > 0) {
    --s.resync_budget;
    s.resend_state = true;
  } else if (s.snapshot.size() <= kUnlimitedResendState) {
    s.resend_state = true;
  } else if (!s.unstable_warned) {
    s.unstable_warned = true;
    NetToast("NETPLAY: ESTE CORE NAO MANTEM OS DOIS JOGOS IGUAIS", "NETPLAY: THIS CORE DOES NOT KEEP BOTH GAMES EQUAL",
             400);
  }
}

enum FrameResult { kFrameLocal, kFrameLockstep, kFrameRestart };

static FrameResult RunLockstepFrame(const NetInput& local, NetInput& first, NetInput& second) {
  SyncState& s = *sync_state;
  const uint64_t session = net_session;
  const uint32_t f = s.lockstep.frame;
  const uint32_t n = s.lockstep.QueueLocal(local);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t tick = NetNowMs();
    if (tick == 0) tick = 1;  // 0 means "no stamp" to the peer
    const NetPacket p = NetMakeInputPacket(s.lockstep.next_local - n + i, tick, last_peer_tick, local);
    if (pending_tick == 0) pending_tick = tick;
    if (!SendPacket(p) || net_session != session) return kFrameLocal;
  }
  if (!s.lockstep.HasRemote(f)) {
    ++s.stats.stalls;
    while (net_state == 3 && net_session == session && s.lockstep_active && !s.lockstep.HasRemote(f)) {
      if (s.incoming_state_ready) return kFrameRestart;
      if (!CoreNetKeepWaiting()) break;
      SleepUnlocked1ms();
      PumpNetwork();
    }
    if (net_state != 3 || net_session != session || !s.lockstep_active || !s.lockstep.HasRemote(f)) {
      return kFrameLocal;
    }
  }
  if (f % kHashInterval == 0) {
    if (g_selftest_video) g_selftest_video->emplace_back(f, CoreNetVideoHash());
    const size_t size = CoreNetStateSize();
    net_local_state_limit.store((int64_t)size);
    if (size >= 1 && size <= kMaxHashedState) {
      s.state_buf.resize(size);
      if (CoreNetStateSave(s.state_buf.data(), size)) {
        NetplayApplyStateMask(s.state_buf.data(), size, s.mask);
        const uint32_t h = NetplayHashState(s.state_buf.data(), size);
        s.local_hashes.emplace_back(f, h);
        s.state_buf.swap(s.snapshot);
        s.snapshot_frame = f;
        if (!SendPacket(NetMakeHashPacket(f, h)) || net_session != session) return kFrameLocal;
        CompareHashes();
        if (net_session != session) return kFrameLocal;
      }
    }
  }
  NetInput mine, theirs;
  if (!s.lockstep.Get(f, mine, theirs)) return kFrameLocal;
  if (net_role == 1) {
    first = mine;
    second = theirs;
  } else {
    first = theirs;
    second = mine;
  }
  ++s.lockstep.frame;
  ++s.stats.frames;
  return kFrameLockstep;
}

bool NetplayLockstepFrame(const NetInput& local, NetInput& first, NetInput& second) {
  NetLockGuard lock;
  for (;;) {
    if (net_state != 3) return false;
    PumpNetwork();
    if (net_state != 3) return false;
    SyncState& s = *sync_state;
    if (net_role == 1) {
      if (!s.peer_ready && !s.lockstep_active) return false;
      if (!s.lockstep_active) {
        s.resend_state = false;
        HostTransferState(true);
      } else if (s.resend_state) {
        s.resend_state = false;
        NetLog("sending the state again");
        ++s.stats.resyncs;
        HostTransferState(false);
      }
      if (net_state != 3 || !sync_state->lockstep_active) return false;
    } else {
      if (!s.lockstep_active && !s.incoming_state_ready) net_local_state_limit.store((int64_t)CoreNetStateSize());
      if (s.incoming_state_ready) ClientLoadState();
      if (net_state != 3 || !sync_state->lockstep_active) return false;
    }
    const FrameResult r = RunLockstepFrame(local, first, second);
    if (r == kFrameRestart) continue;
    return r == kFrameLockstep;
  }
}
