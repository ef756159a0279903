// Minimal stand-ins for the read-back of hardware-rendered frames until the
// OpenGL and Vulkan contexts exist: no context is ever live, so a hardware
// frame is never published.
#include "core/hw_render.h"
#include "core/hw_render_vulkan.h"

bool HwReadPixels(uint32_t*, unsigned, unsigned) { return false; }
bool VkHwIsActive() { return false; }
bool VkHwReadPixels(uint32_t*, unsigned, unsigned) { return false; }
