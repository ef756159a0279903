// Save states in ten slots and battery saves with the test core on the real
// core thread: round trips, refused slots, disk errors that keep the old
// file, load errors, slot descriptions, and battery saves at load and unload.
#include "tests/core/core_host_fixture.h"

#include "menu/menu.h"

#include <cstring>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace {

constexpr const char* kStatePrefix = "saves/qtc/game.state";

void PutLe32(std::string& data, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) data[offset + i] = (char)((v >> (8 * i)) & 0xFF);
}

std::string StatePath(int slot) { return kStatePrefix + std::to_string(slot); }

// The test core's frame counter as its system RAM shows it.
uint32_t CoreFrameCounter() {
  std::vector<unsigned char> ram = CoreRamCopy();
  if (ram.size() < 8) return 0;
  uint32_t v;
  memcpy(&v, ram.data() + 4, 4);
  return v;
}

bool ToastIs(const char* text) { return strcmp(CoreGetToast(), text) == 0; }

// Waits until the core thread has taken the pending command and finished the
// frame after it, so its toast (or the absence of one) is final.
void WaitForCommandTaken() {
  ASSERT_TRUE(WaitUntil([] { return g_pending_cmd_packed.load() == 0; }, 5000));
  int64_t frames = CoreGetVideoFrameCount();
  ASSERT_TRUE(WaitUntil([frames] { return CoreGetVideoFrameCount() >= frames + 2; }, 5000));
}

class SavesTest : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    MenuSetLanguage(0);
  }
  void TearDown() override {
    CoreSetSelectedSlot(0);
    CoreSetToast("", 0);
    MenuSetLanguage(0);
    CoreHostTest::TearDown();
  }
};

TEST_F(SavesTest, SaveAndLoadRoundTripInAllTenSlots) {
  CoreSetFrameHookForTest(CopyCoreRamOnCoreThread);
  StartGame();
  size_t state_size = CoreNetStateSize();
  ASSERT_GT(state_size, 8u);
  for (int slot = 0; slot < 10; ++slot) {
    ASSERT_TRUE(CoreSaveState(slot));
    char toast[64];
    snprintf(toast, sizeof toast, "ESTADO SALVO [SLOT %d]", slot);
    ASSERT_TRUE(WaitUntil([&] { return ToastIs(toast); }, 5000)) << "slot " << slot << ": " << CoreGetToast();
    std::string data = TestReadFile(StatePath(slot));
    EXPECT_EQ(data.size(), state_size) << "slot " << slot;
    EXPECT_EQ(data.compare(0, 4, "QTCS"), 0) << "slot " << slot;
    EXPECT_FALSE(fs::exists(StatePath(slot) + ".tmp"));
  }
  // Each slot's file is handed back to the core as it is: a frame counter
  // planted in the file is where the core goes on counting.
  for (int slot = 0; slot < 10; ++slot) {
    std::string data = TestReadFile(StatePath(slot));
    uint32_t planted = 1000000u + 100000u * (uint32_t)slot;
    PutLe32(data, 4, planted);
    ASSERT_TRUE(TestWriteFile(StatePath(slot), data));
    ASSERT_TRUE(CoreLoadState(slot));
    char toast[64];
    snprintf(toast, sizeof toast, "ESTADO CARREGADO [SLOT %d]", slot);
    ASSERT_TRUE(WaitUntil([&] { return ToastIs(toast); }, 5000)) << "slot " << slot << ": " << CoreGetToast();
    ASSERT_TRUE(WaitUntil([&] { return CoreFrameCounter() > planted; }, 5000)) << "slot " << slot;
    EXPECT_LT(CoreFrameCounter(), planted + 50000u) << "slot " << slot;
  }
}

TEST_F(SavesTest, SlotsOutsideZeroToNineAreRefused) {
  StartGame();
  for (int slot : {-1, 10, 200, 256 + 3}) {
    EXPECT_FALSE(CoreSaveState(slot)) << slot;
    EXPECT_FALSE(CoreLoadState(slot)) << slot;
    EXPECT_EQ(g_pending_cmd_packed.load(), 0) << "slot " << slot << " queued a command";
  }
  CoreSetToast("", 0);
  CoreSetSelectedSlot(4);
  EXPECT_EQ(CoreGetSelectedSlot(), 4);
  EXPECT_STREQ(CoreGetToast(), "SLOT ATIVO: 4");
  CoreSetToast("", 0);
  for (int slot : {-1, 10}) {
    CoreSetSelectedSlot(slot);
    EXPECT_EQ(CoreGetSelectedSlot(), 4) << slot;
    EXPECT_FALSE(CoreIsToastActive()) << "slot " << slot << " showed a toast";
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("saves/qtc", ec)) {
    EXPECT_EQ(entry.path().filename().string().find(".state"), std::string::npos) << entry.path();
  }
}

TEST_F(SavesTest, RequestsWithoutGameAreRefused) {
  EXPECT_FALSE(CoreSaveState(0));
  EXPECT_FALSE(CoreLoadState(0));
  EXPECT_EQ(g_pending_cmd_packed.load(), 0);
}

TEST_F(SavesTest, SaveStateFailedWriteKeepsOldFile) {
  struct Case {
    const char* what;
    int language;
    void (*spoil)(const std::string& tmp);
    const char* toast;
    bool tmp_removed;  // a .tmp that was written to is removed again
  };
  const Case cases[] = {
      {"disk full", 0, [](const std::string& tmp) { fs::create_symlink("/dev/full", tmp); },
       "ERRO DE DISCO AO SALVAR ESTADO", true},
      {"disk full, English", 1, [](const std::string& tmp) { fs::create_symlink("/dev/full", tmp); },
       "DISK ERROR WHILE SAVING STATE", true},
      {"temporary file cannot be opened", 0, [](const std::string& tmp) { fs::create_directories(tmp + "/x"); },
       "ERRO DE DISCO AO SALVAR ESTADO", false},
  };
  StartGame();
  ASSERT_TRUE(CoreSaveState(1));
  ASSERT_TRUE(WaitUntil([] { return ToastIs("ESTADO SALVO [SLOT 1]"); }, 5000)) << CoreGetToast();
  const std::string old = TestReadFile(StatePath(1));
  ASSERT_FALSE(old.empty());
  for (const Case& c : cases) {
    std::string tmp = StatePath(1) + ".tmp";
    std::error_code ec;
    fs::remove_all(tmp, ec);
    c.spoil(tmp);
    MenuSetLanguage(c.language);
    CoreSetToast("", 0);
    ASSERT_TRUE(CoreSaveState(1));
    ASSERT_TRUE(WaitUntil([&] { return ToastIs(c.toast); }, 5000)) << c.what << ": " << CoreGetToast();
    EXPECT_EQ(TestReadFile(StatePath(1)), old) << c.what << ": the old state file changed";
    if (c.tmp_removed) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(tmp, ec))) << c.what << ": the failed .tmp was left behind";
    }
    fs::remove_all(tmp, ec);
  }
}

TEST_F(SavesTest, LoadProblemsShowTheirToastOrNothing) {
  struct Case {
    const char* what;
    int slot;
    const char* contents;  // null: no file
    const char* toast;     // null: the toast stays as it was
    bool folder = false;   // a folder stands under the slot's file name
  };
  const Case cases[] = {
      {"missing file", 3, nullptr, "SLOT 3 VAZIO (NENHUM SAVE)"},
      {"empty file", 4, "", nullptr},
      {"file the core rejects", 5, "not a state at all", "ERRO AO CARREGAR ESTADO"},
      {"folder named like the slot", 6, nullptr, "SLOT 6 VAZIO (NENHUM SAVE)", true},
  };
  StartGame();
  for (const Case& c : cases) {
    if (c.contents) ASSERT_TRUE(TestWriteFile(StatePath(c.slot), c.contents));
    if (c.folder) ASSERT_TRUE(fs::create_directories(StatePath(c.slot)));
    CoreSetToast("sentinel", 100000);
    ASSERT_TRUE(CoreLoadState(c.slot));
    WaitForCommandTaken();
    EXPECT_STREQ(CoreGetToast(), c.toast ? c.toast : "sentinel") << c.what;
  }
  MenuSetLanguage(1);
  ASSERT_TRUE(CoreLoadState(7));
  ASSERT_TRUE(WaitUntil([] { return ToastIs("SLOT 7 EMPTY (NO SAVE FOUND)"); }, 5000)) << CoreGetToast();
}

TEST_F(SavesTest, SaveWithoutStateSizeReportsInvalidSize) {
  setenv("QTC_SERIALIZE", "0", 1);
  StartGame();
  ASSERT_TRUE(CoreSaveState(2));
  ASSERT_TRUE(WaitUntil([] { return ToastIs("ERRO: TAMANHO DE ESTADO INVALIDO"); }, 5000)) << CoreGetToast();
  EXPECT_FALSE(fs::exists(StatePath(2)));
  EXPECT_FALSE(fs::exists(StatePath(2) + ".tmp"));
}

TEST_F(SavesTest, SlotInfoDescribesTheSlotFile) {
  bool exists = true;
  char text[32] = "junk";
  uint64_t size = 99;
  EXPECT_FALSE(CoreGetStateSlotInfo(0, &exists, text, sizeof text, &size)) << "no game runs";
  EXPECT_FALSE(exists);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(size, 0u);

  StartGame();
  EXPECT_FALSE(CoreGetStateSlotInfo(10, &exists, text, sizeof text, &size));
  EXPECT_FALSE(CoreGetStateSlotInfo(-1, &exists, text, sizeof text, &size));
  ASSERT_TRUE(CoreGetStateSlotInfo(6, &exists, text, sizeof text, &size));
  EXPECT_FALSE(exists);
  EXPECT_STREQ(text, "Vazio");
  MenuSetLanguage(1);
  ASSERT_TRUE(CoreGetStateSlotInfo(6, &exists, text, sizeof text, &size));
  EXPECT_STREQ(text, "Empty");

  ASSERT_TRUE(TestWriteFile(StatePath(6), std::string(1234, 'x')));
  ASSERT_TRUE(CoreGetStateSlotInfo(6, &exists, text, sizeof text, &size));
  EXPECT_TRUE(exists);
  EXPECT_EQ(size, 1234u);
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-3][0-9]/[01][0-9] [0-2][0-9]:[0-5][0-9]"))) << text;
  // Optional outputs may be left out.
  EXPECT_TRUE(CoreGetStateSlotInfo(6, nullptr, nullptr, 0, nullptr));
}

TEST_F(SavesTest, ShortOrLongBatterySaveFillsOnlyWhatFits) {
  struct Case {
    size_t file_size;
    size_t expect_read;
  };
  const Case cases[] = {{10, 10}, {100, 64}};
  for (const Case& c : cases) {
    FreshLog();
    setenv("QTC_SRAM", "64", 1);
    setenv("QTC_SRAM_WRITE", "0", 1);
    ASSERT_TRUE(TestWriteFile("saves/qtc/game.srm", std::string(c.file_size, '\xAB')));
    StartGame();
    auto* sram = static_cast<const unsigned char*>(CoreGetMemoryData(RETRO_MEMORY_SAVE_RAM));
    ASSERT_NE(sram, nullptr);
    for (size_t i = 0; i < 64; ++i) {
      unsigned expected = i < c.expect_read ? 0xABu : ((i * 13 + 1) & 255u);
      ASSERT_EQ(sram[i], expected) << "file of " << c.file_size << " bytes, byte " << i;
    }
    EXPECT_TRUE(LogHas("[INFO] [SRAM] Carregado " + std::to_string(c.expect_read) + " bytes de " + TestWorkDir() +
                       "/saves/qtc/game.srm"))
        << ReadLog();
    CoreShutdown(false);
  }
}

TEST_F(SavesTest, BatterySaveIsWrittenOnlyForUsableSaveRam) {
  struct Case {
    const char* sram;
    bool written;
  };
  const Case cases[] = {{"64", true}, {"0", false}, {"20971520", false}};
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all("saves", ec);
    setenv("QTC_SRAM", c.sram, 1);
    StartGame();
    CoreShutdown(false);
    EXPECT_EQ(fs::exists("saves/qtc/game.srm"), c.written) << "save RAM of " << c.sram << " bytes";
    if (c.written) EXPECT_EQ(fs::file_size("saves/qtc/game.srm", ec), 64u);
    EXPECT_FALSE(fs::exists("saves/qtc/game.srm.tmp"));
  }
}

TEST_F(SavesTest, FaultedCoreNeverOverwritesTheBatterySave) {
  const std::string old(64, '\x11');
  ASSERT_TRUE(TestWriteFile("saves/qtc/game.srm", old));
  setenv("QTC_SRAM", "64", 1);
  setenv("QTC_THROW", "run", 1);
  setenv("QTC_THROW_AFTER", "5", 1);
  ASSERT_TRUE(CoreRequestLoad(WriteTestRom().c_str(), kTestCoreId));
  ASSERT_TRUE(WaitUntil([] { return LogHas("retro_run() excecao"); }, 5000)) << ReadLog();
  ASSERT_TRUE(WaitUntil([] { return g_core_state.load() == 0 && !CoreIsRunning(); }, 5000));
  CoreShutdown(false);
  EXPECT_TRUE(LogHas("[CoreUnload] Chamando RetroUnloadGameGuarded...")) << ReadLog();
  EXPECT_EQ(TestReadFile("saves/qtc/game.srm"), old) << "the faulted core's save RAM replaced the old file";
  EXPECT_FALSE(LogHas("[SRAM] Salvo"));
}

TEST_F(SavesTest, DotDotFolderKeepsSavesInsideSaves) {
  fs::create_directories("roms/x");
  std::string rom = WriteTestRom("roms/game.bin");
  StartGame("roms/x/../game.bin");
  ASSERT_TRUE(CoreSaveState(0));
  ASSERT_TRUE(WaitUntil([] { return ToastIs("ESTADO SALVO [SLOT 0]"); }, 5000)) << CoreGetToast();
  CoreShutdown(false);
  EXPECT_TRUE(fs::is_regular_file("saves/game/game.state0"));
  EXPECT_TRUE(fs::is_regular_file("saves/game/game.srm"));
  EXPECT_FALSE(fs::exists("game.state0"));
  EXPECT_FALSE(fs::exists("game.srm"));
}

TEST_F(SavesTest, DotDotRequestNeverHandsTheCoreAFolderAboveSaves) {
  // The core may ask for its save folder in retro_init, before the game
  // names are final; a request whose own name is ".." must not reach above
  // "saves/" then either.
  setenv("QTC_ENV_PROBE", "init", 1);
  setenv("QTC_ENV_LOG", "probe.txt", 1);
  WriteTestRom();
  ASSERT_TRUE(CoreRequestLoad("roms/..", kTestCoreId));
  WaitUntil([] { return g_core_state.load() != 1; }, 10000);
  CoreShutdown(false);
  std::string probe = TestReadFile("probe.txt");
  std::string save_dir;
  for (size_t at = 0; at < probe.size();) {
    size_t end = probe.find('\n', at);
    if (end == std::string::npos) end = probe.size();
    std::string line = probe.substr(at, end - at);
    if (line.rfind(std::to_string(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY) + " 1 ", 0) == 0) {
      save_dir = line.substr(line.find(' ', line.find(' ') + 1) + 1);
    }
    at = end + 1;
  }
  ASSERT_FALSE(save_dir.empty()) << probe;
  std::string saves = fs::weakly_canonical(fs::absolute("saves")).string();
  std::string given = fs::weakly_canonical(save_dir).string();
  EXPECT_EQ(given.rfind(saves, 0), 0u) << "save folder " << save_dir << " lies outside " << saves;
}

TEST(SaveFolderName, FolderOrStem) {
  struct Case {
    const char* system_dir;
    const char* stem;
    const char* folder;
  };
  const Case cases[] = {
      {"snes", "Mario", "snes"}, {"", "Mario", "Mario"},  {".", "Mario", "Mario"},
      {"..", "Mario", "Mario"},  {"a/b", "Mario", "Mario"}, {"snes", "", ""},
      {"snes", "..", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CoreSaveFolderName(c.system_dir, c.stem), c.folder) << c.system_dir << " / " << c.stem;
  }
}

}  // namespace
