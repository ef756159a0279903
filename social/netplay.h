// Public interface of the netplay module: two machines, one game in lockstep
// over TCP (host = player 1, client = player 2). The main thread drives the
// session once per frame (NetplayUpdate); the core thread enters through
// NetplayLockstepFrame. Every function here is safe from any thread unless
// its comment says otherwise.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// "--netplay-selftest": 0 success, 2, 3, 4, 5 failures.
int NetplaySelfTest(const char* role, const char* core, const char* rom, const char* peer, int port, int frames,
                    const char* out);

// One frame of one player's input, copied byte for byte into the packets: the
// 16 joypad buttons by libretro id (1 = pressed), then left X, left Y, right X,
// right Y of port 0.
struct NetInput {
  int16_t buttons[16];
  int16_t axes[4];
};
static_assert(sizeof(NetInput) == 40, "NetInput is 40 bytes on the wire");

constexpr int kNetplayPort = 55435;

// 0 none, 1 host (player 1), 2 client (player 2).
int NetplayGetRole();
// 0 off, 1 listening, 2 connecting, 3 connected.
int NetplayGetState();
// Test seam for the pages that show the session: the state and role as a
// session would leave them (no socket is made or closed).
void NetplaySetStateForTest(int state, int role);
// Core thread, before each frame in state 3: exchanges local with the peer;
// true with first = host's and second = client's input for this frame.
bool NetplayLockstepFrame(const NetInput& local, NetInput& first, NetInput& second);
bool NetplayLockstepActive();

// The counters of one session, in report order.
struct NetplayStats {
  uint32_t frames = 0;
  uint32_t hash_ok = 0;
  uint32_t hash_bad = 0;
  uint32_t streak = 0;
  uint32_t learned = 0;
  uint32_t resyncs = 0;
  uint32_t state_bytes = 0;
  uint32_t delay = 0;
  uint32_t stalls = 0;
};
NetplayStats NetplayGetStats();

// Chooses the local address shown to others (MenuInit).
void NetplayInit();
// Advances the session once per frame (MenuRun, main thread); non-blocking.
void NetplayUpdate();

bool NetplayStartHost(int port);
bool NetplayStartClient(const char* ip, int port);
bool NetplayStartRelay(bool as_host, const char* host, int port, const char* ticket);
void NetplayDisconnect();
void NetplayShutdown();

// Texts copied into a buffer of the calling thread, valid until that thread
// calls the same getter again.
const char* NetplayGetPeerIp();
const char* NetplayGetLocalIp();
const char* NetplayGetStatusString();
uint32_t NetplayGetPingMs();
bool NetplayIsRelayed();

struct NetplayLocalInterface {
  std::string ip;
  std::string broadcast;  // empty when none or equal to ip
  bool physical = false;
};
std::vector<NetplayLocalInterface> NetplayGetLocalInterfaces();

// The file to launch for an announced game under root (recursive), or "".
std::string NetplayFindRom(const std::string& root, const std::string& name, uint64_t size);

// The self-test's record of (lockstep frame, video hash) every 60 frames;
// null when not recording. Read and written under the netplay lock.
void NetplaySetVideoTrace(std::vector<std::pair<uint32_t, uint32_t>>* trace);
