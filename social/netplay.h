// Public interface of the netplay module.
#pragma once

// "--netplay-selftest": 0 success, other values failure.
int NetplaySelfTest(const char* role, const char* core, const char* rom, const char* peer, int port, int frames,
                    const char* out);

// ---- Lockstep exchange with the core host ----------------------------------
#include <cstdint>

// One frame of one player's input, copied byte for byte into the packets: the
// 16 joypad buttons by libretro id (1 = pressed), then left X, left Y, right X,
// right Y of port 0.
struct NetInput {
  int16_t buttons[16];
  int16_t axes[4];
};
static_assert(sizeof(NetInput) == 40, "NetInput is 40 bytes on the wire");

// 0 off, 1 listening, 2 connecting, 3 connected.
int NetplayGetState();
// Core thread, before each frame in state 3: exchanges local with the peer;
// true with first = host's and second = client's input for this frame.
bool NetplayLockstepFrame(const NetInput& local, NetInput& first, NetInput& second);

// ---- Menu -------------------------------------------------------------------
// Chooses the local address shown to others (MenuInit).
void NetplayInit();
// Advances the session once per frame (MenuRun, main thread); non-blocking.
void NetplayUpdate();
// The peer's IPv4 address ("" when none), valid until this thread's next call.
const char* NetplayGetPeerIp();
// 1 host, 2 client, 0 none.
int NetplayGetRole();
// This machine's LAN IPv4 address ("127.0.0.1" by default), in a buffer of
// the calling thread.
const char* NetplayGetLocalIp();
// Ends any session, then listens on the TCP port on all interfaces; false
// without a toast when the socket cannot be made, bound or put to listen.
bool NetplayStartHost(int port);
// Ends any session, then starts a non-blocking connection to the dotted IPv4
// address; NetplayUpdate completes it. False only when no socket can be made.
bool NetplayStartClient(const char* ip, int port);
// Closes the session; state and role back to 0. Harmless when idle.
void NetplayDisconnect();
