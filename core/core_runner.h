// Public interface of the core host: loading and running one libretro core on
// the core thread, plus the application log and the on-screen toast that every
// subsystem uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Application log and toasts -------------------------------------------
// Writes one "[LEVEL] message" line to "quindral.log" (capped per run) and to
// standard output. Levels follow libretro's: 0 DEBUG, 1 INFO, 2 WARN, 3 ERROR.
void CoreLogPrintf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Outside texts (game names and paths, core and system names) may hold any
// byte: each byte below 0x20 and 0x7F of text becomes "?", in place, so what
// goes into the log stays one line. The logging functions here do it to
// every message. Async-signal-safe.
void CoreLogReplaceControlBytes(char* text);
// Shows text as the toast for frames/60 seconds (<= 0 clears it at once).
void CoreSetToast(const char* text, int frames);
// The current toast, or "" once it expired. The buffer belongs to the calling
// thread and stays valid until that thread calls CoreGetToast again.
const char* CoreGetToast();
bool CoreIsToastActive();
// Called by the core thread after every frame: empties an expired toast.
void CoreUpdateToast();
// For the modules that log on their own ("[INFO] [GAMEPAD] ..."): appends one
// line "[level] [tag] message" to "quindral.log", opening and closing the file
// for it. Not echoed, not counted in the per-run cap; nothing happens when the
// file cannot be opened. Any thread.
void CoreLogAppendLine(const char* level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Called once a stop had to give up on a hung core thread, which may be stuck
// holding the lock of any standard stream: from then on the log's echo and
// CoreWriteStdoutLine write to the standard output descriptor directly.
void CoreLogAvoidStreamLocks();
// One line (text with its newline) to standard output, flushed.
void CoreWriteStdoutLine(const char* text);
// Ends the process at once, without destructors or exit handlers; standard
// output and error are flushed only when no thread holds their locks.
[[noreturn]] void CoreExitImmediately(int status);
// The user's data whose failed write is reported by CoreReportWriteFailure.
enum CoreWriteKind : int {
  kCoreWriteState,        // a save-state slot
  kCoreWriteSettings,     // "Config/quindral.cfg"
  kCoreWriteLists,        // favorites and recent games
  kCoreWriteProfile,      // a per-system controller profile
  kCoreWriteBatterySave,  // a game's ".srm"
  kCoreWriteScreenshot,
};
// A write of the user's data failed: logs one WARN line with the path and the
// error and shows the kind's disk-error toast for 240 frames, for a state
// every time, for the other kinds at most once a minute each. Any thread.
void CoreReportWriteFailure(CoreWriteKind kind, const std::string& path, const std::string& error);
// "FALHA AO CARREGAR - VEJA quindral.log" for 240 frames: a load failed and
// the log says why. Any thread.
void CoreShowLoadFailedToast();

// ---- Picture, display sync, screenshots and sound --------------------------
// Newest game frame as 0x00RRGGBB words, rows packed at its width (at most
// 1280 x 1024); valid until this thread acquires again. Main thread only.
const uint32_t* CoreAcquireRawFrame(int* w, int* h);
// Frames published since the current game was loaded.
int64_t CoreGetVideoFrameCount();
// Display-synchronised pacing: on/off and the display's refresh rate (kept
// only when 20 < fps < 400). Main thread.
void CoreSetDisplaySync(bool on, double display_fps);
bool CoreDisplaySyncActive();
double CoreGetDisplayFps();
// Draws the newest frame into dst (width x height, stride width) in the
// viewport of aspect_mode (0..2, ComputeViewport with CoreGetGameAspect)
// with filter 0..9; the rest of dst is black.
// Draws nothing unless a game runs. True when every pixel of dst was
// written; false when dst was left untouched. Main thread only.
bool CoreRender(uint32_t* dst, int width, int height, int aspect_mode, int filter);
// The running game's picture aspect (width / height): the core's geometry
// aspect when above 0, else its base width / height; 0 when no game runs or
// the core gave no geometry (the viewport then takes 4:3). Any thread.
double CoreGetGameAspect();
// For a renderer that scales the game frame itself with nearest pixels (the
// picture of filter 0): everything CoreRender does but drawing. It stores the
// viewport of aspect_mode in a width x height destination for the mouse
// mapping, takes the newest frame (and the new-frame flag), writes the
// "[RENDER]" line once per game and calls upload with the frame and its
// viewport; the whole call counts as render time. False, upload not called,
// where CoreRender would leave the picture black. Main thread only.
struct CoreFrameView {
  const uint32_t* pixels = nullptr;  // 0x00RRGGBB, rows packed; valid during upload
  int width = 0, height = 0;         // the frame
  int x = 0, y = 0, w = 0, h = 0;    // the viewport in the destination
};
bool CoreRenderHandOver(int width, int height, int aspect_mode, void (*upload)(const CoreFrameView* view, void* user),
                        void* user);
// The recorder's picture: width x height words 0x00RRGGBB (rows packed) as
// planar YUV 4:2:0 in out: the Y plane, then U, then V, each chroma plane
// ceil(width / 2) x ceil(height / 2) with every sample the mean of its 2 x 2
// block; BT.601 limited range, as ffmpeg converts RGB frames by default.
// Rows are shared between the scaler's band threads. Main thread only.
void CoreConvertToYuv420(const uint32_t* src, int width, int height, uint8_t* out);
// Identity of the frame CoreRender would draw now: it changes whenever a game
// is loaded, a frame is published or the main thread takes one, so a caller
// that compares it with the value after its last CoreRender knows whether the
// game picture can have changed since. Main thread only.
uint64_t CoreVideoFrameStamp();
// Saves the newest frame as "screenshots/<stem>_<date>_<time>.bmp"; false
// when no game runs (no toast) or the file could not be written completely
// (reported: log line, disk-error toast at most once a minute).
bool CoreTakeScreenshot();
// Master volume 0..100 (clamped) and mute; read by the core thread per batch.
void CoreSetVolume(int volume);
int CoreGetVolume();
void CoreSetMute(bool muted);
bool CoreGetMute();
// The fixed output rate, 48000 Hz.
int CoreGetAudioSampleRate();
// The rate (Hz) at which the running core's samples are played: its own rate
// adjusted to the display's pacing (48000 before any game). Any thread.
double CoreGetGameAudioRate();
// Raw 16-bit stereo 48 kHz copy of everything queued for output (the
// recorder's sound track); null or "" only closes the current file. False
// when no capture starts: the file cannot be created, or no sound output is
// open to take the sound from (nothing would ever be written).
bool CoreStartAudioRecording(const char* path);
void CoreStopAudioRecording();
// Optional listener called by the audio thread with each 512-frame block.
void CoreSetAudioCallback(void (*callback)(const int16_t* block, size_t frames));

// ---- Core thread: load, stop, reset ---------------------------------------
// Starts rom with the core identifier core ("cores/<name>.dll"; null or "" for
// the automatic choice), stopping any running game first. False when rom is
// null or the core thread cannot be started. Any thread but the core thread.
bool CoreRequestLoad(const char* rom, const char* core);
// Stops the running or loading game; returns once the core thread has ended or
// (after 8 s, 13 s inside a library load or unload) has been parked. State 1
// afterwards when leave_loading, else 0. Never on the core thread.
void CoreShutdown(bool leave_loading);
// Off the core thread: a fresh load of the same game and core. On the core
// thread: queues the core's own reset for the end of the frame.
void CoreReset();
bool CoreIsLoading();
// A core and a game are loaded.
bool CoreIsRunning();
// Load requests are numbered from 1 as CoreRequestLoad accepts them: the
// number of the latest one (0 before any). Any thread.
uint32_t CoreLoadRequestNumber();
// The number of the latest request whose load has ended (0 while none has),
// and through ran (when not null) whether its game reached the running
// state. A load that fails at once is seen here even when nobody saw it
// loading. Any thread.
uint32_t CoreLastFinishedLoad(bool* ran);
// Whether a load of rom with core would load exactly that core: false for
// an archive the host unpacks and chooses a core for, for an arcade set
// whose core the arcade trial picks, and for an empty core. Any thread.
bool CoreLoadNamesItsCore(const char* rom, const char* core);
// Shows and logs "CORE AUSENTE: %s" / "CORE MISSING: %s" for the core
// identifier (its ".so" file name), as a load that finds no core file does.
void CoreShowMissingCoreToast(const char* id);
// A stop had to give up on a hung core thread: the process must end with an
// immediate exit instead of running destructors.
bool CoreWasForceKilled();
// The ROM path of the game that last reached the running state.
std::string CoreGetActiveRomPath();
// A game image, a CD or a full-path content (read by the menu).
bool CoreIsDiscGame();

// ---- Core files ----------------------------------------------------------
// The ".so" file for "cores/<name>.dll" under "cores/" or "app/cores/", or ""
// (also for any identifier of another form). Any thread.
std::string CoreResolveBinaryPath(const char* id);
bool CoreBinaryExists(const char* id);
// Whether the core file of id can be loaded as a core, judged from the file
// alone without running any of it (CoreElfCheckFile with the entry points
// the core load requires). On failure it logs the ERROR line the core load
// writes for the same fault. What the file needs from elsewhere (the
// libraries it links to) is not checked. Any thread.
bool CoreLibraryFileLoadable(const char* id);
// What the reading of a core library's ELF image finds.
enum CoreElfVerdict : int {
  kCoreElfLoadable = 0,         // every required function is there
  kCoreElfNotALibrary = 1,      // no x86-64 shared library the loader maps: detail says why
  kCoreElfMissingFunction = 2,  // detail names the first required function (in the list's order) it lacks
};
// Reads a 64-bit little-endian x86-64 shared object (ELF type ET_DYN) whose
// loadable segments lie inside the image, and looks each name of
// required[0..count) up in its dynamic symbols through their hash table, as
// the loader does: a defined, global or weak function must answer it.
// Any bytes are judged without harm. detail may be null.
CoreElfVerdict CoreElfCheckImage(const unsigned char* data, size_t size, const char* const* required, size_t count,
                                 std::string* detail);
// The same for a file, links followed; anything but a plain file is refused
// without being opened.
CoreElfVerdict CoreElfCheckFile(const char* path, const char* const* required, size_t count, std::string* detail);
// Lower-case short name of an identifier up to its first '_' ("n64" for
// "cores/n64_parallel.dll").
std::string CoreFamily(const char* id);

// ---- Core options -----------------------------------------------------------
// Texts come from the calling thread's ring of 64 slots: each stays valid on
// that thread until it has asked for 64 more; "" means none.
void CoreSetOption(const char* key, const char* value);
const char* CoreGetOption(const char* key);
int CoreOptionCount();
const char* CoreOptionKey(int i);
const char* CoreOptionLabel(int i);
int CoreOptionChoiceCount(int i);
const char* CoreOptionChoiceAt(int i, int j);
int CoreOptionCurrentChoiceIndex(int i);
void CoreOptionSetChoiceIndex(int i, int j);
// Hands the N64 upscale factor (0 off, 1 2x, 2 4x) to a core that exports
// retro_set_n64_upscale. Main thread.
void CoreSetN64Upscale(int factor);

// ---- Queries for netplay, achievements and the user interface ---------------
// Core thread (from netplay's lockstep call): state transfer.
size_t CoreNetStateSize();
bool CoreNetStateSave(void* buffer, size_t size);
bool CoreNetStateLoad(const void* buffer, size_t size);
// False once a stop was asked for or the game is gone.
bool CoreNetKeepWaiting();
void CoreNetSetVideoHash(bool on);
uint32_t CoreNetVideoHash();
// The memory map the core declared (null when none), and its memory regions.
const struct retro_memory_map* CoreGetMemoryMap();
void* CoreGetMemoryData(unsigned id);
size_t CoreGetMemorySize(unsigned id);
// Names of the running or last game, copied into per-thread buffers.
const char* CoreGetGameName();
const char* CoreGetRomDir();
const char* CoreGetCoreName();

// ---- Save states and slots ---------------------------------------------------
// Queue a save or load of slot 0..9 for the end of the current frame,
// replacing a command the core thread has not taken yet. False without a
// running game, for any other slot, and in achievements hardcore mode (which
// shows its toast). The outcome is reported only by a toast.
bool CoreSaveState(int slot);
bool CoreLoadState(int slot);
// How many queued save and load commands the core thread has run, each
// counted once it is over, whether it succeeded or failed (0 at start, never
// lower). A slot's file is only written once its save is counted. Any thread.
uint32_t CoreStateCommandsRun();
// The save-state slot 0..9 of the hotkeys and the menu; other values are
// ignored, a stored one shows "SLOT ATIVO: %d".
int CoreGetSelectedSlot();
void CoreSetSelectedSlot(int slot);
// Describes a slot of the running game: whether its file exists, its size
// and, in text, its time ("%d/%m %H:%M") or "Vazio"/"Empty". False (outputs
// cleared) without a running game or for a slot outside 0..9. Main thread.
bool CoreGetStateSlotInfo(int slot, bool* exists, char* text, size_t text_size, uint64_t* size);

// ---- Input delivery ---------------------------------------------------------
// Pointer position as fractions 0..1 of the window and the left button.
void CoreSetPointer(double x, double y, bool pressed);
// Host mouse motion since the last call and buttons (bit 0 left, 1 right, 2 middle).
void CoreSetHostMouse(int32_t dx, int32_t dy, int32_t buttons);
// A core and a game are loaded and the game takes keyboard input.
bool CoreGameUsesKeyboard();
// Injected inputs (tests, the netplay self-test): button id 0..15 and stick
// index/axis 0 or 1 of port 0..3; they last until cleared with 0 / false.
void CoreSetButtonState(int port, int id, bool pressed);
void CoreSetAnalogState(int port, int stick_index, int axis_id, int16_t value);
// The running core's description of port-0 joypad button id (0..15) or of a
// stick axis; null when none was announced or it is empty.
const char* CoreGetButtonLabel(int id);
const char* CoreGetAxisLabel(int stick_index, int axis_id);
// Input probe: presses every pad input, key and mouse button in turn and
// appends its findings to report. 1 when a press made the core see some other
// input too, else 2 when no press could be tested, else 0. Main thread of the
// self-test run, with a game running and the menu hidden.
int CoreRunInputProbe(std::string& report);
// Writes pixels (0x00RRGGBB, w x h, rows packed) as a 24-bit bottom-up BMP;
// on any write or close error the partial file is removed and false returned
// (with the failed step and the system's reason in *error when given).
bool CoreWriteBmp24(const char* path, const uint32_t* pixels, int w, int h, std::string* error = nullptr);
