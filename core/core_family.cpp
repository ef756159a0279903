// Names and folders rather than the running core: the core family of an
// identifier, the system folder handed to cores, and the preparation of a
// PlayStation 2 BIOS for the PCSX2 core. Core thread (the environment
// callback); the cached values live in the callback itself.
#include "core/core_private.h"
#include "core/core_runner.h"

#include <cctype>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Path lookups here are relative to the working directory, and file system failures come back as
// error codes that count as "not there" or are dropped. The PS2 preparation searches four folders
// for a file that passes the BIOS test, then mirrors it, its companion files and the game index
// into both the "app/bios" and "bios" trees. Files already in place are kept, so running it again
// only fills gaps.
bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

std::string LowerText(std::string text) {
  for (char& c : text) c = (char)std::tolower((unsigned char)c);
  return text;
}

bool QualifiesAsPs2Bios(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec) || ec) return false;  // follows symbolic links
  std::string name = LowerText(entry.path().filename().string());
  if (LowerText(entry.path().extension().string()) != ".bin") return false;
  uintmax_t size = entry.file_size(ec);
  // This size is refused before the name hints are tried: a 524288-byte "scph-1001.bin" fails
  // although it contains "scph-1".
  if (ec || size == 524288) return false;
  static const char* const kExcluded[] = {"saturn", "sega", "dc_boot", "bios7", "bios9", "firmware"};
  for (const char* word : kExcluded) {
    if (name.find(word) != std::string::npos) return false;
  }
  // These sizes pass under any name not excluded above; any other size needs a hint in its name.
  if (size == 2097152 || size == 4194304 || size == 8388608) return true;
  static const char* const kHints[] = {"scph-7", "scph-3", "scph-5", "scph-9", "scph-1", "ps2"};
  for (const char* hint : kHints) {
    if (name.find(hint) != std::string::npos) return true;
  }
  return false;
}

void CopyIfMissing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(to, ec)) return;
  fs::copy_file(from, to, ec);
}

}  // namespace

// "cores/Arcade_fbneo.dll" gives "arcade": the folder and extension go, then everything from the
// first underscore. Null or empty gives an empty string.
std::string CoreFamily(const char* id) {
  if (!id || !*id) return std::string();
  std::string stem = LowerText(fs::path(id).stem().string());
  size_t underscore = stem.find('_');
  if (underscore != std::string::npos) stem.resize(underscore);
  return stem;
}

std::string CoreChooseSystemDirectory() {
  std::string chosen;
  if (Exists("bios/PPSSPP")) chosen = "bios";
  else if (Exists("bios") && !Exists("app/bios/PPSSPP")) chosen = "bios";
  else if (Exists("app/bios")) chosen = "app/bios";
  else chosen = "bios";
  std::error_code ec;
  fs::path absolute = fs::absolute(chosen, ec);
  return ec ? chosen : absolute.string();
}

std::string CoreMsxSystemDirectory(const std::string& sys_dir) {
  if (sys_dir.empty() || sys_dir.back() == '/' || sys_dir.back() == '\\') return sys_dir;
  return sys_dir + "\\";
}

std::string ResolveAndPreparePs2Bios() {
  static const char* const kSearch[] = {"app/bios/pcsx2/bios", "bios/pcsx2/bios", "app/bios", "bios"};
  fs::path source;
  for (const char* folder : kSearch) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    fs::directory_iterator it(folder, ec);
    // Directory order is unspecified, so with two qualifying files in one folder either may be
    // taken.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (QualifiesAsPs2Bios(*it)) {
        source = it->path();
        break;
      }
    }
    if (!source.empty()) break;
  }
  if (source.empty()) return "SCPH-70012_BIOS_V12_USA_200.bin";

  std::string name = source.filename().string();
  static const char* const kTargets[] = {"app/bios/pcsx2/bios", "bios/pcsx2/bios"};
  for (const char* target : kTargets) {
    std::error_code ec;
    fs::create_directories(target, ec);
    // When the source already sits in this target, the copy is skipped and only the other tree
    // gains a file.
    CopyIfMissing(source, fs::path(target) / name);
    for (const char* ext : {".mec", ".nvm"}) {
      // For "scph-70012.bin" this looks for "scph-70012.mec" and "scph-70012.nvm" beside it.
      fs::path companion = source.parent_path() / (source.stem().string() + ext);
      if (Exists(companion)) CopyIfMissing(companion, fs::path(target) / companion.filename());
    }
  }

  static const char* const kResources[] = {"app/bios/pcsx2/resources", "bios/pcsx2/resources"};
  fs::path index;
  for (const char* folder : kResources) {
    fs::path candidate = fs::path(folder) / "GameIndex.yaml";
    if (Exists(candidate)) {
      index = candidate;
      break;
    }
  }
  // With no index in either tree, neither resources folder is created.
  if (!index.empty()) {
    for (const char* folder : kResources) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      CopyIfMissing(index, fs::path(folder) / "GameIndex.yaml");
    }
  }
  // Only the file name is returned, without a folder.
  return name;
}
