// Public interface of the Vulkan hardware-render context: the libretro Vulkan
// render interface and context negotiation for cores asking for context type 6.
#pragma once

#include <cstddef>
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
// True when the last VkHwContextDestroy gave up waiting for the core's
// context_destroy: its thread still runs inside the core's library, which
// must then stay loaded and must not be de-initialised.
bool VkHwLastDestroyTimedOut();
// Appends "[INFO] [HW-VK] message" to the application log (at most 511 characters).
void VkHwLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The device the host picks among the enumerated ones, given their
// VkPhysicalDeviceType values in enumeration order: the first discrete GPU,
// else the first device; -1 for none.
int VkHwChooseDevice(const int* device_types, size_t count);
// Copies h rows of w staged pixels into dst: rows reversed when flip is set,
// and with rgba set each R8G8B8A8 pixel becomes 0x00RRGGBB (otherwise the
// words are copied as they are).
void VkHwCopyFrame(const uint32_t* src, uint32_t* dst, unsigned w, unsigned h, bool rgba, bool flip);
