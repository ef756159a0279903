// Answers of the Drive and of whoever connects to the sign-in listener: the
// listing page reader, the error text of a failed answer, the manifest
// reader, the redirect's parameters and the path rule must never crash, read
// out of bounds or let an unsafe id, path or line break through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/cloud_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, DriveFile> files;
  std::set<std::string> unreadable;
  std::string next, error;
  if (CloudParseDriveListing(text, files, next, error, &unreadable)) {
    for (const auto& [name, file] : files)
      if (!CloudDriveFileIdValid(file.id) || unreadable.count(name)) abort();  // an id that could steer a request path
  }
  // What a failed answer says goes into one log line.
  const std::string said = CloudServiceError(text);
  if (said.size() > 200) abort();
  for (unsigned char c : said)
    if (c < 0x20 || c == 0x7f) abort();
  CloudProfileManifest manifest;
  if (CloudSyncParseManifest(text, manifest)) {
    for (const CloudSaveEntry& e : manifest.entries)
      if (!CloudSyncIsAllowedSyncPath(e.rel_path) || e.sha256.size() != 64) abort();
    CloudProfileManifest again;
    if (!CloudSyncParseManifest(CloudSyncSerializeManifest(manifest), again)) abort();
  }
  std::string code;
  CloudRedirectCode(text, code);
  CloudRedirectCarriesState(text, "0123456789abcdef0123456789abcdef");
  if (CloudSyncIsAllowedSyncPath(text) && (text.find("..") != std::string::npos || text[0] == '/')) abort();
  CloudPercentDecode(text);
  return 0;
}
