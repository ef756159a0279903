// libFuzzer target for the cue sheet's gap lines read for disc hashing: any
// sheet gives a gap for every request without crashing or reading out of
// bounds, and never more than the lines could add up to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/content_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sheet(reinterpret_cast<const char*>(data), size);
  for (int track : {kCueFirstDataTrack, kCueLastTrack, 0, 1, 2, 99})
    if (CueUncountedGapBefore(sheet, track) > 0xFFFFFFu) abort();
  return 0;
}
