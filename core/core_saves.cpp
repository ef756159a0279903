// Save states in ten slots and the battery save, both kept under
// "saves/<system folder>". Requests come from the main thread and only queue
// a command word; the file work runs on the core thread between two frames,
// except the battery save's periodic write, which a short-lived writer thread
// does with a copy. The slot description is read by the menu on the main thread.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "achievements/retroachievements.h"
#include "menu/menu.h"
#include "shell/quindral_math.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kStateSlotCount = 10;
constexpr size_t kMaxBatterySave = 16u * 1024u * 1024u;
constexpr size_t kMaxSavePath = 511;
constexpr int kStateToastFrames = 120;

// The slot of the hotkeys and the menu; lives for the process.
std::atomic<int32_t> selected_state_slot{0};

bool SlotIsValid(int slot) { return slot >= 0 && slot < kStateSlotCount; }

void ToastWithSlot(const char* pt, const char* en, int slot) {
  char text[128];
  snprintf(text, sizeof text, Tr(pt, en), slot);
  CoreSetToast(text, kStateToastFrames);
}

void GameNames(std::string* stem, std::string* system_dir) {
  CoreLockGuard lock(CoreNameLock());
  *stem = loaded_game_stem;
  *system_dir = loaded_system_dir;
}

// Absolute "saves/<system folder>" of the running game; empty when the game
// has no usable names.
fs::path SaveFolder(const std::string& stem, const std::string& system_dir) {
  std::string folder = CoreSaveFolderName(system_dir, stem);
  if (folder.empty()) return fs::path();
  std::error_code ec;
  fs::path path = fs::absolute(fs::path("saves") / folder, ec);
  if (ec) return fs::path();
  return path;
}

// The state file of slot; empty when the game has no names or the path would
// not fit the 511 characters a state path may have (a cut name would write
// some other file).
std::string StatePath(int slot) {
  std::string stem, system_dir;
  GameNames(&stem, &system_dir);
  fs::path folder = SaveFolder(stem, system_dir);
  if (folder.empty()) return std::string();
  char name[300];
  int n = snprintf(name, sizeof name, "%s.state%d", stem.c_str(), slot);
  if (n < 0 || (size_t)n >= sizeof name) return std::string();
  std::string path = (folder / name).string();
  if (path.size() > kMaxSavePath) return std::string();
  return path;
}

bool QueueStateCommand(int slot, int command) {
  if (!CoreAcceptsCommands()) return false;
  if (!SlotIsValid(slot)) return false;
  if (RaIsHardcoreActive()) {
    CoreSetToast(Tr("SAVESTATE BLOQUEADO (RA HARDCORE)", "SAVESTATE LOCKED (RA HARDCORE)"), 200);
    return false;
  }
  g_pending_cmd_packed.exchange((slot % 256) * 256 + command);
  return true;
}

// Save RAM of the running core when it may be read or written: both memory
// entry points exported and a size of 1 byte to 16 MiB.
bool SaveRam(void** data, size_t* size) {
  if (!p_retro_get_memory_data.load() || !p_retro_get_memory_size.load()) return false;
  *size = CoreGetMemorySize(RETRO_MEMORY_SAVE_RAM);
  if (*size < 1 || *size > kMaxBatterySave) return false;
  *data = CoreGetMemoryData(RETRO_MEMORY_SAVE_RAM);
  return *data != nullptr;
}

}  // namespace

std::string CoreSaveFolderName(const std::string& system_dir, const std::string& stem) {
  if (stem.empty() || stem == "." || stem == ".." || stem.find('/') != std::string::npos) return std::string();
  // A game in "roms/x/../" names ".." as its folder; its saves must still
  // land inside "saves/", so it is treated like "." and takes the stem.
  if (system_dir.empty() || system_dir == "." || system_dir == ".." || system_dir.find('/') != std::string::npos) {
    return stem;
  }
  return system_dir;
}

void CoreSetSelectedSlot(int slot) {
  if (!SlotIsValid(slot)) return;
  selected_state_slot.store(slot);
  char text[64];
  snprintf(text, sizeof text, Tr("SLOT ATIVO: %d", "ACTIVE SLOT: %d"), slot);
  CoreSetToast(text, 90);
}

int CoreGetSelectedSlot() { return selected_state_slot.load(); }

bool CoreSaveState(int slot) { return QueueStateCommand(slot, 2); }

bool CoreLoadState(int slot) { return QueueStateCommand(slot, 3); }

void DoSaveState(int slot) {
  if (!SlotIsValid(slot)) return;
  if (!CoreIsRunning() || !p_retro_serialize.load() || !p_retro_serialize_size.load()) {
    CoreSetToast(Tr("SAVESTATE INDISPONIVEL NESTE CORE", "SAVESTATE UNAVAILABLE ON THIS CORE"), kStateToastFrames);
    return;
  }
  size_t size = CoreNetStateSize();
  if (size == 0) {
    CoreSetToast(Tr("ERRO: TAMANHO DE ESTADO INVALIDO", "ERROR: INVALID STATE SIZE"), kStateToastFrames);
    return;
  }
  void* buffer = malloc(size);
  if (!buffer) return;
  if (!CoreNetStateSave(buffer, size)) {
    free(buffer);
    CoreSetToast(Tr("ERRO AO SALVAR ESTADO", "ERROR SAVING STATE"), kStateToastFrames);
    return;
  }
  std::string path = StatePath(slot);
  if (path.empty()) {
    free(buffer);
    CoreReportWriteFailure(kCoreWriteState, GetLoadedGameStemSafe() + ".state" + std::to_string(slot),
                           "caminho invalido ou longo demais");
    return;
  }
  // The shared atomic writer: the old state stays whole until the new one is
  // on the disk.
  std::string error;
  bool written = WriteFileAtomic(path, buffer, size, &error);
  free(buffer);
  if (!written) {
    CoreReportWriteFailure(kCoreWriteState, path, error);
    return;
  }
  ToastWithSlot("ESTADO SALVO [SLOT %d]", "STATE SAVED [SLOT %d]", slot);
}

void DoLoadState(int slot) {
  if (!SlotIsValid(slot)) return;
  if (!CoreIsRunning() || !p_retro_unserialize.load() || !p_retro_serialize_size.load()) {
    CoreSetToast(Tr("CARREGAR ESTADO INDISPONIVEL NESTE CORE", "LOADSTATE UNAVAILABLE ON THIS CORE"),
                 kStateToastFrames);
    return;
  }
  std::string path = StatePath(slot);
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "rbe");
  // A folder under the slot's name opens as well, and its "length" may be
  // 8 EiB; like the slot description, only a regular file is a save.
  struct stat st;
  if (f && (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))) {
    fclose(f);
    f = nullptr;
  }
  if (!f) {
    ToastWithSlot("SLOT %d VAZIO (NENHUM SAVE)", "SLOT %d EMPTY (NO SAVE FOUND)", slot);
    return;
  }
  // No state of this core is longer than its state size: a bigger file is
  // refused before a byte of it is read, so a huge one cannot exhaust memory.
  const size_t state_size = CoreNetStateSize();
  if ((uint64_t)st.st_size > state_size) {
    fclose(f);
    CoreLogPrintf(2, "[ESTADO] %s recusado: %lld bytes, o estado deste core tem %zu", path.c_str(),
                  (long long)st.st_size, state_size);
    CoreSetToast(Tr("ERRO AO CARREGAR ESTADO", "ERROR LOADING STATE"), kStateToastFrames);
    return;
  }
  // The length checked above is the one read, even if the file grows now.
  const size_t length = (size_t)st.st_size;
  void* buffer = length > 0 ? malloc(length) : nullptr;
  if (!buffer) {
    fclose(f);
    return;
  }
  size_t got = fread(buffer, 1, length, f);
  fclose(f);
  if (got != length) {
    free(buffer);
    CoreSetToast(Tr("ERRO AO CARREGAR ESTADO", "ERROR LOADING STATE"), kStateToastFrames);
    return;
  }
  bool loaded = CoreNetStateLoad(buffer, length);
  free(buffer);
  if (!loaded) {
    CoreSetToast(Tr("ERRO AO CARREGAR ESTADO", "ERROR LOADING STATE"), kStateToastFrames);
    return;
  }
  ToastWithSlot("ESTADO CARREGADO [SLOT %d]", "STATE LOADED [SLOT %d]", slot);
}

bool CoreGetStateSlotInfo(int slot, bool* exists, char* text, size_t text_size, uint64_t* size) {
  if (exists) *exists = false;
  if (text && text_size > 0) text[0] = '\0';
  if (size) *size = 0;
  if (!CoreIsRunning() || !SlotIsValid(slot)) return false;
  std::string path = StatePath(slot);
  struct stat st;
  if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (exists) *exists = true;
    if (size) *size = (uint64_t)st.st_size;
    if (text && text_size > 0) {
      struct tm local;
      time_t when = st.st_mtime;
      if (localtime_r(&when, &local) && strftime(text, text_size, "%d/%m %H:%M", &local) > 0) return true;
      snprintf(text, text_size, "%s", Tr("Salvo", "Saved"));
    }
    return true;
  }
  if (text && text_size > 0) snprintf(text, text_size, "%s", Tr("Vazio", "Empty"));
  return true;
}

// ---- Battery save -------------------------------------------------------------
// Read right after the game load, written at unload and, while the game runs,
// whenever its save RAM changed: every 10 s the core thread compares a hash
// of the save RAM with the hash of what the disk holds and hands a copy of
// changed memory to a writer thread, so a slow disk never holds up a frame.

namespace {

constexpr int64_t kBatteryCheckPeriodMs = 10000;
// Stands for "no save RAM" at load: any save RAM that turns up differs.
constexpr uint64_t kNoSaveRamHash = 0;

// The watch of the running game; only its core thread touches these (atomics
// because the thread after a forced recovery picks them up).
std::atomic<bool> s_sram_watch{false};
std::atomic<int64_t> s_sram_next_check_ms{0};
std::atomic<ShimHandle*> s_sram_writer{nullptr};  // the last copy's writer, until waited for
// Hash of the save RAM the ".srm" holds, or held when the game loaded; the
// writer sets it once its copy is on the disk, so a failed write is tried
// again at the next check.
std::atomic<uint64_t> s_sram_saved_hash{kNoSaveRamHash};

std::atomic<int64_t (*)()> s_sram_clock_for_test{nullptr};
std::atomic<int64_t> s_sram_checks{0};
std::atomic<int64_t> s_sram_copies{0};

struct BatteryWriteJob {
  std::string path;
  void* data;  // malloc'ed copy of the save RAM, freed by the writer
  size_t size;
  uint64_t hash;
};

int64_t BatteryNowMs() {
  if (int64_t (*clock)() = s_sram_clock_for_test.load()) return clock();
  return CoreMonotonicNs() / 1000000;
}

// The core's save RAM and the ".srm" that belongs to it; false when the core
// has no usable save RAM or the game no save folder.
bool BatterySaveTarget(void** data, size_t* size, std::string* path) {
  if (!SaveRam(data, size)) return false;
  std::string stem, system_dir;
  GameNames(&stem, &system_dir);
  fs::path folder = SaveFolder(stem, system_dir);
  if (folder.empty()) return false;
  *path = (folder / (stem + ".srm")).string();
  return true;
}

// The ".srm" through the shared atomic writer (temporary file, flush, rename):
// a failure keeps the old file and is reported.
bool WriteBatteryFile(const std::string& path, const void* data, size_t size) {
  std::string error;
  if (!WriteFileAtomic(path, data, size, &error)) {
    CoreReportWriteFailure(kCoreWriteBatterySave, path, error);
    return false;
  }
  CoreLogPrintf(1, "[SRAM] Salvo %zu bytes em %s", size, path.c_str());
  return true;
}

void BatteryWriterProc(void* arg) {
  BatteryWriteJob* job = static_cast<BatteryWriteJob*>(arg);
  if (WriteBatteryFile(job->path, job->data, job->size)) s_sram_saved_hash.store(job->hash);
  free(job->data);
  delete job;
}

// Waits for the last copy's writer however long its disk takes: the next
// write of the same file must not race it. A writer that never ends keeps the
// core thread here, where the stop's forced recovery deals with it.
void WaitForBatteryWriter() {
  ShimHandle* writer = s_sram_writer.exchange(nullptr);
  if (!writer) return;
  while (WaitForSingleObject(writer, 1000) == kShimWaitTimeout) {
  }
  ShimCloseHandle(writer);
}

// Whether the last copy's writer still runs; forgets it once it has ended.
bool BatteryWriterBusy() {
  ShimHandle* writer = s_sram_writer.load();
  if (!writer) return false;
  if (WaitForSingleObject(writer, 0) == kShimWaitTimeout) return true;
  ShimCloseHandle(s_sram_writer.exchange(nullptr));
  return false;
}

// One check of the running game's save RAM (core thread, between frames).
void CheckBatterySave() {
  // A faulted core's memory is not trusted (the loop also ends with it).
  if (s_core_faulted.load()) return;
  void* data = nullptr;
  size_t size = 0;
  std::string path;
  if (!BatterySaveTarget(&data, &size, &path)) return;
  const uint64_t hash = CoreHashSaveRam(data, size);
  if (hash == s_sram_saved_hash.load()) return;
  void* copy = malloc(size);
  if (!copy) return;  // tried again at the next check
  memcpy(copy, data, size);
  BatteryWriteJob* job = new (std::nothrow) BatteryWriteJob{path, copy, size, hash};
  ShimHandle* writer = job ? ShimCreateThread(BatteryWriterProc, job) : nullptr;
  if (!writer) {
    free(copy);
    delete job;
    return;
  }
  s_sram_writer.store(writer);
  s_sram_copies.fetch_add(1);
}

}  // namespace

uint64_t CoreHashSaveRam(const void* data, size_t size) {
  // Four independent lanes keep the multiplier busy; every step is a
  // bijection of its lane for a given word, so a change confined to one
  // word always changes the hash.
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const uint64_t kMul = 0xFF51AFD7ED558CCDull;
  uint64_t lane[4] = {0x9E3779B97F4A7C15ull ^ size, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                      0x27D4EB2F165667C5ull};
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t word;
      memcpy(&word, p + i + 8 * k, 8);
      lane[k] = (lane[k] ^ word) * kMul;
      lane[k] ^= lane[k] >> 32;
    }
  }
  for (; i < size; ++i) {
    lane[0] = (lane[0] ^ p[i]) * kMul;
    lane[0] ^= lane[0] >> 32;
  }
  uint64_t h = lane[0];
  for (int k = 1; k < 4; ++k) {
    h = (h ^ lane[k]) * kMul;
    h ^= h >> 32;
  }
  // kNoSaveRamHash is kept for "no save RAM".
  return h == kNoSaveRamHash ? 1 : h;
}

void CoreReadBatterySave() {
  void* data = nullptr;
  size_t size = 0;
  std::string path;
  if (!BatterySaveTarget(&data, &size, &path)) return;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return;
  // A shorter file fills only its own length; the rest keeps the core's
  // fresh contents.
  size_t got = fread(data, 1, size, f);
  fclose(f);
  if (got > 0) CoreLogPrintf(1, "[SRAM] Carregado %zu bytes de %s", got, path.c_str());
}

void CoreWatchBatterySave() {
  void* data = nullptr;
  size_t size = 0;
  s_sram_saved_hash.store(SaveRam(&data, &size) ? CoreHashSaveRam(data, size) : kNoSaveRamHash);
  s_sram_next_check_ms.store(BatteryNowMs() + kBatteryCheckPeriodMs);
  s_sram_watch.store(true);
}

void CoreBatterySaveTick() {
  if (!s_sram_watch.load(std::memory_order_relaxed)) return;
  const int64_t now = BatteryNowMs();
  if (now < s_sram_next_check_ms.load(std::memory_order_relaxed)) return;
  // A check that falls due while the last copy is still being written waits
  // for it: one write at a time, the next one at least 10 s after the last.
  if (BatteryWriterBusy()) return;
  s_sram_next_check_ms.store(now + kBatteryCheckPeriodMs, std::memory_order_relaxed);
  CheckBatterySave();
  s_sram_checks.fetch_add(1);
}

void CoreWriteBatterySave() {
  s_sram_watch.store(false);
  WaitForBatteryWriter();
  // A core that threw out of a frame may hold half-written save RAM; the
  // previous ".srm" is worth more than that.
  if (!is_game_loaded.load() || !is_core_loaded.load() || s_core_faulted.load()) return;
  void* data = nullptr;
  size_t size = 0;
  std::string path;
  if (!BatterySaveTarget(&data, &size, &path)) return;
  WriteBatteryFile(path, data, size);
}

void CoreBatterySaveSetClockForTest(int64_t (*now_ms)()) { s_sram_clock_for_test.store(now_ms); }

int64_t CoreBatterySaveChecksForTest() { return s_sram_checks.load(); }

int64_t CoreBatterySaveCopiesForTest() { return s_sram_copies.load(); }
