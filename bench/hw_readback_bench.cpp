// Read-back cost of hardware-rendered frames, per frame, at 640 x 480 and
// 1280 x 1024: HwReadPixels (OpenGL; bottom-left with the driver's top-down
// read and with the flip in memory, and top-left) against a bare glReadPixels
// of the same framebuffer, and VkHwReadPixels (Vulkan) against a bare image-to-buffer copy
// plus memcpy written here. Needs a display (run under xvfb-run with Mesa).
//
//   xvfb-run -a build/bench/bench_hw_readback_bench [frames]
#define VK_NO_PROTOTYPES
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <libretro.h>
#include <libretro_vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_clock.h"
#include "core/hw_render.h"
#include "core/hw_render_vulkan.h"

namespace {

struct Size {
  unsigned w, h;
};
// 1280 x 1024 is also written as plain numbers in BenchContextReset for the Vulkan image and
// buffer, and in BenchVulkan for the surface. A larger entry here needs those raised too, or the
// bare copy would run past the image and the buffer.
const Size kSizes[] = {{640, 480}, {1280, 1024}};
int g_frames = 200;

// The ratio is host over bare, so 1.2 ms against 0.8 ms prints 1.50x. A bare time of zero prints
// 0.00x instead of dividing by it.
void Row(const char* what, Size s, double host_ms, double bare_ms) {
  printf("%-26s %4ux%-5u %9.3f ms %9.3f ms %7.2fx\n", what, s.w, s.h, host_ms, bare_ms,
         bare_ms > 0 ? host_ms / bare_ms : 0.0);
}

// ---- OpenGL -----------------------------------------------------------------------

retro_hw_render_callback g_gl_cb = {};

// Works only once BenchGl has stored an accepted callback in g_gl_cb. The cast is unchecked, so Fn
// must match the real signature and calling convention of the named function.
template <typename Fn>
Fn GlProc(const char* name) {
  return reinterpret_cast<Fn>(g_gl_cb.get_proc_address(name));
}

void BenchGl() {
  if (!HwIsAvailable()) {
    printf("OpenGL: unavailable\n");
    return;
  }
  struct Mode {
    const char* name;
    bool bottom_left, driver_flip;
  };
  const Mode modes[] = {{"HwReadPixels bottom-left", true, true},
                        {"HwReadPixels bl, mem flip", true, false},
                        {"HwReadPixels top-left", false, true}};
  for (const Mode& mode : modes) {
    const bool bottom_left = mode.bottom_left;
    // Set before the old context goes and the new callback is registered, so the whole mode runs
    // under one setting. Only the second mode turns it off.
    HwUsePackInvertForTest(mode.driver_flip);
    HwContextDestroy();
    retro_hw_render_callback cb = {};
    cb.context_type = RETRO_HW_CONTEXT_OPENGL;
    cb.bottom_left_origin = bottom_left;
    if (!HwSetRenderCallback(&cb)) return;
    // HwSetRenderCallback has filled in get_proc_address and get_current_framebuffer by now, so
    // the copy that GlProc reads is taken after it succeeds, and again for each new context.
    g_gl_cb = cb;
    auto clear_color = GlProc<void(APIENTRY*)(float, float, float, float)>("glClearColor");
    auto clear = GlProc<void(APIENTRY*)(GLbitfield)>("glClear");
    auto finish = GlProc<void(APIENTRY*)()>("glFinish");
    auto bind = GlProc<void(APIENTRY*)(GLenum, GLuint)>("glBindFramebuffer");
    auto pack = GlProc<void(APIENTRY*)(GLenum, GLint)>("glPixelStorei");
    auto read = GlProc<void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>("glReadPixels");
    for (Size s : kSizes) {
      // A size whose surface cannot be made prints no row, and the next size is still tried.
      if (!HwEnsureSurface(s.w, s.h)) continue;
      std::vector<uint32_t> dst(static_cast<size_t>(s.w) * s.h);
      double host = 0, bare = 0;
      for (int i = 0; i < g_frames; ++i) {
        // The same drawn frame before each read, finished outside the clock.
        bind(GL_FRAMEBUFFER, static_cast<GLuint>(cb.get_current_framebuffer()));
        // Red steps through 256 values, so neighbouring frames differ: i = 51 gives 0.2, i = 255
        // gives 1.0 and i = 256 starts again at 0.
        clear_color((i & 255) / 255.0f, 0.5f, 0.25f, 1.0f);
        clear(GL_COLOR_BUFFER_BIT);
        // glFinish blocks until the clear is done. Without it the read would have to wait for the
        // drawing, and that wait would be counted as read-back time.
        finish();
        double t0 = NowSeconds();
        HwReadPixels(dst.data(), s.w, s.h);
        host += NowSeconds() - t0;

        // The bare side gets its own clear and finish, so it too starts with no drawing pending.
        // Binding the framebuffer and setting the pack alignment are part of its timed work.
        clear(GL_COLOR_BUFFER_BIT);
        finish();
        t0 = NowSeconds();
        bind(GL_FRAMEBUFFER, static_cast<GLuint>(cb.get_current_framebuffer()));
        // Pixels are 4 bytes, so a row of 640 is 2560 bytes, already a multiple of 4. No padding
        // is added and the picture fills dst exactly.
        pack(GL_PACK_ALIGNMENT, 4);
        read(0, 0, static_cast<GLsizei>(s.w), static_cast<GLsizei>(s.h), GL_BGRA, GL_UNSIGNED_BYTE, dst.data());
        bare += NowSeconds() - t0;
      }
      // The sums are seconds over g_frames reads: 0.5 s over 200 frames prints as 2.500 ms.
      Row(mode.name, s, host * 1000 / g_frames, bare * 1000 / g_frames);
    }
  }
  HwUsePackInvertForTest(true);
  HwContextDestroy();
  HwReleaseCurrent();
}

// ---- Vulkan -----------------------------------------------------------------------

struct VkBench {
  // Stays null when BenchContextReset gets no interface, which BenchVulkan reports as having no
  // device.
  const retro_hw_render_interface_vulkan* iface = nullptr;
  // Also the mark that there is something to destroy: BenchContextDestroy returns at once while it
  // is null.
  VkDevice device = VK_NULL_HANDLE;
  PFN_vkGetDeviceProcAddr proc = nullptr;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory image_mem = VK_NULL_HANDLE;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory buffer_mem = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  // Kept for as long as the context, because its address is handed to set_image on each host pass.
  retro_vulkan_image handed = {};
};
// Filled by BenchContextReset, used by RunCommands and BenchVulkan, and put back to its empty
// state by BenchContextDestroy.
VkBench g_vk;

// With VK_NO_PROTOTYPES there are no declared Vulkan functions to call, so device functions are
// fetched by name here. g_vk.device and g_vk.proc must be set first.
template <typename Fn>
Fn VkProc(const char* name) {
  return reinterpret_cast<Fn>(g_vk.proc(g_vk.device, name));
}

// Returns the first type that the resource allows and that has all the wanted flags. With allowed
// = 0b0110 and wanted = 0x6, type 1 with flags 0x1 is passed over and type 2 with flags 0x6 gives
// 2. The query is an instance-level function, so it is fetched through the instance and not
// through VkProc.
uint32_t MemoryType(uint32_t allowed, VkMemoryPropertyFlags wanted) {
  auto props_fn = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
      g_vk.iface->get_instance_proc_addr(g_vk.iface->instance, "vkGetPhysicalDeviceMemoryProperties"));
  VkPhysicalDeviceMemoryProperties props = {};
  props_fn(g_vk.iface->gpu, &props);
  for (uint32_t i = 0; i < props.memoryTypeCount; ++i) {
    // With wanted = 0 the flag test holds for any type, so the first allowed one is taken. The
    // image is allocated that way.
    if ((allowed & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  return 0;
}

// The caller binds the memory at offset 0, one allocation per resource, and BenchContextDestroy
// frees it.
VkDeviceMemory Allocate(VkMemoryRequirements req, VkMemoryPropertyFlags wanted) {
  VkMemoryAllocateInfo alloc = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size,
                                MemoryType(req.memoryTypeBits, wanted)};
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkProc<PFN_vkAllocateMemory>("vkAllocateMemory")(g_vk.device, &alloc, nullptr, &mem);
  return mem;
}

// Records and runs one command buffer: either the image's first layout change
// (from nothing to shader-read) or the bare read-back copy.
void RunCommands(bool first_layout, unsigned w, unsigned h) {
  auto reset = VkProc<PFN_vkResetCommandBuffer>("vkResetCommandBuffer");
  auto begin_fn = VkProc<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer");
  auto end_fn = VkProc<PFN_vkEndCommandBuffer>("vkEndCommandBuffer");
  auto barrier_fn = VkProc<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier");
  auto copy_fn = VkProc<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer");
  auto submit_fn = VkProc<PFN_vkQueueSubmit>("vkQueueSubmit");
  auto wait_fn = VkProc<PFN_vkWaitForFences>("vkWaitForFences");
  auto reset_fence = VkProc<PFN_vkResetFences>("vkResetFences");
  // The same command buffer is recorded anew on each call. That needs the pool's reset flag, and
  // it needs the previous run to be over, which the fence wait at the end ensures.
  reset(g_vk.cmd, 0);
  VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                    VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
  begin_fn(g_vk.cmd, &begin);
  VkImageMemoryBarrier b = {};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = g_vk.image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (first_layout) {
    // An undefined old layout lets the driver drop the image's contents, so this branch is for the
    // newly created image only. It does not read w or h.
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier_fn(g_vk.cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
               nullptr, 1, &b);
  } else {
    // The copy requires the transfer-source layout, and this barrier makes it wait for earlier
    // work on the image. The old layout must be the one the image is really in, which both
    // branches keep true by ending in shader-read.
    b.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier_fn(g_vk.cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
               nullptr, 1, &b);
    // The row length and image height stay zero, which means tightly packed rows. A 640 x 480 copy
    // therefore fills the first 1,228,800 bytes of the buffer, and one memcpy can take it.
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {w, h, 1};
    copy_fn(g_vk.cmd, g_vk.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_vk.buffer, 1, &region);
    // Turns the same barrier round, so the image is back in shader-read layout for the next call
    // and for VkHwReadPixels, as g_vk.handed declares.
    std::swap(b.oldLayout, b.newLayout);
    b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier_fn(g_vk.cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
               nullptr, 1, &b);
  }
  end_fn(g_vk.cmd);
  VkSubmitInfo submit = {};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &g_vk.cmd;
  // A fence must be unsignalled when it is submitted, and the previous call left it signalled.
  reset_fence(g_vk.device, 1, &g_vk.fence);
  submit_fn(g_vk.iface->queue, 1, &submit, g_vk.fence);
  // Waits without a time limit. Once it returns, the copy is complete and the command buffer can
  // be reset. On the bare side this wait is part of the measured time.
  wait_fn(g_vk.device, 1, &g_vk.fence, VK_TRUE, UINT64_MAX);
}

// Registered as context_reset. It builds what the bare copy needs in order of dependence: image,
// buffer, then pool, command buffer and fence, which the closing RunCommands call uses.
void BenchContextReset() {
  g_vk.iface = static_cast<const retro_hw_render_interface_vulkan*>(VkHwGetRenderInterface());
  if (!g_vk.iface) return;
  g_vk.device = g_vk.iface->device;
  g_vk.proc = g_vk.iface->get_device_proc_addr;
  VkImageCreateInfo image = {};
  image.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  image.imageType = VK_IMAGE_TYPE_2D;
  image.format = VK_FORMAT_R8G8B8A8_UNORM;
  // One image serves both sizes; the 640 x 480 case copies only its top-left part.
  image.extent = {1280, 1024, 1};
  image.mipLevels = image.arrayLayers = 1;
  image.samples = VK_SAMPLE_COUNT_1_BIT;
  // Transfer-source is for the copies, and sampled is what permits the shader-read layout the
  // image rests in.
  image.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  VkProc<PFN_vkCreateImage>("vkCreateImage")(g_vk.device, &image, nullptr, &g_vk.image);
  VkMemoryRequirements req = {};
  VkProc<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(g_vk.device, g_vk.image, &req);
  g_vk.image_mem = Allocate(req, 0);
  VkProc<PFN_vkBindImageMemory>("vkBindImageMemory")(g_vk.device, g_vk.image, g_vk.image_mem, 0);

  VkBufferCreateInfo buffer = {};
  buffer.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  // Four bytes a pixel at the largest size, 5,242,880 bytes in all.
  buffer.size = 1280ull * 1024 * 4;
  buffer.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkProc<PFN_vkCreateBuffer>("vkCreateBuffer")(g_vk.device, &buffer, nullptr, &g_vk.buffer);
  VkProc<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(g_vk.device, g_vk.buffer, &req);
  // Host-visible is required for vkMapMemory. Host-coherent lets BenchVulkan read the mapping
  // without invalidating it first.
  g_vk.buffer_mem = Allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkProc<PFN_vkBindBufferMemory>("vkBindBufferMemory")(g_vk.device, g_vk.buffer, g_vk.buffer_mem, 0);

  // The pool must belong to the family of the queue RunCommands submits to, and the reset flag
  // permits resetting its command buffer on its own.
  VkCommandPoolCreateInfo pool = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                  VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, g_vk.iface->queue_index};
  VkProc<PFN_vkCreateCommandPool>("vkCreateCommandPool")(g_vk.device, &pool, nullptr, &g_vk.pool);
  VkCommandBufferAllocateInfo alloc = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, g_vk.pool,
                                       VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
  VkProc<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(g_vk.device, &alloc, &g_vk.cmd);
  VkFenceCreateInfo fence = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
  VkProc<PFN_vkCreateFence>("vkCreateFence")(g_vk.device, &fence, nullptr, &g_vk.fence);
  // Puts the image in the layout that g_vk.handed promises before anyone is given it. The sizes
  // are unused in this mode.
  RunCommands(true, 0, 0);

  g_vk.handed.image_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  g_vk.handed.create_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  g_vk.handed.create_info.image = g_vk.image;
  g_vk.handed.create_info.format = VK_FORMAT_R8G8B8A8_UNORM;
}

void BenchContextDestroy() {
  if (!g_vk.device) return;
  // The objects below may not be destroyed while the GPU still uses them.
  VkProc<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(g_vk.device);
  VkProc<PFN_vkDestroyFence>("vkDestroyFence")(g_vk.device, g_vk.fence, nullptr);
  // Destroying the pool also frees its command buffer, so that has no call of its own.
  VkProc<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(g_vk.device, g_vk.pool, nullptr);
  VkProc<PFN_vkDestroyBuffer>("vkDestroyBuffer")(g_vk.device, g_vk.buffer, nullptr);
  VkProc<PFN_vkFreeMemory>("vkFreeMemory")(g_vk.device, g_vk.buffer_mem, nullptr);
  VkProc<PFN_vkDestroyImage>("vkDestroyImage")(g_vk.device, g_vk.image, nullptr);
  VkProc<PFN_vkFreeMemory>("vkFreeMemory")(g_vk.device, g_vk.image_mem, nullptr);
  // Clears the handles, so a second call finds a null device and does nothing.
  g_vk = VkBench();
}

void BenchVulkan() {
  if (!VkHwIsAvailable()) {
    printf("Vulkan: unavailable\n");
    return;
  }
  retro_hw_render_callback cb = {};
  cb.context_type = RETRO_HW_CONTEXT_VULKAN;
  cb.bottom_left_origin = true;
  cb.context_reset = BenchContextReset;
  cb.context_destroy = BenchContextDestroy;
  // The order matters: the callback is registered first, then the surface, then the reset.
  // g_vk.iface is tested last because BenchContextReset sets it and has no return value to report
  // failure.
  if (!VkHwSetRenderCallback(&cb) || !VkHwEnsureSurface(1280, 1024) || !VkHwContextReset() || !g_vk.iface) {
    printf("Vulkan: no device\n");
    return;
  }
  auto map = VkProc<PFN_vkMapMemory>("vkMapMemory");
  auto unmap = VkProc<PFN_vkUnmapMemory>("vkUnmapMemory");
  for (Size s : kSizes) {
    std::vector<uint32_t> dst(static_cast<size_t>(s.w) * s.h);
    double host = 0, bare = 0;
    // Both widths are even, so even passes time the host and odd ones the bare copy. With g_frames
    // = 200 that is 400 passes, 200 a side, which is why each sum is divided by g_frames alone.
    for (int i = 0; i < 2 * g_frames; ++i) {
      // Alternating, so neither side always finds the image warm in the cache.
      double t0 = NowSeconds();
      if ((i + s.w) % 2 == 0) {
        // Handing over the image is left out of the host's time, as t0 is taken again after it. No
        // semaphores are passed and no queue family transfer is asked for.
        g_vk.iface->set_image(g_vk.iface->handle, &g_vk.handed, 0, nullptr, VK_QUEUE_FAMILY_IGNORED);
        t0 = NowSeconds();
        VkHwReadPixels(dst.data(), s.w, s.h);
        host += NowSeconds() - t0;
        continue;
      }
      RunCommands(false, s.w, s.h);
      void* mapped = nullptr;
      // Mapping and unmapping happen on each bare pass and count in its time, along with the GPU
      // copy and the memcpy.
      map(g_vk.device, g_vk.buffer_mem, 0, VK_WHOLE_SIZE, 0, &mapped);
      memcpy(dst.data(), mapped, dst.size() * 4);
      unmap(g_vk.device, g_vk.buffer_mem);
      bare += NowSeconds() - t0;
    }
    Row("VkHwReadPixels rgba, flip", s, host * 1000 / g_frames, bare * 1000 / g_frames);
  }
  VkHwContextDestroy();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so "abc", "0" and "-5" all keep the default of
  // 200.
  if (argc > 1) g_frames = atoi(argv[1]) > 0 ? atoi(argv[1]) : g_frames;
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    fprintf(stderr, "SDL_Init: %s (run under xvfb-run)\n", SDL_GetError());
    return 1;
  }
  printf("%d frames each; per frame: program's read-back, bare copy, ratio\n", g_frames);
  printf("%-26s %-10s %12s %12s %8s\n", "path", "size", "program", "bare", "ratio");
  BenchGl();
  BenchVulkan();
  HwShutdown();
  VkHwShutdown();
  SDL_Quit();
  return 0;
}
