// Small query surface over the running game for netplay (state transfer,
// picture hash, wait permission), achievements (core memory) and the user
// interface (names). Core calls are guarded; name copies go into per-thread
// buffers taken under name_lock.
#include "core/core_private.h"
#include "core/core_runner.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

// Each function reads shared core state through an atomic or under a lock and turns a missing
// entry point or a thrown exception into 0, false or null. The state transfer calls take no lock,
// while the memory queries hold CoreOffThreadCallLock. Names are copied into these buffers, one
// per name and thread, so a returned pointer stays valid until the same thread asks for that name
// again.
thread_local char t_game_name[260];
thread_local char t_rom_dir[512];
thread_local char t_core_name[128];

// Cuts long names to fit: a 300-byte name in the 260-byte buffer keeps 259 bytes plus the
// terminator. size must be at least 1, or size - 1 would wrap around.
const char* CopyNameUnderLock(const std::string& source, char* buffer, size_t size) {
  CoreLockGuard lock(CoreNameLock());
  size_t n = source.size();
  if (n > size - 1) n = size - 1;
  memcpy(buffer, source.data(), n);
  buffer[n] = '\0';
  return buffer;
}

}  // namespace

// The pointer is loaded once, so the null test and the call use the same value.
size_t CoreNetStateSize() {
  auto size = p_retro_serialize_size.load();
  if (!size) return 0;
  try {
    return size();
  } catch (...) {
    return 0;
  }
}

bool CoreNetStateSave(void* buffer, size_t size) {
  auto save = p_retro_serialize.load();
  if (!save) return false;
  try {
    return save(buffer, size);
  } catch (...) {
    return false;
  }
}

bool CoreNetStateLoad(const void* buffer, size_t size) {
  auto load = p_retro_unserialize.load();
  if (!load) return false;
  try {
    return load(buffer, size);
  } catch (...) {
    return false;
  }
}

// Both must hold, so clearing either one ends a wait.
bool CoreNetKeepWaiting() { return core_thread_running.load() != 0 && is_game_loaded.load(); }

void CoreNetSetVideoHash(bool on) { g_net_video_hash_on.exchange(on); }

uint32_t CoreNetVideoHash() { return g_net_video_hash.load(); }

// Hands out the shared map itself, not a copy.
const retro_memory_map* CoreGetMemoryMap() { return g_has_memory_map.load() ? &g_memory_map : nullptr; }

// The lock spans the loaded check and the core call, making them one step for other holders of
// that lock.
void* CoreGetMemoryData(unsigned id) {
  std::lock_guard<std::mutex> off_thread(CoreOffThreadCallLock());
  if (!is_core_loaded.load()) return nullptr;
  auto get = p_retro_get_memory_data.load();
  if (!get) return nullptr;
  try {
    return get(id);
  } catch (...) {
    return nullptr;
  }
}

size_t CoreGetMemorySize(unsigned id) {
  std::lock_guard<std::mutex> off_thread(CoreOffThreadCallLock());
  if (!is_core_loaded.load()) return 0;
  auto get = p_retro_get_memory_size.load();
  if (!get) return 0;
  try {
    return get(id);
  } catch (...) {
    return 0;
  }
}

const char* CoreGetGameName() { return CopyNameUnderLock(loaded_game_name, t_game_name, sizeof t_game_name); }

const char* CoreGetRomDir() { return CopyNameUnderLock(loaded_rom_dir, t_rom_dir, sizeof t_rom_dir); }

const char* CoreGetCoreName() { return CopyNameUnderLock(loaded_core_name, t_core_name, sizeof t_core_name); }
