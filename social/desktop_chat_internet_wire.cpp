// The internet chat service's address rules, request bodies and the reading
// of its answers. Pure functions over their arguments: any thread.
#include <cmath>
#include <cstdint>
#include <string>

#include "social/desktop_chat_internet_private.h"

// Decides which server addresses the chat may contact, builds the JSON request bodies and turns
// parsed answers into plain structs. A line from a file passes through InternetAddressFromFileLine
// to the scheme and loopback checks of InternetAddressAllowed, and comes back empty when refused.
// Answers are read leniently: the two field readers give an empty string or 0 for a missing or
// mistyped field, so InternetReadPollAnswer returns whatever parts it could read.
const char* const kInternetDefaultServer = "https://chat.quindral.example";

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A plain-HTTP address is allowed only toward this machine's loopback: its
// authority must be exactly "127.0.0.1" with an optional numeric port, so
// that "127.0.0.1.example.net" or "127.0.0.1@example.net" never pass.
bool LoopbackHttpAddress(const std::string& address) {
  const std::string rest = address.substr(7);
  const std::string authority = rest.substr(0, rest.find('/'));
  const size_t colon = authority.find(':');
  // Without a colon the whole authority is compared, so anything glued to the loopback address
  // fails here.
  if (authority.substr(0, colon) != "127.0.0.1") return false;
  if (colon == std::string::npos) return true;
  const std::string port = authority.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool InternetAddressAllowed(const std::string& address) {
  if (StartsWith(address, "https://")) return address.size() >= 8;
  // The shortest acceptable form is seven characters of scheme and nine of loopback address, hence
  // 16.
  if (StartsWith(address, "http://")) return address.size() >= 16 && LoopbackHttpAddress(address);
  return false;
}

// Only trailing carriage returns and blanks are trimmed; a leading blank stays and fails the
// scheme test.
std::string InternetAddressFromFileLine(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return InternetAddressAllowed(line) ? line : std::string();
}

std::string InternetHostOf(const std::string& address) {
  std::string rest = address;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of(":/"));
}

std::string InternetJsonString(const JsonValue& object, const char* key) {
  const JsonValue* v = object.Find(key);
  return v && v->kind == kJsonString ? v->text : std::string();
}

int64_t InternetJsonInt(const JsonValue& object, const char* key) {
  const JsonValue* v = object.Find(key);
  if (!v || v->kind != kJsonNumber || std::isnan(v->number)) return 0;
  // Beyond the 64-bit range the conversion itself would be undefined.
  if (v->number >= 9.2233720368547758e18) return INT64_MAX;
  if (v->number <= -9.2233720368547758e18) return INT64_MIN;
  // The fraction is cut toward zero: 3.9 gives 3 and -3.9 gives -3.
  return (int64_t)v->number;
}

InternetPollAnswer InternetReadPollAnswer(const JsonValue& answer) {
  InternetPollAnswer out;
  out.tag = InternetJsonString(answer, "tag");
  out.seq = InternetJsonInt(answer, "seq");
  if (const JsonValue* list = answer.Find("messages"); list && list->kind == kJsonArray) {
    for (const JsonValue& m : list->items) {
      // One malformed entry is skipped without losing the rest of the list.
      if (m.kind != kJsonObject) continue;
      out.messages.push_back({InternetJsonString(m, "sender"), InternetJsonString(m, "text"), InternetJsonInt(m, "at")});
    }
  }
  if (const JsonValue* list = answer.Find("online"); list && list->kind == kJsonArray) {
    for (const JsonValue& p : list->items) {
      if (p.kind != kJsonObject) continue;
      // Clamped before narrowing, so 3000000000 becomes 2147483647 instead of wrapping to a
      // negative status.
      const int64_t status = InternetJsonInt(p, "status");
      out.online.push_back({InternetJsonString(p, "tag"), InternetJsonString(p, "game"),
                            (int32_t)(status > INT32_MAX ? INT32_MAX : status < INT32_MIN ? INT32_MIN : status)});
    }
  }
  return out;
}

std::string InternetBodyLogin(const std::string& id_token, const std::string& nick) {
  return "{\"id_token\":" + JsonQuote(id_token) + ",\"nick\":" + JsonQuote(nick) + "}";
}

// Numbers go in bare, text only through JsonQuote, so a quote inside a game name cannot end the
// JSON string early.
std::string InternetBodyPoll(int room, int64_t since, int status, const std::string& game) {
  return "{\"room\":" + std::to_string(room) + ",\"since\":" + std::to_string(since) +
         ",\"status\":" + std::to_string(status) + ",\"game\":" + JsonQuote(game) + "}";
}

std::string InternetBodySend(int room, const std::string& text) {
  return "{\"room\":" + std::to_string(room) + ",\"text\":" + JsonQuote(text) + "}";
}

std::string InternetBodyReport(int room, const std::string& tag) {
  return "{\"room\":" + std::to_string(room) + ",\"tag\":" + JsonQuote(tag) + "}";
}

std::string InternetBodyNick(const std::string& nick) { return "{\"nick\":" + JsonQuote(nick) + "}"; }

std::string InternetBodyJoin(const std::string& code) { return "{\"code\":" + JsonQuote(code) + "}"; }
