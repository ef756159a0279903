// libFuzzer target for the disc lists unpacked from archives (".m3u", ".gdi",
// ".toc"): the first byte picks the kind, the second which files are
// present, the rest is the list. A repaired list keeps only entries that stay
// in their folder and are present, so checking it again changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "content/content_private.h"

namespace {

void FuzzCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "disc list fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const DiscListKind kind = (DiscListKind)(data[0] % 3);
  const unsigned salt = data[1];
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Which names exist: a fixed choice by the name's bytes.
  const DiscPresentFn present = [salt](const std::string& name) {
    FuzzCheck(ContentNameStaysInFolder(name), "a name leaving the folder was looked up");
    unsigned h = salt;
    for (unsigned char c : name) h = h * 31 + c;
    return h % 5 != 0;
  };
  std::string fixed;
  const DiscListOutcome outcome = DiscListRepair(kind, text, present, &fixed);
  if (outcome == kDiscListRepaired) {
    FuzzCheck(fixed.size() <= text.size() + 64, "the repair grew the list");
    std::string again;
    FuzzCheck(DiscListRepair(kind, fixed, present, &again) == kDiscListIntact, "a repaired list is not whole");
  }
  return 0;
}
