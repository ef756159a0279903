// Random datagrams on the voice port: the parser must never crash or write
// past its buffer, must take only what it can give back byte for byte, and
// what it takes must build the same datagram again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "social/voice_chat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t seq = 0;
  bool speaking = false;
  size_t count = 0;
  // The buffer is exactly the documented maximum, so any overrun is caught.
  int16_t* samples = static_cast<int16_t*>(malloc(kVoiceMaxPacketSamples * sizeof(int16_t)));
  if (VoiceChatParsePacket(data, size, &seq, &speaking, samples, &count)) {
    if (count == 0 || count > kVoiceMaxPacketSamples || size != count + kVoicePacketHeadBytes) abort();
    uint8_t again[kVoiceMaxPacketBytes];
    if (!VoiceChatBuildPacket(seq, speaking, samples, count, again)) abort();
    // The flags byte keeps only the speaking bit; mu-law codes 0x7F and 0xFF
    // both mean zero and come back as 0xFF.
    for (size_t i = 0; i < size; ++i) {
      if (i == 8) continue;
      uint8_t want = data[i];
      if (i >= kVoicePacketHeadBytes && want == 0x7F) want = 0xFF;
      if (again[i] != want) abort();
    }
  }
  free(samples);
  return 0;
}
