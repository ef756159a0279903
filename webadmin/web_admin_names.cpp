// The checks every uploaded or deleted name and every uploaded body pass:
// single file names only, the accepted systems and extensions, and the
// content signatures. Pure text functions with no state, so any thread may
// call them (the listener thread does).
#include <cstring>
#include <string>

#include "webadmin/web_admin_private.h"

namespace {

// The targets of uploads, deletions and ROM lists, compared exactly.
const char* const kAllowedSystems[] = {
    "bios",        "bios/np2kai",  "bios/neocd", "bios/dc",      "bios/geartowns", "SNES",      "NES",
    "Genesis",     "MegaCD",       "32X",        "MasterSystem", "GameGear",       "Saturn",    "Dreamcast",
    "GBA",         "GB",           "GBC",        "N64",          "NDS",            "3DS",       "GameCube",
    "PSX",         "PS2",          "PSP",        "Arcade",       "NeoGeo",         "NeoGeoCD",  "PCEngine",
    "PCFX",        "Atari2600",    "Atari5200",  "Atari7800",    "Lynx",           "Jaguar",    "ColecoVision",
    "WonderSwan",  "NGP",          "3DO",        "MSX",          "Amiga",          "C64",       "ZXSpectrum",
    "DOS",         "FMTowns",      "PC98",       "PlayStation",  "PlayStation2",   "Nintendo64", "GameBoy",
    "TurboGrafx16", "Wii",         "Vectrex",    "VirtualBoy",   "Ports",          "ports",
};

// The extensions an upload may have, lower case with their dot.
const char* const kAllowedExts[] = {
    ".sfc", ".smc", ".nes", ".fds", ".md",  ".gen", ".smd", ".bin", ".32x", ".sms", ".gg",  ".gba",
    ".gb",  ".gbc", ".z64", ".n64", ".v64", ".nds", ".3ds", ".cci", ".cxi", ".gcm", ".rvz", ".iso",
    ".chd", ".cue", ".pbp", ".cso", ".zip", ".7z",  ".rar", ".pce", ".rom", ".img", ".col", ".lnx",
    ".j64", ".jag", ".ws",  ".wsc", ".ngp", ".ngc", ".mx1", ".mx2", ".dsk", ".adf", ".d64", ".prg",
    ".tap", ".tzx", ".z80", ".sna", ".hdi", ".fdi", ".d88", ".mec", ".nvm", ".bmp", ".wav",
};

// The first line of a Git LFS pointer file: a checkout without the LFS
// objects leaves these small texts where the games should be.
const char kGitLfsVersionLine[] = "version https://git-lfs.github.com/spec/v1";
static_assert(sizeof kGitLfsVersionLine - 1 == 42, "the LFS version line is 42 bytes");

bool StartsWith(const char* data, size_t length, const char* prefix, size_t prefix_length) {
  return length >= prefix_length && std::memcmp(data, prefix, prefix_length) == 0;
}

// The name's last extension in lower case, "" without a dot.
std::string LowerExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace

std::string WebAdminSanitizeFilename(const std::string& name) {
  if (name.empty() || name.size() > 180) return "";
  if (name.find_first_of("/\\:") != std::string::npos || name.find("..") != std::string::npos) return "";
  for (unsigned char c : name) {
    // DEL is a control character too; bytes from 0x80 on (UTF-8) are kept.
    if (c < 0x20 || c == 0x7F) return "";
    if (std::strchr("\"*;<>?|", c)) return "";
  }
  std::string accepted = name;
  while (!accepted.empty() && (accepted.back() == '.' || accepted.back() == ' ')) accepted.pop_back();
  if (accepted.empty() || accepted[0] == '.') return "";
  return accepted;
}

bool WebAdminIsAllowedUploadExtension(const std::string& name) {
  const std::string accepted = WebAdminSanitizeFilename(name);
  if (accepted.empty()) return false;
  const std::string ext = LowerExtension(accepted);
  for (const char* allowed : kAllowedExts) {
    if (ext == allowed) return true;
  }
  return false;
}

bool WebAdminIsAllowedTargetSystem(const std::string& name) {
  for (const char* allowed : kAllowedSystems) {
    if (name == allowed) return true;
  }
  return false;
}

bool WebAdminValidateMagicAndContent(const std::string& name, const char* data, size_t length) {
  if (!data || length == 0 || length > static_cast<size_t>(kWebMaxContentLength)) return false;
  if (!WebAdminIsAllowedUploadExtension(name)) return false;
  if (StartsWith(data, length, kGitLfsVersionLine, sizeof kGitLfsVersionLine - 1)) return false;
  // A saved error page of a download site is no game either.
  if (length >= 14 && (StartsWith(data, length, "<!DOCTYPE html", 14) || StartsWith(data, length, "<html", 5))) {
    return false;
  }
  const std::string ext = LowerExtension(WebAdminSanitizeFilename(name));
  if (ext == ".zip") return StartsWith(data, length, "PK\x03\x04", 4);
  if (ext == ".chd") return StartsWith(data, length, "MComprHD", 8);
  if (ext == ".7z") return StartsWith(data, length, "7z\xBC\xAF\x27\x1C", 6);
  return true;
}
