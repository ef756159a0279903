// "--voice-selftest": runs a voice link to this same machine and sends it a
// 400 Hz square wave from a second socket, then reports the link's counters.
// Runs on the main thread in place of the front end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "social/netplay.h"
#include "social/voice_chat.h"

namespace {

// The test's packets start far above the link's own sequence numbers, so the
// link's own microphone frames (looped back from sequence 1) count as older
// once the first test packet is taken.
constexpr uint32_t kFirstSequence = 0x40000000u;

void SquareWave(int16_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = (i % 40) < 20 ? 8000 : -8000;
}

bool SendTestPackets(int port, int seconds) {
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int16_t wave[kVoiceFrameSamples];
  SquareWave(wave, kVoiceFrameSamples);
  uint8_t packet[kVoicePacketHeadBytes + kVoiceFrameSamples];
  bool peer_seen = false;
  const long total = seconds > 0 ? static_cast<long>(seconds) * 50 : 0;
  for (long i = 0; i < total; ++i) {
    VoiceChatBuildPacket(kFirstSequence + static_cast<uint32_t>(i), true, wave, kVoiceFrameSamples, packet);
    (void)sendto(sock, packet, sizeof(packet), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (VoiceChatIsPeerSpeaking()) peer_seen = true;
  }
  close(sock);
  return peer_seen;
}

}  // namespace

int VoiceSelfTest(int port, int seconds, const char* out) {
  NetplayInit();
  VoiceChatInit();
  VoiceChatConfig cfg = VoiceChatGetConfig();
  cfg.enabled = true;
  cfg.vad_enabled = false;
  VoiceChatSetConfig(cfg);
  VoiceChatSetMicMuted(false);
  if (!VoiceChatStartP2P("127.0.0.1", port)) return 1;

  const bool peer_seen = SendTestPackets(port, seconds);
  const VoiceChatCounters c = VoiceChatGetCounters();
  if (out) {
    if (FILE* f = fopen(out, "we")) {
      fprintf(f, "mic_frames=%u mic_peak=%d sent=%u received=%u peer_speaking=%d\n", c.mic_frames, c.peak, c.sent,
              c.received, peer_seen ? 1 : 0);
      fclose(f);
    }
  }
  VoiceChatStopP2P();
  return (c.mic_frames > 0 && c.sent > 0 && c.received > 0 && peer_seen) ? 0 : 1;
}
