// MINIMAL stand-ins for the parts of the core host that are not built yet:
// the OpenGL / Vulkan / Direct3D 11 contexts.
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

// ---- OpenGL context: none yet --------------------------------------------
bool HwSetRenderCallback(retro_hw_render_callback*) { return false; }
bool HwGlProbed() { return false; }
bool HwIsActive() { return false; }
bool HwEnsureSurface(unsigned, unsigned) { return false; }
bool HwContextReset() { return false; }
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
bool VkHwEnsureSurface(unsigned, unsigned) { return false; }
bool VkHwContextReset() { return false; }
void VkHwContextDestroy() {}
void VkHwSetSkipContextDestroy(bool) {}

// ---- Direct3D 11: never available on this platform ---------------------------
bool D3D11HwSetRenderCallback(retro_hw_render_callback*) { return false; }
const void* D3D11HwGetRenderInterface() { return nullptr; }
bool D3D11HwIsAvailable() { return false; }
void D3D11HwContextDestroy() {}
void D3D11HwSetSkipContextDestroy(bool) {}
bool D3D11HwIsActive() { return false; }
bool D3D11HwEnsureSurface(unsigned, unsigned) { return false; }
bool D3D11HwContextReset() { return false; }

// ---- Main-loop side (placeholders added for the shell) ------------------------
bool HwIsAvailable() { return false; }
void HwShutdown() {}
void VkHwShutdown() {}
