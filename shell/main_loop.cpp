// The main loop: drains window events, turns keys and gamepad buttons into
// menu keys and game hotkeys, forwards the mouse to a running game, runs the
// menu's frame, composes and presents, and paces. Main thread only; the pad
// statics below live for the whole run.
#include <SDL3/SDL.h>
#include <time.h>

#include <cstdlib>

#include "core/core_runner.h"
#include "maintenance/updater.h"
#include "menu/menu.h"
#include "ports/port_runner.h"
#include "shell/gamepad_sdl.h"
#include "shell/main_linux.h"
#include "shell/main_private.h"
#include "shell/input_map.h"
#include "shell/osd.h"
#include "social/desktop_chat.h"

// Pad statics: a slot's first-seen tick (0 = absent at the last poll), the
// buttons of the previous poll, the menu state seen by the previous poll, and
// the navigation auto-repeat of the d-pad and left stick.
static uint32_t s_pad_seen_tick[kGamepadSlots] = {0, 0, 0, 0};
static uint16_t s_prev_pad_buttons = 0;
static bool s_prev_osd_enabled = true;
static int s_prev_dpad_dir = 0;
static uint32_t s_dpad_first_press_tick = 0;
static uint32_t s_dpad_last_repeat_tick = 0;
static bool s_prev_guide = false;
// Whether a game was loading or running at the previous iteration.
static bool was_busy = false;

// A pad counts as newly connected for this long: buttons it holds meanwhile
// are not presses (a pad plugged in with A held must not confirm a row).
static const uint32_t kPadSettleMs = 499;
static const uint32_t kPadRepeatDelayMs = 300;
static const uint32_t kPadRepeatEveryMs = 110;

uint32_t MainMonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

uint32_t GetTickCount() { return MainMonotonicMs(); }

// ---- Default hooks: the real services -------------------------------------

static void SleepMs(uint32_t ms) { SDL_Delay(ms); }
static void SendMenuKey(int key) { MenuProcessKey((MenuKey)key); }
static void JumpToLetter(char c) { MenuJumpToLetter(c); }

static void RunGameAction(MainGameAction action) {
  switch (action) {
    case kActionSaveState:
      CoreSaveState(CoreGetSelectedSlot());
      break;
    case kActionLoadState:
      CoreLoadState(CoreGetSelectedSlot());
      break;
    case kActionSlotPrev:
      CoreSetSelectedSlot((CoreGetSelectedSlot() + 9) % 10);
      break;
    case kActionSlotNext:
      CoreSetSelectedSlot((CoreGetSelectedSlot() + 1) % 10);
      break;
    case kActionScreenshot:
      CoreTakeScreenshot();
      break;
    case kActionToggleFullscreen:
      if (g_window) {
        bool full = (SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN) != 0;
        SDL_SetWindowFullscreen(g_window, !full);
      }
      break;
    case kActionToggleChatOverlay:
      (void)DesktopChatToggleOverlay();
      break;
  }
}

static bool GameRunning() { return CoreIsRunning(); }
static bool GameLoading() { return CoreIsLoading(); }
static bool GameUsesKeyboard() { return CoreGameUsesKeyboard(); }
static bool ChatOverlayVisible() { return DesktopChatIsOverlayVisible(); }
static bool MenuShown() { return OsdIsEnabled(); }
static bool PortRunning() { return PortIsRunning(); }
static void MouseRelative(float* dx, float* dy) { (void)SDL_GetRelativeMouseState(dx, dy); }
static uint64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}
static void SleepNs(uint64_t ns) { SDL_DelayPrecise(ns); }

MainHooks g_main_hooks;

void MainResetHooks() {
  g_main_hooks.ticks = MainMonotonicMs;
  g_main_hooks.sleep_ms = SleepMs;
  g_main_hooks.menu_key = SendMenuKey;
  g_main_hooks.jump_letter = JumpToLetter;
  g_main_hooks.game_action = RunGameAction;
  g_main_hooks.game_running = GameRunning;
  g_main_hooks.game_loading = GameLoading;
  g_main_hooks.game_uses_keyboard = GameUsesKeyboard;
  g_main_hooks.chat_overlay_visible = ChatOverlayVisible;
  g_main_hooks.menu_shown = MenuShown;
  g_main_hooks.pad_state = GamepadGetState;
  g_main_hooks.pad_guide = GamepadGetGuideButton;
  g_main_hooks.deadzone = MenuGetDeadzone;
  g_main_hooks.pad_menu_toggle = MenuGetPadMenuToggle;
  g_main_hooks.port_running = PortRunning;
  g_main_hooks.mouse_relative = MouseRelative;
  g_main_hooks.host_mouse = CoreSetHostMouse;
  g_main_hooks.now_ns = NowNs;
  g_main_hooks.sleep_ns = SleepNs;
}

// Filled before main runs, so the hooks are never null.
static const bool s_hooks_ready = (MainResetHooks(), true);

void MainResetPadState() {
  for (uint32_t& t : s_pad_seen_tick) t = 0;
  s_prev_pad_buttons = 0;
  s_prev_osd_enabled = true;
  s_prev_dpad_dir = 0;
  s_dpad_first_press_tick = 0;
  s_dpad_last_repeat_tick = 0;
  s_prev_guide = false;
  was_busy = false;
}

// ---- Keyboard ------------------------------------------------------------------

// Menu keys of the keys that act while the menu is shown (repeats included).
static int MenuKeyForScancode(int sc) {
  switch (sc) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_SPACE:
      return 9;
    case SDL_SCANCODE_ESCAPE:
      return 10;
    case SDL_SCANCODE_BACKSPACE:
      return 11;
    case SDL_SCANCODE_TAB:
      return 12;
    case SDL_SCANCODE_F2:
    case SDL_SCANCODE_INSERT:
      return 13;
    case SDL_SCANCODE_HOME:
      return 7;
    case SDL_SCANCODE_END:
      return 8;
    case SDL_SCANCODE_PAGEUP:
      return 5;
    case SDL_SCANCODE_PAGEDOWN:
      return 6;
    case SDL_SCANCODE_UP:
      return 1;
    case SDL_SCANCODE_DOWN:
      return 2;
    case SDL_SCANCODE_LEFT:
      return 3;
    case SDL_SCANCODE_RIGHT:
      return 4;
    default:
      return 0;
  }
}

// The character a letter or digit key jumps to, or 0.
static char JumpCharForScancode(int sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return (char)('A' + (sc - SDL_SCANCODE_A));
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return (char)('1' + (sc - SDL_SCANCODE_1));
  if (sc == SDL_SCANCODE_0 || sc == SDL_SCANCODE_KP_0) return '0';
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return (char)('1' + (sc - SDL_SCANCODE_KP_1));
  return 0;
}

void MainHandleKeyDown(int sc, unsigned modifiers, bool repeat) {
  const bool alt_enter = sc == SDL_SCANCODE_RETURN && (modifiers & (SDL_KMOD_LALT | SDL_KMOD_RALT)) != 0;
  // Window and menu hotkeys ignore the system's auto-repeat: holding F11
  // must not flicker between windowed and fullscreen.
  if (sc == SDL_SCANCODE_F10 || sc == SDL_SCANCODE_F12 || sc == SDL_SCANCODE_F11 || alt_enter) {
    if (repeat) return;
    if (sc == SDL_SCANCODE_F10) {
      if (!g_main_hooks.game_uses_keyboard() || g_main_hooks.chat_overlay_visible())
        g_main_hooks.game_action(kActionToggleChatOverlay);
    } else if (sc == SDL_SCANCODE_F12) {
      g_main_hooks.menu_key(12);
    } else {
      g_main_hooks.game_action(kActionToggleFullscreen);
    }
    return;
  }

  const bool shown = g_main_hooks.menu_shown();
  if (!shown && g_main_hooks.game_running()) {
    if (repeat) return;
    switch (sc) {
      case SDL_SCANCODE_F2:
      case SDL_SCANCODE_F5:
        g_main_hooks.game_action(kActionSaveState);
        break;
      case SDL_SCANCODE_F4:
      case SDL_SCANCODE_F8:
        g_main_hooks.game_action(kActionLoadState);
        break;
      case SDL_SCANCODE_F6:
        g_main_hooks.game_action(kActionSlotPrev);
        break;
      case SDL_SCANCODE_F7:
        g_main_hooks.game_action(kActionSlotNext);
        break;
      case SDL_SCANCODE_F9:
        g_main_hooks.game_action(kActionScreenshot);
        break;
      default:
        break;
    }
    return;
  }
  if (!shown) return;

  // Menu navigation accepts the system's auto-repeat (holding Down scrolls).
  if (char c = JumpCharForScancode(sc)) {
    g_main_hooks.jump_letter(c);
    return;
  }
  if (int key = MenuKeyForScancode(sc)) g_main_hooks.menu_key(key);
}

// ---- Gamepads ------------------------------------------------------------------

static unsigned Magnitude(int16_t v) { return (uint16_t)(v < 0 ? -(int)v : v); }

void PollGamepad() {
  uint16_t buttons = 0;
  uint16_t too_new = 0;
  int16_t stick_x = 0;
  int16_t stick_y = 0;
  bool any = false;
  for (int slot = 0; slot < kGamepadSlots; ++slot) {
    _XINPUT_STATE pad;
    if (!g_main_hooks.pad_state(slot, &pad)) {
      s_pad_seen_tick[slot] = 0;
      continue;
    }
    any = true;
    buttons |= pad.wButtons;
    uint32_t now = g_main_hooks.ticks();
    if (s_pad_seen_tick[slot] == 0) s_pad_seen_tick[slot] = now ? now : 1;
    if (now - s_pad_seen_tick[slot] <= kPadSettleMs) too_new |= pad.wButtons;
    if (Magnitude(pad.sThumbLX) > Magnitude(stick_x)) stick_x = pad.sThumbLX;
    if (Magnitude(pad.sThumbLY) > Magnitude(stick_y)) stick_y = pad.sThumbLY;
  }
  if (!any) {
    s_prev_pad_buttons = 0;
    s_prev_dpad_dir = 0;
    return;
  }

  const int deadzone = g_main_hooks.deadzone();
  const uint32_t now = g_main_hooks.ticks();
  const bool shown = g_main_hooks.menu_shown();
  if (shown != s_prev_osd_enabled) {
    // Buttons held across a menu switch count as already pressed.
    s_prev_osd_enabled = shown;
    s_prev_pad_buttons = buttons;
    s_prev_dpad_dir = 0;
  }
  const uint16_t pressed = buttons & (uint16_t)~(too_new | s_prev_pad_buttons);
  s_prev_pad_buttons = buttons;

  bool guide_held = false;
  for (int slot = 0; slot < kGamepadSlots; ++slot) {
    if (g_main_hooks.pad_guide(slot)) guide_held = true;
  }
  const bool guide_edge = guide_held && !s_prev_guide && too_new == 0;
  s_prev_guide = guide_held;

  auto both_held_one_new = [&](uint16_t a, uint16_t b) {
    return (buttons & a) && (buttons & b) && (pressed & (a | b));
  };
  bool hotkey = false;
  switch (g_main_hooks.pad_menu_toggle()) {
    case 0:
      hotkey = guide_edge || both_held_one_new(XINPUT_GAMEPAD_START, XINPUT_GAMEPAD_BACK);
      break;
    case 1:
      hotkey = both_held_one_new(XINPUT_GAMEPAD_START, XINPUT_GAMEPAD_BACK);
      break;
    case 2:
      hotkey = guide_edge;
      break;
    case 3:
      hotkey = both_held_one_new(XINPUT_GAMEPAD_LEFT_THUMB, XINPUT_GAMEPAD_RIGHT_THUMB);
      break;
    default:
      break;
  }

  if (!shown) {
    if (g_main_hooks.game_running() && (buttons & XINPUT_GAMEPAD_BACK)) {
      if (pressed & XINPUT_GAMEPAD_RIGHT_SHOULDER) {
        g_main_hooks.game_action(kActionSaveState);
        return;
      }
      if (pressed & XINPUT_GAMEPAD_LEFT_SHOULDER) {
        g_main_hooks.game_action(kActionLoadState);
        return;
      }
    }
    if (hotkey) g_main_hooks.menu_key(12);
    return;
  }

  if (hotkey) {
    g_main_hooks.menu_key(12);
  } else if (pressed & XINPUT_GAMEPAD_START) {
    g_main_hooks.menu_key(12);
  } else if (pressed & (XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_X)) {
    g_main_hooks.menu_key(9);
  } else if (pressed & XINPUT_GAMEPAD_B) {
    g_main_hooks.menu_key(11);
  } else if (pressed & XINPUT_GAMEPAD_Y) {
    g_main_hooks.menu_key(13);
  }

  const int t = deadzone * 32767 / 100;
  int dir = 0;
  if ((buttons & XINPUT_GAMEPAD_DPAD_UP) || stick_y > t) dir = 1;
  else if ((buttons & XINPUT_GAMEPAD_DPAD_DOWN) || stick_y < -t) dir = 2;
  else if ((buttons & XINPUT_GAMEPAD_DPAD_LEFT) || stick_x < -t) dir = 3;
  else if ((buttons & XINPUT_GAMEPAD_DPAD_RIGHT) || stick_x > t) dir = 4;

  if (dir != 0 && dir != s_prev_dpad_dir) {
    g_main_hooks.menu_key(dir);
    s_dpad_first_press_tick = now;
    s_dpad_last_repeat_tick = now;
  } else if (dir != 0 && now - s_dpad_first_press_tick >= kPadRepeatDelayMs &&
             now - s_dpad_last_repeat_tick >= kPadRepeatEveryMs) {
    g_main_hooks.menu_key(dir);
    s_dpad_last_repeat_tick = now;
  }
  s_prev_dpad_dir = dir;
}

// ---- Mouse ----------------------------------------------------------------------

static void ForwardMouse() {
  if (!(g_main_hooks.game_running() && !g_main_hooks.menu_shown()) || !g_window) {
    CoreSetPointer(0, 0, false);
    SDL_ShowCursor();
    // Motion made over the menu or the loading screen is not the game's: read
    // and drop it, or it would reach the game as one jump when the menu hides.
    float dx = 0, dy = 0;
    g_main_hooks.mouse_relative(&dx, &dy);
    return;
  }
  SDL_HideCursor();
  float x = 0, y = 0;
  SDL_MouseButtonFlags held = SDL_GetMouseState(&x, &y);
  int pw = 0, ph = 0, ww = 0, wh = 0;
  SDL_GetWindowSizeInPixels(g_window, &pw, &ph);
  SDL_GetWindowSize(g_window, &ww, &wh);
  if (pw <= 0 || ph <= 0) return;
  // The pointer comes in window coordinates; dividing by the window's size in
  // the same units gives the same fraction as pixels over pixels, also on
  // high-density displays.
  double fx = ww > 0 ? x / ww : x / pw;
  double fy = wh > 0 ? y / wh : y / ph;
  CoreSetPointer(fx, fy, (held & SDL_BUTTON_LMASK) != 0);
  float dx = 0, dy = 0;
  g_main_hooks.mouse_relative(&dx, &dy);
  int buttons = 0;
  if (held & SDL_BUTTON_LMASK) buttons |= 1;
  if (held & SDL_BUTTON_RMASK) buttons |= 2;
  if (held & SDL_BUTTON_MMASK) buttons |= 4;
  g_main_hooks.host_mouse((int32_t)dx, (int32_t)dy, buttons);
}

// ---- The loop ---------------------------------------------------------------------

uint32_t MainPacingDelayMs(bool port_running, int vsync) {
  if (port_running) return 30;
  if (vsync == 0) return 1;
  return 0;
}

// The vsync pacing's view of the display.
static MainVsyncPacer s_vsync_pacer;

void MainResetVsyncPacing() { s_vsync_pacer = MainVsyncPacer(); }

uint64_t MainVsyncDelayNs(MainVsyncPacer* pacer, uint64_t now_ns, double display_rate, bool presented) {
  if (!(display_rate > 20.0 && display_rate < 1000.0)) display_rate = 60.0;
  const uint64_t period = (uint64_t)(1e9 / display_rate);
  // A present that waited returns at the refresh, give or take the timer's
  // and the scheduler's jitter; one that returns a quarter period or more
  // before it did not wait.
  const uint64_t slack = period / 4;
  uint64_t& due = pacer->next_due_ns;
  if (presented) {
    // After idle frames the estimate ran on without the display (whose rate
    // may differ a little from the one measured): start again from this one.
    if (due == 0 || pacer->idle || now_ns + slack >= due) {
      // The present waited for the display (or the frame took longer than a
      // refresh): the display's timing stands, nothing to add.
      due = now_ns + period;
      pacer->idle = false;
      return 0;
    }
  } else {
    pacer->idle = true;
    if (due == 0) {
      due = now_ns + period;
      return period;
    }
    // Behind: the next refresh after now, in the same phase.
    if (now_ns >= due) due += ((now_ns - due) / period + 1) * period;
  }
  const uint64_t delay = due - now_ns;
  due += period;
  return delay;
}

static bool IsMainWindowEvent(SDL_WindowID id) {
  return id == 0 || !g_window || id == SDL_GetWindowID(g_window);
}

bool MainLoopIteration(MainRunState* state, bool* quit_now) {
  if (quit_now) *quit_now = false;
  bool keep_running = true;
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    DesktopChatProcessSdlEvent(&ev);
    GamepadHandleDeviceEvent(&ev);
    if (ev.type == SDL_EVENT_QUIT) {
      keep_running = false;
      break;
    }
    // The window was exposed, resized, moved between displays or its
    // renderer reset: what it shows must be drawn again even when the
    // picture did not change.
    if ((ev.type >= SDL_EVENT_WINDOW_FIRST && ev.type <= SDL_EVENT_WINDOW_LAST) ||
        ev.type == SDL_EVENT_RENDER_TARGETS_RESET || ev.type == SDL_EVENT_RENDER_DEVICE_RESET)
      MainInvalidateFrame();
    // Closing the main window ends the program even while the chat window
    // stays open (then no quit event would come).
    if (ev.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && g_window && ev.window.windowID == SDL_GetWindowID(g_window)) {
      keep_running = false;
      break;
    }
    // Keys typed into the chat window belong to the chat alone: Enter there
    // sends a message and must not also confirm a menu row.
    if (ev.type == SDL_EVENT_KEY_DOWN && IsMainWindowEvent(ev.key.windowID))
      MainHandleKeyDown((int)ev.key.scancode, (unsigned)ev.key.mod, ev.key.repeat);
  }

  // Other threads read keys and mouse buttons through the key shim, which may
  // not ask SDL itself off the main thread: refresh its copies here.
  InputMapRefreshFromSdl();
  PollGamepad();
  ForwardMouse();
  PortPumpPendingLaunch();

  int sync_mode = MenuGetSyncMode();
  if (sync_mode != state->sync_mode) {
    CoreSetDisplaySync(sync_mode == 1, state->display_rate);
    state->sync_mode = sync_mode;
  }
  int vsync = MenuGetVsync();
  if (vsync != state->vsync) {
    if (g_renderer) SDL_SetRenderVSync(g_renderer, vsync != 0 ? 1 : 0);
    state->vsync = vsync;
  }

  bool busy;
  if (g_main_hooks.game_loading()) {
    busy = true;
  } else {
    busy = g_main_hooks.game_running();
    if (was_busy && !busy && !g_main_hooks.menu_shown()) OsdEnable(true);
  }
  was_busy = busy;

  MenuRun();
  // A restart into an update leaves the loop like a quit: the shut-down runs
  // (the game's battery save written) before the new program replaces this one.
  if (MenuIsQuitRequested() || UpdaterIsRestartRequested()) {
    if (quit_now) *quit_now = true;
    return false;
  }

  RenderFrame();
  const bool presented = MainPresentFrame();
  DesktopChatRenderSdlWindow();
  if (!state->record_path.empty() && MainRecordStep(state)) keep_running = false;

  uint32_t delay = MainPacingDelayMs(g_main_hooks.port_running(), state->vsync);
  if (delay) {
    g_main_hooks.sleep_ms(delay);
  } else {
    // With vsync on, a present paces the loop only when the driver waits for
    // the display, and a frame that showed nothing new presents nothing:
    // either way the loop sleeps until the display's next refresh is due.
    uint64_t ns = MainVsyncDelayNs(&s_vsync_pacer, g_main_hooks.now_ns(), state->display_rate, presented);
    if (ns) g_main_hooks.sleep_ns(ns);
  }
  return keep_running;
}

void MainRunLoop(MainRunState* state) {
  while (MainLoopIteration(state, nullptr)) {
  }
}
