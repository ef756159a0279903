// Random bytes from a peer: the packet stream reader, the announcement text
// and the bridge's registration line must never crash, read out of bounds or
// allocate without bound.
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

  NetPacket packets[8];
  size_t count = 0;
  NetplayParseStream(data, size, packets, 8, &count);

  std::string ticket;
  NetplayParseRegistrationLine(std::string(data, data + size), &ticket);
  std::string core, name;
  uint64_t bytes = 0;
  NetplayParseAnnouncementText(std::string(data, data + size), &core, &name, &bytes);
  return 0;
}
