// Public interface of the Vulkan hardware-render context: the libretro Vulkan
// render interface and context negotiation for cores asking for context type 6.
#pragma once

#include <cstdint>

struct retro_hw_render_callback;

bool VkHwSetRenderCallback(retro_hw_render_callback* cb);
// The libretro Vulkan render interface, or null while no context is live.
const void* VkHwGetRenderInterface();
// Keeps the core's context-negotiation interface for the next context.
void VkHwSetNegotiationInterface(const void* iface);
void VkHwClearNegotiationInterface();
bool VkHwIsAvailable();
// Full tear-down of the Vulkan objects (main thread at exit).
void VkHwShutdown();
void VkHwContextDestroy();
void VkHwSetSkipContextDestroy(bool skip);
// Game load: device and a staging buffer for w x h pixels; false when not made.
bool VkHwEnsureSurface(unsigned w, unsigned h);
// Game load: delivers the core's context_reset; false fails the load.
bool VkHwContextReset();
// A Vulkan context is live for the loaded core.
bool VkHwIsActive();
// Reads the w x h frame into dst, top row first (video callback, core thread).
bool VkHwReadPixels(uint32_t* dst, unsigned w, unsigned h);
