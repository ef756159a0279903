// Random bytes from a peer: the packet stream reader, the announcement text
// and the bridge's registration line must never crash, read out of bounds or
// allocate without bound; the reader keeps no more than the packet in
// progress, and hands out no blob larger than its kind allows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "social/netplay_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The same bytes split at a point the input chooses, fed in two parts.
  NetStream stream;
  const size_t cut = size ? data[0] % (size + 1) : 0;
  stream.Feed(data, cut);
  NetPacket p;
  std::vector<uint8_t> payload;
  size_t taken = 0;
  while (stream.Next(p, payload) && taken < 100000) {
    ++taken;
    if (p.Type() == kNetBlob && p.U32(2) == kBlobAnnounce) {
      std::string name;
      uint64_t bytes = 0;
      NetplayParseAnnouncementText(std::string(payload.begin(), payload.end()), nullptr, &name, &bytes);
    }
  }
  stream.Feed(data + cut, size - cut);
  while (stream.Next(p, payload) && taken < 200000) ++taken;

  // As the session reads: in pieces of a size the input chooses, each taken
  // apart at once, against a state size the input chooses too.
  NetStream pieces;
  const size_t piece = size ? 1 + data[0] % 97 : 1;
  pieces.own_state_size = size > 1 ? (uint64_t)data[1] * 37 : 0;
  for (size_t at = 0; at < size && pieces.fault == kNetStreamFine; at += piece) {
    pieces.Feed(data + at, std::min(piece, size - at));
    while (pieces.Next(p, payload)) {
      if (p.Type() == kNetBlob && payload.size() > NetBlobLimit(p.U32(2), pieces.own_state_size)) __builtin_trap();
    }
    if (pieces.fault != kNetStreamFine) break;
    // With no blob in progress, less than one header is left unread.
    if (pieces.awaited == 0 && pieces.buffer.size() - pieces.read_pos >= kNetPacketSize) __builtin_trap();
    if (pieces.skipped > kNetMaxSkipped) __builtin_trap();
  }

  NetPacket packets[8];
  size_t count = 0;
  NetplayParseStream(data, size, packets, 8, &count);

  std::string ticket;
  NetplayParseRegistrationLine(std::string(data, data + size), &ticket);
  std::string core, name;
  uint64_t bytes = 0;
  NetplayParseAnnouncementText(std::string(data, data + size), &core, &name, &bytes);
  if (size >= 8) {
    const uint32_t a = (uint32_t)data[size - 8] | (uint32_t)data[size - 7] << 8 | (uint32_t)data[size - 6] << 16 |
                       (uint32_t)data[size - 5] << 24;
    const uint32_t b = (uint32_t)data[size - 4] | (uint32_t)data[size - 3] << 8 | (uint32_t)data[size - 2] << 16 |
                       (uint32_t)data[size - 1] << 24;
    // A frame in the window never lets the rings queue more than they hold.
    if (NetFrameInWindow(a, b) && (a > b ? a - b : b - a) >= kNetRingSize) __builtin_trap();
  }
  return 0;
}
