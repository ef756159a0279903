// State shared by the voice chat's files (link, frame processing, echo
// reference); no other folder includes this.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "social/voice_chat.h"

// Settings, guarded by g_voice_mutex (also held by VoiceChatInit's reset).
extern std::mutex g_voice_mutex;
extern VoiceChatConfig g_voice_cfg;

// Speaking indicators and the last voice probability (x 1000).
extern std::atomic<bool> g_local_speaking;
extern std::atomic<bool> g_peer_speaking;
extern std::atomic<int32_t> g_local_vad_prob_milli;

// Echo reference: mono 16 kHz. The core thread is the only writer and the
// voice thread the only reader; g_ref_write_pos counts the samples ever
// written (it wraps at 2^32) and the slot of position p is p & kVoiceRefMask.
constexpr uint32_t kVoiceRefSize = 4096;
constexpr uint32_t kVoiceRefMask = kVoiceRefSize - 1;
static_assert((kVoiceRefSize & kVoiceRefMask) == 0, "the ring size must be a power of two");
extern int16_t g_ref_ring[kVoiceRefSize];
extern std::atomic<uint32_t> g_ref_write_pos;

// Copies the n (at most kVoiceRefSize) newest reference samples, oldest
// first: positions pos - n up to pos - 1.
void VoiceRefCopyNewest(uint32_t pos, int16_t* out, size_t n);

// Resets the canceller's filter and history, the noise floor and the gain.
// Caller holds g_voice_mutex.
void VoiceDspResetLocked();
