// Hardware-rendered modes of the test core: with QTC_HW=gl it asks for an
// OpenGL context and clears the frontend's framebuffer, with QTC_HW=vulkan it
// renders into a Vulkan image of its own and hands it over through the
// libretro Vulkan render interface. Either way the picture is the background
// colour with a 16 x 8 white marker in the top-left corner (as seen on the
// screen, whichever origin the core declared). Switches (see README.md):
//   QTC_HW          gl | vulkan
//   QTC_HW_CONTEXT  context type asked for (default 1 for gl, 6 for vulkan)
//   QTC_HW_ORIGIN   bottom (default) | top: the origin declared to the frontend
//   QTC_HW_DEPTH=1  ask for depth and stencil
//   QTC_HW_DESTROY  crash (null dereference) | sleep | overflow (its stack
//                   runs out) | overflow_thread (a thread of the core with an
//                   alternate signal stack overflows): misbehaving context_destroy
//   QTC_HW_DESTROY_MS  how long the sleeping context_destroy sleeps (default 5000)
//   QTC_HW_DESTROY_MARK=path  the sleeping context_destroy creates this file
//                   as it returns
//   QTC_HW_THROW=reset  context_reset throws
//   QTC_VK_NEGOTIATE  none (default) | v1 | v2 | v2refuse (v2, refusing the GPU offered)
//   QTC_VK_SEMAPHORES  semaphores handed with every image (default 1; at most
//                   8 of them are signalled, the rest never are)
//   QTC_VK_FORMAT   rgba (default) | bgra
#define VK_NO_PROTOTYPES
#include "testcore/testcore_hw.h"

#include "core/hw_render_negotiation.h"

#include <libretro.h>
#include <libretro_vulkan.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// The marker's size is shared by the GL scissor box, the Vulkan buffer and copy, and the smallest
// frame QtcHwDraw will render.
constexpr unsigned kMarkerW = 16, kMarkerH = 8;

enum class HwMode { kNone, kGl, kVulkan };

// Everything the switches decide. QtcHwStart resets it to these defaults before reading the
// environment, so nothing carries over from one start to the next, and the callbacks read it
// later.
struct HwConfig {
  HwMode mode = HwMode::kNone;
  int context_type = RETRO_HW_CONTEXT_OPENGL;
  // Declared to the frontend and also used by both draw functions to place the marker; the two
  // uses have to agree or the marker lands in the wrong corner.
  bool bottom_left = true;
  bool depth = false;
  // The four destroy flags are compared against one string, so at most one of them is true.
  bool destroy_crash = false;
  bool destroy_sleep = false;
  bool destroy_overflow = false;
  bool destroy_overflow_thread = false;
  unsigned destroy_ms = 5000;
  char destroy_mark[512] = "";
  bool throw_reset = false;
  int negotiate = 0;  // 0 none, 1 v1, 2 v2, 3 v2 refusing the offered GPU
  unsigned semaphores = 1;
  bool bgra = false;
};

HwConfig s_hw;
// The frontend is given this struct's address and fills in get_proc_address and
// get_current_framebuffer, which the GL half calls through it; it therefore has to outlive
// QtcHwStart.
retro_hw_render_callback s_cb = {};
// The frontend agreed to hardware rendering. This says nothing about a context existing yet;
// s_context_ready tracks that.
bool s_accepted = false;
// Set by a context reset that found or built all it needs, cleared at the start of ContextDestroy.
// QtcHwDraw renders nothing while it is false.
bool s_context_ready = false;
retro_environment_t s_hw_env = nullptr;

// ---- OpenGL ------------------------------------------------------------------

constexpr unsigned kGlFramebuffer = 0x8D40, kGlColorBufferBit = 0x4000, kGlScissorTest = 0x0C11;

// Entry points looked up through the frontend at every context reset, as the core calls no GL
// function by its linked name.
struct GlFns {
  void (*BindFramebuffer)(unsigned, unsigned);
  void (*Viewport)(int, int, int, int);
  void (*ClearColor)(float, float, float, float);
  void (*Clear)(unsigned);
  void (*Enable)(unsigned);
  void (*Disable)(unsigned);
  void (*Scissor)(int, int, int, int);
};
GlFns s_gl = {};

// Fn is deduced from the slot, so the cast always matches the field's signature. Without a loader
// the slot becomes null and the result is false.
template <typename Fn>
bool GlProc(Fn* slot, const char* name) {
  *slot = reinterpret_cast<Fn>(s_cb.get_proc_address ? s_cb.get_proc_address(name) : nullptr);
  return *slot != nullptr;
}

void GlContextReset() {
  // The single & is deliberate in effect: unlike &&, it runs all the lookups even after one fails,
  // so no slot keeps a pointer from an earlier context. One missing function leaves the context
  // not ready.
  bool ok = GlProc(&s_gl.BindFramebuffer, "glBindFramebuffer") & GlProc(&s_gl.Viewport, "glViewport") &
            GlProc(&s_gl.ClearColor, "glClearColor") & GlProc(&s_gl.Clear, "glClear") &
            GlProc(&s_gl.Enable, "glEnable") & GlProc(&s_gl.Disable, "glDisable") & GlProc(&s_gl.Scissor, "glScissor");
  s_context_ready = ok;
}

// Draws by clearing twice, the whole frame and then a scissored corner, so it needs no shader,
// buffer or texture. QtcHwDraw has already made sure that the frame can hold the marker.
void GlDraw(unsigned w, unsigned h, uint32_t rgb) {
  // Asked for on every frame, since libretro lets the frontend's framebuffer change between
  // frames.
  s_gl.BindFramebuffer(kGlFramebuffer, static_cast<unsigned>(s_cb.get_current_framebuffer()));
  s_gl.Viewport(0, 0, static_cast<int>(w), static_cast<int>(h));
  // glClear obeys the scissor test, so a box left enabled by someone else would limit the
  // background to a part of the frame.
  s_gl.Disable(kGlScissorTest);
  // rgb is 0xRRGGBB: 0x336699 splits into 51, 102 and 153, which gives 0.2, 0.4 and 0.6.
  s_gl.ClearColor(((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f, 1.0f);
  s_gl.Clear(kGlColorBufferBit);
  // OpenGL's rows count from the bottom: the top of the picture is row h - 8
  // for a bottom-left core and row 0 for a top-left one.
  int y = s_hw.bottom_left ? static_cast<int>(h - kMarkerH) : 0;
  // With h = 240 and a bottom-left origin y is 232, so the second clear touches rows 232 to 239
  // and columns 0 to 15 only.
  s_gl.Enable(kGlScissorTest);
  s_gl.Scissor(0, y, kMarkerW, kMarkerH);
  s_gl.ClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  s_gl.Clear(kGlColorBufferBit);
  // GL state is shared with the frontend; a scissor test left on would crop its own drawing to the
  // marker.
  s_gl.Disable(kGlScissorTest);
}

// ---- Vulkan ------------------------------------------------------------------

RetroVulkanNegotiationV2 s_negotiation = {};

// Device-level entry points. With VK_NO_PROTOTYPES there are no linked functions to call, so
// LoadVkFunctions has to succeed before any of these is used.
struct VkFns {
  PFN_vkGetDeviceProcAddr GetDeviceProcAddr;
  PFN_vkCreateImage CreateImage;
  PFN_vkDestroyImage DestroyImage;
  PFN_vkCreateImageView CreateImageView;
  PFN_vkDestroyImageView DestroyImageView;
  PFN_vkGetImageMemoryRequirements GetImageMemoryRequirements;
  PFN_vkBindImageMemory BindImageMemory;
  PFN_vkCreateBuffer CreateBuffer;
  PFN_vkDestroyBuffer DestroyBuffer;
  PFN_vkGetBufferMemoryRequirements GetBufferMemoryRequirements;
  PFN_vkBindBufferMemory BindBufferMemory;
  PFN_vkAllocateMemory AllocateMemory;
  PFN_vkFreeMemory FreeMemory;
  PFN_vkMapMemory MapMemory;
  PFN_vkUnmapMemory UnmapMemory;
  PFN_vkCreateCommandPool CreateCommandPool;
  PFN_vkDestroyCommandPool DestroyCommandPool;
  PFN_vkAllocateCommandBuffers AllocateCommandBuffers;
  PFN_vkBeginCommandBuffer BeginCommandBuffer;
  PFN_vkEndCommandBuffer EndCommandBuffer;
  PFN_vkResetCommandBuffer ResetCommandBuffer;
  PFN_vkCmdPipelineBarrier CmdPipelineBarrier;
  PFN_vkCmdClearColorImage CmdClearColorImage;
  PFN_vkCmdCopyBufferToImage CmdCopyBufferToImage;
  PFN_vkQueueSubmit QueueSubmit;
  PFN_vkCreateFence CreateFence;
  PFN_vkDestroyFence DestroyFence;
  PFN_vkWaitForFences WaitForFences;
  PFN_vkResetFences ResetFences;
  PFN_vkCreateSemaphore CreateSemaphore;
  PFN_vkDestroySemaphore DestroySemaphore;
  PFN_vkDeviceWaitIdle DeviceWaitIdle;
};
VkFns vk = {};

// Borrowed from the frontend by VkContextReset; it supplies the device, the queue and its lock,
// and takes the finished image.
const retro_hw_render_interface_vulkan* s_iface = nullptr;
// The frontend's device, not owned here: VkFreeObjects forgets it without destroying it. Null
// means that there is nothing to free.
VkDevice s_device = VK_NULL_HANDLE;
VkImage s_image = VK_NULL_HANDLE;
VkImageView s_view = VK_NULL_HANDLE;
VkDeviceMemory s_image_mem = VK_NULL_HANDLE;
VkBuffer s_marker = VK_NULL_HANDLE;
VkDeviceMemory s_marker_mem = VK_NULL_HANDLE;
VkCommandPool s_pool = VK_NULL_HANDLE;
VkCommandBuffer s_cmd = VK_NULL_HANDLE;
VkFence s_fence = VK_NULL_HANDLE;
std::vector<VkSemaphore> s_semaphores;
// Describes s_image to set_image. It is static so that the pointer given to the frontend stays
// good after VkDraw returns.
retro_vulkan_image s_vk_image = {};
// The size s_image was created with, which VkDraw uses as an upper limit.
unsigned s_image_w = 0, s_image_h = 0;

// Shared by both negotiation versions: picks a GPU if none is given, finds a queue family, creates
// a device with one queue and reports it in ctx. On failure it returns false with ctx untouched,
// as ctx is filled only once a device exists.
bool NegotiatedDevice(retro_vulkan_context* ctx, VkInstance instance, VkPhysicalDevice gpu,
                      PFN_vkGetInstanceProcAddr gipa, RetroVulkanCreateDeviceWrapper wrapper, void* opaque) {
  auto enumerate =
      reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(gipa(instance, "vkEnumeratePhysicalDevices"));
  auto families = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
      gipa(instance, "vkGetPhysicalDeviceQueueFamilyProperties"));
  auto create = reinterpret_cast<PFN_vkCreateDevice>(gipa(instance, "vkCreateDevice"));
  auto device_proc = reinterpret_cast<PFN_vkGetDeviceProcAddr>(gipa(instance, "vkGetDeviceProcAddr"));
  if (!enumerate || !families || !create || !device_proc) return false;
  if (!gpu) {
    uint32_t n = 1;
    VkPhysicalDevice first = VK_NULL_HANDLE;
    // Room for one GPU is offered, so a machine with several answers VK_INCOMPLETE, a positive
    // code. Only negative results are errors, hence < 0 and not != VK_SUCCESS.
    if (enumerate(instance, &n, &first) < 0 || n == 0) return false;
    gpu = first;
  }
  // The usual two calls: the first gets the count, the second fills the vector sized from it.
  uint32_t count = 0;
  families(gpu, &count, nullptr);
  std::vector<VkQueueFamilyProperties> props(count);
  families(gpu, &count, props.data());
  // UINT32_MAX stands for "not found" and also ends the search at the first hit. With family 0
  // compute only and family 1 graphics and compute, the result is 1.
  uint32_t family = UINT32_MAX;
  for (uint32_t i = 0; i < count && family == UINT32_MAX; ++i) {
    if ((props[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
        (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT))
      family = i;
  }
  if (family == UINT32_MAX) return false;
  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue = {};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  VkDevice device = VK_NULL_HANDLE;
  // Version 2 hands the create info to the frontend's wrapper, which makes the device; version 1
  // passes no wrapper, so vkCreateDevice is called directly. Both paths report failure as a null
  // device.
  if (wrapper) device = wrapper(gpu, opaque, &info);
  else if (create(gpu, &info, nullptr, &device) != VK_SUCCESS) device = VK_NULL_HANDLE;
  if (!device) return false;
  auto get_queue = reinterpret_cast<PFN_vkGetDeviceQueue>(device_proc(device, "vkGetDeviceQueue"));
  ctx->gpu = gpu;
  ctx->device = device;
  get_queue(device, family, 0, &ctx->queue);
  ctx->queue_family_index = family;
  // Only one queue was created, so rendering and presentation are given the same one.
  ctx->presentation_queue = ctx->queue;
  ctx->presentation_queue_family_index = family;
  return true;
}

bool CreateDeviceV1(retro_vulkan_context* ctx, VkInstance instance, VkPhysicalDevice gpu, VkSurfaceKHR,
                    PFN_vkGetInstanceProcAddr gipa, const char**, unsigned, const char**, unsigned,
                    const VkPhysicalDeviceFeatures*) {
  return NegotiatedDevice(ctx, instance, gpu, gipa, nullptr, nullptr);
}

bool CreateDeviceV2(retro_vulkan_context* ctx, VkInstance instance, VkPhysicalDevice gpu, VkSurfaceKHR,
                    PFN_vkGetInstanceProcAddr gipa, RetroVulkanCreateDeviceWrapper wrapper, void* opaque) {
  // The refusal applies only when a GPU is offered. A call with a null gpu still goes through and
  // takes the first one enumerated.
  if (s_hw.negotiate == 3 && gpu) return false;
  return NegotiatedDevice(ctx, instance, gpu, gipa, wrapper, opaque);
}

// The host destroys the device itself; the core's own objects go in
// context_destroy.
void DestroyDevice() {}

// Needs vk.GetDeviceProcAddr and s_device to be set already; LoadVkFunctions does the first,
// VkContextReset the second.
template <typename Fn>
bool DeviceProc(Fn* slot, const char* name) {
  *slot = reinterpret_cast<Fn>(vk.GetDeviceProcAddr(s_device, name));
  return *slot != nullptr;
}

// Fills the table from the frontend's device loader and returns true only if every function was
// found.
bool LoadVkFunctions() {
  vk.GetDeviceProcAddr = s_iface->get_device_proc_addr;
  bool ok = true;
  // &= does not short-circuit, so a failed lookup does not stop the later ones and each slot is
  // refreshed for the current device.
  ok &= DeviceProc(&vk.CreateImage, "vkCreateImage");
  ok &= DeviceProc(&vk.DestroyImage, "vkDestroyImage");
  ok &= DeviceProc(&vk.CreateImageView, "vkCreateImageView");
  ok &= DeviceProc(&vk.DestroyImageView, "vkDestroyImageView");
  ok &= DeviceProc(&vk.GetImageMemoryRequirements, "vkGetImageMemoryRequirements");
  ok &= DeviceProc(&vk.BindImageMemory, "vkBindImageMemory");
  ok &= DeviceProc(&vk.CreateBuffer, "vkCreateBuffer");
  ok &= DeviceProc(&vk.DestroyBuffer, "vkDestroyBuffer");
  ok &= DeviceProc(&vk.GetBufferMemoryRequirements, "vkGetBufferMemoryRequirements");
  ok &= DeviceProc(&vk.BindBufferMemory, "vkBindBufferMemory");
  ok &= DeviceProc(&vk.AllocateMemory, "vkAllocateMemory");
  ok &= DeviceProc(&vk.FreeMemory, "vkFreeMemory");
  ok &= DeviceProc(&vk.MapMemory, "vkMapMemory");
  ok &= DeviceProc(&vk.UnmapMemory, "vkUnmapMemory");
  ok &= DeviceProc(&vk.CreateCommandPool, "vkCreateCommandPool");
  ok &= DeviceProc(&vk.DestroyCommandPool, "vkDestroyCommandPool");
  ok &= DeviceProc(&vk.AllocateCommandBuffers, "vkAllocateCommandBuffers");
  ok &= DeviceProc(&vk.BeginCommandBuffer, "vkBeginCommandBuffer");
  ok &= DeviceProc(&vk.EndCommandBuffer, "vkEndCommandBuffer");
  ok &= DeviceProc(&vk.ResetCommandBuffer, "vkResetCommandBuffer");
  ok &= DeviceProc(&vk.CmdPipelineBarrier, "vkCmdPipelineBarrier");
  ok &= DeviceProc(&vk.CmdClearColorImage, "vkCmdClearColorImage");
  ok &= DeviceProc(&vk.CmdCopyBufferToImage, "vkCmdCopyBufferToImage");
  ok &= DeviceProc(&vk.QueueSubmit, "vkQueueSubmit");
  ok &= DeviceProc(&vk.CreateFence, "vkCreateFence");
  ok &= DeviceProc(&vk.DestroyFence, "vkDestroyFence");
  ok &= DeviceProc(&vk.WaitForFences, "vkWaitForFences");
  ok &= DeviceProc(&vk.ResetFences, "vkResetFences");
  ok &= DeviceProc(&vk.CreateSemaphore, "vkCreateSemaphore");
  ok &= DeviceProc(&vk.DestroySemaphore, "vkDestroySemaphore");
  ok &= DeviceProc(&vk.DeviceWaitIdle, "vkDeviceWaitIdle");
  return ok;
}

// Allocates from the first memory type that the resource allows and that has all the wanted
// properties. It makes a single attempt: if that allocation fails, later types are not tried.
bool AllocateFor(VkMemoryRequirements req, VkMemoryPropertyFlags wanted, VkDeviceMemory* mem) {
  auto props_fn = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
      s_iface->get_instance_proc_addr(s_iface->instance, "vkGetPhysicalDeviceMemoryProperties"));
  if (!props_fn) return false;
  VkPhysicalDeviceMemoryProperties props = {};
  props_fn(s_iface->gpu, &props);
  for (uint32_t i = 0; i < props.memoryTypeCount; ++i) {
    // Bit i of memoryTypeBits permits type i, so 0b0110 rules out type 0 and allows 1 and 2. With
    // wanted = 0 the property test passes for any type.
    if (!(req.memoryTypeBits & (1u << i)) || (props.memoryTypes[i].propertyFlags & wanted) != wanted) continue;
    VkMemoryAllocateInfo alloc = {};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = i;
    return vk.AllocateMemory(s_device, &alloc, nullptr, mem) == VK_SUCCESS;
  }
  return false;
}

// Builds everything VkDraw reuses from frame to frame. On failure it returns at once and leaves
// what it has made in the globals; the rest stay null, which lets VkFreeObjects clean up a
// half-built set.
bool VkCreateObjects(unsigned w, unsigned h) {
  VkFormat format = s_hw.bgra ? VK_FORMAT_B8G8R8A8_UNORM : VK_FORMAT_R8G8B8A8_UNORM;
  VkImageCreateInfo image = {};
  image.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  image.imageType = VK_IMAGE_TYPE_2D;
  image.format = format;
  image.extent = {w, h, 1};
  image.mipLevels = 1;
  image.arrayLayers = 1;
  image.samples = VK_SAMPLE_COUNT_1_BIT;
  image.tiling = VK_IMAGE_TILING_OPTIMAL;
  // The clear and the marker copy write to the image as a transfer destination; the source and
  // sampled uses are for the frontend, which reads it.
  image.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vk.CreateImage(s_device, &image, nullptr, &s_image) != VK_SUCCESS) return false;
  VkMemoryRequirements req = {};
  vk.GetImageMemoryRequirements(s_device, s_image, &req);
  if (!AllocateFor(req, 0, &s_image_mem)) return false;
  vk.BindImageMemory(s_device, s_image, s_image_mem, 0);

  VkImageViewCreateInfo view = {};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = s_image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (vk.CreateImageView(s_device, &view, nullptr, &s_view) != VK_SUCCESS) return false;
  s_vk_image.image_view = s_view;
  // Must name the layout that VkDraw's last barrier leaves the image in, because the frontend
  // samples it on this promise.
  s_vk_image.image_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  s_vk_image.create_info = view;

  VkBufferCreateInfo buffer = {};
  buffer.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  // 16 x 8 pixels of 4 bytes each: 512 bytes.
  buffer.size = kMarkerW * kMarkerH * 4;
  buffer.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (vk.CreateBuffer(s_device, &buffer, nullptr, &s_marker) != VK_SUCCESS) return false;
  vk.GetBufferMemoryRequirements(s_device, s_marker, &req);
  // Host-visible so that it can be mapped, host-coherent so that the memset below reaches the GPU
  // without an explicit flush.
  if (!AllocateFor(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &s_marker_mem))
    return false;
  vk.BindBufferMemory(s_device, s_marker, s_marker_mem, 0);
  void* mapped = nullptr;
  if (vk.MapMemory(s_device, s_marker_mem, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) return false;
  // All bits set is opaque white in RGBA and BGRA alike, so the format does not matter here. The
  // buffer is written once and copied from on every frame.
  memset(mapped, 0xFF, kMarkerW * kMarkerH * 4);
  vk.UnmapMemory(s_device, s_marker_mem);

  VkCommandPoolCreateInfo pool = {};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // VkDraw resets its command buffer individually, which Vulkan allows only for pools created with
  // this flag.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  // Command buffers may be submitted only to queues of their pool's family, so this is the family
  // of the frontend's queue.
  pool.queueFamilyIndex = s_iface->queue_index;
  if (vk.CreateCommandPool(s_device, &pool, nullptr, &s_pool) != VK_SUCCESS) return false;
  VkCommandBufferAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = s_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (vk.AllocateCommandBuffers(s_device, &alloc, &s_cmd) != VK_SUCCESS) return false;
  VkFenceCreateInfo fence = {};
  fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // Created signalled because VkDraw waits on the fence before its first submission; otherwise
  // that wait would never end.
  fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  if (vk.CreateFence(s_device, &fence, nullptr, &s_fence) != VK_SUCCESS) return false;
  // Nulls first, so that if a creation fails midway the remaining entries can be recognised and
  // skipped when freeing.
  s_semaphores.assign(s_hw.semaphores, VK_NULL_HANDLE);
  for (VkSemaphore& s : s_semaphores) {
    VkSemaphoreCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    if (vk.CreateSemaphore(s_device, &info, nullptr, &s) != VK_SUCCESS) return false;
  }
  s_image_w = w;
  s_image_h = h;
  return true;
}

// Fetches the frontend's render interface, then loads the functions and creates the objects. Every
// early return leaves s_context_ready as it was, which is false after QtcHwStart or
// ContextDestroy.
void VkContextReset(unsigned w, unsigned h) {
  const void* iface = nullptr;
  if (!s_hw_env(RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE, &iface) || !iface) return;
  s_iface = static_cast<const retro_hw_render_interface_vulkan*>(iface);
  // The struct's layout depends on its type and version, so none of its other fields is read until
  // both match.
  if (s_iface->interface_type != RETRO_HW_RENDER_INTERFACE_VULKAN ||
      s_iface->interface_version != RETRO_HW_RENDER_INTERFACE_VULKAN_VERSION)
    return;
  // Set before loading, since DeviceProc looks functions up on it. The && below keeps
  // VkCreateObjects from running with an incomplete table.
  s_device = s_iface->device;
  s_context_ready = LoadVkFunctions() && VkCreateObjects(w, h);
}

// Releases whatever VkCreateObjects managed to make, skipping null handles. A second call does
// nothing, because the first one clears s_device.
void VkFreeObjects() {
  if (!s_device || !vk.DeviceWaitIdle) return;
  // The last frame may still be executing, and objects in use by the GPU must not be destroyed.
  vk.DeviceWaitIdle(s_device);
  for (VkSemaphore s : s_semaphores)
    if (s) vk.DestroySemaphore(s_device, s, nullptr);
  s_semaphores.clear();
  if (s_fence) vk.DestroyFence(s_device, s_fence, nullptr);
  // Destroying the pool frees s_cmd with it, which is why the command buffer has no call of its
  // own.
  if (s_pool) vk.DestroyCommandPool(s_device, s_pool, nullptr);
  // The view goes before its image, and each resource before the memory bound to it.
  if (s_view) vk.DestroyImageView(s_device, s_view, nullptr);
  if (s_image) vk.DestroyImage(s_device, s_image, nullptr);
  if (s_image_mem) vk.FreeMemory(s_device, s_image_mem, nullptr);
  if (s_marker) vk.DestroyBuffer(s_device, s_marker, nullptr);
  if (s_marker_mem) vk.FreeMemory(s_device, s_marker_mem, nullptr);
  // Nulling the handles keeps a later context reset that fails early from leading to a double
  // free.
  s_fence = VK_NULL_HANDLE;
  s_pool = VK_NULL_HANDLE;
  s_cmd = VK_NULL_HANDLE;
  s_view = VK_NULL_HANDLE;
  s_image = VK_NULL_HANDLE;
  s_image_mem = s_marker_mem = VK_NULL_HANDLE;
  s_marker = VK_NULL_HANDLE;
  s_device = VK_NULL_HANDLE;
}

// Records clear, marker copy and layout change into the one command buffer, submits it and hands
// the image over. The clear covers the whole image, even when the frame is smaller.
void VkDraw(unsigned w, unsigned h, uint32_t rgb) {
  if (w > s_image_w) w = s_image_w;
  if (h > s_image_h) h = s_image_h;
  // There is a single command buffer and a single fence, so the previous submission has to finish
  // before either is reset. This also limits the core to one frame in flight.
  vk.WaitForFences(s_device, 1, &s_fence, VK_TRUE, UINT64_MAX);
  vk.ResetFences(s_device, 1, &s_fence);
  vk.ResetCommandBuffer(s_cmd, 0);
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vk.BeginCommandBuffer(s_cmd, &begin);
  VkImageMemoryBarrier barrier = {};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = 0;
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // UNDEFINED lets the driver discard the old picture, which costs nothing as the clear overwrites
  // every pixel. It also makes the first frame no special case.
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = s_image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.CmdPipelineBarrier(s_cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                        nullptr, 1, &barrier);
  VkClearColorValue colour = {};
  // Clear values are given in R, G, B, A order whatever the image format, so the bgra switch needs
  // no swap here.
  colour.float32[0] = ((rgb >> 16) & 255) / 255.0f;
  colour.float32[1] = ((rgb >> 8) & 255) / 255.0f;
  colour.float32[2] = (rgb & 255) / 255.0f;
  colour.float32[3] = 1.0f;
  vk.CmdClearColorImage(s_cmd, s_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &barrier.subresourceRange);
  // The layout stays the same; this barrier only orders two writes. Without it the clear and the
  // copy could overlap, and the background might end up on top of the marker.
  VkImageMemoryBarrier after_clear = barrier;
  after_clear.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  after_clear.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  vk.CmdPipelineBarrier(s_cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                        nullptr, 1, &after_clear);
  // The image's row 0 ends up at the bottom of the screen for a bottom-left core.
  VkBufferImageCopy marker = {};
  // The row length and image height left at zero mean tightly packed rows, which is how the marker
  // buffer is filled.
  marker.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  marker.imageOffset = {0, s_hw.bottom_left ? static_cast<int32_t>(h - kMarkerH) : 0, 0};
  marker.imageExtent = {kMarkerW, kMarkerH, 1};
  vk.CmdCopyBufferToImage(s_cmd, s_marker, s_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &marker);
  // Makes the transfer writes visible to shader reads and moves the image to the layout promised
  // in s_vk_image.
  VkImageMemoryBarrier to_read = barrier;
  to_read.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  to_read.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  to_read.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  to_read.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  vk.CmdPipelineBarrier(s_cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                        nullptr, 1, &to_read);
  vk.EndCommandBuffer(s_cmd);

  // Semaphores past the frontend's limit of 8 are never signalled: waiting on
  // one of them would stall the frontend's queue for good.
  uint32_t signalled = s_semaphores.size() < 8 ? static_cast<uint32_t>(s_semaphores.size()) : 8;
  VkSubmitInfo submit = {};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &s_cmd;
  // With 3 semaphores all 3 are signalled; with 10 only the first 8 are, though set_image below
  // still receives 10.
  submit.signalSemaphoreCount = signalled;
  submit.pSignalSemaphores = s_semaphores.data();
  // Vulkan requires access to a queue to be serialised, and the frontend may use this one from
  // another thread.
  s_iface->lock_queue(s_iface->handle);
  vk.QueueSubmit(s_iface->queue, 1, &submit, s_fence);
  s_iface->unlock_queue(s_iface->handle);
  // Called after the submission, so that the semaphores handed over already have a signal pending.
  // VK_QUEUE_FAMILY_IGNORED means that no queue family ownership transfer is needed.
  s_iface->set_image(s_iface->handle, &s_vk_image, static_cast<uint32_t>(s_semaphores.size()), s_semaphores.data(),
                     VK_QUEUE_FAMILY_IGNORED);
}

// ---- Callbacks handed to the frontend ------------------------------------------

unsigned s_reset_w = 0, s_reset_h = 0;

// Called by the frontend once its context exists. The requested exception comes before any
// function is loaded or object created, so there is nothing to undo.
void ContextReset() {
  if (s_hw.throw_reset) throw std::runtime_error("QuindralTestCore: exception in context_reset");
  if (s_hw.mode == HwMode::kGl) GlContextReset();
  else VkContextReset(s_reset_w, s_reset_h);
}

// Deeper and deeper until the stack runs out (the end never comes).
int Recurse(int depth) {
  // Volatile storage makes each level really occupy stack, and the read after the recursive call
  // keeps that call from being turned into a loop.
  volatile char pad[512];
  pad[0] = (char)depth;
  if (depth < 0) return pad[0];
  return Recurse(depth + 1) + pad[0];
}

// A thread that, like the frontend's own threads, has an alternate signal
// stack for its fault handlers, and overflows its ordinary one.
void* OverflowWithAltStack(void*) {
  // Static, so it does not lie on the stack that is about to run out. There is one copy, which
  // suffices as ContextDestroy starts one thread and joins it.
  static char alt[64 * 1024];
  stack_t ss = {};
  ss.ss_sp = alt;
  ss.ss_size = sizeof alt;
  // An alternate signal stack belongs to the calling thread, so it has to be installed here and
  // not by the thread's creator.
  sigaltstack(&ss, nullptr);
  Recurse(0);
  return nullptr;
}

// Runs the chosen misbehaviour, if any, and otherwise frees the Vulkan objects. The GL mode
// creates none, so it has nothing to release.
void ContextDestroy() {
  s_context_ready = false;
  if (s_hw.destroy_crash) {
    // Both the pointer and its target are volatile, so the compiler can neither assume the null
    // value nor drop the store.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 42;
  }
  if (s_hw.destroy_overflow) Recurse(0);
  if (s_hw.destroy_overflow_thread) {
    pthread_t thread;
    // Joining keeps context_destroy from returning before the thread has overflowed.
    if (pthread_create(&thread, nullptr, OverflowWithAltStack, nullptr) == 0) pthread_join(thread, nullptr);
  }
  if (s_hw.destroy_sleep) {
    // A core that does not come back in time; it touches nothing afterwards,
    // as its device may already belong to nobody (and its settings to the
    // next game: the mark's path is kept aside).
    char mark[sizeof s_hw.destroy_mark];
    memcpy(mark, s_hw.destroy_mark, sizeof mark);
    // usleep counts microseconds: the default 5000 ms becomes 5,000,000.
    usleep(s_hw.destroy_ms * 1000u);
    if (mark[0])
      if (FILE* f = fopen(mark, "we")) fclose(f);
    return;
  }
  if (s_hw.mode == HwMode::kVulkan) VkFreeObjects();
}

}  // namespace

// Reads the switches and asks the frontend for a hardware context. False means that QTC_HW is
// absent or unknown, env is null, or the frontend declined; nothing is rendered here, as drawing
// waits for ContextReset.
bool QtcHwStart(retro_environment_t env, unsigned w, unsigned h) {
  s_hw = HwConfig();
  s_accepted = false;
  s_context_ready = false;
  s_hw_env = env;
  // Kept for ContextReset, which receives no arguments. A zero becomes 1 because a Vulkan image
  // may not have an empty side.
  s_reset_w = w ? w : 1;
  s_reset_h = h ? h : 1;
  const char* mode = QtcEnv("QTC_HW");
  if (!mode || !env) return false;
  if (!strcmp(mode, "gl")) s_hw.mode = HwMode::kGl;
  else if (!strcmp(mode, "vulkan")) s_hw.mode = HwMode::kVulkan;
  else return false;
  s_hw.context_type = s_hw.mode == HwMode::kGl ? RETRO_HW_CONTEXT_OPENGL : RETRO_HW_CONTEXT_VULKAN;
  // Passed on as a plain number without a range check, so a test can also ask for a context type
  // that does not fit the mode.
  if (const char* t = QtcEnv("QTC_HW_CONTEXT")) s_hw.context_type = atoi(t);
  const char* origin = QtcEnv("QTC_HW_ORIGIN");
  // Only the exact word "top" changes the origin; any other value keeps the bottom-left default.
  s_hw.bottom_left = !(origin && !strcmp(origin, "top"));
  s_hw.depth = QtcEnv("QTC_HW_DEPTH") && strcmp(QtcEnv("QTC_HW_DEPTH"), "0") != 0;
  const char* destroy = QtcEnv("QTC_HW_DESTROY");
  s_hw.destroy_crash = destroy && !strcmp(destroy, "crash");
  s_hw.destroy_sleep = destroy && !strcmp(destroy, "sleep");
  s_hw.destroy_overflow = destroy && !strcmp(destroy, "overflow");
  s_hw.destroy_overflow_thread = destroy && !strcmp(destroy, "overflow_thread");
  // Base 0 accepts hexadecimal and octal too: 0x10 is 16 and 010 is 8. Text that is no number
  // gives 0.
  if (const char* ms = QtcEnv("QTC_HW_DESTROY_MS")) s_hw.destroy_ms = static_cast<unsigned>(strtoul(ms, nullptr, 0));
  if (const char* mark = QtcEnv("QTC_HW_DESTROY_MARK"))
    snprintf(s_hw.destroy_mark, sizeof s_hw.destroy_mark, "%s", mark);
  const char* thr = QtcEnv("QTC_HW_THROW");
  s_hw.throw_reset = thr && !strcmp(thr, "reset");
  const char* neg = QtcEnv("QTC_VK_NEGOTIATE");
  if (neg && !strcmp(neg, "v1")) s_hw.negotiate = 1;
  else if (neg && !strcmp(neg, "v2")) s_hw.negotiate = 2;
  else if (neg && !strcmp(neg, "v2refuse")) s_hw.negotiate = 3;
  if (const char* n = QtcEnv("QTC_VK_SEMAPHORES")) s_hw.semaphores = static_cast<unsigned>(strtoul(n, nullptr, 0));
  const char* fmt = QtcEnv("QTC_VK_FORMAT");
  s_hw.bgra = fmt && !strcmp(fmt, "bgra");

  // Done before the context is requested, so the frontend already knows the core's device
  // callbacks when it handles that request.
  if (s_hw.mode == HwMode::kVulkan && s_hw.negotiate) {
    // Cleared first so that only the creation callback of the chosen version is set and none is
    // left from an earlier start.
    s_negotiation = {};
    s_negotiation.interface_type = RETRO_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE_VULKAN;
    s_negotiation.interface_version = s_hw.negotiate == 1 ? 1 : 2;
    s_negotiation.destroy_device = DestroyDevice;
    if (s_hw.negotiate == 1) s_negotiation.create_device = CreateDeviceV1;
    else s_negotiation.create_device2 = CreateDeviceV2;
    // The answer is ignored: a frontend that does not take the negotiation interface is still
    // asked for a context below.
    env(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE, &s_negotiation);
  }
  s_cb = {};
  s_cb.context_type = static_cast<retro_hw_context_type>(s_hw.context_type);
  s_cb.context_reset = ContextReset;
  s_cb.context_destroy = ContextDestroy;
  s_cb.depth = s_hw.depth;
  s_cb.stencil = s_hw.depth;
  s_cb.bottom_left_origin = s_hw.bottom_left;
  // The version follows the mode, not the context type: gl asks for 3.3 even when QTC_HW_CONTEXT
  // names another type.
  s_cb.version_major = s_hw.mode == HwMode::kGl ? 3 : 1;
  s_cb.version_minor = s_hw.mode == HwMode::kGl ? 3 : 1;
  s_accepted = env(RETRO_ENVIRONMENT_SET_HW_RENDER, &s_cb);
  return s_accepted;
}

// True from the frontend's acceptance until QtcHwStop, including the time before the context is
// ready.
bool QtcHwActive() { return s_accepted; }

// Delivers one frame, and calls video exactly once whenever it is non-null, even if nothing could
// be drawn.
void QtcHwDraw(retro_video_refresh_t video, unsigned w, unsigned h, uint32_t rgb) {
  if (!video) return;
  // The size test also protects the draw functions' unsigned h - kMarkerH, which for h = 4 would
  // wrap round instead of giving -4. A null frame tells a libretro frontend to repeat the previous
  // picture.
  if (!s_context_ready || w < kMarkerW || h < kMarkerH) {
    video(nullptr, w, h, 0);
    return;
  }
  if (s_hw.mode == HwMode::kGl) GlDraw(w, h, rgb);
  else VkDraw(w, h, rgb);
  // The special pointer says that the picture is in the hardware framebuffer or the image set by
  // set_image; the pitch has no meaning then and is 0.
  video(RETRO_HW_FRAME_BUFFER_VALID, w, h, 0);
}

// Only withdraws the accepted state. The graphics objects are released in ContextDestroy, which is
// the frontend's to call.
void QtcHwStop() { s_accepted = false; }
