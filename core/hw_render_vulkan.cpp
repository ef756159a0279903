// Vulkan hardware rendering: the host's instance and device (or the core's,
// through context negotiation), the libretro Vulkan render interface, and the
// per-frame copy of the core's image into a host-visible staging buffer.
// Everything runs on the core thread except the start-up probe and the exit
// tear-down (main thread) and the core's context_destroy, which runs on a
// short-lived thread of its own with a deadline.
#define VK_NO_PROTOTYPES
#include "core/hw_render_vulkan.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>
#include <libretro.h>
#include <libretro_vulkan.h>
#include <immintrin.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/core_runner.h"
#include "core/hw_render.h"
#include "core/hw_render_negotiation.h"

namespace {

// Capacity of the fixed semaphore arrays here: IfaceSetImage clamps what it stores to this number,
// and VkHwReadPixels builds one wait stage per slot, so both arrays must keep the same size.
constexpr unsigned kMaxWaitSemaphores = 8;

// Loader.
PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr = nullptr;
PFN_vkCreateInstance p_vkCreateInstance = nullptr;
PFN_vkEnumerateInstanceVersion p_vkEnumerateInstanceVersion = nullptr;

// Entry points resolved from g_instance by LoadInstanceFunctions. They belong to that instance, so
// ForgetDevice zeroes the table together with the handle.
struct InstanceFunctions {
  PFN_vkDestroyInstance DestroyInstance;
  PFN_vkEnumeratePhysicalDevices EnumeratePhysicalDevices;
  PFN_vkGetPhysicalDeviceProperties GetPhysicalDeviceProperties;
  PFN_vkGetPhysicalDeviceFeatures GetPhysicalDeviceFeatures;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties GetPhysicalDeviceQueueFamilyProperties;
  PFN_vkGetPhysicalDeviceMemoryProperties GetPhysicalDeviceMemoryProperties;
  PFN_vkCreateDevice CreateDevice;
  PFN_vkGetDeviceProcAddr GetDeviceProcAddr;
};

// Entry points resolved from g_device. LoadDeviceFunctions walks this struct as a plain array of
// pointers to find missing entries, so it may hold nothing but function pointers.
struct DeviceFunctions {
  PFN_vkDestroyDevice DestroyDevice;
  PFN_vkGetDeviceQueue GetDeviceQueue;
  PFN_vkDeviceWaitIdle DeviceWaitIdle;
  PFN_vkCreateCommandPool CreateCommandPool;
  PFN_vkDestroyCommandPool DestroyCommandPool;
  PFN_vkAllocateCommandBuffers AllocateCommandBuffers;
  PFN_vkFreeCommandBuffers FreeCommandBuffers;
  PFN_vkBeginCommandBuffer BeginCommandBuffer;
  PFN_vkEndCommandBuffer EndCommandBuffer;
  PFN_vkResetCommandBuffer ResetCommandBuffer;
  PFN_vkCmdPipelineBarrier CmdPipelineBarrier;
  PFN_vkCmdCopyImageToBuffer CmdCopyImageToBuffer;
  PFN_vkQueueSubmit QueueSubmit;
  PFN_vkCreateFence CreateFence;
  PFN_vkDestroyFence DestroyFence;
  PFN_vkWaitForFences WaitForFences;
  PFN_vkResetFences ResetFences;
  PFN_vkCreateBuffer CreateBuffer;
  PFN_vkDestroyBuffer DestroyBuffer;
  PFN_vkGetBufferMemoryRequirements GetBufferMemoryRequirements;
  PFN_vkAllocateMemory AllocateMemory;
  PFN_vkFreeMemory FreeMemory;
  PFN_vkBindBufferMemory BindBufferMemory;
  PFN_vkMapMemory MapMemory;
  PFN_vkUnmapMemory UnmapMemory;
};

InstanceFunctions vki = {};
DeviceFunctions vkd = {};

std::atomic<int32_t> g_vk_probe_result{-1};  // -1 not probed, 0 unavailable, 1 available
std::mutex g_probe_lock;

// A non-null handle in this group means the object exists and TearDown has to destroy it. Creation
// failures therefore put the handle back to VK_NULL_HANDLE.
VkInstance g_instance = VK_NULL_HANDLE;
VkPhysicalDevice g_gpu = VK_NULL_HANDLE;
VkDevice g_device = VK_NULL_HANDLE;
VkQueue g_queue = VK_NULL_HANDLE;
uint32_t g_queue_family = 0;
// Set when negotiation supplied g_device. The queue then comes from the core's context instead of
// vkGetDeviceQueue, and TearDown calls the core's destroy_device before destroying the device.
bool g_core_created_device = false;
// Set as the last step of VkHwEnsureDevice, so true implies that the device, queue, command
// objects and g_iface are filled in.
bool g_vk_ready = false;
VkPhysicalDeviceMemoryProperties g_mem_props = {};
VkCommandPool g_cmd_pool = VK_NULL_HANDLE;
VkCommandBuffer g_cmd_buf = VK_NULL_HANDLE;
VkFence g_fence = VK_NULL_HANDLE;
VkBuffer g_staging_buf = VK_NULL_HANDLE;
VkDeviceMemory g_staging_mem = VK_NULL_HANDLE;
// Bytes requested for the current staging buffer, not the possibly larger size the driver
// allocated; 0 when there is no usable buffer.
VkDeviceSize g_staging_size = 0;

// Points at the caller's record without copying it, so that record must stay valid until it is
// cleared or replaced. TearDown still reads it to find destroy_device.
const RetroVulkanNegotiationV2* g_negotiation = nullptr;

retro_hw_render_callback g_hw_cb = {};
// The core's Vulkan request has been accepted. This can be true well before a device exists;
// g_vk_ready covers the device.
bool g_hw_active = false;
// True once the core's context_reset has returned normally. context_destroy is called only when
// this is set, which keeps the two callbacks paired.
bool g_context_live = false;
// One-shot request: VkHwContextDestroy clears it after handling an active context, so it has to be
// set again for the next one.
bool g_skip_context_destroy = false;
bool g_destroy_never_returns = false;  // for the whole run
bool g_last_destroy_timed_out = false;

retro_hw_render_interface_vulkan g_iface = {};

// What the core handed over for the coming frame. The render-interface callbacks fill these fields
// and VkHwReadPixels consumes them in a single submit.
retro_vulkan_image g_pending_image = {};
bool g_pending_image_valid = false;
VkSemaphore g_pending_semaphores[kMaxWaitSemaphores] = {};
uint32_t g_pending_semaphore_count = 0;
uint32_t g_pending_src_queue_family = VK_QUEUE_FAMILY_IGNORED;
VkSemaphore g_pending_signal = VK_NULL_HANDLE;
std::vector<VkCommandBuffer> g_pending_core_cmds;

// Serialises the queue between the core and the host's submit.
std::mutex g_queue_lock;
// Turns the core's lock callbacks into real locking once a device is available. Nothing sets it
// back to false, so a lock and its later unlock see the same answer even across a tear-down.
std::atomic<bool> g_queue_lock_init{false};

// Needs g_instance to be set first. An unknown name leaves a null pointer in the slot, which
// LoadInstanceFunctions checks for afterwards.
template <typename Fn>
void InstanceProc(Fn* slot, const char* name) {
  *slot = reinterpret_cast<Fn>(p_vkGetInstanceProcAddr(g_instance, name));
}

// Resolves through the device rather than the instance, so vki must already be loaded and g_device
// set, whether the host or the core created it.
template <typename Fn>
void DeviceProc(Fn* slot, const char* name) {
  *slot = reinterpret_cast<Fn>(vki.GetDeviceProcAddr(g_device, name));
}

bool VkLoadLoader() {
  // p_vkCreateInstance is assigned last, so a non-null value shows that the earlier steps
  // succeeded. After a failure it stays null and the next call tries again.
  if (p_vkCreateInstance) return true;
  if (!SDL_Vulkan_LoadLibrary(nullptr)) {
    VkHwLog("SDL_Vulkan_LoadLibrary falhou: %s", SDL_GetError());
    return false;
  }
  p_vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
  if (!p_vkGetInstanceProcAddr) {
    VkHwLog("SDL_Vulkan_GetVkGetInstanceProcAddr falhou: %s", SDL_GetError());
    return false;
  }
  // A null instance is allowed for these global commands. The version query is optional, since
  // Vulkan 1.0 loaders lack it, and its absence does not fail the load.
  p_vkEnumerateInstanceVersion = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
      p_vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceVersion"));
  p_vkCreateInstance =
      reinterpret_cast<PFN_vkCreateInstance>(p_vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"));
  if (!p_vkCreateInstance) {
    VkHwLog("vkCreateInstance indisponivel");
    return false;
  }
  return true;
}

// The requested API version, never above what the loader reports.
uint32_t LimitToLoader(uint32_t api) {
  uint32_t loader = 0;
  // With a request for 1.3 and a loader reporting 1.1, the result is 1.1. With a loader reporting
  // 1.3 and a request for 1.1, it stays 1.1.
  if (p_vkEnumerateInstanceVersion && p_vkEnumerateInstanceVersion(&loader) == VK_SUCCESS && loader < api)
    return loader;
  return api;
}

VkApplicationInfo DefaultApplicationInfo() {
  VkApplicationInfo app = {};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Quindral";
  app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
  app.pEngineName = "Quindral";
  app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
  app.apiVersion = LimitToLoader(VK_API_VERSION_1_1);
  return app;
}

// Enables no layers and no extensions. Frames are copied back through memory, so no surface or
// swapchain extension is asked for.
VkInstance CreatePlainInstance(const VkApplicationInfo& app) {
  VkInstanceCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (p_vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return VK_NULL_HANDLE;
  return instance;
}

// Handed to the core's create_instance, which builds the create info and lets the host make the
// call. The opaque argument is unused, and failure is reported as a null handle.
VkInstance VkCreateInstanceWrapper(void*, const VkInstanceCreateInfo* create_info) {
  VkInstance instance = VK_NULL_HANDLE;
  if (!create_info || p_vkCreateInstance(create_info, nullptr, &instance) != VK_SUCCESS) return VK_NULL_HANDLE;
  return instance;
}

// Handed to the core's create_device2. It goes through vki.CreateDevice, which is why the instance
// functions are loaded before negotiation starts.
VkDevice VkCreateDeviceWrapper(VkPhysicalDevice gpu, void*, const VkDeviceCreateInfo* create_info) {
  VkDevice device = VK_NULL_HANDLE;
  if (!create_info || !vki.CreateDevice || vki.CreateDevice(gpu, create_info, nullptr, &device) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  return device;
}

// Drops the core's handles without destroying them: the image, semaphores and command buffers
// remain the core's property.
void ForgetPending() {
  g_pending_image = {};
  g_pending_image_valid = false;
  g_pending_semaphore_count = 0;
  g_pending_src_queue_family = VK_QUEUE_FAMILY_IGNORED;
  g_pending_signal = VK_NULL_HANDLE;
  g_pending_core_cmds.clear();
}

// Tells the core to release what it tied to its negotiated device. An exception is swallowed so
// that TearDown can go on to destroy the device and the instance.
void CallDestroyDeviceGuarded() {
  if (!g_negotiation || !g_negotiation->destroy_device) return;
  try {
    g_negotiation->destroy_device();
  } catch (...) {
    VkHwLog("excecao dentro do destroy_device do core - ignorada");
  }
}

// A device whose context_destroy never came back may still be in use by the
// thread stuck in the core: nothing of it is destroyed, only forgotten.
void ForgetDevice() {
  g_instance = VK_NULL_HANDLE;
  g_device = VK_NULL_HANDLE;
  g_gpu = VK_NULL_HANDLE;
  g_queue = VK_NULL_HANDLE;
  g_staging_buf = VK_NULL_HANDLE;
  g_staging_mem = VK_NULL_HANDLE;
  g_fence = VK_NULL_HANDLE;
  g_cmd_buf = VK_NULL_HANDLE;
  g_cmd_pool = VK_NULL_HANDLE;
  g_staging_size = 0;
  g_core_created_device = false;
  g_vk_ready = false;
  // The entry points were resolved for the handles just dropped, so they are cleared as well; the
  // next device loads its own.
  vkd = {};
  vki = {};
}

// Destroys whatever exists, in reverse order of dependency, then resets the state. Handles and
// function pointers are tested one by one because Fail also calls this on a half-built device. A
// second call finds null handles and destroys nothing.
void TearDown() {
  if (g_device) {
    // The GPU may still be using the staging buffer or command buffer, and Vulkan forbids
    // destroying objects that pending work refers to.
    if (vkd.DeviceWaitIdle) vkd.DeviceWaitIdle(g_device);
    if (g_staging_buf && vkd.DestroyBuffer) vkd.DestroyBuffer(g_device, g_staging_buf, nullptr);
    if (g_staging_mem && vkd.FreeMemory) vkd.FreeMemory(g_device, g_staging_mem, nullptr);
    if (g_fence && vkd.DestroyFence) vkd.DestroyFence(g_device, g_fence, nullptr);
    if (g_cmd_buf && vkd.FreeCommandBuffers) vkd.FreeCommandBuffers(g_device, g_cmd_pool, 1, &g_cmd_buf);
    if (g_cmd_pool && vkd.DestroyCommandPool) vkd.DestroyCommandPool(g_device, g_cmd_pool, nullptr);
    // Must run while the device still exists, because the core may need it to free its own
    // objects.
    if (g_core_created_device) CallDestroyDeviceGuarded();
    if (vkd.DestroyDevice) vkd.DestroyDevice(g_device, nullptr);
  }
  // The instance goes last: a device must be destroyed before the instance it came from.
  if (g_instance && vki.DestroyInstance) vki.DestroyInstance(g_instance, nullptr);
  ForgetDevice();
  g_hw_active = false;
  g_context_live = false;
  g_hw_cb = {};
  ForgetPending();
}


// Resets the per-game state without a single Vulkan call, so it can also be used when the device
// has to be left alone. TearDown or ForgetDevice deals with the device afterwards.
void CleanUp() {
  g_context_live = false;
  g_hw_active = false;
  ForgetPending();
  g_hw_cb = {};
}

// Every entry is required: one missing name makes the whole load fail, so later code calls through
// vki without testing the pointers.
bool LoadInstanceFunctions() {
  InstanceProc(&vki.DestroyInstance, "vkDestroyInstance");
  InstanceProc(&vki.EnumeratePhysicalDevices, "vkEnumeratePhysicalDevices");
  InstanceProc(&vki.GetPhysicalDeviceProperties, "vkGetPhysicalDeviceProperties");
  InstanceProc(&vki.GetPhysicalDeviceFeatures, "vkGetPhysicalDeviceFeatures");
  InstanceProc(&vki.GetPhysicalDeviceQueueFamilyProperties, "vkGetPhysicalDeviceQueueFamilyProperties");
  InstanceProc(&vki.GetPhysicalDeviceMemoryProperties, "vkGetPhysicalDeviceMemoryProperties");
  InstanceProc(&vki.CreateDevice, "vkCreateDevice");
  InstanceProc(&vki.GetDeviceProcAddr, "vkGetDeviceProcAddr");
  return vki.DestroyInstance && vki.EnumeratePhysicalDevices && vki.GetPhysicalDeviceProperties &&
         vki.GetPhysicalDeviceFeatures && vki.GetPhysicalDeviceQueueFamilyProperties &&
         vki.GetPhysicalDeviceMemoryProperties && vki.CreateDevice && vki.GetDeviceProcAddr;
}

bool LoadDeviceFunctions() {
  DeviceProc(&vkd.DestroyDevice, "vkDestroyDevice");
  DeviceProc(&vkd.GetDeviceQueue, "vkGetDeviceQueue");
  DeviceProc(&vkd.DeviceWaitIdle, "vkDeviceWaitIdle");
  DeviceProc(&vkd.CreateCommandPool, "vkCreateCommandPool");
  DeviceProc(&vkd.DestroyCommandPool, "vkDestroyCommandPool");
  DeviceProc(&vkd.AllocateCommandBuffers, "vkAllocateCommandBuffers");
  DeviceProc(&vkd.FreeCommandBuffers, "vkFreeCommandBuffers");
  DeviceProc(&vkd.BeginCommandBuffer, "vkBeginCommandBuffer");
  DeviceProc(&vkd.EndCommandBuffer, "vkEndCommandBuffer");
  DeviceProc(&vkd.ResetCommandBuffer, "vkResetCommandBuffer");
  DeviceProc(&vkd.CmdPipelineBarrier, "vkCmdPipelineBarrier");
  DeviceProc(&vkd.CmdCopyImageToBuffer, "vkCmdCopyImageToBuffer");
  DeviceProc(&vkd.QueueSubmit, "vkQueueSubmit");
  DeviceProc(&vkd.CreateFence, "vkCreateFence");
  DeviceProc(&vkd.DestroyFence, "vkDestroyFence");
  DeviceProc(&vkd.WaitForFences, "vkWaitForFences");
  DeviceProc(&vkd.ResetFences, "vkResetFences");
  DeviceProc(&vkd.CreateBuffer, "vkCreateBuffer");
  DeviceProc(&vkd.DestroyBuffer, "vkDestroyBuffer");
  DeviceProc(&vkd.GetBufferMemoryRequirements, "vkGetBufferMemoryRequirements");
  DeviceProc(&vkd.AllocateMemory, "vkAllocateMemory");
  DeviceProc(&vkd.FreeMemory, "vkFreeMemory");
  DeviceProc(&vkd.BindBufferMemory, "vkBindBufferMemory");
  DeviceProc(&vkd.MapMemory, "vkMapMemory");
  DeviceProc(&vkd.UnmapMemory, "vkUnmapMemory");
  // Treats the table as an array of pointers, so a function added to the struct is checked without
  // touching this loop. A member without a matching DeviceProc line above stays null and makes the
  // load fail.
  const void* const* all = reinterpret_cast<const void* const*>(&vkd);
  for (size_t i = 0; i < sizeof vkd / sizeof(void*); ++i) {
    if (!all[i]) return false;
  }
  return true;
}

// ---- Render-interface callbacks (core thread) ------------------------------

void RETRO_CALLCONV IfaceSetImage(void*, const retro_vulkan_image* image, uint32_t num_semaphores,
                                  const VkSemaphore* semaphores, uint32_t src_queue_family) {
  // A null image leaves the previous pending state untouched.
  if (!image) return;
  g_pending_image = *image;
  // Clamped so the copy stays inside the fixed array: a count of 3 stores 3, a count of 10 stores
  // 8. A null list counts as empty whatever the number says.
  uint32_t n = num_semaphores < kMaxWaitSemaphores ? num_semaphores : kMaxWaitSemaphores;
  if (!semaphores) n = 0;
  for (uint32_t i = 0; i < n; ++i) g_pending_semaphores[i] = semaphores[i];
  g_pending_semaphore_count = n;
  g_pending_src_queue_family = src_queue_family;
  // Marks the frame as readable. VkHwReadPixels clears the mark after a successful copy, so an
  // image is delivered once unless the core sets it again.
  g_pending_image_valid = true;
}

// There is a single frame slot: index 0, mask 1 (bit 0). VkHwReadPixels waits for its fence before
// returning, so the host keeps no second frame in flight and the wait callback has nothing to do.
uint32_t RETRO_CALLCONV IfaceGetSyncIndex(void*) { return 0; }
uint32_t RETRO_CALLCONV IfaceGetSyncIndexMask(void*) { return 1; }
void RETRO_CALLCONV IfaceWaitSyncIndex(void*) {}

void RETRO_CALLCONV IfaceSetCommandBuffers(void*, uint32_t num_cmd, const VkCommandBuffer* cmd) {
  // Replaces the earlier list rather than adding to it; a null pointer empties it. The handles are
  // copied, so the core's array need not outlive the call, but the command buffers must last until
  // they have run.
  g_pending_core_cmds.assign(cmd ? cmd : nullptr, cmd ? cmd + num_cmd : nullptr);
}

// The mutex is not recursive and VkHwReadPixels takes it too, so the core must have released it
// before it delivers a frame on the same thread.
void RETRO_CALLCONV IfaceLockQueue(void*) {
  if (g_queue_lock_init.load()) g_queue_lock.lock();
}

void RETRO_CALLCONV IfaceUnlockQueue(void*) {
  if (g_queue_lock_init.load()) g_queue_lock.unlock();
}

// Kept for the next submit only: VkHwReadPixels signals it once and then forgets it.
void RETRO_CALLCONV IfaceSetSignalSemaphore(void*, VkSemaphore semaphore) { g_pending_signal = semaphore; }

// Copies the current handles into the record the core receives, so it has to run after the device
// and queue are final. A core that keeps the pointer sees new values after the device is
// recreated.
void FillRenderInterface() {
  g_iface = {};
  g_iface.interface_type = RETRO_HW_RENDER_INTERFACE_VULKAN;
  g_iface.interface_version = RETRO_HW_RENDER_INTERFACE_VULKAN_VERSION;
  g_iface.handle = nullptr;
  g_iface.instance = g_instance;
  g_iface.gpu = g_gpu;
  g_iface.device = g_device;
  g_iface.get_device_proc_addr = vki.GetDeviceProcAddr;
  g_iface.get_instance_proc_addr = p_vkGetInstanceProcAddr;
  g_iface.queue = g_queue;
  g_iface.queue_index = g_queue_family;
  g_iface.set_image = IfaceSetImage;
  g_iface.get_sync_index = IfaceGetSyncIndex;
  g_iface.get_sync_index_mask = IfaceGetSyncIndexMask;
  g_iface.set_command_buffers = IfaceSetCommandBuffers;
  g_iface.wait_sync_index = IfaceWaitSyncIndex;
  g_iface.lock_queue = IfaceLockQueue;
  g_iface.unlock_queue = IfaceUnlockQueue;
  g_iface.set_signal_semaphore = IfaceSetSignalSemaphore;
}

// ---- Device creation ---------------------------------------------------------

VkApplicationInfo ApplicationInfo() {
  VkApplicationInfo app = DefaultApplicationInfo();
  if (!g_negotiation || !g_negotiation->get_application_info) return app;
  const VkApplicationInfo* core_app = nullptr;
  try {
    core_app = g_negotiation->get_application_info();
  } catch (...) {
    core_app = nullptr;
  }
  if (!core_app) return app;
  // Starts from the core's names and versions, then overrides the structure type and drops any
  // extension chain the core attached.
  app = *core_app;
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pNext = nullptr;
  // Raises the core's version to at least 1.1, then caps it at the loader's. A core asking for 1.0
  // gets 1.1; one asking for 1.3 on a 1.2 loader gets 1.2.
  uint32_t api = app.apiVersion > VK_API_VERSION_1_1 ? app.apiVersion : VK_API_VERSION_1_1;
  app.apiVersion = LimitToLoader(api);
  return app;
}

// The core's own device through context negotiation; false leaves the host
// to create one.
bool NegotiateDevice() {
  // Works on a local context and writes the globals only after full success, so a refusal leaves
  // g_gpu as chosen and CreateOwnDevice can carry on from there.
  if (!g_negotiation) return false;
  retro_vulkan_context ctx = {};
  bool called = false;
  bool ok = false;
  try {
    // The version is tested first because a version 1 record ends before create_device2, and
    // reading that field would go past its end. A version 2 record with a null create_device2
    // falls through to create_device.
    if (g_negotiation->interface_version >= 2 && g_negotiation->create_device2) {
      called = true;
      ok = g_negotiation->create_device2(&ctx, g_instance, g_gpu, VK_NULL_HANDLE, p_vkGetInstanceProcAddr,
                                         VkCreateDeviceWrapper, nullptr);
      if (!ok) {
        VkHwLog("create_device2 recusou a GPU escolhida - repetindo sem indicar GPU");
        // Clears whatever the refused attempt wrote, then passes a null GPU so the core may pick
        // one itself.
        ctx = {};
        ok = g_negotiation->create_device2(&ctx, g_instance, VK_NULL_HANDLE, VK_NULL_HANDLE,
                                           p_vkGetInstanceProcAddr, VkCreateDeviceWrapper, nullptr);
      }
    } else if (g_negotiation->create_device) {
      called = true;
      // The host demands nothing of the core's device: no extensions, no layers and an all-false
      // feature set.
      VkPhysicalDeviceFeatures none = {};
      ok = g_negotiation->create_device(&ctx, g_instance, g_gpu, VK_NULL_HANDLE, p_vkGetInstanceProcAddr, nullptr, 0,
                                        nullptr, 0, &none);
    }
  } catch (...) {
    ok = false;
  }
  if (!called || !ok) {
    VkHwLog("negociacao falhou - usando o dispositivo padrao");
    return false;
  }
  if (!ctx.device || !ctx.queue) {
    VkHwLog("negociacao devolveu sucesso com contexto incompleto - usando o dispositivo padrao");
    return false;
  }
  g_device = ctx.device;
  g_queue = ctx.queue;
  g_queue_family = ctx.queue_family_index;
  // The core may have settled on another GPU than the one suggested. Memory types must be read
  // from the GPU that owns the device, so VkHwEnsureDevice queries them after this.
  if (ctx.gpu) g_gpu = ctx.gpu;
  g_core_created_device = true;
  VkHwLog("dispositivo negociado pelo core (v%u, familia de fila %u)", g_negotiation->interface_version,
          g_queue_family);
  return true;
}

bool CreateOwnDevice() {
  // The usual two-call pattern: the first call fetches the number of families, the second fills
  // the array.
  uint32_t count = 0;
  vki.GetPhysicalDeviceQueueFamilyProperties(g_gpu, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vki.GetPhysicalDeviceQueueFamilyProperties(g_gpu, &count, families.data());
  const VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
  uint32_t family = UINT32_MAX;
  for (uint32_t i = 0; i < count; ++i) {
    // Both bits must be present in the same family, since the core gets one queue for drawing and
    // compute. A compute-only family is skipped; the first full match wins.
    if ((families[i].queueFlags & wanted) == wanted) {
      family = i;
      break;
    }
  }
  if (family == UINT32_MAX) {
    VkHwLog("nenhuma fila com suporte a GRAPHICS+COMPUTE");
    return false;
  }
  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue = {};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkPhysicalDeviceFeatures features = {};
  // Enables every core feature the GPU reports, since the host cannot tell in advance which ones
  // the core will use.
  vki.GetPhysicalDeviceFeatures(g_gpu, &features);
  VkDeviceCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.pEnabledFeatures = &features;
  if (vki.CreateDevice(g_gpu, &info, nullptr, &g_device) != VK_SUCCESS) {
    g_device = VK_NULL_HANDLE;
    VkHwLog("vkCreateDevice falhou");
    return false;
  }
  g_queue_family = family;
  return true;
}

bool CreateCommandObjects() {
  VkCommandPoolCreateInfo pool = {};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets the single command buffer be reset on its own; VkHwReadPixels records it anew for each
  // frame.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = g_queue_family;
  // A failure here or below leaves the objects already made in their globals. The caller goes
  // through Fail, whose tear-down frees them.
  if (vkd.CreateCommandPool(g_device, &pool, nullptr, &g_cmd_pool) != VK_SUCCESS) {
    g_cmd_pool = VK_NULL_HANDLE;
    VkHwLog("vkCreateCommandPool falhou");
    return false;
  }
  VkCommandBufferAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = g_cmd_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (vkd.AllocateCommandBuffers(g_device, &alloc, &g_cmd_buf) != VK_SUCCESS) {
    g_cmd_buf = VK_NULL_HANDLE;
    VkHwLog("vkAllocateCommandBuffers falhou");
    return false;
  }
  VkFenceCreateInfo fence = {};
  fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (vkd.CreateFence(g_device, &fence, nullptr, &g_fence) != VK_SUCCESS) {
    g_fence = VK_NULL_HANDLE;
    VkHwLog("vkCreateFence falhou");
    return false;
  }
  return true;
}

// Fails by tearing everything down, so the next attempt starts afresh.
bool Fail() {
  // TearDown wipes the request too, so both parts are saved before it and restored after it.
  bool active = g_hw_active;
  retro_hw_render_callback cb = g_hw_cb;
  TearDown();
  // The core's request stays accepted: only the device is gone.
  g_hw_active = active;
  g_hw_cb = cb;
  return false;
}

// Builds the device in dependency order: loader, instance, instance functions, GPU, device, device
// functions, queue, command objects, interface record. Repeated calls return at once while the
// device is ready; a failure after the loader step ends in Fail, so a later call restarts from
// nothing.
bool VkHwEnsureDevice() {
  if (g_vk_ready) return true;
  if (!VkLoadLoader()) return false;
  VkApplicationInfo app = ApplicationInfo();

  // The core gets the first chance to create the instance. A null result or an exception is not
  // fatal, because the plain instance below takes its place.
  if (g_negotiation && g_negotiation->interface_version >= 2 && g_negotiation->create_instance) {
    VkInstance instance = VK_NULL_HANDLE;
    try {
      instance = g_negotiation->create_instance(p_vkGetInstanceProcAddr, &app, VkCreateInstanceWrapper, nullptr);
    } catch (...) {
      instance = VK_NULL_HANDLE;
    }
    if (instance) {
      g_instance = instance;
      VkHwLog("instancia criada pelo core (negociacao v2)");
    } else {
      VkHwLog("create_instance do core devolveu VK_NULL_HANDLE - criando a instancia padrao");
    }
  }
  if (!g_instance) {
    g_instance = CreatePlainInstance(app);
    if (!g_instance) {
      VkHwLog("vkCreateInstance falhou");
      return Fail();
    }
  }
  if (!LoadInstanceFunctions()) {
    VkHwLog("falha ao carregar funcoes de instancia");
    return Fail();
  }

  uint32_t count = 0;
  vki.EnumeratePhysicalDevices(g_instance, &count, nullptr);
  std::vector<VkPhysicalDevice> gpus(count);
  if (count) vki.EnumeratePhysicalDevices(g_instance, &count, gpus.data());
  std::vector<int> types(count);
  for (uint32_t i = 0; i < count; ++i) {
    VkPhysicalDeviceProperties props = {};
    vki.GetPhysicalDeviceProperties(gpus[i], &props);
    types[i] = static_cast<int>(props.deviceType);
  }
  int chosen = VkHwChooseDevice(types.data(), types.size());
  if (chosen < 0) {
    VkHwLog("nenhuma GPU com suporte a Vulkan");
    return Fail();
  }
  g_gpu = gpus[static_cast<size_t>(chosen)];

  // The result is not needed: g_core_created_device records success, and a false return means
  // CreateOwnDevice takes over below.
  NegotiateDevice();

  // Read after negotiation because g_gpu may have changed; the memory types and the logged name
  // then match the device in use.
  VkPhysicalDeviceProperties props = {};
  vki.GetPhysicalDeviceProperties(g_gpu, &props);
  vki.GetPhysicalDeviceMemoryProperties(g_gpu, &g_mem_props);

  if (!g_core_created_device && !CreateOwnDevice()) return Fail();
  if (!LoadDeviceFunctions()) {
    VkHwLog("falha ao carregar funcoes de device");
    return Fail();
  }
  // A negotiated device already brought its queue. For the host's own device, index 0 is the one
  // queue that CreateOwnDevice requested.
  if (!g_core_created_device) vkd.GetDeviceQueue(g_device, g_queue_family, 0, &g_queue);
  g_queue_lock_init.store(true);
  if (!CreateCommandObjects()) return Fail();

  FillRenderInterface();
  VkHwLog("dispositivo Vulkan criado: %s (fila %u)", props.deviceName, g_queue_family);
  g_vk_ready = true;
  return true;
}

// ---- Context-destroy thread ---------------------------------------------------

// Shared by the waiting side and the destroy thread; the last one to let go
// frees it, so a thread that outlives its deadline still finds it.
struct DestroyJob {
  retro_hw_context_reset_t destroy = nullptr;
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  // One reference for the waiting side and one for the thread.
  std::atomic<int> refs{2};
};

void ReleaseJob(DestroyJob* job) {
  // fetch_sub returns the value before the decrement: the first to let go sees 2 and leaves the
  // job, the second sees 1 and deletes it.
  if (job->refs.fetch_sub(1) == 1) delete job;
}

void* DestroyThreadMain(void* arg) {
  auto* job = static_cast<DestroyJob*>(arg);
  // An exception leaving a thread's entry function would end the whole process, so it is caught
  // here and the job still counts as done.
  try {
    job->destroy();
  } catch (...) {
    VkHwLog("excecao dentro do context_destroy do core (thread com prazo) - ignorada");
  }
  {
    // Setting the flag under the lock ensures the waiter cannot miss it between testing the
    // predicate and going to sleep.
    std::lock_guard<std::mutex> guard(job->lock);
    job->done = true;
  }
  // The job is still alive here even if the waiter has already left, because this thread gives up
  // its own reference afterwards.
  job->done_cv.notify_all();
  ReleaseJob(job);
  return nullptr;
}

// Runs context_destroy on its own thread for at most 3 s; true when it came
// back in time (or ran here because no thread could be started).
bool RunContextDestroyWithDeadline(retro_hw_context_reset_t destroy) {
  auto* job = new DestroyJob;
  job->destroy = destroy;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Asks for an 8 MiB stack (8,388,608 bytes), so the core's code does not depend on the
  // platform's default for new threads.
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  int started = pthread_create(&thread, &attr, DestroyThreadMain, job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    // No thread took the second reference, so the job is deleted directly. The callback then runs
    // on the calling thread without a deadline.
    delete job;
    try {
      destroy();
    } catch (...) {
      VkHwLog("excecao dentro do context_destroy do core - ignorada");
    }
    return true;
  }
  bool finished;
  {
    std::unique_lock<std::mutex> guard(job->lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The predicate covers spurious wake-ups and a thread that finished before the wait began. The
    // steady clock keeps the 3 seconds unaffected by changes to the system time.
    finished = job->done_cv.wait_until(guard, deadline, [job] { return job->done; });
  }
  if (finished) {
    pthread_join(thread, nullptr);
  } else {
    // The late thread cannot be joined without blocking, so it is detached and frees itself, and
    // its job, if the core ever returns.
    pthread_detach(thread);
  }
  ReleaseJob(job);
  return finished;
}

// One row of R8G8B8A8 pixels (bytes R, G, B, A: the word 0xAABBGGRR on this
// little-endian host) to 0x00RRGGBB. The swizzle rides on the copy it has to
// make anyway, so it must keep pace with memcpy: vector shuffles, with SSE2
// as the floor every x86-64 processor offers.
void SwizzleTail(const uint32_t* in, uint32_t* out, unsigned x, unsigned w) {
  for (; x < w; ++x) {
    uint32_t p = in[x];
    // For R=0x11, G=0x22, B=0x33, A=0xFF the input word is 0xFF332211: 0x11 moves up to 0x110000,
    // 0x2200 stays, 0x33 comes down, giving 0x00112233.
    out[x] = (p & 0xFFu) << 16 | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
  }
}

void SwizzleRowSse2(const uint32_t* in, uint32_t* out, unsigned w) {
  const __m128i green = _mm_set1_epi32(0xFF00), low = _mm_set1_epi32(0xFF);
  unsigned x = 0;
  // Takes four pixels at a time while four remain. For w = 10 the loop covers pixels 0 to 7 and
  // the tail does 8 and 9. Loads and stores are the unaligned kind, so rows may start at any
  // pixel.
  for (; x + 4 <= w; x += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    __m128i r = _mm_slli_epi32(_mm_and_si128(p, low), 16);
    __m128i b = _mm_and_si128(_mm_srli_epi32(p, 16), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm_or_si128(r, b), _mm_and_si128(p, green)));
  }
  SwizzleTail(in, out, x, w);
}

// The attribute enables AVX2 for this function alone, so the rest of the program still runs on
// processors without it. Call it only after the processor check in VkHwCopyFrame. The shuffle
// works within each 16-byte half, hence the same order given twice.
__attribute__((target("avx2"))) void SwizzleRowAvx2(const uint32_t* in, uint32_t* out, unsigned w) {
  // Per pixel: bytes 2, 1, 0 and a zero (-128 clears the byte).
  const __m256i order = _mm256_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128, 2, 1, 0,
                                         -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
  unsigned x = 0;
  for (; x + 8 <= w; x += 8) {
    __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_shuffle_epi8(p, order));
  }
  SwizzleTail(in, out, x, w);
}

}  // namespace

void VkHwLog(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  HwLogTaggedV("HW-VK", format, ap);
  va_end(ap);
}

// Prefers the first discrete GPU and otherwise takes the first device of any kind. For integrated,
// discrete, discrete the result is 1; for integrated, software it is 0; an empty or null list
// gives -1.
int VkHwChooseDevice(const int* device_types, size_t count) {
  if (!device_types || count == 0) return -1;
  for (size_t i = 0; i < count; ++i) {
    if (device_types[i] == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) return static_cast<int>(i);
  }
  return 0;
}

// Copies tightly packed rows of w pixels; the two buffers must not overlap. With rgba the top byte
// comes out as 0, otherwise the words are copied unchanged, top byte included.
void VkHwCopyFrame(const uint32_t* src, uint32_t* dst, unsigned w, unsigned h, bool rgba, bool flip) {
  // Chosen once: the widest byte shuffle this processor offers.
  static void (*const swizzle_row)(const uint32_t*, uint32_t*, unsigned) =
      __builtin_cpu_supports("avx2") ? SwizzleRowAvx2 : SwizzleRowSse2;
  for (unsigned i = 0; i < h; ++i) {
    const uint32_t* in = src + static_cast<size_t>(i) * w;
    // With flip, source row 0 of a 480-row frame lands in row 479 and row 479 in row 0. The cast
    // keeps the pixel offset from wrapping in 32 bits.
    uint32_t* out = dst + static_cast<size_t>(flip ? h - 1 - i : i) * w;
    if (rgba) swizzle_row(in, out, w);
    else memcpy(out, in, static_cast<size_t>(w) * 4);
  }
}

bool VkHwIsAvailable() {
  if (g_vk_probe_result.load() >= 0) return g_vk_probe_result.load() == 1;
  std::lock_guard<std::mutex> guard(g_probe_lock);
  // Checked again under the lock: another thread may have finished the probe while this one
  // waited. The answer, including a negative one, is kept for the rest of the run.
  if (g_vk_probe_result.load() >= 0) return g_vk_probe_result.load() == 1;
  int32_t result = 0;
  if (VkLoadLoader()) {
    VkInstance instance = CreatePlainInstance(DefaultApplicationInfo());
    if (!instance) {
      VkHwLog("sonda: vkCreateInstance falhou - Vulkan indisponivel");
    } else {
      auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
          p_vkGetInstanceProcAddr(instance, "vkEnumeratePhysicalDevices"));
      auto destroy =
          reinterpret_cast<PFN_vkDestroyInstance>(p_vkGetInstanceProcAddr(instance, "vkDestroyInstance"));
      uint32_t count = 0;
      // With a null array the call only reports how many devices there are, which is all the probe
      // needs.
      if (enumerate) enumerate(instance, &count, nullptr);
      // The probe's instance is temporary. The one used for rendering is created later by
      // VkHwEnsureDevice, possibly by the core.
      if (destroy) destroy(instance, nullptr);
      if (count > 0) result = 1;
      else VkHwLog("sonda: nenhuma GPU com suporte a Vulkan");
    }
  }
  g_vk_probe_result.store(result);
  return result == 1;
}

bool VkHwSetRenderCallback(retro_hw_render_callback* cb) {
  if (!cb) return false;
  // Requests for other context types are refused without disturbing a request accepted earlier.
  if (cb->context_type != RETRO_HW_CONTEXT_VULKAN) {
    VkHwLog("core pediu contexto tipo %d - nao e Vulkan", static_cast<int>(cb->context_type));
    return false;
  }
  if (!VkHwIsAvailable()) return false;
  // Keeps a copy, so the caller's structure may go away. The device waits until game load, which
  // leaves the core time to supply its negotiation record first.
  g_hw_cb = *cb;
  g_hw_active = true;
  VkHwLog("hardware render Vulkan aceito (depth=%d, stencil=%d) - dispositivo sera criado ao carregar o jogo",
          cb->depth ? 1 : 0, cb->stencil ? 1 : 0);
  return true;
}

// Null until the device is complete. The pointer refers to a static record, so it stays the same
// when the device is rebuilt, but the handles inside are valid only while this returns non-null.
const void* VkHwGetRenderInterface() { return g_hw_active && g_vk_ready ? &g_iface : nullptr; }

void VkHwSetNegotiationInterface(const void* iface) { g_negotiation = static_cast<const RetroVulkanNegotiationV2*>(iface); }

// After this, TearDown finds no destroy_device to call, so clear the record after the context has
// been destroyed if the core's clean-up has to run.
void VkHwClearNegotiationInterface() { g_negotiation = nullptr; }

bool VkHwIsActive() { return g_hw_active; }

void VkHwSetSkipContextDestroy(bool skip) { g_skip_context_destroy = skip; }

bool VkHwLastDestroyTimedOut() { return g_last_destroy_timed_out; }

// Makes sure a device exists and that the staging buffer can hold w x h pixels of 4 bytes.
// VkHwReadPixels calls it for each frame, so a resolution change during play is handled here too.
bool VkHwEnsureSurface(unsigned w, unsigned h) {
  if (!VkHwEnsureDevice()) return false;
  if (w == 0 || h == 0) return false;
  // A 640 x 480 frame needs 1,228,800 bytes. The cast comes first so the product is formed in 64
  // bits; 65536 x 65536 would wrap to 0 in 32.
  VkDeviceSize need = static_cast<VkDeviceSize>(w) * h * 4;
  // The buffer grows but does not shrink: a smaller frame uses the front part of the existing one.
  if (g_staging_buf && g_staging_size >= need) return true;
  // No copy can still be using the old buffer, because VkHwReadPixels waits for its fence after
  // each successful submit.
  if (g_staging_buf) vkd.DestroyBuffer(g_device, g_staging_buf, nullptr);
  if (g_staging_mem) vkd.FreeMemory(g_device, g_staging_mem, nullptr);
  g_staging_buf = VK_NULL_HANDLE;
  g_staging_mem = VK_NULL_HANDLE;
  g_staging_size = 0;

  VkBufferCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = need;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkd.CreateBuffer(g_device, &info, nullptr, &g_staging_buf) != VK_SUCCESS) {
    g_staging_buf = VK_NULL_HANDLE;
    VkHwLog("vkCreateBuffer (staging) falhou");
    return false;
  }
  VkMemoryRequirements req = {};
  vkd.GetBufferMemoryRequirements(g_device, g_staging_buf, &req);
  // Host-visible memory can be mapped, and coherent memory needs no explicit invalidation of the
  // mapped range before the CPU reads it.
  const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  uint32_t type = UINT32_MAX;
  for (uint32_t i = 0; i < g_mem_props.memoryTypeCount; ++i) {
    // Bit i of memoryTypeBits says whether type i suits this buffer. With bits 0b0110, types 1 and
    // 2 are candidates, and the first one with both properties is taken.
    if ((req.memoryTypeBits & (1u << i)) && (g_mem_props.memoryTypes[i].propertyFlags & wanted) == wanted) {
      type = i;
      break;
    }
  }
  if (type == UINT32_MAX) {
    VkHwLog("nenhum tipo de memoria host-visible compativel");
    vkd.DestroyBuffer(g_device, g_staging_buf, nullptr);
    g_staging_buf = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The driver's size may exceed the requested one because of alignment, so the allocation follows
  // req.size and not need.
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type;
  if (vkd.AllocateMemory(g_device, &alloc, nullptr, &g_staging_mem) != VK_SUCCESS) {
    g_staging_mem = VK_NULL_HANDLE;
    vkd.DestroyBuffer(g_device, g_staging_buf, nullptr);
    g_staging_buf = VK_NULL_HANDLE;
    VkHwLog("vkAllocateMemory (staging) falhou");
    return false;
  }
  vkd.BindBufferMemory(g_device, g_staging_buf, g_staging_mem, 0);
  g_staging_size = need;
  VkHwLog("staging buffer %ux%u pronto (%llu bytes)", w, h, static_cast<unsigned long long>(need));
  return true;
}

bool VkHwContextReset() {
  if (!g_hw_active) return false;
  if (!VkHwEnsureDevice()) {
    VkHwLog("nao foi possivel criar o dispositivo Vulkan - hw-render desativado nesta sessao");
    // Fail leaves the request accepted after a device failure; here it is withdrawn, so the
    // interface and the later destroy call treat Vulkan as inactive.
    g_hw_active = false;
    return false;
  }
  // A core without context_reset is fine, but g_context_live stays false and its context_destroy
  // will not be called.
  if (!g_hw_cb.context_reset) return true;
  try {
    g_hw_cb.context_reset();
  } catch (...) {
    VkHwLog(
        "context_reset do core lancou excecao - core provavelmente precisa de negociacao de contexto Vulkan (nao "
        "implementada); desativando hw-render Vulkan para esta sessao");
    g_hw_active = false;
    TearDown();
    return false;
  }
  // Set only after the callback has returned, so a context_reset that threw is not followed by
  // context_destroy.
  g_context_live = true;
  VkHwLog("context_reset entregue ao core");
  return true;
}

// Records a copy of the pending image into the staging buffer, submits it behind the core's own
// command buffers, waits for the GPU and then converts the pixels into dst. Returns false without
// a new image. dst needs room for w x h words, with no gap between rows.
bool VkHwReadPixels(uint32_t* dst, unsigned w, unsigned h) {
  if (!g_vk_ready || !dst || w == 0 || h == 0 || !g_pending_image_valid) return false;
  if (!VkHwEnsureSurface(w, h)) return false;
  VkImage image = g_pending_image.create_info.image;
  VkImageLayout layout = g_pending_image.image_layout;

  // Held from recording through submit, because Vulkan requires outside synchronisation of a queue
  // and the core may submit from other threads.
  std::unique_lock<std::mutex> queue_guard(g_queue_lock);
  vkd.ResetCommandBuffer(g_cmd_buf, 0);
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkd.BeginCommandBuffer(g_cmd_buf, &begin);

  // Waits for the core's colour and shader writes, makes them visible to the copy and moves the
  // image into the layout the copy expects.
  VkImageMemoryBarrier to_src = {};
  to_src.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  to_src.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  to_src.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  to_src.oldLayout = layout;
  to_src.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  // Ownership has to be acquired only when the core rendered on a different queue family. The same
  // family, or the ignored marker, makes this a plain layout change.
  bool transfer = g_pending_src_queue_family != VK_QUEUE_FAMILY_IGNORED && g_pending_src_queue_family != g_queue_family;
  to_src.srcQueueFamilyIndex = transfer ? g_pending_src_queue_family : VK_QUEUE_FAMILY_IGNORED;
  to_src.dstQueueFamilyIndex = transfer ? g_queue_family : VK_QUEUE_FAMILY_IGNORED;
  to_src.image = image;
  to_src.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkd.CmdPipelineBarrier(g_cmd_buf, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &to_src);

  // Row length and image height stay 0, which in Vulkan means tightly packed, so rows in the
  // buffer are exactly w pixels apart, as VkHwCopyFrame expects.
  VkBufferImageCopy region = {};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {w, h, 1};
  vkd.CmdCopyImageToBuffer(g_cmd_buf, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_staging_buf, 1, &region);

  // Returns the image to the layout the core declared, so the core can go on using it as if no
  // copy had taken place.
  VkImageMemoryBarrier back = to_src;
  back.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  back.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  back.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  back.newLayout = layout;
  back.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  back.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  vkd.CmdPipelineBarrier(g_cmd_buf, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &back);
  vkd.EndCommandBuffer(g_cmd_buf);

  std::vector<VkCommandBuffer>& cmds = g_pending_core_cmds;
  // Appended last: the copy's barrier then comes after the core's commands in submission order and
  // waits for them. With two core buffers, the submit carries three.
  cmds.push_back(g_cmd_buf);
  VkPipelineStageFlags stages[kMaxWaitSemaphores];
  for (auto& s : stages) s = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  VkSubmitInfo submit = {};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.waitSemaphoreCount = g_pending_semaphore_count;
  submit.pWaitSemaphores = g_pending_semaphores;
  submit.pWaitDstStageMask = stages;
  submit.commandBufferCount = static_cast<uint32_t>(cmds.size());
  submit.pCommandBuffers = cmds.data();
  submit.signalSemaphoreCount = g_pending_signal ? 1 : 0;
  submit.pSignalSemaphores = &g_pending_signal;
  // The fence is still signalled from the previous frame; without the reset the wait below would
  // return before this copy was done.
  vkd.ResetFences(g_device, 1, &g_fence);
  VkResult result = vkd.QueueSubmit(g_queue, 1, &submit, g_fence);
  // Semaphores and command buffers belong to this submit alone. They are forgotten even if it
  // failed, so the next frame does not wait on, signal or run them a second time.
  g_pending_signal = VK_NULL_HANDLE;
  cmds.clear();
  g_pending_semaphore_count = 0;
  // Released before the wait, so other threads of the core can use the queue while the GPU
  // finishes this frame.
  queue_guard.unlock();
  if (result != VK_SUCCESS) {
    VkHwLog("vkQueueSubmit falhou (%d)", static_cast<int>(result));
    return false;
  }

  vkd.WaitForFences(g_device, 1, &g_fence, VK_TRUE, UINT64_MAX);
  void* mapped = nullptr;
  if (vkd.MapMemory(g_device, g_staging_mem, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS || !mapped) {
    VkHwLog("vkMapMemory falhou");
    return false;
  }
  VkFormat format = g_pending_image.create_info.format;
  // R8G8B8A8 needs red and blue exchanged. Any other format is copied as it is, which suits
  // B8G8R8A8, whose little-endian words already read 0xAARRGGBB.
  bool rgba = format == VK_FORMAT_R8G8B8A8_UNORM || format == VK_FORMAT_R8G8B8A8_SRGB;
  VkHwCopyFrame(static_cast<const uint32_t*>(mapped), dst, w, h, rgba, g_hw_cb.bottom_left_origin);
  vkd.UnmapMemory(g_device, g_staging_mem);
  // Cleared only after a successful copy, so a second read without a new set_image returns false
  // instead of delivering the same frame again.
  g_pending_image_valid = false;
  return true;
}

// Ends the core's context in one of three ways: skipped, run with a deadline, or nothing to run.
// Each one resets the request and lets go of the device; only a timeout leaves the Vulkan objects
// undestroyed. The negotiation record is left in place.
void VkHwContextDestroy() {
  g_last_destroy_timed_out = false;
  if (!g_hw_active) return;
  bool has_destroy = g_context_live && g_hw_cb.context_destroy;
  if (g_skip_context_destroy || g_destroy_never_returns) {
    if (has_destroy) VkHwLog("pulando context_destroy - este core nao retorna ou foi marcado para pular");
    CleanUp();
    TearDown();
  } else if (has_destroy) {
    // The callback has to run before the tear-down, since the core uses the device to free its own
    // objects.
    if (RunContextDestroyWithDeadline(g_hw_cb.context_destroy)) {
      CleanUp();
      TearDown();
    } else {
      // Remembered for the rest of the run: later contexts skip the callback, so a core that hangs
      // costs the 3 seconds once.
      g_destroy_never_returns = true;
      g_last_destroy_timed_out = true;
      VkHwLog("context_destroy do core nao retornou em 3s - seguindo sem ele; nao sera chamado de novo nesta sessao");
      CleanUp();
      // The stuck thread may still be making calls on this device, so the handles are dropped here
      // where the other branches call TearDown.
      ForgetDevice();
    }
  } else {
    CleanUp();
    TearDown();
  }
  g_skip_context_destroy = false;
}

// Does not call context_destroy; a context that should end normally goes through
// VkHwContextDestroy first. After that, or with no device at all, there is nothing left to destroy
// here.
void VkHwShutdown() { TearDown(); }
