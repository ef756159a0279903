// State and helpers shared by the core host's files (core/*.cpp) and by its
// tests. Nothing outside core/ and tests/core/ includes this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

// ---- Application log and toasts: test seams (core_log.cpp) ---------------
// Test only: forgets the logger's once-per-process state (closes the log file,
// zeroes the byte count and the cap flag, so the next line rotates and reopens
// "quindral.log" in the current directory), clears the toast and restores the
// real clock and standard output.
void CoreLogResetForTest();
// Test only: lines echoed to standard output go to stream instead (nullptr:
// standard output again).
void CoreLogSetEchoStreamForTest(FILE* stream);
// Test only: the toast reads "now" from this function instead of the monotonic
// clock (nullptr: the monotonic clock again).
void CoreToastSetClockForTest(int64_t (*now_ms)());

// ---- Video frames, display sync, scaling, screenshots, audio -------------
// (core_video.cpp, core_scale.cpp, core_screenshot.cpp, core_audio.cpp)
#include <atomic>

struct ShimHandle;
struct SDL_AudioStream;

constexpr unsigned kCoreFbMaxW = 1280;
constexpr unsigned kCoreFbMaxH = 1024;
constexpr int kCoreAudioOutputRate = 48000;

// Frame exchange. core_pixel_format is the libretro format in force; the core
// load stores 0RGB1555 (CoreVideoOnCoreLoad) and SET_PIXEL_FORMAT replaces it.
extern std::atomic<int32_t> core_pixel_format;
extern std::atomic<int32_t> core_fb_width;
extern std::atomic<double> core_game_aspect;  // width / height from the geometry; 0 none
extern std::atomic<int32_t> core_fb_height;
extern std::atomic<int64_t> g_video_diag_frames;
extern std::atomic<double> g_render_us_total;
extern std::atomic<int64_t> g_render_count;
extern std::atomic<int32_t> g_audio_underrun_count;
extern std::atomic<bool> g_net_video_hash_on;
extern std::atomic<uint32_t> g_net_video_hash;
extern std::atomic<bool> g_render_diag_done;
// Viewport of the last CoreRender call (read by the mouse mapping).
extern std::atomic<int32_t> g_vp_x, g_vp_y, g_vp_w, g_vp_h, g_vp_dest_w, g_vp_dest_h;

// Display sync: written by the main thread and the core thread without a lock.
extern std::atomic<int32_t> g_sync_to_display;
extern std::atomic<double> g_display_fps;
extern std::atomic<double> core_native_fps;
extern std::atomic<double> core_native_sample_rate;
extern std::atomic<double> core_target_fps;
extern std::atomic<double> g_core_sample_rate;
extern std::atomic<int32_t> g_av_info_dirty;

// libretro video callback (core thread).
void CB_VideoRefresh(const void* data, unsigned width, unsigned height, size_t pitch);
// Converts h rows of w pixels (pitch bytes apart) of a libretro format into
// packed 0x00RRGGBB words; an unknown format writes nothing.
void CoreConvertFrame(const void* data, unsigned w, unsigned h, size_t pitch, int format, uint32_t* dst);
// Main thread: the newest published frame (see CoreAcquireRawFrame).
const uint32_t* AcquireFrame(int* w, int* h);
int CoreVideoFrontIndex();
// Recomputes core_target_fps and g_core_sample_rate; raises g_av_info_dirty.
void ApplyDisplaySync();
// Only while no core thread runs (load request, stop): three black 320 x 240
// buffers, no pending new frame.
void CoreVideoClearBuffers();
// Only while no core thread runs (every stop): all three buffers black and no
// pending new frame; the sizes stay, so the next acquire is a black frame of
// the last size.
void CoreVideoClearFrames();
// At every core load, before the core can send SET_PIXEL_FORMAT.
void CoreVideoOnCoreLoad();
// At game load: clears the published-frame count, the render diagnostic and
// the field blend.
void CoreVideoOnGameLoad();

// Scaling test seams: band threads (0 = hardware threads and bands only where
// they pay; n > 0 = n bands at any size), failing thread starts, and the
// number of passes so far that woke band workers.
void CoreRenderSetBandThreadsForTest(int threads);
void CoreRenderFailBandThreadsForTest(bool fail);
int64_t CoreRenderBandedPassesForTest();

// Audio (core_audio.cpp). The audio thread and stream are stopped by
// CoreStopAudio (core_library.cpp) through these.
extern std::atomic<bool> audio_thread_running;
extern std::atomic<bool> audio_initialized;
extern std::atomic<bool> g_audio_stream_abandoned;
extern std::atomic<SDL_AudioStream*> g_audio_stream;
extern std::atomic<uint32_t> g_audio_thread_generation;
extern ShimHandle* h_audio_thread;
extern std::atomic<ShimHandle*> h_audio_event;
// Game load: queue target, core rate, ring, output stream and audio thread.
void InitAudio(int sample_rate);
void ResetAudioRateController();
// Locks both resampling steps to step (new timing announced by the core).
void CoreAudioSetResampleStep(double step);
// Resampler phase and history and both ring positions back to 0.
void CoreAudioResetResampler();
// libretro audio callbacks (core thread).
size_t CB_AudioSampleBatch(const int16_t* data, size_t frames);
void CB_AudioSample(int16_t left, int16_t right);
void SendAudioSamples(const int16_t* data, size_t frames);
// Frames held in the ring, and bytes queued in the output stream (0 without one).
long CoreAudioRingFill();
long CoreAudioStreamQueuedBytes();

// Audio test seams. A fake output stream replaces the SDL stream when set
// (InitAudio then opens nothing; the record is used in place, so it must live
// as long as any audio thread, a static); the clock replaces the monotonic clock; with
// threadless set InitAudio starts no audio thread and the test runs
// CoreAudioFillPass itself.
struct CoreAudioTestStream {
  long (*queued_bytes)(void* user);
  bool (*put)(void* user, const void* data, int bytes);
  void* user;
};
void CoreAudioSetTestStream(const CoreAudioTestStream* stream);
void CoreAudioSetClockForTest(int64_t (*now_ns)());
void CoreAudioSetThreadlessForTest(bool threadless);
// One pass of the audio thread: fill the stream, then adapt the queue.
void CoreAudioFillPass();
int CoreAudioActiveBlocks();
int CoreAudioBaselineBlocks();
double CoreAudioCurrentStep();
bool CoreAudioIsLocked();
// Ring contents for tests: copies up to frames frames from the read position.
int CoreAudioPeekRing(int16_t* out, int frames);

// ---- Thread shim and host locks (core_shim.cpp) --------------------------
#include <libretro.h>
#include <pthread.h>

#include <map>
#include <string>
#include <vector>

// Results of WaitForSingleObject.
constexpr int kShimWaitObject0 = 0;
constexpr int kShimWaitTimeout = 258;
constexpr int kShimWaitFailed = -1;
using ShimEntry = void (*)(void* arg);
// A thread with an 8 MiB stack; nullptr when it cannot be started.
ShimHandle* ShimCreateThread(ShimEntry entry, void* arg);
// An automatic-reset event, not signalled.
ShimHandle* ShimCreateEvent();
void ShimSetEvent(ShimHandle* h);
// 0 when the thread ended (and is joined) or the event was signalled, 258 on
// time-out (ms 0 only tests), -1 for no handle. Monotonic clock.
int WaitForSingleObject(ShimHandle* h, uint32_t ms);
// Releases the caller's share of a handle (a running thread is detached).
void ShimCloseHandle(ShimHandle* h);
// Parks a hung thread for good with the real-time signal SIGRTMIN + 4.
void TerminateThread(ShimHandle* h);

// The three recursive host locks. Fetch the lock each time: the forced
// recovery swaps in fresh mutexes and leaks the old ones on purpose.
pthread_mutex_t* InitializeCriticalSection();
pthread_mutex_t* CoreNameLock();
pthread_mutex_t* CoreToastLock();
pthread_mutex_t* CoreOptionsLock();
void CoreRecreateHostLocks();
class CoreLockGuard {
 public:
  explicit CoreLockGuard(pthread_mutex_t* m);
  ~CoreLockGuard();
  CoreLockGuard(const CoreLockGuard&) = delete;
  CoreLockGuard& operator=(const CoreLockGuard&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// ---- Core thread (core_thread.cpp) ----------------------------------------
extern std::atomic<int32_t> g_core_state;          // 0 idle, 1 loading, 2 running
extern std::atomic<int32_t> g_pending_cmd_packed;  // slot << 8 | 1 reset, 2 save, 3 load
extern std::atomic<int32_t> core_thread_running;
extern std::atomic<int32_t> g_core_in_module_op;
// Under name_lock: the latest request and the game that reached running.
extern std::string g_pending_rom;
extern std::string g_pending_core_hint;
extern std::string s_active_rom_path;
extern std::string s_active_core_path;
// Runs the core's frame; false when an exception left the core.
bool RunOneFrameGuarded();
// A save, load or reset may be queued: the game is running (state 2), not
// loading or unloading.
bool CoreAcceptsCommands();
// On the core thread: a stop has been asked for, so long work of the load
// (reading the game file, trying more arcade cores) ends early.
bool CoreStopRequested();
bool CoreIsCoreThread();
int64_t CoreMonotonicNs();
// Monotonic milliseconds cut to 32 bits (play time, settle wait).
uint32_t CoreMonotonicMs32();
// Frame period for a rate: 1e9 / fps when 1 < fps < 1000, else 16,666,666 ns.
int64_t CoreFramePeriodNs(double fps);
// Test only: the stop's first wait and its extra grace inside a library load
// or unload (defaults 8000 and 5000 ms; 0 restores a default).
void CoreSetStopBoundsForTest(int wait_ms, int grace_ms);
// Test only: called on the core thread after every frame, where an
// achievements callback would run (nullptr: none).
void CoreSetFrameHookForTest(void (*hook)());
// Test only: false runs frames back to back without pacing (the front-end
// benchmark); true, the default, paces again.
void CoreSetFramePacingForTest(bool on);
// The core thread's wait for its next frame: adds period to *deadline (ns of
// the monotonic clock), sleeps on that absolute deadline to within
// kPaceSpinNs and spins the rest; a frame more than four periods late moves
// the deadline to now and does not wait.
constexpr int64_t kPaceSpinNs = 200000;
void PaceFrame(int64_t* deadline, int64_t period);
// Test only: the pacing reads now_ns instead of the monotonic clock and calls
// sleep_until_ns(deadline) instead of sleeping (nullptr: the real ones).
void CoreSetPacingClockForTest(int64_t (*now_ns)(), void (*sleep_until_ns)(int64_t));

// ---- Core library (core_library.cpp) -------------------------------------
typedef void (*retro_init_t)();
typedef void (*retro_deinit_t)();
typedef void (*retro_get_system_info_t)(retro_system_info*);
typedef void (*retro_get_system_av_info_t)(retro_system_av_info*);
typedef void (*retro_set_environment_t)(retro_environment_t);
typedef void (*retro_set_video_refresh_t)(retro_video_refresh_t);
typedef void (*retro_set_audio_sample_t)(retro_audio_sample_t);
typedef void (*retro_set_audio_sample_batch_t)(retro_audio_sample_batch_t);
typedef void (*retro_set_input_poll_t)(retro_input_poll_t);
typedef void (*retro_set_input_state_t)(retro_input_state_t);
typedef void (*retro_set_controller_port_device_t)(unsigned, unsigned);
typedef void (*retro_reset_t)();
typedef void (*retro_run_t)();
typedef size_t (*retro_serialize_size_t)();
typedef bool (*retro_serialize_t)(void*, size_t);
typedef bool (*retro_unserialize_t)(const void*, size_t);
typedef bool (*retro_load_game_t)(const retro_game_info*);
typedef void (*retro_unload_game_t)();
typedef void* (*retro_get_memory_data_t)(unsigned);
typedef size_t (*retro_get_memory_size_t)(unsigned);
typedef void (*retro_set_n64_upscale_t)(int);
// Entry points of the loaded core (none = nullptr). Atomics: the memory
// getters and the N64 upscale call reach the core from other threads.
extern std::atomic<retro_init_t> p_retro_init;
extern std::atomic<retro_deinit_t> p_retro_deinit;
extern std::atomic<retro_get_system_info_t> p_retro_get_system_info;
extern std::atomic<retro_get_system_av_info_t> p_retro_get_system_av_info;
extern std::atomic<retro_set_environment_t> p_retro_set_environment;
extern std::atomic<retro_set_video_refresh_t> p_retro_set_video_refresh;
extern std::atomic<retro_set_audio_sample_t> p_retro_set_audio_sample;
extern std::atomic<retro_set_audio_sample_batch_t> p_retro_set_audio_sample_batch;
extern std::atomic<retro_set_input_poll_t> p_retro_set_input_poll;
extern std::atomic<retro_set_input_state_t> p_retro_set_input_state;
extern std::atomic<retro_set_controller_port_device_t> p_retro_set_controller_port_device;
extern std::atomic<retro_reset_t> p_retro_reset;
extern std::atomic<retro_run_t> p_retro_run;
extern std::atomic<retro_serialize_size_t> p_retro_serialize_size;
extern std::atomic<retro_serialize_t> p_retro_serialize;
extern std::atomic<retro_unserialize_t> p_retro_unserialize;
extern std::atomic<retro_load_game_t> p_retro_load_game;
extern std::atomic<retro_unload_game_t> p_retro_unload_game;
extern std::atomic<retro_get_memory_data_t> p_retro_get_memory_data;
extern std::atomic<retro_get_memory_size_t> p_retro_get_memory_size;
extern std::atomic<retro_set_n64_upscale_t> p_retro_set_n64_upscale;
extern std::atomic<void*> h_core_dll;
extern std::atomic<bool> is_core_loaded;
extern std::atomic<bool> is_game_loaded;
extern std::atomic<bool> s_core_faulted;
extern std::string s_loaded_core_path;  // core thread
extern bool s_loaded_core_is_pcsx2;     // core thread
extern std::string loaded_core_name;    // name_lock; survives the unload
extern bool s_keypad_arrow_bridge;
extern std::atomic<int32_t> g_core_reads_mouse;
extern std::atomic<uint32_t> s_game_loaded_tick;
// Held around every call into the core made off the core thread (memory
// getters, N64 upscale) and by the unload while it clears is_core_loaded, so
// such a call never runs in a library that is being closed.
std::mutex& CoreOffThreadCallLock();
// The forced recovery's fresh lock; the old one is leaked on purpose, since
// the parked core thread may hold it.
void CoreRecreateOffThreadCallLock();
// "cores/" + letters, digits, '_' or '-' + ".dll".
bool CoreIdentifierIsValid(const char* id);
bool CoreLoad(const char* id);
void CoreUnload();
void RetroUnloadGameGuarded();
void ResetCoreFunctionPointers();
std::string GetLoadedGameStemSafe();
// Stops the audio thread and stream (the unload's step, or the forced
// recovery's when forced, with its own log line).
void CoreStopAudio(bool forced);

// ---- Game names and loading (core_game.cpp, core_trial.cpp) ---------------
extern std::string loaded_game_stem;   // name_lock
extern std::string loaded_game_name;   // name_lock
extern std::string loaded_rom_dir;     // name_lock
extern std::string loaded_system_dir;  // name_lock; cleared by the unload
extern std::atomic<bool> is_disc;
// Core thread: the system folder the load phase chose for the requested game;
// the core load sets it again right after its own unload cleared it, so a
// core asking for its save folder in retro_init already gets the game's.
extern std::string s_load_phase_system_dir;
// Test only: called on the core thread after every chunk of a game file read
// into memory (nullptr: none).
void CoreSetGameReadHookForTest(void (*hook)());
// The core thread's load phase: true when the game runs (state 2); on false
// nothing is left loaded and the caller sets state 0.
bool CoreRunLoadPhase(const std::string& rom, const std::string& hint);
// Loads path into the loaded core; quiet suppresses the failure toasts.
bool CoreLoadGame(const char* path, bool quiet);
void CoreFreeLoadedRomData();
// Tries the arcade candidates for request_path; on true the winner's game runs
// and content and core_id name it. On false the last candidate was unloaded.
bool CoreRunArcadeTrial(const std::string& request_path, std::string* content, std::string* core_id);
// Lower-case Naomi and Atomiswave set names from "gamedb/naomi_atomiswave.json",
// read on the first call of the process (core thread).
#include <unordered_set>
const std::unordered_set<std::string>& NaomiAtomiswaveRomsets();
// Test only: forgets the remembered arcade winners and the set names, so the
// next call reads the database file of the current folder again.
void CoreArcadeForgetForTest();

// ---- Environment callback (core_environment.cpp) -------------------------
bool CB_Environment(unsigned cmd, void* data);
extern std::mutex g_desc_lock;  // guards the three below
extern char g_desc_button[16][24];
extern char g_desc_axis[4][24];
extern bool g_desc_present;
void CoreClearInputDescriptors();
// The host's copy of the core's memory map (released at unload and failed load).
extern retro_memory_map g_memory_map;
extern retro_memory_descriptor* g_memory_descriptors;
extern std::atomic<bool> g_has_memory_map;
void CoreReleaseMemoryMap();
// Test only: forgets the system folder chosen for this run, so the next
// request chooses it again in the current working folder.
void CoreEnvironmentForgetForTest();

// ---- Core options (core_options.cpp) -------------------------------------
// Under options_lock.
extern std::map<std::string, std::string> g_core_options;
extern std::map<std::string, std::string> g_core_defaults;
extern std::map<std::string, std::string> g_core_option_raw;
extern std::vector<std::string> g_core_defaults_order;
extern std::atomic<int32_t> g_options_dirty;
// Copies at most 127 characters into the next of the calling thread's 64
// ring slots; valid on that thread until it has asked for 64 more texts.
const char* StableOptionValue(const char* text);
// The unload forgets the declaration tables; chosen values stay.
void CoreForgetOptionDeclarations();
// Test only: forgets the chosen values too (they outlive every game).
void CoreOptionsResetForTest();

// ---- System folder and PlayStation 2 BIOS (core_family.cpp) ---------------
// "bios" or "app/bios", absolute (the environment callback caches it).
std::string CoreChooseSystemDirectory();
// The same text with "\" appended unless empty or already ending in / or \.
std::string CoreMsxSystemDirectory(const std::string& sys_dir);
std::string ResolveAndPreparePs2Bios();

// ---- Input delivery (core_input.cpp) --------------------------------------
#include "social/netplay.h"
// Builds the snapshot of four ports (core thread; also before a lockstep frame).
void PollLocalInput();
// libretro input callbacks (core thread).
void CB_InputPoll();
int16_t CB_InputState(unsigned port, unsigned device, unsigned index, unsigned id);
// Port 0 of the snapshot as netplay's NetInput.
void CoreFillLocalNetInput(NetInput* out);
// Lockstep result of the current frame (core thread; defined in core_thread.cpp).
extern bool s_np_frame_ready;
extern NetInput s_np_port1;
extern NetInput s_np_port2;
// Game start: the keyboard bridge ("msx", "c64", "zxspectrum", "dos",
// "amiga") and the keyboard-computer flag from the game's system folder.
void CoreInputSetGameFlags(const std::string& system_dir);
extern std::atomic<bool> keyboard_bridge_active;
extern std::atomic<bool> game_uses_keyboard;
// Test only: forgets every injected button and axis.
void CoreInputClearInjection();

// ---- Input probe (core_probe.cpp) ------------------------------------------
extern std::atomic<bool> s_probe_on;
extern std::atomic<int32_t> s_probe_key;
extern std::atomic<int64_t> s_probe_polls;
// The key read of every keyboard and mouse-button query of the core host:
// GetAsyncKeyState, or only the probe's key while the probe runs.
int16_t ProbeAwareKeyState(int vk);
// Called by the state callback with every answer while the probe runs.
void ProbeRecordQuery(unsigned port, unsigned device, unsigned id, int16_t answer);
// Waits for n more polls, limit_ms or the end of the game; polls seen.
int64_t ProbeWaitPolls(int64_t n, int limit_ms);

// ---- Save states and battery saves (core_saves.cpp) -----------------------
// The core thread's save and load of a slot (0..9; others do nothing).
void DoSaveState(int slot);
void DoLoadState(int slot);
// Folder name under "saves" for a game: the system folder, or the stem when
// the folder is empty, "." or ".."; empty when the stem is unusable.
std::string CoreSaveFolderName(const std::string& system_dir, const std::string& stem);
// Battery save: read into the core's save RAM right after the game loaded,
// written (not after a fault) before the game leaves the core.
void CoreReadBatterySave();
void CoreWriteBatterySave();
// Right after the read: remembers a hash of the save RAM as the disk's and
// starts the periodic check. CoreBatterySaveTick, called by the core thread
// between frames, checks every 10 s and hands changed save RAM to a writer
// thread (one write at a time); CoreWriteBatterySave ends the watch and waits
// for that writer before its own write.
void CoreWatchBatterySave();
void CoreBatterySaveTick();
// The cheap hash the check compares (never 0).
uint64_t CoreHashSaveRam(const void* data, size_t size);
// Test only: the check reads "now" in milliseconds from this function instead
// of the monotonic clock (nullptr: the monotonic clock again).
void CoreBatterySaveSetClockForTest(int64_t (*now_ms)());
// Test only: checks made, and copies handed to a writer, since the process began.
int64_t CoreBatterySaveChecksForTest();
int64_t CoreBatterySaveCopiesForTest();
