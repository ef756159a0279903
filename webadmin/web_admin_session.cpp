// The gate of the web administration: the PIN, the login with its lock-outs
// (per client address, and a ceiling over all of them that known devices
// pass), the cookie sessions with their CSRF tokens, and the Host and Origin
// checks that keep other web sites out. The state lives under g_web_mutex;
// the listener and the menu's main thread both take it, briefly.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "cloud/cloud_sync.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "shell/json_mini.h"
#include "webadmin/web_admin_private.h"

namespace {
struct WebSession {
  std::string id;
  std::string csrf_token;
  int64_t expiry = 0;  // Unix seconds; valid while now is below it
};
// The wrong PINs of one client address, so that a device on the network
// that fails locks out only itself.
struct WebLoginAddress {
  uint32_t address = 0;
  int failed_login_count = 0;   // wrong PINs since its last success or lock-out
  int lockout_rounds = 0;       // its lock-outs since its last success
  int64_t lockout_until_utc = 0;
  uint64_t last_use = 0;        // the oldest is dropped when the table is full
};
std::map<std::string, WebSession> g_sessions;  // guarded by g_web_mutex
// Everything below is guarded by g_web_mutex.
std::vector<WebLoginAddress> g_login_addresses;  // at most kWebLoginAddresses
uint64_t g_login_uses = 0;
// Addresses that logged in with the right PIN in this run; the ceiling over
// all addresses does not lock them out. Only the PIN adds to it.
std::vector<uint32_t> g_trusted_addresses;
// Times of the latest wrong PINs from any address (at most
// kWebGlobalFailures + 1), and the ceiling's own lock-out.
std::vector<int64_t> g_recent_failures_utc;
int g_global_lockout_rounds = 0;
int64_t g_global_lockout_until_utc = 0;
// The SHA-256 digests of the device cookies given out with the right PIN,
// least recently used first (at most kWebMaxDevices), read from their file
// when first needed. Only digests are kept, so the file opens no door.
std::vector<std::string> g_devices;
bool g_devices_loaded = false;
// Held across each write of the devices' file, and taken before
// g_web_mutex, so the file is written in the order the list changed.
std::mutex g_devices_file_mutex;
std::string s_host_name_for_test;

constexpr const char* kDevicesPath = "Config/web_devices.txt";
constexpr const char* kDeviceCookie = "quindral_device";
}  // namespace

// ---- The PIN --------------------------------------------------------------------------------

void WebDrawPin() {
  std::string old_pin;
  {
    std::lock_guard<std::mutex> lock(g_web_mutex);
    old_pin = g_web_pin;
  }
  unsigned char bytes[2];
  std::string pin;
  // A new PIN differs from the old one, so the page visibly changes.
  for (int tries = 0; tries < 8 && (pin.empty() || pin == old_pin); ++tries) {
    if (!OsRandomBytes(bytes, sizeof bytes)) {
      pin.clear();
      break;
    }
    const unsigned n = (unsigned)bytes[0] << 8 | bytes[1];
    pin = std::to_string(n % 9000 + 1000);
  }
  if (pin.empty()) {
    // No predictable stand-in: without a PIN no login can succeed until the
    // random source works again and a new PIN is drawn.
    CoreLogPrintf(3, "[WEB] /dev/urandom ilegivel: sem PIN, logins recusados");
  }
  std::lock_guard<std::mutex> lock(g_web_mutex);
  g_web_pin = pin;
  g_sessions.clear();
  // The owner at the TV chose a new PIN: a device on the network must not be
  // able to keep them locked out.
  for (WebLoginAddress& a : g_login_addresses) {
    a.lockout_until_utc = 0;
    a.failed_login_count = 0;
  }
  g_recent_failures_utc.clear();
  g_global_lockout_until_utc = 0;
}

// ---- Host and Origin ---------------------------------------------------------------------

static std::string LowerText(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// Splits "host[:port]" and checks that a port, when present, is digits.
static bool SplitHostPort(const std::string& value, std::string* host) {
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos) {
    *host = value;
  } else {
    const std::string port = value.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    *host = value.substr(0, colon);
  }
  return !host->empty();
}

static bool IsLocalAddress(const std::string& host) {
  in_addr want{};
  if (inet_pton(AF_INET, host.c_str(), &want) != 1) return false;
  if ((ntohl(want.s_addr) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    found = ((sockaddr_in*)it->ifa_addr)->sin_addr.s_addr == want.s_addr;
  }
  freeifaddrs(list);
  return found;
}

bool WebHostAllowed(const std::string& host_header) {
  std::string host;
  if (!SplitHostPort(host_header, &host)) return false;
  host = LowerText(host);
  if (host == "localhost") return true;
  char name[256] = {0};
  std::string machine;
  {
    std::lock_guard<std::mutex> lock(g_web_mutex);
    machine = s_host_name_for_test;
  }
  if (machine.empty() && gethostname(name, sizeof name - 1) == 0) machine = name;
  machine = LowerText(machine);
  if (!machine.empty() && (host == machine || host == machine + ".local")) return true;
  return IsLocalAddress(host);
}

bool WebOriginAllowed(const std::string& origin, const std::string& host_header) {
  if (origin.empty()) return true;  // not a browser's cross-site request
  return LowerText(origin) == "http://" + LowerText(host_header);
}

void WebAdminSetHostNameForTest(const char* name) {
  std::lock_guard<std::mutex> lock(g_web_mutex);
  s_host_name_for_test = name ? name : "";
}

// ---- Known devices --------------------------------------------------------------------------

// Reads the devices' file the first time it is needed; never under g_web_mutex.
static void LoadDevices() {
  {
    std::lock_guard<std::mutex> lock(g_web_mutex);
    if (g_devices_loaded) return;
  }
  std::ifstream in(kDevicesPath, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  std::lock_guard<std::mutex> lock(g_web_mutex);
  if (g_devices_loaded) return;  // forgotten or loaded meanwhile
  g_devices = WebParseDeviceList(text.str());
  g_devices_loaded = true;
}

// Writes the list as it is now. A failed write keeps the old file; the
// devices in memory still count until the program ends.
static void SaveDevices() {
  std::lock_guard<std::mutex> file_lock(g_devices_file_mutex);
  std::string text;
  {
    std::lock_guard<std::mutex> lock(g_web_mutex);
    text = WebFormatDeviceList(g_devices);
  }
  std::string error;
  if (!WriteFileAtomic(kDevicesPath, text, &error))
    CoreLogPrintf(2, "[WEB] falha ao gravar %s: %s", kDevicesPath, error.c_str());
}

// The digest of a device cookie's value; "" for a value this server never
// gives out.
static std::string DeviceDigest(const std::string& token) {
  return WebIsDeviceToken(token) ? CloudSyncComputeSha256Bytes(token.data(), token.size()) : "";
}

// Under g_web_mutex.
static bool KnownDevice(const std::string& digest) {
  if (digest.empty()) return false;
  bool found = false;
  for (const std::string& d : g_devices) found = WebSecretEquals(digest, d) || found;
  return found;
}

// Makes the digest the most recently used, dropping the least recently used
// past the limit; under g_web_mutex.
static void RememberDevice(const std::string& digest) {
  g_devices.erase(std::remove(g_devices.begin(), g_devices.end(), digest), g_devices.end());
  g_devices.push_back(digest);
  if (g_devices.size() > kWebMaxDevices) g_devices.erase(g_devices.begin());
}

void WebForgetDevices() {
  std::lock_guard<std::mutex> file_lock(g_devices_file_mutex);
  bool had;
  {
    std::lock_guard<std::mutex> lock(g_web_mutex);
    had = !g_devices.empty();
    g_devices.clear();
    g_devices_loaded = true;
  }
  std::error_code ec;
  if (!had && !std::filesystem::exists(kDevicesPath, ec)) return;
  std::string error;
  if (!WriteFileAtomic(kDevicesPath, std::string(), &error))
    CoreLogPrintf(2, "[WEB] falha ao gravar %s: %s", kDevicesPath, error.c_str());
}

// ---- Login and logout ----------------------------------------------------------------------

// The PIN a login body offers: {"pin":"1234"} or "pin=1234".
static std::string OfferedPin(const std::string& body) {
  JsonValue doc;
  std::string error;
  if (JsonParse(body, doc, error) && doc.kind == 5) {
    const JsonValue* pin = doc.Find("pin");
    return pin && pin->kind == 3 ? pin->text : "";
  }
  if (body.size() > 3 && body.compare(0, 4, "pin=") == 0) {
    std::string pin = body.substr(4);
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r' || pin.back() == ' ')) pin.pop_back();
    return pin;
  }
  return "";
}

// The record of an address, or null; under g_web_mutex.
static WebLoginAddress* FindLoginAddress(uint32_t address) {
  for (WebLoginAddress& a : g_login_addresses) {
    if (a.address == address) return &a;
  }
  return nullptr;
}

static bool Trusted(uint32_t address) {
  return std::find(g_trusted_addresses.begin(), g_trusted_addresses.end(), address) != g_trusted_addresses.end();
}

static std::string AddressText(uint32_t address) {
  char text[INET_ADDRSTRLEN] = "?";
  const in_addr a{htonl(address)};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// 60 s doubled for each earlier lock-out, up to 3840 s.
static int64_t LockoutSeconds(int rounds) { return 60LL << std::min(rounds, 6); }

// Counts a wrong PIN from the address; under g_web_mutex.
static void CountWrongPin(uint32_t address, int64_t now) {
  WebLoginAddress* a = FindLoginAddress(address);
  if (!a) {
    if (g_login_addresses.size() >= kWebLoginAddresses) {
      g_login_addresses.erase(std::min_element(
          g_login_addresses.begin(), g_login_addresses.end(),
          [](const WebLoginAddress& x, const WebLoginAddress& y) { return x.last_use < y.last_use; }));
    }
    g_login_addresses.push_back(WebLoginAddress{address});
    a = &g_login_addresses.back();
  }
  a->last_use = ++g_login_uses;
  if (++a->failed_login_count >= kWebLockoutAfter) {
    a->failed_login_count = 0;
    a->lockout_until_utc = now + LockoutSeconds(a->lockout_rounds);
    ++a->lockout_rounds;
    CoreLogPrintf(2, "[WEB] PIN errado %d vezes de %s: login bloqueado para esse endereco por %lld s", kWebLockoutAfter,
                  AddressText(address).c_str(), (long long)(a->lockout_until_utc - now));
  }
  // The ceiling: a guess spread over many addresses still meets a limit.
  g_recent_failures_utc.push_back(now);
  g_recent_failures_utc.erase(std::remove_if(g_recent_failures_utc.begin(), g_recent_failures_utc.end(),
                                             [now](int64_t t) { return t <= now - kWebGlobalWindowSeconds; }),
                              g_recent_failures_utc.end());
  if (g_recent_failures_utc.size() > (size_t)kWebGlobalFailures) {
    g_recent_failures_utc.clear();
    g_global_lockout_until_utc = now + LockoutSeconds(g_global_lockout_rounds);
    ++g_global_lockout_rounds;
    CoreLogPrintf(2, "[WEB] mais de %d PINs errados em %lld s: login bloqueado por %lld s para enderecos sem login",
                  kWebGlobalFailures, (long long)kWebGlobalWindowSeconds,
                  (long long)(g_global_lockout_until_utc - now));
  }
}

void WebHandleLogin(const WebRequest& req, WebResponse* res) {
  const int64_t now = WebNowUtc();
  // A device that logged in before, in this run or an earlier one, is held
  // only by its own address's count: guesses from elsewhere cannot lock the
  // owner's phone out.
  std::string device = WebCookieValue(ExtractHeaderValue(req.head, "Cookie"), kDeviceCookie);
  const std::string digest = DeviceDigest(device);
  LoadDevices();
  std::string pin;
  bool known;
  {
    std::lock_guard<std::mutex> lock(g_web_mutex);
    known = KnownDevice(digest);
    const WebLoginAddress* a = FindLoginAddress(req.peer);
    if ((a && now < a->lockout_until_utc) || (now < g_global_lockout_until_utc && !Trusted(req.peer) && !known)) {
      WebError(res, "429 Too Many Requests", "rate_limited");
      return;
    }
    pin = g_web_pin;
  }
  if (!WebSecretEquals(OfferedPin(req.body), pin)) {
    std::lock_guard<std::mutex> lock(g_web_mutex);
    CountWrongPin(req.peer, now);
    WebError(res, "401 Unauthorized", "invalid_pin");
    return;
  }
  const std::string id = RandomHexToken(32);
  const std::string csrf = RandomHexToken(32);
  if (!known) device = RandomHexToken(32);
  if (id.empty() || csrf.empty() || device.empty()) {
    CoreLogPrintf(3, "[WEB] /dev/urandom ilegivel: login recusado");
    WebError(res, "503 Service Unavailable", "random_unavailable");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_web_mutex);
    if (WebLoginAddress* a = FindLoginAddress(req.peer)) {
      a->failed_login_count = 0;
      a->lockout_rounds = 0;
    }
    if (!Trusted(req.peer) && g_trusted_addresses.size() < kWebLoginAddresses) g_trusted_addresses.push_back(req.peer);
    for (auto it = g_sessions.begin(); it != g_sessions.end();) {
      if (it->second.expiry <= now) it = g_sessions.erase(it);
      else ++it;
    }
    g_sessions[id] = WebSession{id, csrf, now + kWebSessionSeconds};
    RememberDevice(known ? digest : DeviceDigest(device));
  }
  SaveDevices();
  res->status = "200 OK";
  res->content_type = "application/json";
  // The device keeps its cookie (given anew, for its whole lifetime again).
  res->extra_headers = "Set-Cookie: quindral_sid=" + id + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=1800\r\n" +
                       "Set-Cookie: " + kDeviceCookie + "=" + device +
                       "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" + std::to_string(kWebDeviceCookieSeconds) +
                       "\r\n";
  res->body = "{\"ok\":true,\"csrf_token\":" + JsonQuote(csrf) + "}";
}

static std::string SessionId(const WebRequest& req) {
  return WebCookieValue(ExtractHeaderValue(req.head, "Cookie"), "quindral_sid");
}

void WebHandleLogout(const WebRequest& req, WebResponse* res) {
  {
    std::lock_guard<std::mutex> lock(g_web_mutex);
    g_sessions.erase(SessionId(req));
  }
  WebOk(res);
  res->extra_headers = "Set-Cookie: quindral_sid=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0\r\n";
}

bool WebSessionCheck(const WebRequest& req, std::string* csrf) {
  const std::string id = SessionId(req);
  if (id.empty()) return false;
  const int64_t now = WebNowUtc();
  std::lock_guard<std::mutex> lock(g_web_mutex);
  auto it = g_sessions.find(id);
  if (it == g_sessions.end()) return false;
  if (now >= it->second.expiry) {
    g_sessions.erase(it);
    return false;
  }
  it->second.expiry = now + kWebSessionSeconds;
  *csrf = it->second.csrf_token;
  return true;
}

void WebSessionResetForTest() {
  std::lock_guard<std::mutex> lock(g_web_mutex);
  g_sessions.clear();
  g_login_addresses.clear();
  g_login_uses = 0;
  g_trusted_addresses.clear();
  g_recent_failures_utc.clear();
  g_global_lockout_rounds = 0;
  g_global_lockout_until_utc = 0;
  g_devices.clear();
  g_devices_loaded = false;
}
