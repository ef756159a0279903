// MINIMAL stand-ins for the archive handling until content preparation is
// built: the extension test is complete, but no archive is unpacked yet, so
// every archive that needs unpacking is reported as holding no game.
#include "content/archive_helper.h"

#include <cctype>
#include <filesystem>

bool ArchiveIsCompressed(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = (char)std::tolower((unsigned char)c);
  return ext == ".zip" || ext == ".rar" || ext == ".tar" || ext == ".7z" || ext == ".gz";
}

bool ArchiveExtractRom(const std::string&, std::string&, std::string&) { return false; }
