// Public interface of the OpenGL hardware-render context: the hidden window's
// context that OpenGL cores draw into, read back after each frame.
#pragma once

#include <cstdarg>
#include <cstdint>

struct retro_hw_render_callback;

// The core's SET_HW_RENDER request for an OpenGL context (or a null request);
// true when the context can be provided.
bool HwSetRenderCallback(retro_hw_render_callback* cb);
// The OpenGL start-up probe succeeded.
bool HwGlProbed();
// An OpenGL core's context is live.
bool HwIsActive();
// Reads the w x h frame of the context into dst as 0xAARRGGBB words, top row
// first (video callback, core thread); false when there is nothing to read.
bool HwReadPixels(uint32_t* dst, unsigned w, unsigned h);
// Makes the context current on the calling thread; false on failure.
bool HwMakeCurrent();
void HwReleaseCurrent();
// Start-up probe on the main thread: whether an OpenGL context can be made.
bool HwIsAvailable();
// Full tear-down, hidden window included (main thread at exit).
void HwShutdown();
// Game load: (re)creates the w x h render target; false when it cannot.
bool HwEnsureSurface(unsigned w, unsigned h);
// Game load: delivers the core's context_reset; false when nothing was delivered.
bool HwContextReset();
// Runs the core's context_destroy (unless skipped) and drops the context.
void HwContextDestroy();
// While set, the core's own context_destroy is not called.
void HwSetSkipContextDestroy(bool skip);
// Sets the driver tuning variables of the environment. Called once at
// start-up, before any other thread exists: changing the environment while
// another thread reads it is unsafe.
void HwSetDriverEnvironment();
// Appends "[INFO] [HW] message" to the application log (at most 511 characters).
void HwLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for any tag of the hardware contexts ("HW", "HW-VK").
void HwLogTaggedV(const char* tag, const char* format, va_list ap);
// Test only: whether a bottom-left frame is read top-down by the driver
// (GL_MESA_pack_invert, when offered) or read as it is and flipped in memory.
void HwUsePackInvertForTest(bool use);
// Reverses the order of the h rows of w pixels in place (bottom-up to top-down).
void HwFlipRows(uint32_t* pixels, unsigned w, unsigned h);
