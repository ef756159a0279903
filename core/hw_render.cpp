// OpenGL hardware rendering: one context on a hidden 1 x 1 window, an
// off-screen framebuffer the core draws into, and the read-back of each frame
// into system memory. The context is made at start-up on the main thread and
// then driven from the core thread; only one thread has it current at a time.
#include "core/hw_render.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <libretro.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_runner.h"

namespace {

// Every OpenGL entry point comes through the windowing library's lookup, so
// the program does not link the OpenGL library itself.
using GenFramebuffersFn = void(APIENTRY*)(GLsizei, GLuint*);
using BindFramebufferFn = void(APIENTRY*)(GLenum, GLuint);
using DeleteFramebuffersFn = void(APIENTRY*)(GLsizei, const GLuint*);
using FramebufferTexture2DFn = void(APIENTRY*)(GLenum, GLenum, GLenum, GLuint, GLint);
using GenRenderbuffersFn = void(APIENTRY*)(GLsizei, GLuint*);
using BindRenderbufferFn = void(APIENTRY*)(GLenum, GLuint);
using DeleteRenderbuffersFn = void(APIENTRY*)(GLsizei, const GLuint*);
using RenderbufferStorageFn = void(APIENTRY*)(GLenum, GLenum, GLsizei, GLsizei);
using FramebufferRenderbufferFn = void(APIENTRY*)(GLenum, GLenum, GLenum, GLuint);
using CheckFramebufferStatusFn = GLenum(APIENTRY*)(GLenum);
using GenTexturesFn = void(APIENTRY*)(GLsizei, GLuint*);
using DeleteTexturesFn = void(APIENTRY*)(GLsizei, const GLuint*);
using BindTextureFn = void(APIENTRY*)(GLenum, GLuint);
using TexParameteriFn = void(APIENTRY*)(GLenum, GLenum, GLint);
using TexImage2DFn = void(APIENTRY*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
using ViewportFn = void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei);
using PixelStoreiFn = void(APIENTRY*)(GLenum, GLint);
using ReadPixelsFn = void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
using GetStringFn = const GLubyte*(APIENTRY*)(GLenum);
using GetErrorFn = GLenum(APIENTRY*)();

struct GlFunctions {
  GenFramebuffersFn GenFramebuffers;
  BindFramebufferFn BindFramebuffer;
  DeleteFramebuffersFn DeleteFramebuffers;
  FramebufferTexture2DFn FramebufferTexture2D;
  GenRenderbuffersFn GenRenderbuffers;
  BindRenderbufferFn BindRenderbuffer;
  DeleteRenderbuffersFn DeleteRenderbuffers;
  RenderbufferStorageFn RenderbufferStorage;
  FramebufferRenderbufferFn FramebufferRenderbuffer;
  CheckFramebufferStatusFn CheckFramebufferStatus;
  GenTexturesFn GenTextures;
  DeleteTexturesFn DeleteTextures;
  BindTextureFn BindTexture;
  TexParameteriFn TexParameteri;
  TexImage2DFn TexImage2D;
  ViewportFn Viewport;
  PixelStoreiFn PixelStorei;
  ReadPixelsFn ReadPixels;
  GetStringFn GetString;
  GetErrorFn GetError;
};

SDL_Window* g_gl_window = nullptr;
SDL_GLContext g_gl_ctx = nullptr;
bool g_gl_ready = false;
// -1 not probed, 0 unavailable, 1 available; read by the core thread.
std::atomic<int32_t> g_gl_probe_result{-1};
GlFunctions gl = {};

retro_hw_render_callback g_hw_cb = {};
bool g_hw_active = false;
bool g_context_live = false;
bool g_skip_context_destroy = false;

GLuint g_fbo = 0;
GLuint g_color_tex = 0;
GLuint g_depth_rb = 0;
unsigned g_surface_w = 0;
unsigned g_surface_h = 0;

// GL_MESA_pack_invert: glReadPixels delivers the rows top-down.
constexpr GLenum kGlPackInvertMesa = 0x8758;
bool g_pack_invert_supported = false;
bool g_pack_invert = false;  // in use (tests may turn it off)

// The context_destroy guard: armed only on the thread inside the guarded call.
thread_local volatile sig_atomic_t t_guard_armed = 0;
thread_local sigjmp_buf t_guard_jump;
// The handlers in force before the guard, for faults on other threads.
struct sigaction g_prev_segv = {};
struct sigaction g_prev_bus = {};

template <typename Fn>
void LookUp(Fn* slot, const char* name) {
  *slot = reinterpret_cast<Fn>(SDL_GL_GetProcAddress(name));
}

void LoadFunctions() {
  LookUp(&gl.GenFramebuffers, "glGenFramebuffers");
  LookUp(&gl.BindFramebuffer, "glBindFramebuffer");
  LookUp(&gl.DeleteFramebuffers, "glDeleteFramebuffers");
  LookUp(&gl.FramebufferTexture2D, "glFramebufferTexture2D");
  LookUp(&gl.GenRenderbuffers, "glGenRenderbuffers");
  LookUp(&gl.BindRenderbuffer, "glBindRenderbuffer");
  LookUp(&gl.DeleteRenderbuffers, "glDeleteRenderbuffers");
  LookUp(&gl.RenderbufferStorage, "glRenderbufferStorage");
  LookUp(&gl.FramebufferRenderbuffer, "glFramebufferRenderbuffer");
  LookUp(&gl.CheckFramebufferStatus, "glCheckFramebufferStatus");
  LookUp(&gl.GenTextures, "glGenTextures");
  LookUp(&gl.DeleteTextures, "glDeleteTextures");
  LookUp(&gl.BindTexture, "glBindTexture");
  LookUp(&gl.TexParameteri, "glTexParameteri");
  LookUp(&gl.TexImage2D, "glTexImage2D");
  LookUp(&gl.Viewport, "glViewport");
  LookUp(&gl.PixelStorei, "glPixelStorei");
  LookUp(&gl.ReadPixels, "glReadPixels");
  LookUp(&gl.GetString, "glGetString");
  LookUp(&gl.GetError, "glGetError");
}

bool BasicFunctionsPresent() {
  return gl.GenTextures && gl.DeleteTextures && gl.BindTexture && gl.TexParameteri && gl.TexImage2D && gl.Viewport &&
         gl.PixelStorei && gl.ReadPixels && gl.GetString && gl.GetError;
}

bool RenderbuffersPresent() {
  return gl.GenRenderbuffers && gl.BindRenderbuffer && gl.DeleteRenderbuffers && gl.RenderbufferStorage &&
         gl.FramebufferRenderbuffer;
}

// Needs the context current on the calling thread.
void DeleteSurface() {
  if (g_fbo && gl.DeleteFramebuffers) gl.DeleteFramebuffers(1, &g_fbo);
  if (g_depth_rb && gl.DeleteRenderbuffers) gl.DeleteRenderbuffers(1, &g_depth_rb);
  if (g_color_tex && gl.DeleteTextures) gl.DeleteTextures(1, &g_color_tex);
  g_fbo = g_color_tex = g_depth_rb = 0;
  g_surface_w = g_surface_h = 0;
}

void TearDown(bool destroy_window) {
  if (g_gl_ctx) {
    if (g_gl_window && SDL_GL_MakeCurrent(g_gl_window, g_gl_ctx)) DeleteSurface();
    SDL_GL_MakeCurrent(g_gl_window, nullptr);
    SDL_GL_DestroyContext(g_gl_ctx);
    g_gl_ctx = nullptr;
  }
  if (destroy_window && g_gl_window) {
    SDL_DestroyWindow(g_gl_window);
    g_gl_window = nullptr;
  }
  g_fbo = g_color_tex = g_depth_rb = 0;
  g_surface_w = g_surface_h = 0;
  g_gl_ready = false;
  g_hw_active = false;
  g_context_live = false;
  g_hw_cb = {};
}

void RequestBuffers() {
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// The newest compatibility profile the driver offers, so cores asking for a
// core profile still get everything they use; the driver's default last.
SDL_GLContext CreateContextLadder() {
  static const int kVersions[][2] = {{4, 6}, {4, 5}, {4, 3}, {4, 1}, {3, 3}};
  for (const auto& v : kVersions) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, v[0]);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, v[1]);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    if (SDL_GLContext ctx = SDL_GL_CreateContext(g_gl_window)) return ctx;
  }
  HwLog("nenhuma versao 4.x/3.3 aceita - tentando contexto padrao do driver");
  SDL_GL_ResetAttributes();
  RequestBuffers();
  return SDL_GL_CreateContext(g_gl_window);
}

bool HwInit() {
  if (g_gl_ready) return true;
  bool created_window = false;
  if (!g_gl_window) {
    RequestBuffers();
    g_gl_window = SDL_CreateWindow("QuindralGL", 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!g_gl_window) {
      HwLog("SDL_CreateWindow falhou: %s", SDL_GetError());
      return false;
    }
    created_window = true;
  }
  g_gl_ctx = CreateContextLadder();
  if (!g_gl_ctx) {
    HwLog("SDL_GL_CreateContext falhou: %s", SDL_GetError());
    TearDown(created_window);
    return false;
  }
  if (!SDL_GL_MakeCurrent(g_gl_window, g_gl_ctx)) {
    HwLog("SDL_GL_MakeCurrent falhou: %s", SDL_GetError());
    TearDown(created_window);
    return false;
  }
  LoadFunctions();
  if (!gl.GenFramebuffers || !gl.BindFramebuffer || !gl.FramebufferTexture2D || !gl.CheckFramebufferStatus ||
      !BasicFunctionsPresent()) {
    HwLog("driver sem suporte a FBO");
    TearDown(created_window);
    return false;
  }
  const char* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
  const char* renderer = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
  HwLog("contexto OpenGL criado: %s | %s", version ? version : "?", renderer ? renderer : "?");
  g_pack_invert_supported = SDL_GL_ExtensionSupported("GL_MESA_pack_invert");
  g_pack_invert = g_pack_invert_supported;
  g_gl_ready = true;
  return true;
}

// Makes the context current without the rebuild of HwMakeCurrent: a context
// that is about to be destroyed is not rebuilt for it (a rebuild would hand
// the core a fresh context_reset only to take it away again, and during a
// forced stop the context may still be held by the parked core thread).
bool MakeCurrentPlain() {
  if (!g_gl_ready) return false;
  return SDL_GL_GetCurrentContext() == g_gl_ctx || SDL_GL_MakeCurrent(g_gl_window, g_gl_ctx);
}

uintptr_t RETRO_CALLCONV HwGetCurrentFramebuffer() { return g_fbo; }

retro_proc_address_t RETRO_CALLCONV HwGetProcAddress(const char* name) {
  return reinterpret_cast<retro_proc_address_t>(SDL_GL_GetProcAddress(name));
}

// A fault on the guarded thread jumps back into HwContextDestroy; any other
// fault goes on to whoever handled it before (the crash reporter).
void GuardHandler(int sig, siginfo_t* info, void* context) {
  if (t_guard_armed) {
    t_guard_armed = 0;
    siglongjmp(t_guard_jump, 1);
  }
  const struct sigaction& prev = sig == SIGBUS ? g_prev_bus : g_prev_segv;
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
    prev.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void CallContextDestroyGuarded(retro_hw_context_reset_t destroy) {
  struct sigaction guard = {};
  guard.sa_sigaction = GuardHandler;
  // On the thread's alternate stack: a fault that is a stack overflow has
  // no room left on the ordinary one, and the handler must still run to jump
  // back or to pass the fault to the crash reporter.
  guard.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&guard.sa_mask);
  sigaction(SIGSEGV, &guard, &g_prev_segv);
  sigaction(SIGBUS, &guard, &g_prev_bus);
  if (sigsetjmp(t_guard_jump, 1) == 0) {
    t_guard_armed = 1;
    try {
      destroy();
    } catch (...) {
      HwLog("excecao dentro do context_destroy do core - ignorada");
    }
  } else {
    HwLog("excecao dentro do context_destroy do core - ignorada");
  }
  t_guard_armed = 0;
  sigaction(SIGSEGV, &g_prev_segv, nullptr);
  sigaction(SIGBUS, &g_prev_bus, nullptr);
}

}  // namespace

void HwLogTaggedV(const char* tag, const char* format, va_list ap) {
  char message[512];
  vsnprintf(message, sizeof message, format, ap);
  CoreLogAppendLine("INFO", tag, "%s", message);
}

void HwLog(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  HwLogTaggedV("HW", format, ap);
  va_end(ap);
}

void HwSetDriverEnvironment() {
  setenv("__GL_THREADED_OPTIMIZATIONS", "1", 1);
  setenv("__GL_SHADER_DISK_CACHE", "1", 1);
}

bool HwIsAvailable() {
  if (g_gl_probe_result.load() < 0) g_gl_probe_result.store(HwInit() ? 1 : 0);
  return g_gl_probe_result.load() == 1;
}

bool HwGlProbed() { return g_gl_probe_result.load() == 1; }

void HwReleaseCurrent() {
  if (g_gl_ctx && g_gl_window) SDL_GL_MakeCurrent(g_gl_window, nullptr);
}

void HwShutdown() { TearDown(true); }

bool HwIsActive() { return g_hw_active && g_gl_ready; }

bool HwMakeCurrent() {
  if (!g_gl_ready) return false;
  if (SDL_GL_GetCurrentContext() == g_gl_ctx) return true;
  if (SDL_GL_MakeCurrent(g_gl_window, g_gl_ctx)) return true;
  HwLog("SDL_GL_MakeCurrent falhou nesta thread (%s) - reestabelecendo contexto", SDL_GetError());
  SDL_GL_MakeCurrent(g_gl_window, nullptr);
  if (SDL_GL_MakeCurrent(g_gl_window, g_gl_ctx)) return true;

  retro_hw_render_callback kept = g_hw_cb;
  g_context_live = false;
  TearDown(false);
  if (!HwInit() || !SDL_GL_MakeCurrent(g_gl_window, g_gl_ctx)) return false;
  g_hw_cb = kept;
  g_hw_active = true;
  if (g_hw_cb.context_reset) {
    g_hw_cb.context_reset();
    g_context_live = true;
    HwLog("contexto reconstruido apos falha de SDL_GL_MakeCurrent; context_reset entregue ao core");
  }
  return true;
}

bool HwSetRenderCallback(retro_hw_render_callback* cb) {
  if (!cb) return false;
  int type = static_cast<int>(cb->context_type);
  // OpenGL, OpenGL ES 2, the core profile and OpenGL ES 3 all get the one
  // compatibility context, which offers what each of them uses.
  if (type < RETRO_HW_CONTEXT_OPENGL || type > RETRO_HW_CONTEXT_OPENGLES3) {
    HwLog("core pediu contexto tipo %d - nao suportado", type);
    return false;
  }
  if (!HwInit() || !HwMakeCurrent()) return false;
  g_hw_cb = *cb;
  g_hw_active = true;
  cb->get_proc_address = HwGetProcAddress;
  cb->get_current_framebuffer = HwGetCurrentFramebuffer;
  g_hw_cb.get_proc_address = HwGetProcAddress;
  g_hw_cb.get_current_framebuffer = HwGetCurrentFramebuffer;
  HwLog("hardware render aceito (tipo=%d, depth=%d, stencil=%d, origem=%s)", type, cb->depth ? 1 : 0,
        cb->stencil ? 1 : 0, cb->bottom_left_origin ? "bottom-left" : "top-left");
  return true;
}

bool HwEnsureSurface(unsigned w, unsigned h) {
  if (!g_gl_ready || w == 0 || h == 0) return false;
  if (g_fbo && g_surface_w == w && g_surface_h == h) return true;
  if (!HwMakeCurrent()) return false;
  DeleteSurface();

  gl.GenTextures(1, &g_color_tex);
  gl.BindTexture(GL_TEXTURE_2D, g_color_tex);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                GL_UNSIGNED_BYTE, nullptr);
  gl.GenFramebuffers(1, &g_fbo);
  gl.BindFramebuffer(GL_FRAMEBUFFER, g_fbo);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_color_tex, 0);

  if (g_hw_cb.depth && RenderbuffersPresent()) {
    gl.GenRenderbuffers(1, &g_depth_rb);
    gl.BindRenderbuffer(GL_RENDERBUFFER, g_depth_rb);
    bool stencil = g_hw_cb.stencil;
    gl.RenderbufferStorage(GL_RENDERBUFFER, stencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT24,
                           static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                               GL_RENDERBUFFER, g_depth_rb);
  }

  GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    HwLog("FBO %s (0x%04X) em %ux%u, glGetError=0x%04X", status == 0 ? "sem contexto valido" : "incompleto",
          static_cast<unsigned>(status), w, h, static_cast<unsigned>(gl.GetError()));
    return false;
  }
  gl.Viewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
  g_surface_w = w;
  g_surface_h = h;
  HwLog("superficie %ux%u pronta", w, h);
  return true;
}

bool HwContextReset() {
  if (!HwIsActive() || !HwMakeCurrent() || !g_hw_cb.context_reset) return false;
  g_hw_cb.context_reset();
  g_context_live = true;
  HwLog("context_reset entregue ao core");
  return true;
}

void HwContextDestroy() {
  if (!g_hw_active) return;
  if (g_skip_context_destroy) {
    if (g_context_live && g_hw_cb.context_destroy)
      HwLog("pulando context_destroy - core marcado para pular ou gerenciado externamente");
  } else if (g_context_live) {
    if (!g_gl_ready) {
      g_context_live = false;
      g_hw_active = false;
      g_hw_cb = {};
      return;
    }
    if (MakeCurrentPlain() && g_hw_cb.context_destroy) CallContextDestroyGuarded(g_hw_cb.context_destroy);
  }
  if (g_gl_ready && MakeCurrentPlain()) DeleteSurface();
  g_context_live = false;
  g_hw_active = false;
  g_hw_cb = {};
}

void HwSetSkipContextDestroy(bool skip) { g_skip_context_destroy = skip; }

bool HwReadPixels(uint32_t* dst, unsigned w, unsigned h) {
  if (!g_gl_ready || !g_fbo || !dst || w == 0 || h == 0 || w > g_surface_w || h > g_surface_h) return false;
  if (!HwMakeCurrent()) return false;
  gl.BindFramebuffer(GL_FRAMEBUFFER, g_fbo);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  if (!g_hw_cb.bottom_left_origin) {
    gl.ReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA, GL_UNSIGNED_BYTE, dst);
    return true;
  }
  if (g_pack_invert) {
    // The driver hands the rows over top-down itself: the flip costs no
    // pass of its own. Switched off again so the core's reads are untouched.
    gl.PixelStorei(kGlPackInvertMesa, GL_TRUE);
    gl.ReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA, GL_UNSIGNED_BYTE, dst);
    gl.PixelStorei(kGlPackInvertMesa, GL_FALSE);
    return true;
  }
  gl.ReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA, GL_UNSIGNED_BYTE, dst);
  HwFlipRows(dst, w, h);
  return true;
}

void HwUsePackInvertForTest(bool use) { g_pack_invert = use && g_pack_invert_supported; }

void HwFlipRows(uint32_t* pixels, unsigned w, unsigned h) {
  // One row of at most 1280 pixels lives on the stack; the swap is done in
  // chunks so any width works.
  uint32_t chunk[1280];
  for (unsigned i = 0; i < h / 2; ++i) {
    uint32_t* top = pixels + static_cast<size_t>(i) * w;
    uint32_t* bottom = pixels + static_cast<size_t>(h - 1 - i) * w;
    for (unsigned x = 0; x < w; x += 1280) {
      size_t n = (w - x < 1280 ? w - x : 1280) * sizeof(uint32_t);
      memcpy(chunk, top + x, n);
      memcpy(top + x, bottom + x, n);
      memcpy(bottom + x, chunk, n);
    }
  }
}
