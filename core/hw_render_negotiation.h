// Version 2 of libretro's Vulkan context-negotiation record: version 1's
// fields followed by instance creation and a device creation that goes
// through the frontend's wrapper. The system's libretro_vulkan.h only knows
// version 1; cores and the host share this spelling of the rest.
#pragma once

#include <libretro.h>
#include <libretro_vulkan.h>

using RetroVulkanCreateInstanceWrapper = VkInstance (*)(void* opaque, const VkInstanceCreateInfo* create_info);
using RetroVulkanCreateInstance = VkInstance (*)(PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                                 const VkApplicationInfo* app,
                                                 RetroVulkanCreateInstanceWrapper create_instance_wrapper,
                                                 void* opaque);
using RetroVulkanCreateDeviceWrapper = VkDevice (*)(VkPhysicalDevice gpu, void* opaque,
                                                    const VkDeviceCreateInfo* create_info);
using RetroVulkanCreateDevice2 = bool (*)(retro_vulkan_context* context, VkInstance instance, VkPhysicalDevice gpu,
                                          VkSurfaceKHR surface, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                          RetroVulkanCreateDeviceWrapper create_device_wrapper, void* opaque);

struct RetroVulkanNegotiationV2 {
  retro_hw_render_context_negotiation_interface_type interface_type;
  unsigned interface_version;
  retro_vulkan_get_application_info_t get_application_info;
  retro_vulkan_create_device_t create_device;
  retro_vulkan_destroy_device_t destroy_device;
  // From version 2 on.
  RetroVulkanCreateInstance create_instance;
  RetroVulkanCreateDevice2 create_device2;
};
