// Fuzz target: the INI lookup behind the diagnostics setting and the remote
// address settings, over any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/remote_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string value;
  IniFindValue(text, "Diagnostics", "crash_reporting", &value);
  IniFindValue(text, "Remote", "update_manifest_url", &value);
  IniFindValue(text, "", "", &value);
  return 0;
}
