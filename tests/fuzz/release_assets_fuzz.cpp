// Fuzz target: the native ports' reading of the code host's release answers
// and of a port's downloads document, and the choice of the Linux build,
// over any text a server might answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ports/port_install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<GhAsset> assets = ParseReleaseAssets(text);
  const int pick = ChooseReleaseAsset(assets);
  if (pick >= (int)assets.size()) __builtin_trap();
  for (const GhAsset& a : assets) (void)ArchPreferenceRank(a.name);
  std::string url;
  if (ParseDownloadsDocument(text, url) && url.rfind("https://", 0) != 0) __builtin_trap();
  return 0;
}
