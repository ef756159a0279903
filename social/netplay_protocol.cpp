// The netplay wire protocol: packets, stream reading, lockstep rings, state
// hash and masks. Pure functions and plain records; the callers' netplay lock
// guards every instance.
#include "social/netplay_protocol.h"

#include <algorithm>
#include <cstring>

uint32_t NetPacket::U32(size_t at) const {
  return (uint32_t)bytes[at] | ((uint32_t)bytes[at + 1] << 8) | ((uint32_t)bytes[at + 2] << 16) |
         ((uint32_t)bytes[at + 3] << 24);
}

void NetPacket::PutU32(size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = (uint8_t)(v >> (8 * i));
}

NetPacket NetPacket::Make(uint8_t type) {
  NetPacket p;
  std::memset(p.bytes, 0, sizeof(p.bytes));
  p.bytes[0] = kNetSyncByte;
  p.bytes[1] = type;
  return p;
}

// The input travels as the 20 little-endian 16-bit fields of NetInput.
NetPacket NetMakeInputPacket(uint32_t frame, uint32_t tick, uint32_t echo, const NetInput& input) {
  NetPacket p = NetPacket::Make(kNetInput);
  p.PutU32(2, frame);
  p.PutU32(6, tick);
  p.PutU32(10, echo);
  int16_t all[20];
  std::memcpy(all, input.buttons, sizeof(input.buttons));
  std::memcpy(all + 16, input.axes, sizeof(input.axes));
  for (int i = 0; i < 20; ++i) {
    p.bytes[14 + 2 * i] = (uint8_t)((uint16_t)all[i] & 0xFF);
    p.bytes[15 + 2 * i] = (uint8_t)((uint16_t)all[i] >> 8);
  }
  return p;
}

NetInput NetInputFromPacket(const NetPacket& p) {
  int16_t all[20];
  for (int i = 0; i < 20; ++i) all[i] = (int16_t)(uint16_t)(p.bytes[14 + 2 * i] | (p.bytes[15 + 2 * i] << 8));
  NetInput in;
  std::memcpy(in.buttons, all, sizeof(in.buttons));
  std::memcpy(in.axes, all + 16, sizeof(in.axes));
  return in;
}

NetPacket NetMakeBlobHeader(uint32_t kind, uint32_t length, uint32_t value, uint32_t frame) {
  NetPacket p = NetPacket::Make(kNetBlob);
  p.PutU32(2, kind);
  p.PutU32(6, length);
  p.PutU32(10, value);
  p.PutU32(46, frame);
  return p;
}

NetPacket NetMakeHashPacket(uint32_t frame, uint32_t hash) {
  NetPacket p = NetPacket::Make(kNetHash);
  p.PutU32(2, frame);
  p.PutU32(6, hash);
  return p;
}

static bool ValidType(uint8_t type) { return type >= 1 && type <= 9; }

uint64_t NetBlobLimit(uint32_t kind, uint64_t own_state_size) {
  switch (kind) {
    case kBlobState:
    case kBlobMask:
    case kBlobDesyncReport:
      return own_state_size;
    default:
      return kNetMaxAnnounce;
  }
}

// Room kept after a large blob is taken; anything above is given back.
constexpr size_t kNetKeptCapacity = 1u << 20;

void NetStream::Feed(const void* data, size_t length) {
  // What was consumed goes at once: junk never piles up, and the one packet
  // still in progress moves at most once (a blob in progress stays at the
  // front while its payload arrives).
  if (read_pos > 0) {
    buffer.erase(buffer.begin(), buffer.begin() + (ptrdiff_t)read_pos);
    read_pos = 0;
  }
  if (data && length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    buffer.insert(buffer.end(), bytes, bytes + length);
  }
}

// Skips one byte that cannot start a packet; false once the peer has sent too
// much of that.
static bool SkipOne(NetStream& s) {
  ++s.read_pos;
  if (++s.skipped <= kNetMaxSkipped) return true;
  s.fault = kNetStreamJunk;
  return false;
}

bool NetStream::Next(NetPacket& out, std::vector<uint8_t>& payload) {
  awaited = 0;
  while (fault == kNetStreamFine) {
    const size_t left = buffer.size() - read_pos;
    const uint8_t* at = buffer.data() + read_pos;
    const void* sync = left ? memchr(at, kNetSyncByte, left) : nullptr;
    const size_t junk = sync ? (size_t)(static_cast<const uint8_t*>(sync) - at) : left;
    read_pos += junk;
    skipped += junk;
    if (skipped > kNetMaxSkipped) {
      fault = kNetStreamJunk;
      return false;
    }
    if (!sync) return false;
    const size_t avail = buffer.size() - read_pos;
    if (avail < kNetPacketSize) return false;
    const uint8_t* head = buffer.data() + read_pos;
    const uint8_t type = head[1];
    if (!ValidType(type)) {
      if (!SkipOne(*this)) return false;
      continue;
    }
    if (type != kNetBlob) {
      std::memcpy(out.bytes, head, kNetPacketSize);
      read_pos += kNetPacketSize;
      skipped = 0;
      return true;
    }
    NetPacket p;
    std::memcpy(p.bytes, head, kNetPacketSize);
    const uint32_t length = p.U32(6);
    if (length > kNetMaxBlob) {
      if (!SkipOne(*this)) return false;
      continue;
    }
    // Judged from the header, before any of the payload is kept.
    if (length > NetBlobLimit(p.U32(2), own_state_size)) {
      fault = kNetStreamBlobTooLarge;
      fault_kind = p.U32(2);
      return false;
    }
    if (avail - kNetPacketSize < length) {
      // Room for the whole payload at once, so a large state is not copied
      // again at every doubling of the buffer (the length is already bounded).
      buffer.reserve(read_pos + kNetPacketSize + length);
      awaited = length - (avail - kNetPacketSize);
      return false;
    }
    const uint8_t* start = buffer.data() + read_pos + kNetPacketSize;
    payload.assign(start, start + length);
    read_pos += kNetPacketSize + length;
    skipped = 0;
    out = p;
    if (buffer.capacity() > kNetKeptCapacity) {
      // A large blob is done: keep only what follows it, in a buffer of its size.
      std::vector<uint8_t>(buffer.begin() + (ptrdiff_t)read_pos, buffer.end()).swap(buffer);
      read_pos = 0;
    }
    return true;
  }
  return false;
}

size_t NetplayParseStream(const uint8_t* data, size_t length, NetPacket* packets, size_t capacity, size_t* count) {
  size_t n = 0;
  size_t pos = 0;
  if (!packets || !capacity || !data || !length) {
    if (count) *count = 0;
    return 0;
  }
  while (n < capacity) {
    while (pos < length && data[pos] != kNetSyncByte) ++pos;
    if (length - pos < kNetPacketSize) break;
    std::memcpy(packets[n].bytes, data + pos, kNetPacketSize);
    if (ValidType(packets[n].Type())) {
      ++n;
      pos += kNetPacketSize;
    } else {
      ++pos;
    }
  }
  if (count) *count = n;
  return pos;
}

bool NetFrameInWindow(uint32_t frame, uint32_t current) {
  // Compared as plain numbers, never modulo 2^32 (which 2^32 frames of play
  // would take years to reach): a frame "just behind" frame 0 is 4 billion
  // frames ahead to the rings' queueing. Behind, the window stops short of
  // the rings by the longest input delay and one: local inputs are queued up
  // to the delay ahead, so the slots of frames further back already hold
  // newer frames and a game taken up there would never get its inputs.
  const uint64_t behind = kNetRingSize - 1 - (kNetMaxDelay + 1);
  return (uint64_t)frame + behind >= current && frame <= (uint64_t)current + (kNetRingSize - 1);
}

void NetLockstep::Start(uint32_t d) {
  std::memset(local_inputs, 0, sizeof(local_inputs));
  std::memset(remote_inputs, 0, sizeof(remote_inputs));
  std::fill(std::begin(local_frames), std::end(local_frames), kNetNoFrame);
  std::fill(std::begin(remote_frames), std::end(remote_frames), kNetNoFrame);
  delay = d;
  frame = 0;
  next_local = d;
  for (uint32_t i = 0; i < d && i < kNetRingSize; ++i) {
    local_frames[i] = i;
    remote_frames[i] = i;
  }
}

uint32_t NetLockstep::QueueLocal(const NetInput& input) {
  const uint32_t last = frame + delay;
  if (next_local > last) return 0;
  uint32_t n = 0;
  for (uint32_t f = next_local; f <= last; ++f, ++n) {
    local_inputs[f % kNetRingSize] = input;
    local_frames[f % kNetRingSize] = f;
  }
  next_local = last + 1;
  return n;
}

void NetLockstep::SetRemote(uint32_t f, const NetInput& input) {
  remote_inputs[f % kNetRingSize] = input;
  remote_frames[f % kNetRingSize] = f;
}

bool NetLockstep::HasRemote(uint32_t f) const { return remote_frames[f % kNetRingSize] == f; }

bool NetLockstep::Ready(uint32_t f) const {
  return local_frames[f % kNetRingSize] == f && remote_frames[f % kNetRingSize] == f;
}

bool NetLockstep::Get(uint32_t f, NetInput& local, NetInput& remote) const {
  if (!Ready(f)) return false;
  local = local_inputs[f % kNetRingSize];
  remote = remote_inputs[f % kNetRingSize];
  return true;
}

uint32_t NetplayHashState(const void* data, size_t length) {
  uint32_t h = 0x811C9DC5u;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

std::vector<uint32_t> NetplayStateMask(const uint8_t* a, const uint8_t* b, size_t length) {
  std::vector<uint32_t> mask;
  const uint64_t top = length / 8;
  for (uint64_t k = 0; 8 * k < length; ++k) {
    const size_t n = std::min<size_t>(8, length - 8 * k);
    if (std::memcmp(a + 8 * k, b + 8 * k, n) == 0) continue;
    const uint64_t offers[3] = {k - 1, k, k + 1};
    for (int i = (k > 0 ? 0 : 1); i < 3; ++i) {
      const uint64_t idx = offers[i];
      if (idx > top || idx > 0xFFFFFFFFull) continue;
      if (!mask.empty() && idx <= mask.back()) continue;
      mask.push_back((uint32_t)idx);
    }
  }
  return mask;
}

void NetplayApplyStateMask(uint8_t* state, size_t length, const std::vector<uint32_t>& mask) {
  for (uint32_t k : mask) {
    const uint64_t at = 8ull * k;
    if (at >= length) continue;
    std::memset(state + at, 0, std::min<size_t>(8, length - at));
  }
}

bool NetplayLearnStateMask(const uint8_t* a, const uint8_t* b, size_t length, std::vector<uint32_t>& mask,
                           std::vector<uint32_t>& last) {
  std::vector<uint32_t> diff = NetplayStateMask(a, b, length);
  if (diff.empty() || diff != last) {
    last = std::move(diff);
    return false;
  }
  last = diff;
  std::vector<uint32_t> candidate = mask;
  for (uint32_t k : diff) {
    if (std::find(mask.begin(), mask.end(), k) == mask.end()) candidate.push_back(k);
  }
  if (candidate.size() > kNetMaxLearnedMask) return false;
  mask = std::move(candidate);
  return true;
}

std::string NetplayAnnouncementFileName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool NetplayParseAnnouncementText(const std::string& text, std::string* core, std::string* name, uint64_t* size) {
  const size_t first = text.find('\n');
  if (first == std::string::npos) return false;
  const size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return false;
  uint64_t value = 0;
  for (size_t i = second + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = (uint64_t)(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) break;  // no file is that large; what was read stands
    value = value * 10 + digit;
  }
  if (core) *core = text.substr(0, first);
  if (name) *name = NetplayAnnouncementFileName(text.substr(first + 1, second - first - 1));
  if (size) *size = value;
  return true;
}

bool NetplayParseRegistrationLine(const std::string& line, std::string* ticket) {
  static const char kPrefix[] = "QDLB1 ";
  const size_t end = line.find('\n');
  if (end == std::string::npos || line.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) return false;
  if (ticket) *ticket = line.substr(sizeof(kPrefix) - 1, end - (sizeof(kPrefix) - 1));
  return true;
}
