// The internet road of the chat, inside the social module: the service's
// address and calls, the reading of its answers, and the client's operations
// that the rest of the chat (posting, the input line, network start and stop)
// calls. Nothing outside social/ includes this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "shell/json_mini.h"

// ---- Service address and answers (pure; desktop_chat_internet_wire.cpp) ------
// The built-in address of the chat service when nothing replaces it.
extern const char* const kInternetDefaultServer;

// Whether the service may be reached at this base address: any "https://"
// address (at least 8 characters), or a plain "http://" one only when its
// host is exactly 127.0.0.1 (no user part, an optional numeric port).
bool InternetAddressAllowed(const std::string& address);
// The address a first line of "Config/chat_server.txt" names: the line
// without its trailing carriage returns and spaces, or "" when the line does
// not name an allowed address.
std::string InternetAddressFromFileLine(std::string line);
// The host part of a base address: after the first "://", up to the first
// ":" or "/"; "" for an address that is only a scheme.
std::string InternetHostOf(const std::string& address);

// A member of an answer read leniently: a missing or mistyped string reads
// "", a missing or non-numeric number 0 (truncated toward zero, clamped to
// 64 bits).
std::string InternetJsonString(const JsonValue& object, const char* key);
int64_t InternetJsonInt(const JsonValue& object, const char* key);

// One "/v1/poll" answer as the service sent it (texts not yet sanitised):
// only the elements of "messages" and "online" that are objects.
struct InternetPollMessage {
  std::string sender;
  std::string text;
  int64_t at = 0;
};
struct InternetPollPeer {
  std::string tag;
  std::string game;
  int32_t status = 0;
};
struct InternetPollAnswer {
  std::string tag;
  int64_t seq = 0;
  std::vector<InternetPollMessage> messages;
  std::vector<InternetPollPeer> online;
};
InternetPollAnswer InternetReadPollAnswer(const JsonValue& answer);

// The request bodies: JSON objects without spaces, members in this order.
std::string InternetBodyLogin(const std::string& id_token, const std::string& nick);
std::string InternetBodyPoll(int room, int64_t since, int status, const std::string& game);
std::string InternetBodySend(int room, const std::string& text);
std::string InternetBodyReport(int room, const std::string& tag);
std::string InternetBodyNick(const std::string& nick);
std::string InternetBodyJoin(const std::string& code);

// ---- Service calls (desktop_chat_internet_api.cpp) ----------------------------
// The whole file (opened close-on-exec); false when it cannot be read.
bool InternetReadFile(const char* path, std::string& text);
// The lines of a text, without their line ends (a last line without one too).
std::vector<std::string> InternetSplitLines(const std::string& text);

// Under g_chat_mutex: the override or the cached address, resolved once from
// the remote-service setting and "Config/chat_server.txt".
std::string InternetServerLocked();
std::string InternetServerHost();
// One POST of body to the service's path with the session; true when
// answered (the exchange worked and the answer is a JSON object). status is
// 0 when the exchange failed. Never called with g_chat_mutex held.
bool InternetCall(const char* path, const std::string& body, int& status, JsonValue& answer);
// Set by the network's stop while it joins the threads: exchanges in flight
// give up at once.
extern std::atomic<bool> g_inet_cancel_calls;
// How long one exchange with the service may take before it gives up;
// tests lengthen it to tell a stop that waits from one that does not.
inline constexpr int kInternetCallLimitSeconds = 6;
extern std::atomic<int> g_inet_call_limit_s;

// ---- Internet client (desktop_chat_internet.cpp) --------------------------------
// 0 signed out, 1 waiting for the browser, 2 connecting, 3 online, 4 server down.
extern std::atomic<int> g_inet_state;
extern std::atomic<bool> g_inet_running;
// Under g_chat_mutex.
extern std::string g_inet_session;
extern std::set<std::string> g_inet_ignored;

enum InternetJobKind : int {
  kInternetJobSend = 0,
  kInternetJobMatch = 1,
  kInternetJobReport = 2,
  kInternetJobNick = 3,
  kInternetJobLogout = 4,
};
// Queues a job while a session is held (else nothing) and wakes the thread.
void InternetEnqueue(int kind, int room, const std::string& text);
void InternetStartThread();
// Reads "Config/chat_ignored.txt" once per process; caller holds g_chat_mutex.
void InternetLoadIgnoredLocked();
// The internet part of the chat network's start: with a session in memory or
// stored in "Config/chat_session.bin", starts the internet thread (not while
// it runs or a browser sign-in waits).
void InternetResumeFromStoredSession();
// The internet part of the chat network's stop: cancels and joins the
// sign-in, stops and joins the internet thread, state 0; keeps the session.
// Called without g_chat_mutex held.
void InternetStopThreads();
// A "QDI-" line of the input field: joins that internet match. The request
// runs on a thread of its own; true when it was started (the notes tell the
// outcome).
bool InternetJoinMatchByCode(const char* line);
// The last join by code: 0 none yet, 1 running, 2 joined, 3 failed.
int InternetJoinState();
bool InternetThreadRunning();
// Back to the state of a fresh process (threads stopped, session, tag, queue,
// ignored list and address override forgotten); files are left alone.
void InternetResetForTest();
// Removes every presence record without a host address (the internet peers);
// caller holds g_chat_mutex.
void ChatRemoveInternetPeersLocked();
