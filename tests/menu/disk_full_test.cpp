// The menu's files on a full disk: the settings, the favorites and recent
// lists and a controller profile each keep their old file, leave no ".tmp",
// log every failed write and show their disk-error toast for 240 frames, at
// most once a minute per kind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "menu_test_util.h"
#include "support/full_disk.h"
#include "support/test_support.h"

// The core host's toast clock seam (declared in its private header, which
// only the core and its tests include): the toast reads "now" from here.
void CoreToastSetClockForTest(int64_t (*now_ms)());

namespace fs = std::filesystem;

namespace {

std::atomic<int64_t> g_now_ms{7000000};
int64_t FakeNowMs() { return g_now_ms.load(); }

int CountLogLines(const std::string& text) {
  const std::string log = TestReadFile("quindral.log");
  int count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// The toast shows text now and until 240 frames (4 s) have passed.
::testing::AssertionResult ShownFor240Frames(const char* text) {
  const int64_t at = g_now_ms.load();
  const std::string now = CoreGetToast();
  g_now_ms.store(at + 3999);
  const std::string last = CoreGetToast();
  g_now_ms.store(at + 4000);
  const std::string after = CoreGetToast();
  g_now_ms.store(at);
  if (now != text || last != text || !after.empty()) {
    return ::testing::AssertionFailure() << "expected \"" << text << "\" for 4 s; saw \"" << now << "\", then \""
                                         << last << "\", then \"" << after << "\"";
  }
  return ::testing::AssertionSuccess();
}

class DiskFullTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMenuWorld(); }
  void TearDown() override {
    MenuSetLanguage(0);
    InputBindRestoreGlobal();
    ResetMenuWorld();
  }
};

struct Kind {
  const char* what;
  void (*write)();
  const char* file;
  const char* tag;
  const char* toast_pt;
  const char* toast_en;
};

int s_round = 0;  // makes every write a change

const Kind kKinds[] = {
    {"settings", [] { MenuSetAspectMode(1 + s_round % 2); }, "Config/quindral.cfg", "[CONFIG]",
     "ERRO DE DISCO AO SALVAR CONFIGURACOES", "DISK ERROR WHILE SAVING SETTINGS"},
    {"favorites", [] { MenuToggleFavorite("roms/nes/b.nes"); }, "Config/favorites.txt", "[LISTAS]",
     "ERRO DE DISCO AO SALVAR LISTAS", "DISK ERROR WHILE SAVING LISTS"},
    {"profile", [] { InputBindSaveSystemProfile("NES"); }, "Config/remaps/NES.cfg", "[PERFIL]",
     "ERRO DE DISCO AO SALVAR PERFIL", "DISK ERROR WHILE SAVING PROFILE"},
};

std::string Warning(const Kind& k) {
  return std::string("[WARN] ") + k.tag + " falha ao gravar " + k.file + ": write: No space left on device";
}

TEST_F(DiskFullTest, EachKindKeepsItsFileLogsAndToastsOnceAMinute) {
  TestFullDisk disk("Config");
  QUINDRAL_REQUIRE_FULL_DISK(disk);
  MenuLoadSettings();  // the defaults, written
  MenuToggleFavorite("roms/nes/a.nes");
  MenuAddRecent("roms/nes/a.nes");
  ASSERT_TRUE(InputBindSaveSystemProfile("NES"));
  const char* files[] = {"Config/quindral.cfg", "Config/favorites.txt", "Config/recent.txt", "Config/remaps/NES.cfg"};
  std::string old[4];
  for (int i = 0; i < 4; ++i) {
    old[i] = TestReadFile(files[i]);
    ASSERT_FALSE(old[i].empty()) << files[i];
  }
  ASSERT_TRUE(disk.Fill());
  CoreToastSetClockForTest(FakeNowMs);

  // First failure of each kind: the toast.
  for (const Kind& k : kKinds) {
    ++s_round;
    CoreSetToast("", 0);
    k.write();
    EXPECT_TRUE(ShownFor240Frames(k.toast_pt)) << k.what;
    EXPECT_EQ(CountLogLines(Warning(k)), 1) << k.what << ":\n" << TestReadFile("quindral.log");
  }
  // Within the minute: logged again, no disk-error toast (a favorite's own
  // toast stays). The recent list is the same kind as the favorites.
  ++s_round;
  for (const Kind& k : kKinds) {
    CoreSetToast("", 0);
    k.write();
    EXPECT_STRNE(CoreGetToast(), k.toast_pt) << k.what << ": toast again within a minute";
    EXPECT_EQ(CountLogLines(Warning(k)), 2) << k.what;
  }
  CoreSetToast("", 0);
  MenuAddRecent("roms/nes/b.nes");
  EXPECT_STREQ(CoreGetToast(), "") << "recent games: toast again within a minute of the favorites'";
  EXPECT_EQ(CountLogLines("[WARN] [LISTAS] falha ao gravar Config/recent.txt: write: No space left on device"), 1);

  // A minute later each kind shows its toast again (in English now).
  g_now_ms.fetch_add(60000);
  MenuSetLanguage(1);  // itself a settings save that fails
  EXPECT_TRUE(ShownFor240Frames(kKinds[0].toast_en));
  for (int i = 1; i < 3; ++i) {
    CoreSetToast("", 0);
    kKinds[i].write();
    EXPECT_TRUE(ShownFor240Frames(kKinds[i].toast_en)) << kKinds[i].what;
  }

  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(TestReadFile(files[i]), old[i]) << files[i] << " changed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(std::string(files[i]) + ".tmp"))) << files[i] << ".tmp left behind";
  }
}

}  // namespace
