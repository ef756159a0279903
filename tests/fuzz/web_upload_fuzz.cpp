// libFuzzer target for the checks of uploaded names and bodies: the first
// line of the input is the name, the rest the body. An accepted name must be
// one harmless file name, and no input may crash the checks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "webadmin/web_admin_private.h"

namespace {

void FuzzCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "web upload fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t line = input.find('\n');
  const std::string name = input.substr(0, line);
  const std::string body = line == std::string::npos ? std::string() : input.substr(line + 1);

  const std::string accepted = WebAdminSanitizeFilename(name);
  if (!accepted.empty()) {
    FuzzCheck(accepted.size() <= 180, "accepted name too long");
    FuzzCheck(accepted.find_first_of("/\\:\"*;<>?|") == std::string::npos, "accepted name holds a refused character");
    FuzzCheck(accepted.find("..") == std::string::npos, "accepted name holds a parent reference");
    FuzzCheck(accepted[0] != '.', "accepted name is hidden");
    FuzzCheck(accepted.back() != '.' && accepted.back() != ' ', "accepted name keeps a trailing dot or blank");
    for (unsigned char c : accepted) FuzzCheck(c >= 0x20 && c != 0x7F, "accepted name holds a control character");
    FuzzCheck(name.compare(0, accepted.size(), accepted) == 0, "accepted name is not the given one");
    FuzzCheck(WebAdminSanitizeFilename(accepted) == accepted, "accepting is not stable");
  }
  if (WebAdminIsAllowedUploadExtension(name)) FuzzCheck(!accepted.empty(), "extension passes for a refused name");
  if (WebAdminValidateMagicAndContent(name, body.data(), body.size())) {
    FuzzCheck(!body.empty() && !accepted.empty(), "content passes for an empty body or refused name");
  }
  WebAdminIsAllowedTargetSystem(name);
  return 0;
}
