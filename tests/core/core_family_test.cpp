// The system folder handed to cores and the PlayStation 2 BIOS preparation.
#include <gtest/gtest.h>

#include "core/core_private.h"
#include "support/test_support.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Builds small file trees under "bios" and "app/bios", then checks which one is chosen as system
// folder and how a PlayStation 2 BIOS is found and copied between them. The answers depend on what
// is on disk, so the table tests wipe both trees before each case.
void MakeFile(const std::string& path, size_t size) { TestWriteFile(path, std::string(size, '\x11')); }

constexpr size_t kMiB = 1024 * 1024;

TEST(CoreFamilyTest, SystemFolderPrefersBiosUnlessOnlyTheAppTreeHasPpsspp) {
  struct Case {
    std::vector<const char*> dirs;
    const char* chosen;
  };
  // "app/bios" wins when it is the only tree present or the only one with PPSSPP; otherwise "bios"
  // does, even when neither exists.
  const std::vector<Case> cases = {
      {{}, "bios"},
      {{"bios"}, "bios"},
      {{"app/bios"}, "app/bios"},
      {{"bios", "app/bios"}, "bios"},
      {{"bios/PPSSPP", "app/bios/PPSSPP"}, "bios"},
      {{"bios", "app/bios/PPSSPP"}, "app/bios"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all("bios", ec);
    fs::remove_all("app", ec);
    for (const char* d : c.dirs) fs::create_directories(d);
    EXPECT_EQ(CoreChooseSystemDirectory(), fs::absolute(c.chosen).string()) << c.chosen;
  }
}

// Files sharing the BIOS's base name travel with it into both pcsx2 folders, and the game database
// goes to the app tree.
TEST(CoreFamilyTest, Ps2BiosFoundInBiosIsCopiedWithItsCompanions) {
  MakeFile("bios/SCPH-39001.bin", 4 * kMiB);
  MakeFile("bios/SCPH-39001.mec", 10);
  MakeFile("bios/SCPH-39001.nvm", 10);
  MakeFile("bios/pcsx2/resources/GameIndex.yaml", 5);
  EXPECT_EQ(ResolveAndPreparePs2Bios(), "SCPH-39001.bin");
  for (const char* dir : {"app/bios/pcsx2/bios", "bios/pcsx2/bios"}) {
    for (const char* name : {"SCPH-39001.bin", "SCPH-39001.mec", "SCPH-39001.nvm"}) {
      EXPECT_TRUE(fs::is_regular_file(fs::path(dir) / name)) << dir << "/" << name;
    }
  }
  EXPECT_EQ(fs::file_size("app/bios/pcsx2/bios/SCPH-39001.bin"), 4 * kMiB);
  EXPECT_TRUE(fs::is_regular_file("app/bios/pcsx2/resources/GameIndex.yaml"));
}

TEST(CoreFamilyTest, Ps2BiosCandidatesFollowSizeAndNameRules) {
  struct Case {
    const char* name;
    size_t size;
    bool taken;
  };
  // A large enough .bin is taken by size, as "plain.bin" is, unless its name rules it out. A small
  // one needs a telling name, as "my_ps2.bin" has at 1000 bytes. The extension matches in either
  // case.
  const Case cases[] = {
      {"scph-10000.bin", 512 * 1024, false},  // 512 KiB is never a PS2 BIOS
      {"saturn_bios.bin", 4 * kMiB, false},
      {"firmware.bin", 2 * kMiB, false},
      {"plain.bin", 8 * kMiB, true},
      {"my_ps2.bin", 1000, true},
      {"scph-70012.BIN", 3000, true},
      {"other.bin", 1000, false},
      {"ps2.rom", 4 * kMiB, false},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all("bios", ec);
    fs::remove_all("app", ec);
    MakeFile(std::string("bios/") + c.name, c.size);
    std::string result = ResolveAndPreparePs2Bios();
    // When nothing qualifies, a fixed default name is returned instead of an empty one.
    EXPECT_EQ(result, c.taken ? c.name : "SCPH-70012_BIOS_V12_USA_200.bin") << c.name;
    EXPECT_EQ(fs::exists("bios/pcsx2"), c.taken) << c.name << ": folders are made only for a found BIOS";
  }
}

TEST(CoreFamilyTest, Ps2BiosInThePcsx2FolderIsCopiedOnlyToTheAppTree) {
  MakeFile("bios/pcsx2/bios/ps2-bios.bin", 4 * kMiB);
  EXPECT_EQ(ResolveAndPreparePs2Bios(), "ps2-bios.bin");
  EXPECT_TRUE(fs::is_regular_file("app/bios/pcsx2/bios/ps2-bios.bin"));
  EXPECT_FALSE(fs::exists("app/bios/pcsx2/resources")) << "no game database to copy";
}

}  // namespace
