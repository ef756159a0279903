// The chat's pure text rules and its local-network wire format: the sanitiser
// and line wrapper, the datagram head, the presence and message payloads and
// the room codes. No state and no lock, so any thread may call them and the
// fuzz target builds this file alone.
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/json_mini.h"
#include "social/desktop_chat_private.h"

namespace {

constexpr const char kRoomCodeChars[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// A JSON number as an integer when it is finite and within [lo, hi] once
// truncated; huge values (1e300) and NaN never reach a conversion.
bool JsonNumberToInt(const JsonValue* v, double lo, double hi, int64_t& out) {
  // On failure out keeps its old value, so callers use it only after true. The range applies after
  // truncation: for a port from 1 to 65535, 65535.9 passes as 65535 while 0.5 becomes 0 and is
  // refused.
  if (!v || v->kind != kJsonNumber || !std::isfinite(v->number)) return false;
  const double t = std::trunc(v->number);
  if (t < lo || t > hi) return false;
  out = (int64_t)t;
  return true;
}

// A missing member and one of the wrong type both read as empty text; the caller decides whether
// that is acceptable.
std::string SanitizedMember(const JsonValue& obj, const char* key, size_t limit) {
  const JsonValue* v = obj.Find(key);
  if (!v || v->kind != kJsonString) return "";
  return DesktopChatSanitizeText(v->text, limit);
}

// XOR of the 24 two-bit groups of a 48-bit value.
uint64_t RoomCodeCheck(uint64_t v) {
  uint64_t c = 0;
  // For 0x1388 the groups that are not zero are 1, 3, 2 and 2, and their xor is 2. A change to a
  // single group always alters the result; changes to several can cancel out.
  for (int i = 0; i < 24; ++i) c ^= (v >> (2 * i)) & 3u;
  return c;
}

int UtfLeadLength(unsigned char b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

}  // namespace

// ---- Text ---------------------------------------------------------------------

std::string DesktopChatSanitizeText(const std::string& text, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  for (const char ch : text) {
    // The limit counts bytes kept, so dropped control characters use up none of it.
    if (out.size() >= max_bytes) break;
    const unsigned char b = (unsigned char)ch;
    // Control characters vanish without a replacement: "a", tab, "b" becomes "ab". Bytes from 128
    // up pass, as parts of UTF-8 sequences.
    if (b < 32 || b == 127) continue;
    out.push_back(ch);
  }
  // Only the last sequence can have been cut by the limit.
  size_t last = out.size();
  // Walks back over continuation bytes to the last lead byte and drops the sequence if it is
  // incomplete. With a limit of 1, C3 A9 is first cut to C3, which needs two bytes, so nothing
  // remains.
  while (last > 0) {
    --last;
    const unsigned char b = (unsigned char)out[last];
    if (b < 0x80 || b > 0xBF) {
      if (out.size() - last < (size_t)UtfLeadLength(b)) out.resize(last);
      break;
    }
  }
  // Trimming comes after the cut, because the cut itself can leave a space at the end.
  size_t begin = 0;
  while (begin < out.size() && out[begin] == ' ') ++begin;
  size_t end = out.size();
  while (end > begin && out[end - 1] == ' ') --end;
  return out.substr(begin, end - begin);
}

// Greedy wrap with the width in characters, not bytes. "one two three" at width 7 gives "one two"
// and "three"; a word longer than a line is split at the width. Empty text gives no lines.
std::vector<std::string> DesktopChatWrapText(const std::string& text, int width) {
  std::vector<std::string> lines;
  if (width < 1) width = 1;
  // A stray continuation byte counts as one character of one byte, so malformed text still moves
  // the scan forward.
  auto char_len = [](unsigned char b) -> size_t {
    if (b > 0xEF) return 4;
    if (b > 0xDF) return 3;
    if (b < 0xC0) return 1;
    return 2;
  };
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    size_t p = pos;
    int taken = 0;
    size_t last_space = std::string::npos;
    while (p < n && taken < width) {
      // A space at the very start of the line does not count: breaking there would yield an empty
      // line and no progress.
      if (text[p] == ' ' && p > pos) last_space = p;
      p = std::min(n, p + char_len((unsigned char)text[p]));
      ++taken;
    }
    if (p >= n) {
      lines.push_back(text.substr(pos));
      break;
    }
    size_t next;
    // Either the line ends exactly before a space, or it holds no space to fall back on; both cut
    // at p. Otherwise the unfinished word moves to the next line.
    if (text[p] == ' ' || last_space == std::string::npos) {
      lines.push_back(text.substr(pos, p - pos));
      next = p;
    } else {
      lines.push_back(text.substr(pos, last_space - pos));
      next = last_space;
    }
    while (next < n && text[next] == ' ') ++next;
    pos = next;
  }
  return lines;
}

uint32_t ChatFnv1a(std::string_view bytes) {
  uint32_t h = 0x811C9DC5u;
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte above 127 would be sign-extended and alter the
    // upper bits of the hash.
    h ^= (uint8_t)c;
    h *= 16777619u;
  }
  return h;
}

// Accepts four decimal parts and no host names. host_order is written only on success.
bool ChatParseIpv4(const std::string& text, uint32_t& host_order) {
  in_addr a{};
  if (text.empty() || inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  host_order = ntohl(a.s_addr);
  return true;
}

// ---- Datagram head and payloads ----------------------------------------------------

bool ChatParseDatagramHead(std::string_view d, LanDatagramHead& head) {
  // Fixed positions: the prefix at 0 to 5, eight digits at 6 to 13, a space, the kind at 15, a
  // space, then the payload. Seventeen bytes is the least accepted, with an empty payload.
  if (d.size() <= 16 || d.compare(0, 6, "QDLC1 ") != 0 || d[14] != ' ' || d[16] != ' ') return false;
  uint32_t id = 0;
  for (size_t i = 6; i < 14; ++i) {
    const char c = d[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else break;
    id = id * 16 + (uint32_t)v;
  }
  head.instance = id;
  head.kind = d[15];
  // A view into the datagram, not a copy, so the receive buffer must outlive head.
  head.payload = d.substr(17);
  return true;
}

// Texts are cut to the same limits that ChatParsePresencePayload applies, then quoted, so quotes
// or backslashes in them cannot break the JSON.
std::string ChatFormatPresencePayload(const LobbyPresencePeer& peer) {
  std::string s = "{\"tag\":" + JsonQuote(DesktopChatSanitizeText(peer.tag, kChatTagLimit));
  s += ",\"game\":" + JsonQuote(DesktopChatSanitizeText(peer.game, kChatGameLimit));
  s += ",\"code\":" + JsonQuote(DesktopChatSanitizeText(peer.room_code, kChatCodeLimit));
  s += ",\"port\":" + std::to_string(peer.port);
  s += ",\"status\":" + std::to_string(peer.status);
  s += std::string(",\"challenge\":") + (peer.challenge ? "true" : "false") + "}";
  return s;
}

bool ChatParsePresencePayload(std::string_view json, LobbyPresencePeer& peer) {
  JsonValue root;
  std::string error;
  if (!JsonParse(json, root, error) || root.kind != kJsonObject) return false;
  const std::string tag = SanitizedMember(root, "tag", kChatTagLimit);
  // The tag is the one required member. Returning here leaves peer untouched; past this point,
  // missing or unsuitable members simply keep their defaults.
  if (tag.empty()) return false;
  peer = LobbyPresencePeer{};
  peer.tag = tag;
  peer.game = SanitizedMember(root, "game", kChatGameLimit);
  peer.room_code = SanitizedMember(root, "code", kChatCodeLimit);
  int64_t n = 0;
  if (JsonNumberToInt(root.Find("port"), 1, 65535, n)) peer.port = (int32_t)n;
  if (JsonNumberToInt(root.Find("status"), INT32_MIN, INT32_MAX, n)) peer.status = (int32_t)n;
  const JsonValue* ch = root.Find("challenge");
  // Requires a real JSON true; the number 1 or the string "true" counts as no challenge.
  peer.challenge = ch && ch->kind == kJsonBoolean && ch->boolean;
  return true;
}

std::string DesktopChatFormatWireMessage(LiveChatRoom room, const LiveChatMessage& m) {
  // The unsigned comparison catches negative rooms as well as too large ones; both are sent as
  // room 0.
  const unsigned r = (unsigned)room < (unsigned)kChatRoomCount ? (unsigned)room : 0u;
  std::string s = "{\"room\":" + std::to_string(r);
  s += ",\"sender\":" + JsonQuote(DesktopChatSanitizeText(m.sender, kChatNickFileLimit));
  s += ",\"text\":" + JsonQuote(DesktopChatSanitizeText(m.text, kChatTextLimit));
  s += ",\"game_challenge\":" + JsonQuote(DesktopChatSanitizeText(m.game_challenge, kChatGameLimit));
  s += ",\"room_code\":" + JsonQuote(DesktopChatSanitizeText(m.room_code, kChatCodeLimit));
  s += ",\"host_ip\":" + JsonQuote(DesktopChatSanitizeText(m.host_ip, kChatHostIpLimit));
  s += ",\"host_port\":" + std::to_string(m.host_port);
  s += ",\"timestamp_utc\":" + std::to_string(m.timestamp) + "}";
  return s;
}

bool DesktopChatParseWireMessage(const std::string& json, LiveChatRoom* room, LiveChatMessage& m) {
  JsonValue root;
  std::string error;
  if (!JsonParse(json, root, error) || root.kind != kJsonObject) return false;
  int64_t n = 0;
  LiveChatRoom r = 0;
  // The low 32 bits as unsigned decide; anything outside int64 is room 0.
  if (JsonNumberToInt(root.Find("room"), -9.2e18, 9.2e18, n) && (uint32_t)(uint64_t)n <= 3u) r = (LiveChatRoom)n;
  if (room) *room = r;
  // Replaces the caller's message before the final check, so m and *room are already overwritten
  // when the result is false for a missing sender or text.
  m = LiveChatMessage{};
  m.sender = SanitizedMember(root, "sender", kChatNickFileLimit);
  m.text = SanitizedMember(root, "text", kChatTextLimit);
  m.game_challenge = SanitizedMember(root, "game_challenge", kChatGameLimit);
  m.room_code = SanitizedMember(root, "room_code", kChatCodeLimit);
  m.host_ip = SanitizedMember(root, "host_ip", kChatHostIpLimit);
  if (JsonNumberToInt(root.Find("host_port"), INT32_MIN, INT32_MAX, n)) m.host_port = (int32_t)n;
  if (JsonNumberToInt(root.Find("timestamp_utc"), -9.2e18, 9.2e18, n)) m.timestamp = n;
  return !m.sender.empty() && !m.text.empty();
}

// ---- Room codes ---------------------------------------------------------------------

std::string DesktopChatGenerateRoomCode(const std::string& ip, int port) {
  uint32_t addr = 0;
  if (port < 1 || port > 65535 || !ChatParseIpv4(ip, addr)) return "";
  // The address takes the upper 32 bits and the port the lower 16. Two check bits below them make
  // 50 bits, exactly ten characters of five.
  const uint64_t v = ((uint64_t)addr << 16) | (uint64_t)port;
  const uint64_t value = (v << 2) | RoomCodeCheck(v);
  std::string out = "QDL-";
  for (int i = 0; i < 10; ++i) {
    if (i == 5) out += '-';
    // Takes the highest five bits first: the shift runs from 45 down to 0.
    out += kRoomCodeChars[(value >> (45 - 5 * i)) & 31u];
  }
  return out;
}

// Reverses DesktopChatGenerateRoomCode. Lower case is accepted and dashes and spaces are ignored
// wherever they stand; ip and port are written only on success.
bool DesktopChatResolveRoomCode(const std::string& code, std::string& ip, int& port) {
  std::string s;
  for (const char c : code) {
    if (c == '-' || c == ' ') continue;
    s += (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
  }
  if (s.size() != 13 || s.compare(0, 3, "QDL") != 0) return false;
  uint64_t value = 0;
  for (size_t i = 3; i < 13; ++i) {
    const char* at = strchr(kRoomCodeChars, s[i]);
    // strchr also finds the terminating zero, so an embedded zero byte would otherwise pass as
    // value 32, which does not fit in five bits.
    if (!at || s[i] == '\0') return false;
    value = (value << 5) | (uint64_t)(at - kRoomCodeChars);
  }
  const uint64_t v = value >> 2;
  if ((value & 3u) != RoomCodeCheck(v)) return false;
  const uint32_t addr = (uint32_t)(v >> 16);
  const int p = (int)(v & 0xFFFFu);
  // The generator refuses port 0, so a code containing it was not made there, even if its check
  // bits match.
  if (p == 0) return false;
  char text[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = htonl(addr);
  if (!inet_ntop(AF_INET, &a, text, sizeof text)) return false;
  ip = text;
  port = p;
  return true;
}
