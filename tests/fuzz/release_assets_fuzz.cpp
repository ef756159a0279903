// Fuzz target: the native ports' reading of the code host's release answers
// (names, addresses and each file's digest and size) and of a port's
// downloads document, and the choice of the Linux build, over any text a
// server might answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ports/port_install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<GhAsset> assets = ParseReleaseAssets(text);
  const int pick = ChooseReleaseAsset(assets);
  if (pick >= (int)assets.size()) __builtin_trap();
  for (const GhAsset& a : assets) {
    (void)ArchPreferenceRank(a.name);
    // A digest taken from the answer is 64 lower-case hexadecimal digits or
    // nothing; a malformed one is never handed on.
    if (!a.sha256.empty() && a.sha256.size() != 64) __builtin_trap();
    for (char c : a.sha256)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) __builtin_trap();
    if (a.digest_malformed && !a.sha256.empty()) __builtin_trap();
  }
  std::string url;
  if (ParseDownloadsDocument(text, url) && url.rfind("https://", 0) != 0) __builtin_trap();
  return 0;
}
