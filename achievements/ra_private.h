// State and helpers shared by the files of the achievements client: the
// client and its credentials (retroachievements.cpp), the game, memory and
// events (ra_game.cpp) and the HTTP worker (ra_http.cpp). Nothing outside
// achievements/ and its tests includes this header.
//
// Locks: g_client_lock (recursive) around every call into the library and
// every change of the credentials; the status, user-name and queue locks are
// taken inside it, never the other way round.
#pragma once

#ifndef RC_CLIENT_SUPPORTS_HASH
#define RC_CLIENT_SUPPORTS_HASH
#endif

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rc_client.h>
#include <rc_libretro.h>

#include "achievements/retroachievements.h"

// ---- Client, credentials and status (retroachievements.cpp) ----------------
extern rc_client_t* g_client;
extern rc_client_async_handle_t* g_login_async;
extern std::recursive_mutex g_client_lock;
extern std::atomic<bool> g_enabled;
extern std::atomic<bool> g_logged_in;
extern std::atomic<bool> g_hardcore;
extern std::atomic<uint32_t> g_user_score;
// Under g_client_lock once the client exists.
extern std::string g_username, g_password, g_token;
// Set once a core thread was parked for good holding g_client_lock: nothing
// takes that lock again, so achievements stay off for the rest of the run.
extern std::atomic<bool> g_client_lock_lost;
// Read by the worker for every request; written before the worker's first
// request only (client creation), so the worker reads it without a lock.
extern std::string g_user_agent_str;

bool RaEnsureClientStarted();
void RaLoadConfig();
void RaSaveConfig();
void SetStatus(const char* text);
void SyncUsernameMirror();
// "[level] [tag] message" appended to "quindral.log".
void RaLogLine(const char* level, const char* tag, const char* text);
// The service's base address (a setting, default the public service).
std::string RaServiceUrl();

// ---- Game, memory and events (ra_game.cpp) -----------------------------------
extern rc_libretro_memory_regions_t g_memory_regions;
extern std::atomic<bool> g_memory_ready;
extern int g_guessed_console;
extern std::atomic<int> g_ach_total;
extern std::atomic<int> g_ach_unlocked;
extern std::atomic<bool> g_server_pending;

uint32_t RaReadMemory(uint32_t address, uint8_t* buffer, uint32_t count, rc_client_t* client);
void RaEventHandler(const rc_client_event_t* event, rc_client_t* client);
void RaRefreshCounts();
bool InitMemoryForConsole(uint32_t console, const char* phase);
// The console id guessed from the core host's system name; 0 for none.
int RaGuessConsole(const char* system_name);
// Begins the identification of the running game again, after a new login
// replaced the one it was loaded under. Under the client lock.
void RaReloadRunningGame();
// Forgets the running game (shut-down, a core stopped by force).
void RaForgetGame();

// ---- HTTP worker (ra_http.cpp) ----------------------------------------------
struct HttpJob {
  std::string url;
  std::string post_data;
  std::string content_type;
  rc_client_server_callback_t callback = nullptr;
  void* callback_data = nullptr;
  std::string response_body;
  int http_status = 0;
};

extern std::deque<HttpJob*> g_http_pending;
extern std::deque<HttpJob*> g_http_done;
extern std::mutex g_http_lock;
extern std::condition_variable g_http_cv;
extern std::thread g_http_thread;
extern std::atomic<bool> g_http_running;
extern std::atomic<bool> g_http_thread_done;

void RaServerCall(const rc_api_request_t* request, rc_client_server_callback_t callback, void* callback_data,
                  rc_client_t* client);
void HttpThreadProc();
void HttpPerform(HttpJob* job);
void RaPumpHttp();
// How long shut-down waits for a busy worker before it ends the request in
// flight (milliseconds).
constexpr int kRaHttpShutdownWaitMs = 2000;
// Starts the worker thread (the running mark already set).
bool RaHttpStart();
// Stops the worker within the bound: asks it to stop, waits for it, and
// kills the request it is still performing when the bound runs out; then
// deletes every job left in either queue without its callback. Every request
// that never reached the service is named in the log.
void RaHttpStop();
// Deletes every job of both queues without its callback (the requests not
// yet performed are named in the log).
void RaHttpDiscardJobs();
// The curl arguments for one request (without the program's own path).
std::vector<std::string> RaCurlArgs(const HttpJob& job, const std::string& user_agent);
// Splits curl's output (body, line feed, status) into the job's answer.
void RaSplitCurlOutput(const std::string& output, HttpJob* job);

// ---- Test seams ---------------------------------------------------------------
// Shut-down, then the state of a fresh process (no credentials, the initial
// status, no list override).
void RaResetForTest();
// A list that RaGetAchievements returns instead of the library's (active).
void RaSetListForTest(bool active, const std::vector<RaAchievementInfo>& list);
// How long shut-down waits for a busy worker (kRaHttpShutdownWaitMs unless a
// test changes it).
void RaSetShutdownWaitForTest(int ms);
// The thread that last delivered an answer to the library.
std::thread::id RaLastDeliveryThreadForTest();
