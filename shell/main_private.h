// State and helpers shared by the files of the main module (entry point, main
// loop, frame composition, desktop integration). Everything here belongs to
// the main thread; nothing outside shell/ includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/gamepad_sdl.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;

constexpr int kCanvasWidth = 640;
constexpr int kCanvasHeight = 360;
constexpr int kPresentMaxWidth = 1920;
constexpr int kPresentMaxHeight = 1200;

// ---- Display objects (created by the entry point, used by loop and render) ----
extern SDL_Window* g_window;
extern SDL_Renderer* g_renderer;
extern SDL_Texture* g_texture;          // 640 x 360 streaming canvas texture
extern uint32_t* pixel_buffer;          // the canvas, 640 x 360 XRGB8888 words
extern SDL_Texture* g_present_texture;  // full-window picture while a game runs
extern uint32_t* present_buffer;
extern int present_w;
extern int present_h;
extern bool g_use_present;
extern bool g_use_game_frame;  // this frame hands the game's own frame to the renderer

// ---- Values the entry point keeps for the run and the loop compares with ----
struct MainRunState {
  double display_rate = 60.0;
  int sync_mode = 0;    // last sync mode handed to the core host
  int vsync = 1;        // last vsync value applied to the renderer
  bool test_run = false;
  std::string record_path;  // empty: no recording
  int record_seconds = 0;
  int exit_status = 0;      // non-zero once a recording failed
};

// ---- Icon ----
extern const unsigned char QUINDRAL_ICON_PNG[];
extern const size_t QUINDRAL_ICON_PNG_SIZE;
// Decodes a PNG into a new RGBA surface; null with a reason on failure.
SDL_Surface* MainDecodeIcon(const unsigned char* data, size_t size, char* error, size_t error_size);

// ---- Start-up pieces (main_linux.cpp) ----
// Parses the start-up options "--n64-core", "--upscale", "--filter" and
// "--record" into the menu settings and the run state.
void MainApplyStartupOptions(int argc, char** argv, MainRunState* state);
// True when any argument after the program name begins with "--".
bool MainIsTestRun(int argc, char** argv);
// Fullscreen asked for by "--fullscreen", "-f" or QUINDRAL_FULLSCREEN (not "0").
bool MainWantsFullscreen(int argc, char** argv);
// Changes into the executable's folder (or its "app" subfolder).
void MainEnterProgramFolder();
// The game path given as the first argument ("app/" dropped when the path
// without it exists), or empty when there is none or it does not resolve;
// then, when a path was given, *unresolved (when given) holds the reason.
std::string MainCommandLineGamePath(int argc, char** argv, std::string* unresolved = nullptr);
// Launches that game through the menu and hides the on-screen display when
// the launch is accepted; a path that does not resolve is logged (ERROR, with
// the path and the reason) and shown as the load-failure toast over the menu.
void MainLaunchCommandLineGame(int argc, char** argv);
// Runs the command-line tool named by argv[1]; false when none matches (or
// it has too few arguments) and the graphical start must follow.
// Cores are the files "cores/<id>.so" here while the program names them
// "cores/<id>.dll" everywhere it stores one (settings, lists, profiles): an
// argument naming a core by its file becomes that identifier before anything
// reads the arguments, so both spellings work and one core keeps one name.
void MainNameCoresByIdentifier(int argc, char** argv);
bool MainDispatchTool(int argc, char** argv, int* status);

// ---- Command-line tools and desktop integration (main_desktop.cpp, main_tools.cpp) ----
int MainToolVersion();
int MainToolHelp(const char* program);
int MainToolUpdate(int argc, char** argv);
int MainToolCoreSelfTest(int argc, char** argv);
int MainToolCoreStress(int argc, char** argv);
int MainToolListPorts(int argc, char** argv);
int MainToolInstallPort(int argc, char** argv);
int MainToolPreparePort(int argc, char** argv);
// The recording step of the loop; true once a recording has completed or
// failed (a failure prints its reason and sets state->exit_status).
bool MainRecordStep(MainRunState* state);
// After the loop: a recording that did not complete (window closed, quit)
// stops its encoder and sound capture and counts as failed.
void MainRecordEndRun(MainRunState* state);
// Argument lists of the two ffmpeg runs: the encoder reading raw frames from
// its standard input, and the final mux writing output.
std::vector<std::string> MainRecordEncoderArgs();
std::vector<std::string> MainRecordMuxArgs(const std::string& output);
// Frames a recording of seconds needs (at least 1), and how many of total
// are due once elapsed_ms of the recording's clock have passed.
int64_t MainRecordTotalFrames(int seconds);
int64_t MainRecordFramesDue(double elapsed_ms, int64_t total);
// A stretch of the raw sound file (48 kHz, 16-bit stereo) to leave out.
struct MainRecordCut {
  int64_t from_byte;
  int64_t bytes;
};
// Removes the cuts (ascending) from the raw sound file, then cuts or pads it
// with silence to the length of frames video frames.
void MainRecordFinishAudio(const char* path, const std::vector<MainRecordCut>& cuts, int64_t frames);
// Frames written so far, how many of them the encoder's pipe accepted before
// the next frame was due, and how many were skipped because the picture fell
// too far behind the clock.
struct MainRecordStats {
  int64_t frames = 0;
  int64_t on_time = 0;
  int64_t dropped = 0;
};
MainRecordStats MainRecordGetStats();

// ---- Core self-test and stress test (main_selftest.cpp) ----
struct MainSelftestArgs {
  bool probe = false;
  int probe_delay_ms = 1500;
  std::vector<int> drivers;             // every "--driver N", in order
  std::vector<std::string> positional;  // core, rom, [core2, rom2]
};
// Splits the self-test's arguments (after the tool name); false when fewer
// than two positional arguments remain.
bool MainParseSelftestArgs(int argc, char** argv, MainSelftestArgs* out);
// Waits in steps while a requested game loads; stops early once the load has
// ended either way. True when the game runs; *waited_ms the time spent.
bool MainWaitForGameStart(int step_ms, int limit_ms, uint32_t* waited_ms);

// Data folder for the desktop files: XDG_DATA_HOME, else HOME/.local/share;
// empty when neither gives one.
std::string MainDesktopDataDir();
// The Exec= value for an executable path (quoted and escaped for the
// Desktop Entry format) and a plain string value escaped for it.
std::string MainDesktopExecValue(const std::string& exe_path);
std::string MainDesktopStringValue(const std::string& value);
// The whole desktop entry text for an executable and an icon path.
std::string MainDesktopEntryText(const std::string& exe_path, const std::string& icon_path);
// Writes the icon and the desktop entry under data_dir for exe_path.
void MainInstallDesktopFiles(const std::string& data_dir, const std::string& exe_path);
// Start-up step: only when HOME is set; reads /proc/self/exe.
void MainInstallDesktopIntegration();
// Writes data unless the file already holds exactly these bytes. Silent.
void WriteFileIfChanged(const char* path, const void* data, size_t length);

// ---- Main loop (main_loop.cpp) ----
// Game actions of the hotkeys and pad combinations.
enum MainGameAction : int {
  kActionSaveState = 1,
  kActionLoadState,
  kActionSlotPrev,
  kActionSlotNext,
  kActionScreenshot,
  kActionToggleFullscreen,
  kActionToggleChatOverlay,
};

// Everything the loop's input and pacing steps ask of the rest of the program,
// so that tests can drive them with a fake clock and fake pads. The defaults
// call the real services; a test replaces entries and restores them with
// MainResetHooks.
struct MainHooks {
  uint32_t (*ticks)();                                // millisecond clock
  void (*sleep_ms)(uint32_t ms);                      // pacing sleep
  void (*menu_key)(int key);                          // MenuProcessKey
  void (*jump_letter)(char c);                        // MenuJumpToLetter
  void (*game_action)(MainGameAction action);         // hotkeys
  bool (*game_running)();                             // CoreIsRunning
  bool (*game_loading)();                             // CoreIsLoading
  bool (*game_uses_keyboard)();                       // CoreGameUsesKeyboard
  bool (*chat_overlay_visible)();                     // DesktopChatIsOverlayVisible
  bool (*menu_shown)();                               // OsdIsEnabled
  bool (*pad_state)(int slot, _XINPUT_STATE* state);  // GamepadGetState
  bool (*pad_guide)(int slot);                        // GamepadGetGuideButton
  int (*deadzone)();                                  // MenuGetDeadzone
  int (*pad_menu_toggle)();                           // MenuGetPadMenuToggle
  bool (*port_running)();                             // PortIsRunning
  // Relative mouse motion since the last read (the read empties it).
  void (*mouse_relative)(float* dx, float* dy);       // SDL_GetRelativeMouseState
  void (*host_mouse)(int32_t dx, int32_t dy, int32_t buttons);  // CoreSetHostMouse
  uint64_t (*now_ns)();                               // monotonic clock, nanoseconds
  void (*sleep_ns)(uint64_t ns);                      // precise pacing sleep
};
extern MainHooks g_main_hooks;
void MainResetHooks();
// Forgets the pad statics (as at the start of a run).
void MainResetPadState();

// Monotonic milliseconds, 32-bit, wrapping.
uint32_t MainMonotonicMs();
// One key press (scancode, modifier state, system auto-repeat flag).
void MainHandleKeyDown(int scancode, unsigned modifiers, bool repeat);
// Reads the four pad slots and acts on menu keys and save/load combinations.
void PollGamepad();
// Pacing of one iteration: 30 ms while a port runs, 1 ms with vsync off, else 0.
uint32_t MainPacingDelayMs(bool port_running, int vsync);
// Vsync pacing when the sleep above is 0: the loop must not draw more frames
// than the display shows. After a present that returned at now_ns well before
// the display's next refresh is due (a driver that does not wait), or an
// iteration that presented nothing, the result is the time to sleep until it
// is due; after a present that waited for the display it is 0, and the
// display's own timing is taken from it.
struct MainVsyncPacer {
  uint64_t next_due_ns = 0;  // when the next refresh is due; 0 = not known
  bool idle = false;         // frames without a present since the last one
};
uint64_t MainVsyncDelayNs(MainVsyncPacer* pacer, uint64_t now_ns, double display_rate, bool presented);
// Forgets the vsync pacing's timing (start of a run, tests).
void MainResetVsyncPacing();
// One loop iteration; false when the loop must end. *quit_now tells that the
// menu asked to quit before the frame was composed.
bool MainLoopIteration(MainRunState* state, bool* quit_now);
void MainRunLoop(MainRunState* state);

// ---- Frame composition (main_render.cpp) ----
struct ThemeColor {
  uint32_t slot[12];
};
constexpr int kThemeCount = 6;
extern const ThemeColor THEMES[kThemeCount];
const ThemeColor& MainThemeFor(int theme);

// Size of the full-window picture for a window of window_w x window_h
// pixels: the window's own size, scaled down by one factor for both sides
// when it exceeds kPresentMaxWidth x kPresentMaxHeight.
void MainPresentTargetSize(int window_w, int window_h, int* w, int* h);
// Composes this frame's picture, unless everything it is made of equals the
// last presented frame's (then nothing is drawn and nothing presented).
void RenderFrame();
// Presents what RenderFrame composed; false when there was nothing new.
bool MainPresentFrame();
// The next frame is composed and presented whatever its inputs (the window
// was exposed, resized or moved, or its renderer reset).
void MainInvalidateFrame();
// Draws the core host's toast into a width x height XRGB8888 buffer.
void DrawToast(uint32_t* pixels, int width, int height, const ThemeColor& theme);
// The same for a given text (the toast's own drawing).
void DrawToastText(uint32_t* pixels, int width, int height, const ThemeColor& theme, const char* text);
// Toast scale for a buffer of width x height and a text of length characters.
int ToastScale(int width, int height, int length);
// 8 x 8 text into the canvas.
void DrawString(int x, int y, const char* text, uint32_t colour);
// The menu window over the canvas, from the on-screen text layer.
void MainDrawMenuWindow(uint32_t* canvas, const ThemeColor& theme);
// The wallpaper of a mode (0 black, 1 noise, 2 stars, 3 grid, 4+ custom).
void MainDrawWallpaper(uint32_t* canvas, int mode);
// Test seam: the loading animation, the noise seed and the loaded custom
// wallpaper back to their start values.
void MainResetRenderStateForTest();
// Frees the full-window picture (shut-down).
void MainReleasePresent();
