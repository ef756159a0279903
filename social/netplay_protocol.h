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
// An announcement is three short lines; no copy of the program sends more.
constexpr uint32_t kNetMaxAnnounce = 64u << 10;
// Bytes a stream may skip between two packets: a copy of the program sends
// none, so a peer past this is not speaking the protocol.
constexpr size_t kNetMaxSkipped = 1u << 20;
// The input delay a host chooses, in frames: min(10, half the round trip / 17 + 2).
constexpr uint32_t kNetMinDelay = 2;
constexpr uint32_t kNetMaxDelay = 10;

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

// The most payload a blob of that kind may carry. State, Mask and
// DesyncReport hold (a mask of) a serialized state, so they are bounded by
// the receiving machine's own state size; an announcement, and any kind no
// copy of the program sends, by kNetMaxAnnounce.
uint64_t NetBlobLimit(uint32_t kind, uint64_t own_state_size);

// Why a stream stopped giving packets: what the peer sent is not the protocol.
enum NetStreamFault : uint8_t {
  kNetStreamFine = 0,
  kNetStreamJunk,          // more than kNetMaxSkipped bytes without a packet
  kNetStreamBlobTooLarge,  // a blob header over its kind's limit
};

struct NetStream {
  std::vector<uint8_t> buffer;
  size_t read_pos = 0;
  // This machine's state size, the bound of the state-sized blob kinds; the
  // session sets it before each read.
  uint64_t own_state_size = kNetMaxBlob;
  size_t skipped = 0;  // bytes skipped since the last whole packet
  size_t awaited = 0;  // payload bytes still missing of the blob in progress
  NetStreamFault fault = kNetStreamFine;
  uint32_t fault_kind = 0;  // the kind of a blob refused for its size

  // Drops the consumed bytes, then appends. Read after every Feed, the buffer
  // holds no more than one feed and the packet in progress.
  void Feed(const void* data, size_t length);
  // One whole packet (and a blob's whole payload) taken from the stream;
  // false when none is complete or once the stream has a fault.
  bool Next(NetPacket& out, std::vector<uint8_t>& payload);
  void Clear() {
    buffer.clear();
    read_pos = 0;
    skipped = 0;
    awaited = 0;
    fault = kNetStreamFine;
    fault_kind = 0;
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

// A frame number the peer names is near this machine's current frame: fewer
// frames ahead than the input rings hold, and behind, fewer than the rings
// hold less the longest input delay and one.
bool NetFrameInWindow(uint32_t frame, uint32_t current);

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
