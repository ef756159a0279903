// G.711 mu-law and the "QVC1" voice datagram. Pure functions without state:
// the voice thread calls them, and so do the tests and the fuzzer.
#include <cstring>

#include "social/voice_chat.h"

namespace {

constexpr int kMuLawBias = 132;
constexpr int kMuLawClip = 32635;
constexpr uint8_t kMagic[4] = {'Q', 'V', 'C', '1'};

// The segment of a biased magnitude: the position of its highest set bit
// above bit 7 (0 for values below 256).
int MuLawSegment(int biased) {
  int segment = 0;
  for (int v = biased >> 8; v != 0 && segment < 7; v >>= 1) ++segment;
  return segment;
}

}  // namespace

uint8_t VoiceMuLawEncode(int16_t sample) {
  int value = sample;
  const int sign = value < 0 ? 0x80 : 0;
  if (value < 0) value = -value;  // -32768 fits: value is an int
  if (value > kMuLawClip) value = kMuLawClip;
  value += kMuLawBias;
  const int segment = MuLawSegment(value);
  const int mantissa = (value >> (segment + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (segment << 4) | mantissa));
}

int16_t VoiceMuLawDecode(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  const int magnitude = ((((u & 0x0F) << 3) + kMuLawBias) << ((u & 0x70) >> 4)) - kMuLawBias;
  return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

bool VoiceChatBuildPacket(uint32_t sequence, bool speaking, const int16_t* samples, size_t count, uint8_t* out) {
  if (samples == nullptr || out == nullptr || count == 0 || count > kVoiceMaxPacketSamples) return false;
  memcpy(out, kMagic, 4);
  out[4] = static_cast<uint8_t>(sequence >> 24);
  out[5] = static_cast<uint8_t>(sequence >> 16);
  out[6] = static_cast<uint8_t>(sequence >> 8);
  out[7] = static_cast<uint8_t>(sequence);
  out[8] = speaking ? 1 : 0;
  out[9] = static_cast<uint8_t>(count >> 8);
  out[10] = static_cast<uint8_t>(count);
  for (size_t i = 0; i < count; ++i) out[kVoicePacketHeadBytes + i] = VoiceMuLawEncode(samples[i]);
  return true;
}

bool VoiceChatParsePacket(const uint8_t* data, size_t length, uint32_t* sequence, bool* speaking, int16_t* samples,
                          size_t* count) {
  if (data == nullptr || length <= 10 || memcmp(data, kMagic, 4) != 0) return false;
  // The count is checked against both bounds before a single sample is
  // written, so a datagram can never make the reader overrun its buffer.
  const size_t n = (static_cast<size_t>(data[9]) << 8) | data[10];
  if (n == 0 || n > kVoiceMaxPacketSamples || length != n + kVoicePacketHeadBytes) return false;
  if (sequence)
    *sequence = (static_cast<uint32_t>(data[4]) << 24) | (static_cast<uint32_t>(data[5]) << 16) |
                (static_cast<uint32_t>(data[6]) << 8) | data[7];
  if (speaking) *speaking = (data[8] & 1) != 0;
  if (samples)
    for (size_t i = 0; i < n; ++i) samples[i] = VoiceMuLawDecode(data[kVoicePacketHeadBytes + i]);
  if (count) *count = n;
  return true;
}
