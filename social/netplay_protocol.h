// The netplay wire protocol: the fixed 54-byte packet, the reading of packets
// out of a received byte stream, the per-frame input rings of the lockstep, the
// FNV-1a state hash and the state masks. No sockets, threads or locks: the
// session layer feeds it bytes and sends what it builds, under its own lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "social/netplay.h"

constexpr size_t kNetPacketSize = 54;
constexpr uint8_t kNetSyncByte = 0x53;  // "S"
constexpr uint32_t kNetMaxBlob = 0x10000000u;
constexpr uint32_t kNetRingSize = 1024;
constexpr uint32_t kNetNoFrame = 0xFFFFFFFFu;
constexpr size_t kNetMaxLearnedMask = 512;

enum NetPacketType : uint8_t {
  kNetInput = 2,
  kNetBlob = 5,
  kNetReady = 6,
  kNetStateLoaded = 7,
  kNetHash = 8,
  kNetReset = 9,
};

enum NetBlobKind : uint32_t {
  kBlobAnnounce = 1,
  kBlobState = 2,
  kBlobMask = 3,
  kBlobDesyncReport = 4,
};

struct NetPacket {
  uint8_t bytes[kNetPacketSize];

  uint8_t Type() const { return bytes[1]; }
  uint32_t U32(size_t at) const;
  void PutU32(size_t at, uint32_t v);
  // A zeroed packet of that type with its sync byte.
  static NetPacket Make(uint8_t type);
};

// Packets of each kind, every field little-endian.
NetPacket NetMakeInputPacket(uint32_t frame, uint32_t tick, uint32_t echo, const NetInput& input);
NetInput NetInputFromPacket(const NetPacket& p);
NetPacket NetMakeBlobHeader(uint32_t kind, uint32_t length, uint32_t value, uint32_t frame);
NetPacket NetMakeHashPacket(uint32_t frame, uint32_t hash);

struct NetStream {
  std::vector<uint8_t> buffer;
  size_t read_pos = 0;

  void Feed(const void* data, size_t length);
  // One whole packet (and a blob's whole payload) taken from the stream.
  bool Next(NetPacket& out, std::vector<uint8_t>& payload);
  void Clear() {
    buffer.clear();
    read_pos = 0;
  }
};

// Stateless reading of fixed-size packets from one buffer; returns where the
// scan stopped. Knows nothing of blob payloads.
size_t NetplayParseStream(const uint8_t* data, size_t length, NetPacket* packets, size_t capacity, size_t* count);

struct NetLockstep {
  NetInput local_inputs[kNetRingSize];
  NetInput remote_inputs[kNetRingSize];
  uint32_t local_frames[kNetRingSize];
  uint32_t remote_frames[kNetRingSize];
  uint32_t delay = 0;
  uint32_t frame = 0;
  uint32_t next_local = 0;

  void Start(uint32_t d);
  uint32_t QueueLocal(const NetInput& input);
  void SetRemote(uint32_t f, const NetInput& input);
  bool HasRemote(uint32_t f) const;
  bool Ready(uint32_t f) const;
  bool Get(uint32_t f, NetInput& local, NetInput& remote) const;
};

uint32_t NetplayHashState(const void* data, size_t length);
std::vector<uint32_t> NetplayStateMask(const uint8_t* a, const uint8_t* b, size_t length);
void NetplayApplyStateMask(uint8_t* state, size_t length, const std::vector<uint32_t>& mask);
bool NetplayLearnStateMask(const uint8_t* a, const uint8_t* b, size_t length, std::vector<uint32_t>& mask,
                           std::vector<uint32_t>& last);

// The announcement text "core\nname\nsize\n": false (outputs untouched) with
// fewer than two line breaks; the name is reduced to its file name (after the
// last "/" or "\"), the size read as decimal up to the first non-digit.
bool NetplayParseAnnouncementText(const std::string& text, std::string* core, std::string* name, uint64_t* size);
std::string NetplayAnnouncementFileName(const std::string& path);
// The relay bridge's registration line "QDLB1 <ticket>\n": true with the ticket
// when the line is whole and well formed.
bool NetplayParseRegistrationLine(const std::string& line, std::string* ticket);
