// The Xbox 360 helpers on this platform: every operation refuses with
// "somente Windows" and nothing calls them.
#include "ports/x360_dump.h"

namespace x360 {

// The operations that take an error string all end here: the helper overwrites the caller's text
// and yields false, so one return statement both reports and fails. Output parameters such as the
// partition offset, the file list or the image bytes keep whatever the caller put in them.
static bool WindowsOnly(std::string& error) {
  error = "somente Windows";
  return false;
}

bool XisoFindPartition(const std::string&, uint64_t&, std::string& error) { return WindowsOnly(error); }
bool XisoExtract(const std::string&, const std::string&, std::string& error,
                 const std::function<void(uint64_t, uint64_t)>&) {
  return WindowsOnly(error);
}
bool XisoListFromMemory(const std::vector<uint8_t>&, std::vector<XisoFile>&, std::string& error) {
  return WindowsOnly(error);
}
bool XexParse(const std::vector<uint8_t>&, XexInfo&, std::string& error) { return WindowsOnly(error); }
bool XexDecodeImage(const std::vector<uint8_t>&, std::vector<uint8_t>&, uint64_t&, std::string& error) {
  return WindowsOnly(error);
}
bool X360BuildRecompInputs(const std::vector<uint8_t>&, const std::vector<std::string>&, std::vector<uint8_t>&,
                           std::vector<uint8_t>&, std::string&, std::string& error) {
  return WindowsOnly(error);
}
// With no error string to fill, an empty digest is the only sign of refusal.
std::string Sha256Hex(const void*, size_t) { return std::string(); }
// The digest pointer is left untouched, so test the result before reading it.
bool FindEmbeddedSha256(const std::string&, std::string*) { return false; }

}  // namespace x360
