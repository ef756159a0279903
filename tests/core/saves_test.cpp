// Save states in ten slots and battery saves with the test core on the real
// core thread: round trips, refused slots, disk errors that keep the old
// file, load errors, slot descriptions, battery saves at load and unload and
// the periodic write of changed save RAM while the game runs.
#include "tests/core/core_host_fixture.h"

#include "menu/menu.h"
#include "support/full_disk.h"

#include <unistd.h>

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

// The clock of the battery save's periodic check, moved by hand.
std::atomic<int64_t> g_battery_ms{0};
int64_t FakeBatteryNowMs() { return g_battery_ms.load(); }

// Waits until the core thread has run `frames` more frames.
void WaitFrames(int64_t frames) {
  const int64_t from = CoreGetVideoFrameCount();
  ASSERT_TRUE(WaitUntil([&] { return CoreGetVideoFrameCount() >= from + frames; }, 30000));
}

// Moves the check's clock to ms and waits until the core thread has made the
// check that falls due then.
void CheckBatterySaveAt(int64_t ms) {
  const int64_t checks = CoreBatterySaveChecksForTest();
  g_battery_ms.store(ms);
  ASSERT_TRUE(WaitUntil([&] { return CoreBatterySaveChecksForTest() > checks; }, 30000)) << "no check at " << ms;
}

// The test core's save RAM as it starts: byte i is (i * 13 + 1) & 255.
std::string FreshSaveRam(size_t size) {
  std::string ram(size, '\0');
  for (size_t i = 0; i < size; ++i) ram[i] = (char)((i * 13 + 1) & 255);
  return ram;
}

// Waits until the core thread has taken the pending command and finished the
// frame after it, so its toast (or the absence of one) is final.
void WaitForCommandTaken() {
  ASSERT_TRUE(WaitUntil([] { return g_pending_cmd_packed.load() == 0; }, 30000));
  int64_t frames = CoreGetVideoFrameCount();
  ASSERT_TRUE(WaitUntil([frames] { return CoreGetVideoFrameCount() >= frames + 2; }, 30000));
}

class SavesTest : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    MenuSetLanguage(0);
    // The toasts waited for below stay until the next one replaces them: on
    // the real clock they go after a second or two, which a loaded machine
    // may let pass before the test looks.
    CoreToastSetClockForTest(FakeToastNowMs);
  }
  void TearDown() override {
    CoreSetSelectedSlot(0);
    CoreSetToast("", 0);
    MenuSetLanguage(0);
    CoreHostTest::TearDown();
    CoreBatterySaveSetClockForTest(nullptr);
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
    ASSERT_TRUE(WaitUntil([&] { return ToastIs(toast); }, 30000)) << "slot " << slot << ": " << CoreGetToast();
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
    ASSERT_TRUE(WaitUntil([&] { return ToastIs(toast); }, 30000)) << "slot " << slot << ": " << CoreGetToast();
    ASSERT_TRUE(WaitUntil([&] { return CoreFrameCounter() > planted; }, 30000)) << "slot " << slot;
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
  // Things in the way of the temporary file; they are not the program's, so
  // they stay where they are (a link is never followed).
  struct Case {
    const char* what;
    void (*spoil)(const std::string& tmp);
    const char* error;
  };
  const Case cases[] = {
      {"temporary name is a link to a full device", [](const std::string& tmp) { fs::create_symlink("/dev/full", tmp); },
       "open: Too many levels of symbolic links"},
      {"temporary name is a folder", [](const std::string& tmp) { fs::create_directories(tmp + "/x"); },
       "open: Is a directory"},
  };
  StartGame();
  ASSERT_TRUE(CoreSaveState(1));
  ASSERT_TRUE(WaitUntil([] { return ToastIs("ESTADO SALVO [SLOT 1]"); }, 30000)) << CoreGetToast();
  const std::string old = TestReadFile(StatePath(1));
  ASSERT_FALSE(old.empty());
  for (const Case& c : cases) {
    std::string tmp = StatePath(1) + ".tmp";
    std::error_code ec;
    fs::remove_all(tmp, ec);
    c.spoil(tmp);
    CoreSetToast("", 0);
    ASSERT_TRUE(CoreSaveState(1));
    ASSERT_TRUE(WaitUntil([] { return ToastIs("ERRO DE DISCO AO SALVAR ESTADO"); }, 30000)) << c.what << ": "
                                                                                          << CoreGetToast();
    EXPECT_EQ(TestReadFile(StatePath(1)), old) << c.what << ": the old state file changed";
    EXPECT_TRUE(LogHas("[WARN] [ESTADO] falha ao gravar " + TestWorkDir() + "/" + StatePath(1) + ": " + c.error))
        << c.what << ":\n" << ReadLog();
    fs::remove_all(tmp, ec);
  }
}

// On a full disk every save of a state fails: each failure keeps the old file,
// logs why and shows the disk-error toast for 240 frames, every time.
TEST_F(SavesTest, SaveStateOnFullDiskKeepsOldFileAndSaysSoEveryTime) {
  TestFullDisk disk("saves/qtc");
  QUINDRAL_REQUIRE_FULL_DISK(disk);
  CoreToastSetClockForTest(FakeToastNowMs);
  StartGame();
  ASSERT_TRUE(CoreSaveState(1));
  ASSERT_TRUE(WaitUntil([] { return ToastIs("ESTADO SALVO [SLOT 1]"); }, 30000)) << CoreGetToast();
  const std::string old = TestReadFile(StatePath(1));
  ASSERT_FALSE(old.empty());
  ASSERT_TRUE(disk.Fill());
  const std::string warning = "[WARN] [ESTADO] falha ao gravar " + TestWorkDir() + "/" + StatePath(1) +
                              ": write: No space left on device";
  const struct {
    int language;
    const char* toast;
  } rounds[] = {{0, "ERRO DE DISCO AO SALVAR ESTADO"}, {0, "ERRO DE DISCO AO SALVAR ESTADO"},
                {1, "DISK ERROR WHILE SAVING STATE"}};
  int round = 0;
  for (const auto& r : rounds) {
    ++round;
    MenuSetLanguage(r.language);
    CoreSetToast("", 0);
    ASSERT_TRUE(CoreSaveState(1));
    ASSERT_TRUE(WaitUntil([&] { return ToastIs(r.toast); }, 30000)) << "round " << round << ": " << CoreGetToast();
    EXPECT_TRUE(ToastShownForFrames(r.toast, 240)) << "round " << round;
    EXPECT_EQ(CountInLog(warning), round) << ReadLog();
    EXPECT_EQ(TestReadFile(StatePath(1)), old) << "round " << round << ": the old state file changed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(StatePath(1) + ".tmp"))) << "round " << round << ": .tmp left behind";
  }
}

// A state file longer than the core's own state size is refused before it is
// read: a huge one can no longer take all the memory.
TEST_F(SavesTest, StateLongerThanTheCoresStateSizeIsRefusedUnread) {
  CoreSetFrameHookForTest(CopyCoreRamOnCoreThread);
  StartGame();
  const size_t size = CoreNetStateSize();
  ASSERT_TRUE(CoreSaveState(2));
  ASSERT_TRUE(WaitUntil([] { return ToastIs("ESTADO SALVO [SLOT 2]"); }, 30000)) << CoreGetToast();
  std::string state = TestReadFile(StatePath(2));
  ASSERT_EQ(state.size(), size);
  PutLe32(state, 4, 777777u);  // the frame counter the state would set
  struct Case {
    const char* what;
    uint64_t length;  // the file: the state, then zeros up to this length
    bool refused;
  };
  const Case cases[] = {
      {"one byte longer", size + 1, true},
      {"3 GiB", 3ull << 30, true},
      {"exactly the state size", size, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(TestWriteFile(StatePath(2), state));
    ASSERT_EQ(truncate(StatePath(2).c_str(), (off_t)c.length), 0);  // sparse: no disk used
    CoreSetToast("", 0);
    ASSERT_TRUE(CoreLoadState(2));
    const char* toast = c.refused ? "ERRO AO CARREGAR ESTADO" : "ESTADO CARREGADO [SLOT 2]";
    ASSERT_TRUE(WaitUntil([&] { return ToastIs(toast); }, 20000)) << c.what << ": " << CoreGetToast();
    const std::string line = "[WARN] [ESTADO] " + TestWorkDir() + "/" + StatePath(2) + " recusado: " +
                             std::to_string(c.length) + " bytes, o estado deste core tem " + std::to_string(size);
    EXPECT_EQ(LogHas(line), c.refused) << c.what << ":\n" << ReadLog();
    WaitForCommandTaken();
    if (c.refused) EXPECT_LT(CoreFrameCounter(), 777777u) << c.what << ": the state reached the core";
    else EXPECT_GE(CoreFrameCounter(), 777777u) << c.what << ": the state did not reach the core";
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
  ASSERT_TRUE(WaitUntil([] { return ToastIs("SLOT 7 EMPTY (NO SAVE FOUND)"); }, 30000)) << CoreGetToast();
}

TEST_F(SavesTest, SaveWithoutStateSizeReportsInvalidSize) {
  setenv("QTC_SERIALIZE", "0", 1);
  StartGame();
  ASSERT_TRUE(CoreSaveState(2));
  ASSERT_TRUE(WaitUntil([] { return ToastIs("ERRO: TAMANHO DE ESTADO INVALIDO"); }, 30000)) << CoreGetToast();
  EXPECT_FALSE(fs::exists(StatePath(2)));
  EXPECT_FALSE(fs::exists(StatePath(2) + ".tmp"));
}

// The count of state commands run moves once per command, after its work
// and its toast, whatever the outcome: a page waiting on it then reads the
// slot as the command left it.
TEST_F(SavesTest, EveryStateCommandRunIsCountedOnceItIsOver) {
  struct Case {
    const char* what;
    bool save;
    int slot;
    const char* toast;
  };
  const Case cases[] = {
      {"save", true, 1, "ESTADO SALVO [SLOT 1]"},
      {"load", false, 1, "ESTADO CARREGADO [SLOT 1]"},
      {"load of an empty slot", false, 3, "SLOT 3 VAZIO (NENHUM SAVE)"},
      {"load the core rejects", false, 5, "ERRO AO CARREGAR ESTADO"},
  };
  StartGame();
  ASSERT_TRUE(TestWriteFile(StatePath(5), "not a state at all"));
  const size_t state_size = CoreNetStateSize();
  for (const Case& c : cases) {
    CoreSetToast("sentinel", 100000);
    const uint32_t before = CoreStateCommandsRun();
    ASSERT_TRUE(c.save ? CoreSaveState(c.slot) : CoreLoadState(c.slot)) << c.what;
    ASSERT_TRUE(WaitUntil([before] { return CoreStateCommandsRun() != before; }, 60000)) << c.what;
    EXPECT_EQ(CoreStateCommandsRun(), before + 1) << c.what;
    EXPECT_STREQ(CoreGetToast(), c.toast) << c.what;
    if (c.save) EXPECT_EQ(TestReadFile(StatePath(c.slot)).size(), state_size) << "written before it was counted";
  }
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
  ASSERT_TRUE(WaitUntil([] { return LogHas("retro_run() excecao"); }, 30000)) << ReadLog();
  ASSERT_TRUE(WaitUntil([] { return g_core_state.load() == 0 && !CoreIsRunning(); }, 30000));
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
  ASSERT_TRUE(WaitUntil([] { return ToastIs("ESTADO SALVO [SLOT 0]"); }, 30000)) << CoreGetToast();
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
  ASSERT_TRUE(WaitForLoadToEnd()) << ReadLog();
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

// While the game runs, save RAM that changed reaches the disk at the next of
// the checks made every 10 s, without waiting for the game to close; between
// two checks nothing is written.
TEST_F(SavesTest, ChangedSaveRamIsWrittenEveryTenSecondsOfPlay) {
  g_battery_ms.store(0);
  CoreBatterySaveSetClockForTest(FakeBatteryNowMs);
  setenv("QTC_SRAM", "64", 1);  // every frame writes the save RAM
  StartGame();
  const std::string srm = "saves/qtc/game.srm";
  const std::string saved = "[INFO] [SRAM] Salvo 64 bytes em " + TestWorkDir() + "/" + srm;
  const int64_t checks = CoreBatterySaveChecksForTest();
  const int64_t copies = CoreBatterySaveCopiesForTest();

  g_battery_ms.store(9999);
  WaitFrames(5);
  EXPECT_EQ(CoreBatterySaveChecksForTest(), checks) << "checked before 10 s had passed";
  EXPECT_FALSE(fs::exists(srm));

  CheckBatterySaveAt(10000);
  ASSERT_TRUE(WaitUntil([&] { return CountInLog(saved) == 1; }, 30000)) << ReadLog();
  EXPECT_EQ(CoreBatterySaveCopiesForTest(), copies + 1);
  const std::string first = TestReadFile(srm);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, FreshSaveRam(64)) << "the change did not reach the disk";
  EXPECT_FALSE(fs::exists(fs::symlink_status(srm + ".tmp")));

  g_battery_ms.store(19999);
  WaitFrames(5);
  EXPECT_EQ(CoreBatterySaveChecksForTest(), checks + 1) << "a second check within 10 s";
  EXPECT_EQ(CoreBatterySaveCopiesForTest(), copies + 1);

  CheckBatterySaveAt(20000);
  ASSERT_TRUE(WaitUntil([&] { return CountInLog(saved) == 2; }, 30000)) << ReadLog();
  EXPECT_EQ(CoreBatterySaveCopiesForTest(), copies + 2);
}

// Save RAM that did not change since the game loaded, or since it was last
// written, is never written during play.
TEST_F(SavesTest, UnchangedSaveRamIsNotWrittenDuringPlay) {
  struct Case {
    const char* what;
    const char* sram_write;      // QTC_SRAM_WRITE
    const char* srm_before;      // null: no file
    int copies_at_10s, copies_at_20s;
  };
  const Case cases[] = {
      {"never written, no file", "0", nullptr, 0, 0},
      {"never written, file read at load", "0", "\x11\x22\x33", 0, 0},
      {"written once at boot", "once", nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    FreshLog();
    std::error_code ec;
    fs::remove_all("saves", ec);
    if (c.srm_before) ASSERT_TRUE(TestWriteFile("saves/qtc/game.srm", c.srm_before));
    g_battery_ms.store(0);
    CoreBatterySaveSetClockForTest(FakeBatteryNowMs);
    setenv("QTC_SRAM", "64", 1);
    setenv("QTC_SRAM_WRITE", c.sram_write, 1);
    StartGame();
    const int64_t copies = CoreBatterySaveCopiesForTest();
    CheckBatterySaveAt(10000);
    EXPECT_EQ(CoreBatterySaveCopiesForTest(), copies + c.copies_at_10s) << c.what;
    // The copy of the first check is on the disk before the next one looks.
    ASSERT_TRUE(WaitUntil([&] { return CountInLog("[SRAM] Salvo") == c.copies_at_10s; }, 30000)) << c.what;
    CheckBatterySaveAt(20000);
    EXPECT_EQ(CoreBatterySaveCopiesForTest(), copies + c.copies_at_20s) << c.what;
    EXPECT_EQ(CountInLog("[SRAM] Salvo"), c.copies_at_20s) << c.what << ":\n" << ReadLog();
    if (c.srm_before) EXPECT_EQ(TestReadFile("saves/qtc/game.srm"), c.srm_before) << c.what;
    else EXPECT_EQ(fs::exists("saves/qtc/game.srm"), c.copies_at_20s > 0) << c.what;
    CoreShutdown(false);
  }
}

// On a full disk the battery save fails at every try: the old ".srm" stays,
// every failure is logged, the toast shows at most once a minute, and the
// copy that never reached the disk is tried again at the next check.
TEST_F(SavesTest, BatterySaveOnFullDiskKeepsOldFileAndSaysSoOnceAMinute) {
  TestFullDisk disk("saves/qtc");
  QUINDRAL_REQUIRE_FULL_DISK(disk);
  const std::string old(64, '\x11');
  ASSERT_TRUE(TestWriteFile("saves/qtc/game.srm", old));
  ASSERT_TRUE(disk.Fill());
  CoreToastSetClockForTest(FakeToastNowMs);
  g_battery_ms.store(0);
  CoreBatterySaveSetClockForTest(FakeBatteryNowMs);
  setenv("QTC_SRAM", "64", 1);
  StartGame();
  const std::string warning = "[WARN] [SRAM] falha ao gravar " + TestWorkDir() +
                              "/saves/qtc/game.srm: write: No space left on device";
  const char* toast = "ERRO DE DISCO AO SALVAR JOGO (SRM)";

  CheckBatterySaveAt(10000);
  ASSERT_TRUE(WaitUntil([&] { return CountInLog(warning) == 1; }, 30000)) << ReadLog();
  // The failure is logged first, then shown: the toast may come a moment later.
  ASSERT_TRUE(WaitUntil([&] { return ToastIs(toast); }, 30000)) << CoreGetToast();
  EXPECT_TRUE(ToastShownForFrames(toast, 240));

  CoreSetToast("", 0);
  CheckBatterySaveAt(20000);
  ASSERT_TRUE(WaitUntil([&] { return CountInLog(warning) == 2; }, 30000)) << "not tried again:\n" << ReadLog();
  EXPECT_STREQ(CoreGetToast(), "") << "the toast came back within a minute";

  g_fake_toast_ms.fetch_add(60000);
  CoreShutdown(false);
  EXPECT_EQ(CountInLog(warning), 3) << "the unload's own write:\n" << ReadLog();
  EXPECT_STREQ(CoreGetToast(), toast) << "a minute later the toast shows again";
  EXPECT_EQ(TestReadFile("saves/qtc/game.srm"), old);
  EXPECT_FALSE(fs::exists(fs::symlink_status("saves/qtc/game.srm.tmp")));
  EXPECT_FALSE(LogHas("[SRAM] Salvo"));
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
