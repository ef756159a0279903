// Hardware rendering without a GPU: which context types the environment
// callback accepts, the inert Direct3D 11 module, the device choice among
// enumerated GPUs and the copy that turns a staged frame into the host's
// top-down 0x00RRGGBB picture.
#include <gtest/gtest.h>
#include <libretro.h>
#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/core_private.h"
#include "core/hw_render.h"
#include "core/hw_render_d3d11.h"
#include "core/hw_render_vulkan.h"
#include "tests/core/core_host_fixture.h"

namespace {

// Fixture for the tests that call into the core host or look for lines in its log. The device
// choice, frame copy and row flip tests below work on plain arrays, so they do without it.
class HwRender : public CoreHostTest {};

TEST_F(HwRender, EnvironmentRefusesContextTypesNoContextServes) {
  struct Case {
    // Kept as a plain int so that the table can also hold 42, which names no context type; the
    // cast below turns it into the enum.
    int type;
    const char* logged;  // "" when no line is expected
  };
  const Case cases[] = {
      {RETRO_HW_CONTEXT_NONE, "[INFO] [HW] core pediu contexto tipo 0 - nao suportado"},
      {RETRO_HW_CONTEXT_OPENGLES_VERSION, "[INFO] [HW] core pediu contexto tipo 5 - nao suportado"},
      {RETRO_HW_CONTEXT_DIRECT3D, ""},
      {42, "[INFO] [HW] core pediu contexto tipo 42 - nao suportado"},
  };
  for (const Case& c : cases) {
    // Starts the log anew for each type, so that a line left by an earlier row cannot satisfy the
    // check for this one.
    FreshLog();
    retro_hw_render_callback cb = {};
    cb.context_type = static_cast<retro_hw_context_type>(c.type);
    EXPECT_FALSE(CB_Environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &cb)) << "type " << c.type;
    if (*c.logged) EXPECT_TRUE(LogHas(c.logged)) << "type " << c.type << "\n" << ReadLog();
    EXPECT_EQ(cb.get_current_framebuffer, nullptr) << "a refused request gets no entry points";
  }
  EXPECT_FALSE(CB_Environment(RETRO_ENVIRONMENT_SET_HW_RENDER, nullptr));
  const void* iface = reinterpret_cast<const void*>(1);
  EXPECT_FALSE(CB_Environment(RETRO_ENVIRONMENT_GET_HW_RENDER_INTERFACE, &iface)) << "no context is live";
}

TEST_F(HwRender, VulkanRejectsOtherContextTypesWithItsLine) {
  retro_hw_render_callback cb = {};
  cb.context_type = RETRO_HW_CONTEXT_OPENGL;
  // Called directly, not through CB_Environment, so the line checked next comes from the Vulkan
  // side's own check of the type.
  EXPECT_FALSE(VkHwSetRenderCallback(&cb));
  EXPECT_TRUE(LogHas("[INFO] [HW-VK] core pediu contexto tipo 1 - nao e Vulkan")) << ReadLog();
  EXPECT_FALSE(VkHwSetRenderCallback(nullptr));
}

TEST_F(HwRender, Direct3D11IsInertOnThisPlatform) {
  retro_hw_render_callback cb = {};
  cb.context_type = RETRO_HW_CONTEXT_DIRECT3D;
  EXPECT_FALSE(D3D11HwSetRenderCallback(&cb));
  EXPECT_FALSE(D3D11HwIsAvailable());
  EXPECT_FALSE(D3D11HwIsActive());
  EXPECT_FALSE(D3D11HwEnsureSurface(320, 240));
  EXPECT_FALSE(D3D11HwContextReset());
  // A marker value: if the refused read wrote to the buffer, the comparison after it would show
  // the change.
  uint32_t pixel = 0x12345678;
  EXPECT_FALSE(D3D11HwReadPixels(&pixel, 1, 1));
  EXPECT_EQ(pixel, 0x12345678u);
  EXPECT_EQ(D3D11HwGetRenderInterface(), nullptr);
  // These three calls give no result to compare; the test asks only that they return without a
  // context ever having been set up.
  D3D11HwSetSkipContextDestroy(true);
  D3D11HwContextDestroy();
  D3D11HwShutdown();
}

TEST_F(HwRender, ReadBackWithoutContextPublishesNothing) {
  uint32_t frame[16] = {};
  EXPECT_FALSE(HwReadPixels(frame, 4, 4));
  EXPECT_FALSE(VkHwReadPixels(frame, 4, 4));
  EXPECT_FALSE(HwReadPixels(nullptr, 4, 4));
  EXPECT_FALSE(VkHwReadPixels(frame, 0, 4));
}

TEST(HwDeviceChoice, FirstDiscreteGpuElseFirstDevice) {
  constexpr int kOther = VK_PHYSICAL_DEVICE_TYPE_OTHER, kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
                kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, kVirtual = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU,
                kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
  struct Case {
    std::vector<int> types;
    int chosen;
  };
  // Only a discrete GPU outranks list order: {kCpu, kVirtual, kIntegrated} still gives 0, and of
  // the two discrete ones at 2 and 3 the lower index wins. An empty list gives -1.
  const Case cases[] = {
      {{}, -1},
      {{kCpu}, 0},
      {{kIntegrated, kDiscrete}, 1},
      {{kDiscrete, kIntegrated}, 0},
      {{kCpu, kVirtual, kIntegrated}, 0},
      {{kIntegrated, kCpu, kDiscrete, kDiscrete}, 2},
      {{kOther, kVirtual}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VkHwChooseDevice(c.types.data(), c.types.size()), c.chosen) << c.types.size() << " devices";
  }
  // A null list gives -1 even though the count claims three devices.
  EXPECT_EQ(VkHwChooseDevice(nullptr, 3), -1);
}

// Pixel x of row r staged as bytes R = 10r + x, G = 0x80, B = 0x40 + x, A = 0xEE.
uint32_t Staged(uint32_t r, uint32_t x) { return 0xEEu << 24 | (0x40u + x) << 16 | 0x80u << 8 | ((10u * r + x) & 0xFF); }

TEST(HwCopyFrame, SwizzlesRgbaAndFlipsInOnePass) {
  struct Case {
    unsigned w, h;  // widths cover the vector bodies and the pixels left over
    bool rgba, flip;
  };
  const Case cases[] = {{2, 3, true, true}, {2, 3, true, false}, {2, 3, false, true}, {2, 3, false, false},
                        {19, 4, true, true}, {16, 2, true, false}, {37, 5, false, true}};
  for (const Case& c : cases) {
    std::vector<uint32_t> src;
    for (uint32_t r = 0; r < c.h; ++r) {
      for (uint32_t x = 0; x < c.w; ++x) src.push_back(Staged(r, x));
    }
    // Filled with a value that no expected pixel equals, so a pixel the copy leaves out fails the
    // comparison.
    std::vector<uint32_t> dst(src.size(), 0xDEADBEEF);
    VkHwCopyFrame(src.data(), dst.data(), c.w, c.h, c.rgba, c.flip);
    for (uint32_t row = 0; row < c.h; ++row) {
      // With a flip, the top output row comes from the last staged row: for h = 3, rows 0, 1, 2
      // read from 2, 1, 0.
      uint32_t from = c.flip ? c.h - 1 - row : row;
      for (uint32_t x = 0; x < c.w; ++x) {
        // With rgba set, red and blue trade places and the top byte is cleared: row 2, x 1 is
        // staged as 0xEE418015 and must come out as 0x00158041. Without it the word is copied
        // unchanged, its 0xEE top byte included.
        uint32_t want = c.rgba ? (((10u * from + x) & 0xFF) << 16 | 0x80u << 8 | (0x40u + x)) : Staged(from, x);
        ASSERT_EQ(dst[row * c.w + x], want) << c.w << "x" << c.h << " rgba=" << c.rgba << " flip=" << c.flip
                                            << " row " << row << " x " << x;
      }
    }
  }
}

TEST(HwFlipRows, ReversesRowsForOddAndEvenHeightsAndWideRows) {
  for (unsigned w : {1u, 3u, 1300u}) {
    // The flip works in place: height 1 must leave the frame as it was, and height 5 has a middle
    // row that keeps its position.
    for (unsigned h : {1u, 2u, 5u}) {
      std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
      // Each pixel holds its own index, so a wrong value tells where it came from. For w = 3, h =
      // 2, the first pixel must read 3 after the flip, the start of the old second row.
      for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint32_t>(i);
      HwFlipRows(frame.data(), w, h);
      for (unsigned y = 0; y < h; ++y) {
        // Samples every 97th column, which for width 1300 means 0 to 1261; the two narrow widths
        // are checked at column 0.
        for (unsigned x = 0; x < w; x += 97) {
          ASSERT_EQ(frame[static_cast<size_t>(y) * w + x], static_cast<uint32_t>((h - 1 - y) * w + x))
              << w << "x" << h << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
