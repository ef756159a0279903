// The chat model: rooms and their cap, welcome texts and notes, the text
// sanitiser and wrapper, the nickname and LAN tag, the same message heard by
// both roads, the friends file and the chat's small files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "social/desktop_chat_private.h"
#include "support/net_namespace.h"
#include "support/test_support.h"

// Drives the chat's free functions directly and checks the state they leave in the process: room
// lists, nickname and tag, friends and zoom. That state is shared by the whole program, so the
// fixture resets it around each test. Tests that call a function ending in Locked take
// g_chat_mutex themselves first. The text rules are tables of input, limit and expected output.
// Tests of stored settings write a file under Config, load it through DesktopChatInit or
// DesktopChatLoadFriends, and compare the file again after an edit.
QUINDRAL_TEST_PROGRAM_USES_PRIVATE_NETWORK();

namespace fs = std::filesystem;

namespace {

class ChatModelTest : public ::testing::Test {
 protected:
  // Resetting here as well as in TearDown keeps a test independent of whatever ran earlier in the
  // same process.
  void SetUp() override { DesktopChatResetForTest(); }
  void TearDown() override { DesktopChatResetForTest(); }
};

// Fields not set here keep their defaults. A test that needs an invitation fills in game_challenge
// on the result, and that changes how messages are compared.
LiveChatMessage Msg(const std::string& sender, const std::string& text, int64_t ts) {
  LiveChatMessage m;
  m.sender = sender;
  m.text = text;
  m.timestamp = ts;
  return m;
}

}  // namespace

TEST_F(ChatModelTest, RoomNamesAndNumbersOutsideTheFourReadAsRoomZero) {
  EXPECT_STREQ(DesktopChatGetRoomName(0), "# Arcade & Luta");
  EXPECT_STREQ(DesktopChatGetRoomName(1), "# 16-Bit Classicos");
  EXPECT_STREQ(DesktopChatGetRoomName(2), "# Retro Racing");
  EXPECT_STREQ(DesktopChatGetRoomName(3), "# Papo Livre");
  EXPECT_STREQ(DesktopChatGetRoomName(4), "# Arcade & Luta");
  EXPECT_STREQ(DesktopChatGetRoomName(-1), "# Arcade & Luta");
  DesktopChatSetRoom(2);
  EXPECT_EQ(DesktopChatGetRoom(), 2);
  // Room 2 is selected at this point, so reading 0 afterwards shows that a bad number moves to
  // room 0 instead of leaving the selection alone.
  DesktopChatSetRoom(7);
  EXPECT_EQ(DesktopChatGetRoom(), 0);
  DesktopChatSetRoom(-3);
  EXPECT_EQ(DesktopChatGetRoom(), 0);
}

TEST_F(ChatModelTest, InitSeedsWelcomeAndTheFiftyFirstMessageDropsTheOldest) {
  TestScopedEnv user("USER", nullptr);
  DesktopChatInit();
  for (int room = 0; room < 4; ++room) {
    DesktopChatSetRoom(room);
    const auto list = DesktopChatGetRoomMessages();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].sender, "Quindral Live");
    EXPECT_EQ(list[0].text, std::string("Bem-vindo ao canal ") + DesktopChatGetRoomName(room) +
                                ". Fala com a sua rede local e o outro jogador da partida. Para a internet, clique "
                                "em Internet no alto ou digite /entrar.");
    EXPECT_EQ(list[0].host_port, 55435);
  }
  // The welcome already fills one of the 50 places in room 1, so 50 more appends make 51 and
  // exactly one message must go. The note posted later pushes out m0 in the same way, leaving m1
  // in front.
  DesktopChatSetRoom(1);
  {
    // AppendRoomMessageLocked expects its caller to hold this mutex. The inner block lets go of it
    // before the list is read back.
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    for (int i = 0; i < 50; ++i) AppendRoomMessageLocked(1, Msg("x", "m" + std::to_string(i), ChatNow()));
    AppendRoomMessageLocked(9, Msg("x", "lost", ChatNow()));  // no such room: skipped
  }
  auto list = DesktopChatGetRoomMessages();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().text, "m0") << "the welcome counts and goes first";
  EXPECT_EQ(list.back().text, "m49");

  ChatSystemNote("a note");
  list = DesktopChatGetRoomMessages();
  EXPECT_EQ(list.back().sender, "Quindral Live");
  EXPECT_EQ(list.back().text, "a note");
  EXPECT_EQ(list.front().text, "m1");

  // Clearing does not leave the room empty: one message from the system sender stands in it
  // afterwards.
  DesktopChatClearRoomMessages();
  list = DesktopChatGetRoomMessages();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].sender, "Quindral Live");
}

// The steps run in a fixed order: control bytes go first, then the byte limit cuts, then spaces
// are trimmed from both ends. The cut never splits a UTF-8 character. Two euro signs take 6 bytes,
// so a limit of 5 keeps only the first 3, and a 4-byte character under a limit of 3 gives an empty
// text without going on to the x behind it.
TEST_F(ChatModelTest, SanitizerDropsControlBytesCutsWholeCharactersAndTrims) {
  struct Case {
    std::string in;
    // Counted in bytes, not characters: "ab" plus one accented letter needs 4.
    size_t limit;
    std::string out;
  };
  // The literal after \x7f is split in two because d is a hex digit and would otherwise be read as
  // part of the escape.
  const std::vector<Case> cases = {
      {"  hello\tworld  ", 200, "helloworld"},
      {"abc\x7f" "d", 200, "abcd"},
      {"ab\xc3\xa9", 3, "ab"},                 // limit inside a 2-byte character
      {"ab\xc3\xa9", 4, "ab\xc3\xa9"},
      {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac"},  // inside a 3-byte one
      {"\xf0\x9f\x98\x80x", 3, ""},
      {"   ", 10, ""},
      {"a\r\nb", 10, "ab"},
      {"0123456789", 4, "0123"},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopChatSanitizeText(c.in, c.limit), c.out) << c.in;
}

// Width counts characters, so four accented letters (8 bytes) at width 2 make two lines of 4 bytes
// each. The space at a break is swallowed: "abcd efgh" at 6 gives "abcd" and "efgh". A word longer
// than the width is cut hard. Trailing spaces that fit stay on their line, but leftover spaces
// never form a line of their own, and an empty text gives no lines at all.
TEST_F(ChatModelTest, WrapperBreaksAtSpacesOrHardAtTheWidth) {
  struct Case {
    std::string in;
    int width;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"", 5, {}},
      {"abcd efgh", 6, {"abcd", "efgh"}},
      {"abcdefgh", 3, {"abc", "def", "gh"}},
      {"abc def", 3, {"abc", "def"}},
      {"ab   ", 10, {"ab   "}},
      {"ab cd   ", 3, {"ab", "cd "}},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 2, {"\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopChatWrapText(c.in, c.width), c.out) << c.in;
}

TEST_F(ChatModelTest, NicknameAndTagFollowTheirLimitsAndDerivation) {
  EXPECT_STREQ(DesktopChatGetNickname(), "Player1");
  const std::string tag = DesktopChatGetQuindralTag();
  // FNV-1a of "Player1" modulo 9000, plus 1000: the same on every machine.
  const unsigned expect = ChatFnv1a("Player1") % 9000u + 1000u;
  // The remainder is 0 to 8999, so adding 1000 always gives four digits after the #.
  EXPECT_EQ(tag, "Player1#" + std::to_string(expect));
  // With no bytes to mix in, 32-bit FNV-1a returns its offset basis 2166136261. Modulo 9000 that
  // is 7261, plus 1000 makes 8261.
  EXPECT_EQ(ChatFnv1a("") % 9000u + 1000u, 8261u);

  DesktopChatSetNickname(nullptr);
  // Nothing is left of this name after sanitising, so like null it leaves the current one in
  // place.
  DesktopChatSetNickname("  \t ");
  EXPECT_STREQ(DesktopChatGetNickname(), "Player1");
  // The limit is 20 bytes, which falls inside the word "nickname".
  DesktopChatSetNickname("An extremely long nickname here");
  EXPECT_STREQ(DesktopChatGetNickname(), "An extremely long ni");
  EXPECT_EQ(DesktopChatGetQuindralTag(), tag) << "setting the nickname keeps the tag";

  DesktopChatSetQuindralTag("");
  DesktopChatSetQuindralTag("Fixed#1234");
  EXPECT_EQ(DesktopChatGetQuindralTag(), "Fixed#1234");
}

// A match needs the same room, the same text, a sender written differently and a stored message
// that is recent enough. The 15 seconds run from the stored timestamp to the time passed as the
// last argument, not to the new message's own timestamp: now - 10 against now is 10 and matches,
// against now + 6 it is 16 and does not.
TEST_F(ChatModelTest, SameMessageFromTheOtherRoadWithinFifteenSecondsIsFound) {
  // Read once, so that the distances below are exact even if the clock ticks during the test.
  const int64_t now = ChatNow();
  std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
  AppendRoomMessageLocked(0, Msg("Ana", "oi pessoal", now - 10));
  LiveChatMessage inet = Msg("Ana#X1Y2", "oi pessoal", now);
  EXPECT_TRUE(SameMessageOtherRoadLocked(0, inet, now));
  EXPECT_FALSE(SameMessageOtherRoadLocked(1, inet, now)) << "another room";
  EXPECT_FALSE(SameMessageOtherRoadLocked(0, Msg("Ana#X1Y2", "outra coisa", now), now));
  EXPECT_FALSE(SameMessageOtherRoadLocked(0, Msg("Ana", "oi pessoal", now), now)) << "same sender is not the other road";
  EXPECT_FALSE(SameMessageOtherRoadLocked(0, inet, now + 6)) << "16 seconds apart";

  // Invitations compare their game instead of their text.
  LiveChatMessage a = Msg("Bob", "Convite Netplay [QDL-...]: Contra", now);
  a.game_challenge = "Contra";
  AppendRoomMessageLocked(2, a);
  // The two texts differ on purpose: only the equal game_challenge can make this pair match.
  LiveChatMessage b = Msg("Bob#Z9", "Invite: Contra", now);
  b.game_challenge = "Contra";
  EXPECT_TRUE(SameMessageOtherRoadLocked(2, b, now));
}

TEST_F(ChatModelTest, FriendsFileRoundTripsAndEditsSave) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_chat_mutex);
    // Starting from an empty list makes Ana index 0 and Bob index 1 in the file compared below.
    g_friends.clear();
  }
  EXPECT_TRUE(DesktopChatAddFriend("Ana#1234", "Aninha"));
  // Without an alias the tag is used in its place, as the friend_1_alias line of the file shows.
  EXPECT_TRUE(DesktopChatAddFriend("Bob#0042", nullptr));
  EXPECT_FALSE(DesktopChatAddFriend("Ana#1234", "again")) << "tags are unique";
  EXPECT_FALSE(DesktopChatAddFriend(nullptr, "x"));
  EXPECT_FALSE(DesktopChatAddFriend(" \t", "x"));
  EXPECT_TRUE(DesktopChatToggleFriendFavorite("Bob#0042"));
  EXPECT_FALSE(DesktopChatToggleFriendFavorite("nobody"));
  // No save is called here: adding and toggling write the file themselves. The comparison is byte
  // for byte, so any change to the layout has to be made here too.
  EXPECT_EQ(TestReadFile("Config/friends.ini"),
            "[Friends]\ncount=2\n\n"
            "friend_0_tag=Ana#1234\nfriend_0_alias=Aninha\nfriend_0_favorite=0\n\n"
            "friend_1_tag=Bob#0042\nfriend_1_alias=Bob#0042\nfriend_1_favorite=1\n\n");

  DesktopChatLoadFriends();
  auto list = DesktopChatGetFriends();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].tag, "Ana#1234");
  EXPECT_EQ(list[0].alias, "Aninha");
  EXPECT_FALSE(list[0].favorite);
  EXPECT_TRUE(list[1].favorite);
  EXPECT_TRUE(DesktopChatIsFriend("Bob#0042"));
  EXPECT_FALSE(DesktopChatIsFriend("bob#0042")) << "exact, case-sensitive";
  EXPECT_FALSE(DesktopChatIsFriend(nullptr));

  EXPECT_TRUE(DesktopChatRemoveFriend("Ana#1234"));
  EXPECT_FALSE(DesktopChatRemoveFriend("Ana#1234"));
  // Loading again proves that the removal reached the file and not only the list in memory.
  DesktopChatLoadFriends();
  list = DesktopChatGetFriends();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].tag, "Bob#0042");
}

TEST_F(ChatModelTest, FriendsFileReadsByIndexWhateverTheOrderOrSize) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::pair<std::string, std::string>> expect;  // tag, alias in order
  };
  // The number in a key only sorts the entries, gaps are fine, and neither the header nor count is
  // needed. A missing alias becomes the tag, while an alias with no tag is dropped. Index
  // 999999999999 is beyond 32 bits but still accepted; the longer run of nines exceeds 64 bits and
  // its line is skipped. A file without a usable line gives an empty list, unlike a missing file.
  const std::vector<Case> cases = {
      {"only a tag of index 3", "friend_3_tag=Solo#1\n", {{"Solo#1", "Solo#1"}}},
      {"alias without tag", "friend_2_alias=Ghost\n", {}},
      {"order of lines and CRLF", "[Friends]\r\nfriend_9_tag=Late  \r\nfriend_1_alias=First\r\nfriend_1_tag=One\r\n",
       {{"One", "First"}, {"Late", "Late"}}},
      {"later line wins", "friend_0_tag=A\nfriend_0_tag=B\n", {{"B", "B"}}},
      {"huge index is just an order",
       "friend_999999999999_tag=Far\nfriend_0_tag=Near\nfriend_99999999999999999999999_tag=TooLong\n",
       {{"Near", "Near"}, {"Far", "Far"}}},
      {"bad keys", "friend_x_tag=A\nfriend__tag=B\nfriend_1tag=C\nfriend_1_=D\nfriend_1_tag\n", {}},
      {"no usable line", "[Friends]\ncount=4\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(TestWriteFile("Config/friends.ini", c.file));
    DesktopChatLoadFriends();
    const auto list = DesktopChatGetFriends();
    // Must stop the test on a mismatch, because the loop indexes c.expect by the length of list.
    ASSERT_EQ(list.size(), c.expect.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].tag, c.expect[i].first);
      EXPECT_EQ(list[i].alias, c.expect[i].second);
      EXPECT_EQ(list[i].status, 0);
    }
  }
  // A missing file gives the one default friend, and nothing is written.
  fs::remove("Config/friends.ini");
  DesktopChatLoadFriends();
  const auto list = DesktopChatGetFriends();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].favorite);
  EXPECT_EQ(list[0].status, 1);
  EXPECT_FALSE(fs::exists("Config/friends.ini"));
}

TEST_F(ChatModelTest, ZoomFileIsReadOnlyWhenInRangeAndStepsClamp) {
  TestScopedEnv user("USER", nullptr);
  // 60 and 260 lie outside 70 to 250, and abc is no number. 75 lies inside but is not a multiple
  // of ten, and it is refused too.
  for (const char* bad : {"75", "260", "abc", "60"}) {
    ASSERT_TRUE(TestWriteFile("Config/chat_zoom.txt", bad));
    DesktopChatInit();
    EXPECT_EQ(DesktopChatGetZoomPercent(), 100) << bad;
  }
  ASSERT_TRUE(TestWriteFile("Config/chat_zoom.txt", "240"));
  DesktopChatInit();
  EXPECT_EQ(DesktopChatGetZoomPercent(), 240);
  // One step is 10 percent, so 240 becomes 250, and the next step stays at that upper end.
  EXPECT_EQ(DesktopChatZoomStep(1), 250);
  EXPECT_EQ(DesktopChatZoomStep(1), 250);
  EXPECT_EQ(TestReadFile("Config/chat_zoom.txt"), "250");
  // 250 minus 300 would be negative, so the result is held at the lower end, 70. A step of 0 is
  // not a no-op: it returns the zoom to 100.
  EXPECT_EQ(DesktopChatZoomStep(-30), 70);
  EXPECT_EQ(DesktopChatZoomStep(0), 100);
  EXPECT_EQ(TestReadFile("Config/chat_zoom.txt"), "100");
}

TEST_F(ChatModelTest, InitTakesTheNicknameFromUserThenFromTheFile) {
  {
    // Dropping the tab leaves two leading spaces and the name. Those spaces count towards the 20
    // bytes, so only 18 bytes of the name survive the cut, and trimming then removes the spaces.
    TestScopedEnv user("USER", "  joao\tsilva_with_a_long_name ");
    DesktopChatInit();
    EXPECT_STREQ(DesktopChatGetNickname(), "joaosilva_with_a_l") << "cut at 20 bytes, then trimmed";
  }
  // A tag set by hand beforehand shows that Init replaces it, which DesktopChatSetNickname does
  // not do.
  DesktopChatSetQuindralTag("Old#1");
  // The first line is exactly 24 bytes long, more than the 20 that DesktopChatSetNickname allows,
  // and the second line must not leak into the name. The file also wins over USER.
  ASSERT_TRUE(TestWriteFile("Config/chat_nick.txt", "Maria da Silva Santos Jr\nsecond line"));
  TestScopedEnv user("USER", "ignored");
  DesktopChatInit();
  EXPECT_STREQ(DesktopChatGetNickname(), "Maria da Silva Santos Jr") << "the file keeps 24 bytes";
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(DesktopChatGetQuindralTag().rfind("Maria da Silva Santos Jr#", 0), 0u) << "the tag is derived again";
}
