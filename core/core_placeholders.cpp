// MINIMAL stand-ins for the parts of the core host that are not built yet:
// input delivery, save states and the OpenGL / Vulkan / Direct3D 11 contexts.
// Each does the least the core thread needs; the real modules replace them.
#include "core/core_private.h"
#include "core/core_runner.h"
#include "core/hw_render.h"
#include "core/hw_render_d3d11.h"
#include "core/hw_render_vulkan.h"
#include "social/netplay.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// ---- Input delivery: no input reaches the core yet -------------------------
void PollLocalInput() {}
void CB_InputPoll() {}
int16_t CB_InputState(unsigned, unsigned, unsigned, unsigned) { return 0; }
void CoreFillLocalNetInput(NetInput* out) {
  if (out) *out = NetInput{};
}

// ---- Save states: plain queueing and a bare file round trip -----------------
namespace {
std::string StateSlotPath(int slot) {
  std::string stem, system_dir;
  {
    CoreLockGuard lock(CoreNameLock());
    stem = loaded_game_stem;
    system_dir = loaded_system_dir;
  }
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path("saves") / system_dir, ec);
  std::filesystem::create_directories(folder, ec);
  return (folder / (stem + ".state" + std::to_string(slot))).string();
}

bool QueueStateCommand(int slot, int command) {
  if (!CoreIsRunning()) return false;
  g_pending_cmd_packed.exchange((slot % 256) * 256 + command);
  return true;
}
}  // namespace

bool CoreSaveState(int slot) { return QueueStateCommand(slot, 2); }
bool CoreLoadState(int slot) { return QueueStateCommand(slot, 3); }

void DoSaveState(int slot) {
  size_t size = CoreNetStateSize();
  if (size == 0) return;
  void* buffer = malloc(size);
  if (!buffer) return;
  if (CoreNetStateSave(buffer, size)) {
    std::string path = StateSlotPath(slot);
    std::string tmp = path + ".tmp";
    if (FILE* f = fopen(tmp.c_str(), "wb")) {
      bool ok = fwrite(buffer, 1, size, f) == size;
      ok = (fclose(f) == 0) && ok;
      if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) std::remove(tmp.c_str());
    }
  }
  free(buffer);
}

void DoLoadState(int slot) {
  std::string path = StateSlotPath(slot);
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (size > 0) {
    if (void* buffer = malloc((size_t)size)) {
      if (fread(buffer, 1, (size_t)size, f) == (size_t)size) CoreNetStateLoad(buffer, (size_t)size);
      free(buffer);
    }
  }
  fclose(f);
}

// ---- OpenGL context: none yet --------------------------------------------
bool HwSetRenderCallback(retro_hw_render_callback*) { return false; }
bool HwGlProbed() { return false; }
bool HwIsActive() { return false; }
bool HwMakeCurrent() { return false; }
void HwReleaseCurrent() {}
void HwContextDestroy() {}
void HwSetSkipContextDestroy(bool) {}

// ---- Vulkan context: none yet ----------------------------------------------
bool VkHwSetRenderCallback(retro_hw_render_callback*) { return false; }
const void* VkHwGetRenderInterface() { return nullptr; }
void VkHwSetNegotiationInterface(const void*) {}
void VkHwClearNegotiationInterface() {}
bool VkHwIsAvailable() { return false; }
void VkHwContextDestroy() {}
void VkHwSetSkipContextDestroy(bool) {}

// ---- Direct3D 11: never available on this platform ---------------------------
bool D3D11HwSetRenderCallback(retro_hw_render_callback*) { return false; }
const void* D3D11HwGetRenderInterface() { return nullptr; }
bool D3D11HwIsAvailable() { return false; }
void D3D11HwContextDestroy() {}
void D3D11HwSetSkipContextDestroy(bool) {}

// ---- Main-loop side (placeholders added for the shell) ------------------------
static int s_placeholder_slot = 0;
int CoreGetSelectedSlot() { return s_placeholder_slot; }
void CoreSetSelectedSlot(int slot) { s_placeholder_slot = ((slot % 10) + 10) % 10; }
void CoreSetPointer(double, double, bool) {}
void CoreSetHostMouse(int32_t, int32_t, int32_t) {}
bool CoreGameUsesKeyboard() { return false; }
bool HwIsAvailable() { return false; }
void HwShutdown() {}
void VkHwShutdown() {}
