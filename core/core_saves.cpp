// Save states in ten slots and the battery save, both kept under
// "saves/<system folder>". Requests come from the main thread and only queue
// a command word; the file work runs on the core thread between two frames.
// The slot description is read by the menu on the main thread.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "achievements/retroachievements.h"
#include "shell/quindral_math.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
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
std::string StatePath(int slot, bool create_folder) {
  std::string stem, system_dir;
  GameNames(&stem, &system_dir);
  fs::path folder = SaveFolder(stem, system_dir);
  if (folder.empty()) return std::string();
  if (create_folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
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

void DiskErrorToast() {
  CoreSetToast(Tr("ERRO DE DISCO AO SALVAR ESTADO", "DISK ERROR WHILE SAVING STATE"), kStateToastFrames);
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
  std::string path = StatePath(slot, true);
  if (path.empty()) {
    free(buffer);
    DiskErrorToast();
    return;
  }
  // The new state goes to ".tmp" first so a failed write keeps the old file.
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wbe");
  if (!f) {
    free(buffer);
    DiskErrorToast();
    return;
  }
  size_t written = fwrite(buffer, 1, size, f);
  bool closed = fclose(f) == 0;
  free(buffer);
  if (written != size || !closed) {
    std::remove(tmp.c_str());
    DiskErrorToast();
    return;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    DiskErrorToast();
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
  std::string path = StatePath(slot, false);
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
  long length = -1;
  if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
  void* buffer = nullptr;
  if (length > 0 && fseek(f, 0, SEEK_SET) == 0) buffer = malloc((size_t)length);
  if (!buffer) {
    fclose(f);
    return;
  }
  size_t got = fread(buffer, 1, (size_t)length, f);
  fclose(f);
  if (got != (size_t)length) {
    free(buffer);
    CoreSetToast(Tr("ERRO AO CARREGAR ESTADO", "ERROR LOADING STATE"), kStateToastFrames);
    return;
  }
  // The core judges the length itself; it is not compared with its state size.
  bool loaded = CoreNetStateLoad(buffer, (size_t)length);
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
  std::string path = StatePath(slot, false);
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

// The core's save RAM and the ".srm" that belongs to it; false when the core
// has no usable save RAM or the game no save folder.
static bool BatterySaveTarget(void** data, size_t* size, fs::path* folder, std::string* path) {
  if (!SaveRam(data, size)) return false;
  std::string stem, system_dir;
  GameNames(&stem, &system_dir);
  *folder = SaveFolder(stem, system_dir);
  if (folder->empty()) return false;
  *path = (*folder / (stem + ".srm")).string();
  return true;
}

void CoreReadBatterySave() {
  void* data = nullptr;
  size_t size = 0;
  fs::path folder;
  std::string path;
  if (!BatterySaveTarget(&data, &size, &folder, &path)) return;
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

void CoreWriteBatterySave() {
  // A core that threw out of a frame may hold half-written save RAM; the
  // previous ".srm" is worth more than that.
  if (!is_game_loaded.load() || !is_core_loaded.load() || s_core_faulted.load()) return;
  void* data = nullptr;
  size_t size = 0;
  fs::path folder;
  std::string path;
  if (!BatterySaveTarget(&data, &size, &folder, &path)) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wbe");
  if (!f) return;
  size_t written = fwrite(data, 1, size, f);
  bool closed = fclose(f) == 0;
  if (written != size || !closed) {
    std::remove(tmp.c_str());
    return;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return;
  CoreLogPrintf(1, "[SRAM] Salvo %zu bytes em %s", size, path.c_str());
}
