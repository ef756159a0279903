// Entry point: fixes the working directory, dispatches the command-line tools,
// brings the services and the main window up in their fixed order, runs the
// main loop and takes everything down again. Main thread only.
#include "shell/main_linux.h"

#include <SDL3/SDL.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <system_error>
#include <sys/stat.h>

#include "achievements/retroachievements.h"
#include "cloud/cloud_sync.h"
#include "core/core_runner.h"
#include "core/hw_render.h"
#include "core/hw_render_vulkan.h"
#include "maintenance/crash_reporter.h"
#include "maintenance/updater.h"
#include "menu/menu.h"
#include "ports/port_catalog.h"
#include "ports/port_runner.h"
#include "shell/app_info.h"
#include "shell/gamepad_sdl.h"
#include "shell/main_private.h"
#include "shell/osd.h"
#include "shell/tray_manager.h"
#include "social/desktop_chat.h"
#include "social/netplay.h"
#include "social/voice_chat.h"
#include "webadmin/web_admin.h"

SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;
uint32_t* pixel_buffer = nullptr;

// The credit at the end of the title: the project's address and a contact.
static const char kWindowTitle[] = APP_NAME " v" APP_VERSION " x64 [" APP_WEBSITE " | @quindral-emu]";

SDL_Window* MainGetSdlWindow() { return g_window; }

static bool PathExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool MainIsTestRun(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && strncmp(argv[i], "--", 2) == 0) return true;
  }
  return false;
}

bool MainWantsFullscreen(int argc, char** argv) {
  const char* env = getenv("QUINDRAL_FULLSCREEN");
  if (env && strcmp(env, "0") != 0) return true;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && (strcmp(argv[i], "--fullscreen") == 0 || strcmp(argv[i], "-f") == 0)) return true;
  }
  return false;
}

void MainEnterProgramFolder() {
  char exe[4096];
  memset(exe, 0, sizeof exe);
  ssize_t n = readlink("/proc/self/exe", exe, 4094);
  if (n >= 1) {
    exe[n] = '\0';
    char* slash = strrchr(exe, '/');
    if (slash) {
      // The root folder keeps its slash.
      if (slash == exe) slash[1] = '\0';
      else *slash = '\0';
      if (chdir(exe) != 0) { /* stays where it was launched */ }
    }
  }
  if (!PathExists("roms") && PathExists("app/roms")) {
    if (chdir("app") != 0) { /* stays in the executable's folder */ }
  }
}

static long ArgNumber(const char* text) { return text ? strtol(text, nullptr, 10) : 0; }

void MainApplyStartupOptions(int argc, char** argv, MainRunState* state) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!a) continue;
    if (strcmp(a, "--n64-core") == 0 && i + 1 < argc) {
      MenuSetN64Core((int)ArgNumber(argv[i + 1]));
    } else if (strcmp(a, "--upscale") == 0 && i + 1 < argc) {
      MenuSetN64Core(2);
      MenuSetN64Upscale((int)ArgNumber(argv[i + 1]));
    } else if (strcmp(a, "--filter") == 0 && i + 1 < argc) {
      MenuSetFilterMode((int)ArgNumber(argv[i + 1]));
    } else if (strcmp(a, "--record") == 0 && i + 2 < argc) {
      if (state) {
        state->record_path = argv[i + 1] ? argv[i + 1] : "";
        state->record_seconds = (int)ArgNumber(argv[i + 2]);
      }
    }
  }
}

// ---- Command-line tools -----------------------------------------------------

enum ToolCompare { kCaseSensitive, kCaseInsensitive };

struct ToolEntry {
  const char* name;
  const char* alias;  // second accepted spelling, or null
  ToolCompare compare;
  int min_args;       // counting the program name
  int (*run)(int argc, char** argv);
  bool exit_at_once;  // self-tests end the process without destructors
  // Arguments shown by the usage line printed (status 2) when they are
  // missing; null: a call with too few arguments is no tool call.
  const char* usage = nullptr;
};

static int ToolVersion(int, char**) { return MainToolVersion(); }
static int ToolHelp(int, char** argv) { return MainToolHelp(argv[0] ? argv[0] : "Quindral"); }

static int ToolSocialSelfTest(int, char** argv) {
  return SocialSelfTest(argv[2], (int)ArgNumber(argv[3]), 55435, argv[4]);
}
static int ToolInternetChatSelfTest(int, char** argv) {
  return InternetChatSelfTest(argv[2], argv[3], argv[4], (int)ArgNumber(argv[5]), argv[6]);
}
static int ToolVoiceSelfTest(int, char** argv) {
  SDL_Init(SDL_INIT_AUDIO);
  return VoiceSelfTest((int)ArgNumber(argv[2]), (int)ArgNumber(argv[3]), argv[4]);
}
static int ToolNetplaySelfTest(int, char** argv) {
  if (!SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) return 4;
  HwIsAvailable();
  HwReleaseCurrent();
  VkHwIsAvailable();
  MenuInit();
  return NetplaySelfTest(argv[2], argv[3], argv[4], argv[5], (int)ArgNumber(argv[6]), (int)ArgNumber(argv[7]),
                         argv[8]);
}
static int ToolDumpPortCatalog(int, char** argv) { return PortDumpCatalog(argv[2]) ? 0 : 1; }

// Order and argument counts of the dispatch; the first match wins.
static const ToolEntry kTools[] = {
    {"--version", "-v", kCaseSensitive, 2, ToolVersion, false},
    {"--help", "-h", kCaseSensitive, 2, ToolHelp, false},
    {"--update", nullptr, kCaseInsensitive, 2, MainToolUpdate, false},
    {"--social-selftest", nullptr, kCaseSensitive, 5, ToolSocialSelfTest, true},
    {"--internet-chat-selftest", nullptr, kCaseSensitive, 7, ToolInternetChatSelfTest, true},
    {"--voice-selftest", nullptr, kCaseSensitive, 5, ToolVoiceSelfTest, true},
    {"--netplay-selftest", nullptr, kCaseSensitive, 9, ToolNetplaySelfTest, true},
    {"--core-selftest", nullptr, kCaseSensitive, 4, MainToolCoreSelfTest, false},
    {"--core-stress", nullptr, kCaseSensitive, 4, MainToolCoreStress, false},
    {"--dump-port-catalog", nullptr, kCaseInsensitive, 3, ToolDumpPortCatalog, false},
    {"--list-ports", nullptr, kCaseInsensitive, 2, MainToolListPorts, false},
    {"--install-port", nullptr, kCaseInsensitive, 3, MainToolInstallPort, false, "--install-port <id>"},
    {"--prepare-port", nullptr, kCaseInsensitive, 3, MainToolPreparePort, false, "--prepare-port <id>"},
};

static bool ToolNameMatches(const ToolEntry& tool, const char* arg) {
  auto same = [&](const char* name) {
    if (!name) return false;
    return tool.compare == kCaseSensitive ? strcmp(name, arg) == 0 : strcasecmp(name, arg) == 0;
  };
  return same(tool.name) || same(tool.alias);
}

void MainNameCoresByIdentifier(int argc, char** argv) {
  // The texts put in argv's place live as long as the process.
  static std::deque<std::string> s_identifiers;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!a) continue;
    const size_t n = strlen(a);
    if (n <= 9 || strncmp(a, "cores/", 6) != 0 || strcmp(a + n - 3, ".so") != 0) continue;
    if (memchr(a + 6, '/', n - 9) != nullptr) continue;
    s_identifiers.push_back(std::string(a, n - 3) + ".dll");
    argv[i] = s_identifiers.back().data();
  }
}

bool MainDispatchTool(int argc, char** argv, int* status) {
  if (argc < 2 || !argv[1]) return false;
  for (const ToolEntry& tool : kTools) {
    if (!ToolNameMatches(tool, argv[1])) continue;
    // A port tool without its id is a mistake the user should hear about;
    // any other tool name with too few arguments is no tool call: the
    // graphical start follows (a later entry cannot match the same name).
    if (argc < tool.min_args && tool.usage) {
      fprintf(stderr, "Uso: %s %s\n", argv[0] ? argv[0] : "Quindral", tool.usage);
      if (status) *status = 2;
      return true;
    }
    if (argc < tool.min_args) return false;
    int result = tool.run(argc, argv);
    if (tool.exit_at_once) {
      fflush(nullptr);
      _exit(result);
    }
    if (status) *status = result;
    return true;
  }
  return false;
}

// ---- Start-up and shut-down -------------------------------------------------

static void SetWindowIcon() {
  char error[256];
  SDL_Surface* icon = MainDecodeIcon(QUINDRAL_ICON_PNG, QUINDRAL_ICON_PNG_SIZE, error, sizeof error);
  if (!icon) {
    fprintf(stderr, "[WARN] [ICON] icone nao carregado: %s\n", error);
    return;
  }
  SDL_SetWindowIcon(g_window, icon);
  SDL_DestroySurface(icon);
}

static double MeasureDisplayRate() {
  SDL_DisplayID display = SDL_GetDisplayForWindow(g_window);
  const SDL_DisplayMode* mode = display ? SDL_GetCurrentDisplayMode(display) : nullptr;
  if (mode && mode->refresh_rate > 20.0f) return mode->refresh_rate;
  return 60.0;
}

// Tears the display objects down in reverse order of creation.
static void ReleaseDisplay() {
  MainReleasePresent();
  if (pixel_buffer) {
    free(pixel_buffer);
    pixel_buffer = nullptr;
  }
  if (g_texture) {
    SDL_DestroyTexture(g_texture);
    g_texture = nullptr;
  }
  if (g_renderer) {
    SDL_DestroyRenderer(g_renderer);
    g_renderer = nullptr;
  }
  if (g_window) {
    SDL_DestroyWindow(g_window);
    g_window = nullptr;
  }
}

// Creates window, renderer, canvas texture and canvas; false (message
// printed, everything released) on failure.
static bool CreateDisplay(int argc, char** argv) {
  // Hidden until the renderer exists: an OpenGL or Vulkan renderer makes SDL
  // replace the window with one of its own kind, and a shown window would
  // flash on screen and vanish first (and a tool looking for the program's
  // window could find the one about to go).
  g_window = SDL_CreateWindow(kWindowTitle, 1280, 720, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (!g_window) {
    fprintf(stderr, "[ERROR] [SDL3] SDL_CreateWindow falhou: %s\n", SDL_GetError());
    return false;
  }
  SetWindowIcon();
  if (MainWantsFullscreen(argc, argv)) SDL_SetWindowFullscreen(g_window, true);

  g_renderer = SDL_CreateRenderer(g_window, nullptr);
  if (!g_renderer) {
    fprintf(stderr, "[ERROR] [SDL3] SDL_CreateRenderer falhou: %s\n", SDL_GetError());
    ReleaseDisplay();
    return false;
  }
  SDL_SetRenderLogicalPresentation(g_renderer, kCanvasWidth, kCanvasHeight, SDL_LOGICAL_PRESENTATION_LETTERBOX);

  g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, kCanvasWidth,
                                kCanvasHeight);
  if (!g_texture) {
    fprintf(stderr, "[ERROR] [SDL3] SDL_CreateTexture falhou: %s\n", SDL_GetError());
    ReleaseDisplay();
    return false;
  }
  SDL_SetTextureBlendMode(g_texture, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(g_texture, SDL_SCALEMODE_NEAREST);

  pixel_buffer = (uint32_t*)calloc((size_t)kCanvasWidth * kCanvasHeight, sizeof(uint32_t));
  if (!pixel_buffer) {
    fprintf(stderr, "[ERROR] [SDL3] SDL_CreateTexture falhou: %s\n", "sem memoria para a tela");
    ReleaseDisplay();
    return false;
  }
  SDL_ShowWindow(g_window);
  return true;
}

std::string MainCommandLineGamePath(int argc, char** argv, std::string* unresolved) {
  if (unresolved) unresolved->clear();
  if (argc < 2 || !argv[1] || !argv[1][0] || argv[1][0] == '-') return std::string();
  std::string path = argv[1];
  // Launched from the program's folder with a path meant for the parent of
  // "app": the same file relative to "app" is the one meant.
  if (path.rfind("app/", 0) == 0 && PathExists(path.c_str() + 4)) path = path.substr(4);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (unresolved) *unresolved = std::generic_category().message(errno);
    return std::string();
  }
  return path;
}

void MainLaunchCommandLineGame(int argc, char** argv) {
  std::string why;
  const std::string path = MainCommandLineGamePath(argc, argv, &why);
  if (path.empty()) {
    // The user asked for a game: a path that leads nowhere says so over the
    // home menu instead of vanishing.
    if (!why.empty()) {
      CoreLogPrintf(3, "[MAIN] jogo da linha de comando nao pode ser aberto: %s (%s)", argv[1], why.c_str());
      CoreShowLoadFailedToast();
    }
    return;
  }
  // A file no core takes (a ".tar", which is no game archive) would
  // otherwise be dropped without a word, as a missing one once was.
  if (MenuResolveCoreForPath(path, path).empty()) {
    CoreLogPrintf(3, "[MAIN] jogo da linha de comando nao pode ser aberto: %s (nenhum core para este tipo de arquivo)",
                  argv[1]);
    CoreShowLoadFailedToast();
    return;
  }
  if (MenuLaunchGamePath(path.c_str())) OsdDisable();
}

// Quitting never waits for the network: cloud sync cancels a run in flight
// and skips the sync the last game's unload would start.
static void StopCore() {
  CloudSyncBeginShutdown();
  CoreShutdown(false);
}
static void StopDisplay() {
  ReleaseDisplay();
  SDL_Quit();
}

// Shut-down order: input first, then everything that may still touch the
// running game, the network services, the render contexts, the window last.
// Each finished step is reported on standard output.
static const struct {
  const char* name;
  void (*stop)();
} kShutdownSteps[] = {
    {"gamepads", GamepadShutdown},   {"ports", PortShutdown},          {"core", StopCore},
    {"conquistas", RaShutdown},      {"atualizador", UpdaterShutdown},
    {"relatorios", CrashReporterShutdown}, {"chat", DesktopChatShutdown},
    {"bandeja", TrayManagerShutdown}, {"admin-web", WebAdminShutdown}, {"voz", VoiceChatShutdown},
    {"nuvem", CloudSyncShutdown},    {"opengl", HwShutdown},           {"vulkan", VkHwShutdown},
    {"janela", StopDisplay},
};

static void ShutdownServices() {
  for (const auto& step : kShutdownSteps) {
    step.stop();
    // After a hung core thread was parked, this goes to the descriptor
    // directly: that thread may hold the stdout stream's lock for good.
    char line[64];
    snprintf(line, sizeof line, "[INFO] [SHUTDOWN] %s\n", step.name);
    CoreWriteStdoutLine(line);
  }
}

int MainLinux(int argc, char** argv) {
  // The log's echo on standard output goes out line by line even when the
  // output is a file or a pipe: someone following it sees each line as it
  // is written, not when a block fills or the program ends.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  HwSetDriverEnvironment();

  MainRunState state;
  state.test_run = MainIsTestRun(argc, argv);
  if (state.test_run) CrashReporterSetTransientDisable(true);

  MainEnterProgramFolder();
  MainNameCoresByIdentifier(argc, argv);

  int tool_status = 0;
  if (MainDispatchTool(argc, argv, &tool_status)) return tool_status;

  CrashReporterInit();
  SDL_SetAppMetadata(APP_NAME, APP_VERSION, APP_ID);

  const char* home = getenv("HOME");
  if (home && home[0]) MainInstallDesktopIntegration();

  if (!SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    fprintf(stderr, "[ERROR] [SDL3] SDL_Init falhou: %s\n", SDL_GetError());
    return 1;
  }
  if (!CreateDisplay(argc, argv)) {
    SDL_Quit();
    return 1;
  }

  MenuInit();
  TrayManagerInit(nullptr);
  if (argc >= 2 && argv[1]) {
    if (strcmp(argv[1], "--chat") == 0) DesktopChatShowWindow();
    else if (strcmp(argv[1], "--cloud-login") == 0) (void)CloudSyncStartOAuthFlow();
  }

  state.display_rate = MeasureDisplayRate();
  state.sync_mode = MenuGetSyncMode();
  CoreSetDisplaySync(state.sync_mode == 1, state.display_rate);
  state.vsync = MenuGetVsync();
  SDL_SetRenderVSync(g_renderer, state.vsync != 0 ? 1 : 0);

  HwIsAvailable();
  HwReleaseCurrent();
  VkHwIsAvailable();

  RaInit();
  UpdaterInit();
  PortInit();
  if (!state.test_run) {
    PortStartCatalogRefresh();
    CrashReporterCheckAndDispatch();
  }

  MainApplyStartupOptions(argc, argv, &state);
  MainLaunchCommandLineGame(argc, argv);

  printf("[INFO] [MAIN] janela aberta, laco principal iniciado\n");
  fflush(stdout);
  MainRunLoop(&state);
  MainRecordEndRun(&state);
  CoreWriteStdoutLine("[INFO] [MAIN] laco principal encerrado\n");

  ShutdownServices();
  if (!CoreWasForceKilled()) UpdaterRestartIfRequested();
  // A parked core thread may hold locks that destructors, exit handlers or a
  // flush of every stream would wait for (the game file's, the log's).
  if (CoreWasForceKilled()) CoreExitImmediately(state.exit_status);
  return state.exit_status;
}
