// Shared inside the web administration only: the request and response
// records, the route tables, the HTTP text helpers, the login gate and the
// state the files share. No other folder includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "webadmin/web_admin.h"

// ---- Fixed numbers --------------------------------------------------------------
inline constexpr int kWebReceiveChunk = 4096;
inline constexpr long long kWebMaxContentLength = 67108864;      // 64 MiB of body
inline constexpr size_t kWebMaxRequestBytes = 68157439;          // 64 MiB + 1 MiB - 1
inline constexpr size_t kWebMaxHeadBytes = 65536;                // request line and headers
inline constexpr int kWebSessionSeconds = 1800;
inline constexpr int kWebLockoutAfter = 5;                       // wrong PINs in a row from one address
inline constexpr size_t kWebLoginAddresses = 256;                // addresses whose wrong PINs are kept
inline constexpr int kWebGlobalFailures = 20;                    // more from all addresses within
inline constexpr int64_t kWebGlobalWindowSeconds = 600;          //   this window lock new addresses
// Devices that logged in with the right PIN keep a cookie of their own, so
// that the ceiling over all addresses never locks them out; the digests of
// at most this many are kept, the least recently used dropped.
inline constexpr size_t kWebMaxDevices = 256;
inline constexpr long long kWebDeviceCookieSeconds = 34560000;   // 400 days, what browsers keep at most
// Requests are read from this many accepted connections at once, at most
// half of them from one address; one request is served at a time, once it
// is whole.
inline constexpr size_t kWebMaxPending = 16;
inline constexpr size_t kWebMaxPendingPerAddress = 8;
// Connections the system completes and queues for the listener. A device
// that floods the server with connections must not fill the queue: once it
// is full, the system drops everyone's new connections, the owner's too, and
// their retries come a second or more later.
inline constexpr int kWebListenBacklog = 1024;
// A body up to this size is read with its head, before the request is
// served; a larger one needs a session and is read while it is served.
inline constexpr size_t kWebAnonymousBodyLimit = 4096;
inline constexpr size_t kWebBodyMinBytesPerSecond = 16384;       // after the body's first seconds

// ---- Requests and responses --------------------------------------------------------
struct WebRequest {
  uint32_t peer = 0;    // the client's IPv4 address, host order
  std::string method;   // "GET" or "POST" once dispatched
  std::string target;   // as received: path and query
  std::string path;     // target up to its first "?", never decoded
  std::string query;    // after the "?", still encoded (GetQueryParam decodes)
  std::string head;     // request line and headers, without the blank line
  std::string body;     // exactly Content-Length bytes (empty without one)
  std::string csrf_token;  // the session's token, set once the gate let it in
};

struct WebResponse {
  std::string status = "200 OK";
  std::string content_type = "application/json";
  std::string body;
  std::string extra_headers;  // whole header lines, each ending in CR LF
  std::string nonce;          // for the page's Content-Security-Policy; empty: fresh
};

// A JSON error answer {"error":code}.
void WebError(WebResponse* res, const char* status, const char* code);
// {"ok":true} with "200 OK".
void WebOk(WebResponse* res);

// ---- Routes ---------------------------------------------------------------------------
// A route answers one method and one exact path behind the login gate (a
// valid session, and for POST the CSRF token). Each route file keeps its own
// table and exposes it through a function; web_admin_routes.cpp lists the
// tables, so a new file adds one line there.
using WebRouteHandler = void (*)(const WebRequest& req, WebResponse* res);
struct WebRoute {
  const char* method;
  const char* path;
  WebRouteHandler handler;
};
struct WebRouteTable {
  const WebRoute* routes;
  size_t count;
};
// The status, achievements, settings, systems and remote-control routes.
WebRouteTable WebApiRoutes();
// The ROM lists, uploads, deletions and the BIOS audit.
WebRouteTable WebFileRoutes();
// Finds the route for the method and path across every table; null when none.
WebRouteHandler WebFindRoute(const std::string& method, const std::string& path);

// The page itself, its script carrying the nonce of the response's
// Content-Security-Policy.
std::string WebAdminPageHtml(const std::string& nonce);

// ---- Uploaded names and bodies (web_admin_names.cpp; no state, any thread) -----------------
// The accepted single file name (less trailing dots and blanks), or "" when
// it is refused: empty, over 180 bytes, a separator, ":", "..", a control
// character, one of the characters " * ; < > ? |", or a leading dot.
std::string WebAdminSanitizeFilename(const std::string& name);
// Whether the accepted name's last extension (any letter case) may be uploaded.
bool WebAdminIsAllowedUploadExtension(const std::string& name);
// Whether the target names one of the systems or BIOS folders (exact case).
bool WebAdminIsAllowedTargetSystem(const std::string& name);
// The content checks of an upload: a size within the limit, an allowed
// extension, no Git LFS pointer or HTML page, and the signature of a
// ".zip", ".chd" or ".7z".
bool WebAdminValidateMagicAndContent(const std::string& name, const char* data, size_t length);

// ---- ROM lists and the BIOS audit (web_admin_routes_files.cpp) -------------------------------
struct BiosAuditItem {
  std::string system;
  std::string filename;
  std::string expected_md5;  // reported only; nothing computes a digest
  std::string subdir;
  bool required = false;
  bool present = false;
  uint64_t size_bytes = 0;
};
// The JSON list of the games of a system, sorted by name.
std::string WebAdminBuildRomsJson(const std::string& system);
// The BIOS folder the audit reads: the given one, else "bios" when it
// exists, else "app/bios" when that exists, else "bios".
std::string WebAdminBiosAuditFolder(const std::string& bios_dir);
std::vector<BiosAuditItem> WebAdminRunBiosAudit(const std::string& bios_dir);
std::string WebAdminBuildBiosAuditJson(const std::string& bios_dir);
// The size text of the ROM list ("1023 B", "1.5 KB", "2.0 MB", "1.00 GB").
std::string WebAdminSizeText(uint64_t bytes);

// ---- HTTP texts (web_admin_http.cpp; no state, any thread) ---------------------------
// The value of the first header line whose name is `name` (any letter case),
// blanks and tabs after the colon skipped, up to the line's end; "" when no
// header line has that name. The request line is never searched.
std::string ExtractHeaderValue(const std::string& head, const std::string& name);
// The first parameter `name` of the query string, "+" and "%XX" decoded; ""
// when absent.
std::string GetQueryParam(const std::string& query, const std::string& name);
// The value of the cookie `name` in a Cookie header's value; "" when absent.
std::string WebCookieValue(const std::string& cookie_header, const std::string& name);
// A decimal integer in the manner of the Content-Length and remote-control
// parameters: leading blanks and one sign, then digits up to the first other
// byte; saturates instead of overflowing; 0 when no digit follows.
long long WebParseDecimal(const std::string& text);
// Constant-time equality of two secrets: false for different lengths or an
// empty `expected`; the bytes are compared without an early exit.
bool WebSecretEquals(const std::string& offered, const std::string& expected);

// Whether the text is a device cookie's value, or the SHA-256 of one kept
// in the list of known devices: 64 lower-case hexadecimal digits.
bool WebIsDeviceToken(const std::string& text);
// The digests of the list of known devices, least recently used first: one
// a line; any other line is skipped, a digest met again counts at its later
// place, and only the last kWebMaxDevices are kept.
std::vector<std::string> WebParseDeviceList(const std::string& text);
// The list's text, one digest a line.
std::string WebFormatDeviceList(const std::vector<std::string>& digests);

// How far the bytes received so far make a request.
enum WebFrameState {
  kWebFrameNeedMore,      // keep reading
  kWebFrameComplete,      // head and the announced body are all here
  kWebFrameTooLarge,      // Content-Length above the limit: answer 413
  kWebFrameHeadTooLarge,  // no end of head within kWebMaxHeadBytes: answer 431
  kWebFrameOverflow,      // more than kWebMaxRequestBytes: drop the connection
};
struct WebFrame {
  size_t head_end = std::string::npos;  // offset of the CR LF CR LF
  size_t body_length = 0;
  size_t scanned = 0;  // bytes already searched for the end of the head
};
WebFrameState WebFrameRequest(const std::string& buffer, WebFrame* frame);
// Fills the request's head, method, target, path and query from a buffer
// whose head end is known.
void WebSplitHead(const std::string& buffer, const WebFrame& frame, WebRequest* req);
// WebSplitHead and the body; false when the body is shorter than announced
// (the request's fields are filled anyway).
bool WebSplitRequest(const std::string& buffer, const WebFrame& frame, WebRequest* req);

// ---- Connections, sockets and randomness (web_admin_io.cpp) ------------------------------
// One accepted connection while its request is read: first its head and a
// small body, among the other pending connections, then (once it is served)
// a large body.
struct WebConnection {
  int fd = -1;
  uint32_t peer = 0;        // the client's IPv4 address, host order
  int64_t accepted_ms = 0;  // monotonic
  std::string buffer;       // every byte read so far
  WebFrame frame;
  WebFrameState state = kWebFrameNeedMore;
  bool ended = false;  // the peer closed its side, or the connection failed
  // Ready to be served: the request is whole; or its head is, and the body
  // is a large one (read while served) or will never come whole (the peer
  // closed: answered 400); or a framing answer (413, 431) or drop is due.
  bool Ready() const {
    if (state != kWebFrameNeedMore) return true;
    if (frame.head_end == std::string::npos) return false;
    return frame.body_length > kWebAnonymousBodyLimit || ended;
  }
};
int64_t WebMonotonicMs();
// Reads what has arrived, without waiting, until the connection is Ready():
// a large body stays in the socket until the request is served.
void WebReadPending(WebConnection* c);
// Reads the rest of a served request's body. kWebFrameComplete when it is
// all here; kWebFrameNeedMore when the peer closed, went silent or the server
// stops first; kWebFrameOverflow when the whole-request deadline passed or
// the body, after its first seconds, fell below 16 KiB per second.
WebFrameState WebReadBody(WebConnection* c, int wake_fd);
// Builds and sends one whole response with the fixed security headers.
void SendHttpResponse(int fd, const char* status, const char* content_type, const std::string& body,
                      const std::string& extra_headers, const std::string& nonce);
// Sends the response, ends the sending side and lets the client finish.
void WebSendResponse(int fd, const WebResponse& res);
// Reads length bytes from "/dev/urandom"; false when it cannot.
bool OsRandomBytes(unsigned char* out, size_t length);
// n random bytes as 2n lower-case hexadecimal digits; "" when the random
// source fails.
std::string RandomHexToken(size_t n);

// ---- The gate (web_admin_session.cpp) -------------------------------------------------------
// Whether the Host header names this machine (an address of one of its
// interfaces, "localhost", its host name or that name with ".local"), with
// or without a port.
bool WebHostAllowed(const std::string& host_header);
// Whether a POST's Origin header (empty: none sent) is this server itself.
bool WebOriginAllowed(const std::string& origin, const std::string& host_header);
// The login, its wrong PINs counted and locked out per client address, with
// a ceiling over all addresses for those that never logged in this run and
// present no known device cookie. The right PIN also gives the device its
// cookie and remembers it in "Config/web_devices.txt".
void WebHandleLogin(const WebRequest& req, WebResponse* res);
void WebHandleLogout(const WebRequest& req, WebResponse* res);
// Looks the request's session up, extends it and copies its CSRF token into
// *csrf; false without a valid session.
bool WebSessionCheck(const WebRequest& req, std::string* csrf);
// The first PIN or a new one: under g_web_mutex the PIN changes, every
// session ends and every lock-out is lifted.
void WebDrawPin();
// Forgets every known device, in memory and in its file (a new PIN asked
// for at the TV).
void WebForgetDevices();
// Forgets the sessions, the login counters and the devices in memory, as a
// new run would start; the devices' file is read again when next needed.
void WebSessionResetForTest();

// ---- Shared state (web_admin.cpp) ----------------------------------------------------------
// The menu's operations, written once before any listener exists.
extern WebAdminHooks g_hooks;
// Guards the PIN, the address, the sessions and the login counters.
extern std::mutex g_web_mutex;
extern std::string g_web_pin;
// Wall-clock Unix seconds (a test may move the clock).
int64_t WebNowUtc();
// Whether the server is (to be) running; readers stop when it clears.
bool WebRunning();
// The receive time-out of a connection, the whole-request deadline, the
// deadline of a whole head and small body (both from the accept) and the
// time a large body may take before its pace is held to 16 KiB per second.
int WebReceiveTimeoutMs();
int WebRequestDeadlineMs();
int WebHeadDeadlineMs();
int WebBodyGraceMs();
// Answers a connection whose head is done (the listener closes it afterwards).
void HandleClientConnection(WebConnection* c, int wake_fd);

// ---- Test seams of the private parts -------------------------------------------------------
void WebAdminSetClockForTest(int64_t (*now_utc)());
// Shortens the four times above (0 restores a default: 10 s, 180 s, 10 s, 5 s).
void WebAdminSetTimeoutsForTest(int receive_ms, int deadline_ms, int head_ms, int body_grace_ms);
// Connections the listener holds while their requests arrive, and whether
// it is answering one.
int WebAdminPendingForTest();
bool WebAdminServingForTest();
void WebAdminFailRandomForTest(bool fail);
// Host names the gate also accepts (a test's machine name stand-in).
void WebAdminSetHostNameForTest(const char* name);
