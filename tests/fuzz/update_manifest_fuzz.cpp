// Fuzz target: the update manifest's key search and the version comparison,
// over any text a site might answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "maintenance/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  UpdateInfo info;
  for (const char* platform : {"linux", "macos", "windows"}) UpdaterParseManifest(text, platform, info);
  UpdaterIsNewerVersion("0.981", text);
  UpdaterIsNewerVersion(text, "0.981");
  const size_t half = text.size() / 2;
  UpdaterIsNewerVersion(text.substr(0, half), text.substr(half));
  UpdaterIsNewerVersion(info.version, text);
  return 0;
}
