// The chat's shared model: four rooms of messages, the system notes and
// welcome texts, the nickname and LAN tag, the friends list and the chat's
// small settings files. Every thread of the chat (main, LAN, internet,
// sign-in, self-test loop) enters through g_chat_mutex; the room number and
// the zoom are atomics read without it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "shell/quindral_math.h"
#include "social/desktop_chat_private.h"

// Keeps the chat's shared state and hands copies of its lists to callers. Messages enter through
// AppendRoomMessageLocked, which caps each room, after a receiver has asked
// SameMessageOtherRoadLocked whether the line is already there. Methods ending in "Locked" expect
// the caller to hold this mutex; it is recursive because public methods call one another while
// holding it, as DesktopChatAddFriend does with DesktopChatSaveFriends. DesktopChatInit fills the
// state from the environment and the settings files, and later friend and zoom changes are written
// out at once.
std::recursive_mutex g_chat_mutex;
std::deque<LiveChatMessage> g_room_messages[kChatRoomCount];
std::atomic<int32_t> g_current_room{0};
std::string g_nickname = "Player1";
// Empty means "derive it from the nickname at the next request".
std::string g_quindral_tag;
std::vector<QuindralFriend> g_friends;
std::atomic<int32_t> g_chat_zoom{100};

namespace {

constexpr const char* kFriendsPath = "Config/friends.ini";
constexpr const char* kNickPath = "Config/chat_nick.txt";
constexpr const char* kZoomPath = "Config/chat_zoom.txt";

const char* const kRoomNames[kChatRoomCount] = {"# Arcade & Luta", "# 16-Bit Classicos", "# Retro Racing",
                                                "# Papo Livre"};

// Seeded only when "Config/friends.ini" cannot be opened; names no real person.
constexpr const char* kDefaultFriendTag = "QuindralTeam#0001";
constexpr const char* kDefaultFriendAlias = "Quindral Team";

std::atomic<int64_t> s_clock_offset{0};
std::atomic<int64_t> s_clock_frozen{0};  // tests: a fixed ChatNow while not 0
char s_nick_buffer[64];

// The unsigned cast turns a negative number into a huge one, so a single comparison covers both
// ends. Anything out of range becomes room 0.
int ValidRoom(int room) { return (unsigned)room < (unsigned)kChatRoomCount ? room : 0; }

// The part of a sender before its first "#".
std::string_view SenderBase(const std::string& sender) {
  // Without a "#" the result is the whole name. The view points into the sender string and must
  // not outlive it.
  const size_t hash = sender.find('#');
  return std::string_view(sender).substr(0, hash);
}

// For an invitation the challenge text is compared instead of the message text.
const std::string& MessageKey(const LiveChatMessage& m) { return m.game_challenge.empty() ? m.text : m.game_challenge; }

void SeedWelcomeLocked(int room) {
  // A room that already has messages is left alone, so seeding twice does not repeat the welcome.
  if (!g_room_messages[room].empty()) return;
  LiveChatMessage m;
  m.sender = kChatSystemSender;
  m.text = std::string(Tr("Bem-vindo ao canal ", "Welcome to channel ")) + kRoomNames[room] +
           Tr(". Fala com a sua rede local e o outro jogador da partida. Para a internet, clique em Internet no "
              "alto ou digite /entrar.",
              ". Reaches your local network and the other player of your match. For the internet, click Internet "
              "above or type /login.");
  m.host_port = kChatNetplayPort;
  m.timestamp = ChatNow();
  g_room_messages[room].push_back(m);
}

// Reads the first line of a small file; false when it cannot be opened.
bool ReadFirstLine(const char* path, std::string& line) {
  FILE* f = fopen(path, "re");
  if (!f) return false;
  line.clear();
  int c;
  while ((c = fgetc(f)) != EOF && c != '\n') line.push_back((char)c);
  fclose(f);
  // An empty file still counts as read and gives an empty line; the callers check the content
  // themselves.
  return true;
}

// "friend_<index>_<field>": false for any other key.
bool ParseFriendKey(const std::string& key, uint64_t& index, std::string& field) {
  if (key.compare(0, 7, "friend_") != 0) return false;
  size_t p = 7;
  const size_t digits_start = p;
  while (p < key.size() && key[p] >= '0' && key[p] <= '9') ++p;
  // The index is only an ordering key; more digits than fit are refused.
  if (p == digits_start || p - digits_start > 18 || p >= key.size() || key[p] != '_') return false;
  // For "friend_12_alias" the digits start at 7 and end at 9, giving index 12 and the field
  // "alias" from position 10. Eighteen digits always fit in 64 bits.
  index = std::strtoull(key.substr(digits_start, p - digits_start).c_str(), nullptr, 10);
  field = key.substr(p + 1);
  return !field.empty() && field.size() <= 31;
}

}  // namespace

int64_t ChatNow() {
  using namespace std::chrono;
  // The offset is added in both cases, so tests can move a frozen clock too.
  if (const int64_t frozen = s_clock_frozen.load()) return frozen + s_clock_offset.load();
  return (int64_t)duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + s_clock_offset.load();
}

void DesktopChatSetClockOffsetForTest(int64_t seconds) { s_clock_offset.store(seconds); }

void DesktopChatFreezeClockForTest(bool frozen) {
  if (!frozen) {
    s_clock_frozen.store(0);
    return;
  }
  // Unfreezing first makes a second freeze take the live time, not the old frozen one.
  s_clock_frozen.store(0);
  // The offset is taken out because ChatNow adds it back. At time 1000 with offset 50, ChatNow
  // gives 1050, 1000 is stored, and later calls give 1050 again.
  s_clock_frozen.store(ChatNow() - s_clock_offset.load());
}

void ChatWriteSmallFile(const char* path, const std::string& text) {
  // The error code form does not throw on failure; if the folder is missing, the open below fails
  // and nothing is written.
  std::error_code ec;
  std::filesystem::create_directories("Config", ec);
  FILE* f = fopen(path, "we");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// ---- Rooms and messages -------------------------------------------------------------

const char* DesktopChatGetRoomName(LiveChatRoom room) { return kRoomNames[ValidRoom(room)]; }

LiveChatRoom DesktopChatGetRoom() { return ValidRoom(g_current_room.load()); }

void DesktopChatSetRoom(LiveChatRoom room) { g_current_room.store(ValidRoom(room)); }

std::vector<LiveChatMessage> DesktopChatGetRoomMessages() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  const auto& list = g_room_messages[DesktopChatGetRoom()];
  return std::vector<LiveChatMessage>(list.begin(), list.end());
}

void DesktopChatClearRoomMessages() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  // The room is read once, so that the clearing and the new welcome hit the same room even if
  // another thread switches rooms meanwhile.
  const int room = DesktopChatGetRoom();
  g_room_messages[room].clear();
  SeedWelcomeLocked(room);
}

void AppendRoomMessageLocked(int room, const LiveChatMessage& message) {
  // A message for an unknown room is dropped, not moved to room 0 as a room selection would be.
  if ((unsigned)room >= (unsigned)kChatRoomCount) return;
  auto& list = g_room_messages[room];
  list.push_back(message);
  while (list.size() > kChatRoomCap) list.pop_front();
}

void ChatSystemNote(const std::string& text) {
  LiveChatMessage m;
  m.sender = kChatSystemSender;
  m.text = text;
  m.host_port = kChatNetplayPort;
  m.timestamp = ChatNow();
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  // The note goes to whichever room is selected at this moment.
  AppendRoomMessageLocked(DesktopChatGetRoom(), m);
}

// Tells whether a line just received is already in the room under another form of the sender's
// name, such as "Player1" and "Player1#4345". The caller holds g_chat_mutex.
bool SameMessageOtherRoadLocked(int room, const LiveChatMessage& message, int64_t now) {
  if ((unsigned)room >= (unsigned)kChatRoomCount) return false;
  const std::string_view base = SenderBase(message.sender);
  const std::string& key = MessageKey(message);
  const auto& list = g_room_messages[room];
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // The scan runs from the newest entry and stops at the first one older than 15 seconds: at
    // second 100, an entry from 85 is still compared and one from 84 ends the search.
    if (it->timestamp < now - 15) return false;
    // Exactly the same sender means a real repeat by that person, which is allowed to show.
    if (it->sender == message.sender) continue;
    if (SenderBase(it->sender) == base && MessageKey(*it) == key) return true;
  }
  return false;
}

// ---- Identity ---------------------------------------------------------------------------

const char* DesktopChatGetNickname() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  // At most 31 characters and the terminator are copied. The returned pointer leads to one shared
  // buffer, which the next call overwrites.
  snprintf(s_nick_buffer, 32, "%s", g_nickname.c_str());
  return s_nick_buffer;
}

void DesktopChatSetNickname(const char* nickname) {
  if (!nickname) return;
  const std::string name = DesktopChatSanitizeText(nickname, kChatNickLimit);
  // A name with nothing left after cleaning is ignored and the old one stays.
  if (name.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  g_nickname = name;
}

std::string DesktopChatGetQuindralTag() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  if (g_quindral_tag.empty()) {
    char digits[8];
    // The remainder plus 1000 always lies from 1000 to 9999, so there are four digits. A hash of
    // 12345 leaves 3345 and gives 4345; the same nickname gives the same number each time.
    snprintf(digits, sizeof digits, "%u", (unsigned)(ChatFnv1a(g_nickname) % 9000u + 1000u));
    g_quindral_tag = g_nickname + "#" + digits;
    if (g_quindral_tag.size() > 63) g_quindral_tag.resize(63);
  }
  return g_quindral_tag;
}

void DesktopChatSetQuindralTag(const char* tag) {
  if (!tag || !*tag) return;
  const std::string t = DesktopChatSanitizeText(tag, kChatTagLimit);
  if (t.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  g_quindral_tag = t;
}

// ---- Friends ----------------------------------------------------------------------------

void DesktopChatLoadFriends() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  // Loading replaces the list, so calling it again does not add friends twice.
  g_friends.clear();
  FILE* f = fopen(kFriendsPath, "re");
  // Only a file that cannot be opened brings the default friend. One that opens but holds no
  // friends gives an empty list, so a user who removed everybody does not get the default back.
  if (!f) {
    QuindralFriend d;
    d.tag = kDefaultFriendTag;
    d.alias = kDefaultFriendAlias;
    d.status = 1;
    d.online = true;
    d.favorite = true;
    g_friends.push_back(d);
    return;
  }
  struct Entry {
    std::string tag, alias;
    bool favorite = false;
  };
  // The indexes come from a file the user may edit: an ordered map keeps them
  // in order without ever sizing anything by them.
  std::map<uint64_t, Entry> entries;
  std::string line;
  int c;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = fgetc(f)) != EOF && c != '\n') line.push_back((char)c);
    // Noted before the line is parsed, so a last line without a newline is still used and each
    // "continue" ends correctly at the end of the file.
    more = c != EOF;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.size() < 7 || line.compare(0, 7, "friend_") != 0) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    uint64_t index = 0;
    std::string field;
    if (!ParseFriendKey(line.substr(0, eq), index, field)) continue;
    const std::string value = line.substr(eq + 1);
    // Fields of one friend may come in any order and are gathered under their index; a repeated
    // key overwrites the earlier value.
    if (field == "tag") entries[index].tag = value;
    else if (field == "alias") entries[index].alias = value;
    else if (field == "favorite") entries[index].favorite = value == "1" || value == "true";
  }
  fclose(f);
  // Gaps in the numbering do no harm: indexes 0, 2 and 7 give three friends in that order.
  for (const auto& [index, e] : entries) {
    (void)index;
    // Without a tag there is nothing to match a peer against, so the entry is dropped.
    if (e.tag.empty()) continue;
    QuindralFriend fr;
    fr.tag = e.tag;
    fr.alias = e.alias.empty() ? e.tag : e.alias;
    fr.favorite = e.favorite;
    g_friends.push_back(fr);
  }
}

void DesktopChatSaveFriends() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  // The count is not used by DesktopChatLoadFriends, which reads only the "friend_" lines.
  std::string s = "[Friends]\ncount=" + std::to_string(g_friends.size()) + "\n\n";
  for (size_t i = 0; i < g_friends.size(); ++i) {
    // Numbered by position, so gaps left by removed friends close at each save.
    const std::string p = "friend_" + std::to_string(i) + "_";
    s += p + "tag=" + g_friends[i].tag + "\n";
    s += p + "alias=" + g_friends[i].alias + "\n";
    s += p + "favorite=" + (g_friends[i].favorite ? "1" : "0") + "\n\n";
  }
  ChatWriteSmallFile(kFriendsPath, s);
}

std::vector<QuindralFriend> DesktopChatGetFriends() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  return g_friends;
}

bool DesktopChatIsFriend(const char* tag) {
  if (!tag || !*tag) return false;
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  for (const QuindralFriend& f : g_friends)
    if (f.tag == tag) return true;
  return false;
}

bool DesktopChatAddFriend(const char* tag, const char* alias) {
  if (!tag) return false;
  const std::string t = DesktopChatSanitizeText(tag, kChatTagLimit);
  // A missing or emptied alias becomes the tag further down.
  std::string a = DesktopChatSanitizeText(alias ? alias : "", kChatTagLimit);
  if (t.empty()) return false;
  if (a.empty()) a = t;
  // Held from the duplicate check to the save, so two threads cannot both add the same tag.
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  for (const QuindralFriend& f : g_friends)
    if (f.tag == t) return false;
  QuindralFriend f;
  f.tag = t;
  f.alias = a;
  g_friends.push_back(f);
  DesktopChatSaveFriends();
  return true;
}

bool DesktopChatRemoveFriend(const char* tag) {
  if (!tag || !*tag) return false;
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  const size_t before = g_friends.size();
  std::erase_if(g_friends, [&](const QuindralFriend& f) { return f.tag == tag; });
  // An unchanged size means no friend had this tag, and the file is not rewritten.
  if (g_friends.size() == before) return false;
  DesktopChatSaveFriends();
  return true;
}

bool DesktopChatToggleFriendFavorite(const char* tag) {
  if (!tag || !*tag) return false;
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  for (QuindralFriend& f : g_friends) {
    if (f.tag != tag) continue;
    f.favorite = !f.favorite;
    DesktopChatSaveFriends();
    return true;
  }
  return false;
}

// ---- Zoom ---------------------------------------------------------------------------------

int DesktopChatGetZoomPercent() { return g_chat_zoom.load(); }

int DesktopChatZoomStep(int steps) {
  // A step of 0 resets to 100. Otherwise each step is ten percent, so 2 steps from 240 make 260,
  // which is held to 250. The steps are limited before the multiplication so that it cannot
  // overflow.
  const int zoom = steps == 0 ? 100 : ClampInt(g_chat_zoom.load() + 10 * ClampInt(steps, -100, 100), 70, 250);
  g_chat_zoom.store(zoom);
  ChatWriteSmallFile(kZoomPath, std::to_string(zoom));
  return zoom;
}

// ---- Start-up -----------------------------------------------------------------------------

void DesktopChatInit() {
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  // The login name is only a starting value; a saved nickname read below takes its place.
  if (const char* user = getenv("USER")) {
    const std::string name = DesktopChatSanitizeText(user, kChatNickLimit);
    if (!name.empty()) g_nickname = name;
  }
  std::string line;
  if (ReadFirstLine(kNickPath, line)) {
    const std::string name = DesktopChatSanitizeText(line, kChatNickFileLimit);
    if (!name.empty()) {
      g_nickname = name;
      // A tag derived from the earlier name must go, so that the next request builds one from the
      // saved nickname.
      g_quindral_tag.clear();
    }
  }
  int zoom = 100;
  if (ReadFirstLine(kZoomPath, line)) {
    char* end = nullptr;
    const long v = strtol(line.c_str(), &end, 10);
    // Only the values DesktopChatZoomStep can produce are accepted: text without digits, 115 or
    // 300 all leave the zoom at 100.
    if (end != line.c_str() && v >= 70 && v <= 250 && v % 10 == 0) zoom = (int)v;
  }
  g_chat_zoom.store(zoom);
  for (int room = 0; room < kChatRoomCount; ++room) SeedWelcomeLocked(room);
  DesktopChatLoadFriends();
}

void DesktopChatResetForTest() {
  // Both network calls come before the lock is taken, since stopping the LAN joins a thread that
  // may be waiting for this same mutex.
  DesktopChatStopNetwork();
  LanResetForTest();
  InternetResetForTest();
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  for (auto& list : g_room_messages) list.clear();
  g_current_room.store(0);
  g_nickname = "Player1";
  g_quindral_tag.clear();
  g_friends.clear();
  g_chat_zoom.store(100);
  // The state in memory returns to its starting values, but the rooms stay without a welcome until
  // DesktopChatInit runs, and the settings files are not touched.
  s_clock_offset.store(0);
  s_clock_frozen.store(0);
}
