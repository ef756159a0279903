// Shared set-up for the tests that run Debian's Nestopia core on the NES
// programs of tests/fixtures/nes (assembled with cc65 by the test build into
// <build>/fixtures/nes/<name>.nes).
#pragma once

#include "support/test_support.h"

#include <filesystem>
#include <string>

inline constexpr const char* kNestopiaLibrary = "/usr/lib/x86_64-linux-gnu/libretro/nestopia_libretro.so";
inline constexpr const char* kNesCoreId = "cores/nes.dll";

// The built NES program fixtures/nes/<name>.s.
inline std::string NesFixturePath(const std::string& name) {
  return TestBinaryDir() + "/fixtures/nes/" + name + ".nes";
}

// Copies Nestopia to "cores/nes.so" of the working folder and the program
// <name> to roms/nes/<name>.nes; returns the ROM path, or "" with a reason.
inline std::string InstallNesGame(const std::string& name, std::string* why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(kNestopiaLibrary, ec)) {
    *why = "libretro-nestopia is not installed (tools/setup)";
    return "";
  }
  if (!fs::exists(NesFixturePath(name), ec)) {
    *why = "the NES fixture " + name + " was not built (cc65)";
    return "";
  }
  fs::create_directories("cores", ec);
  fs::create_directories("roms/nes", ec);
  if (!fs::exists("cores/nes.so", ec)) fs::copy_file(kNestopiaLibrary, "cores/nes.so", ec);
  std::string rom = "roms/nes/" + name + ".nes";
  fs::copy_file(NesFixturePath(name), rom, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *why = "cannot copy the fixture: " + ec.message();
    return "";
  }
  return rom;
}
