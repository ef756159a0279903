// The JSON API behind the login, over real connections: what each route
// answers, which of the menu's operations it calls with what, the defaults
// of absent operations, and the remote control's table of actions.
#include <filesystem>

#include "core/core_runner.h"
#include "menu/menu.h"
#include "support/test_support.h"
#include "web_fixture.h"

namespace {

// One POST body, the operations it must call in order and the status.
struct PostCase {
  // Sent as is, so a case can hold malformed JSON as easily as a valid object.
  std::string body;
  // Compared whole with the recorded calls: an extra, missing or reordered call fails the case,
  // and an empty list means that nothing may be called.
  std::vector<std::string> calls;
  int status;
};

// Logs in before each test, so a test body can pass cookie_ and csrf_ straight to Get and Post.
class WebApiTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns only from that function, so it has to
    // be checked here before logging in.
    if (IsSkipped() || HasFatalFailure()) return;
    LogIn();
  }

  // Posts each body to path: 200 answers {"ok":true}, 400 the error code.
  void ExpectPosts(const char* path, const std::vector<PostCase>& cases, const char* error) {
    for (const PostCase& c : cases) {
      SCOPED_TRACE(c.body);
      // Drops the calls recorded by the previous case, which would otherwise show up in this one's
      // list.
      FakeReset();
      const WebTestReply r = Post(path, c.body, cookie_, csrf_);
      EXPECT_EQ(r.status, c.status);
      // The error text is used only for cases whose status is not 200, so one table can mix
      // accepted and refused bodies but only a single error code.
      EXPECT_EQ(r.body, c.status == 200 ? std::string("{\"ok\":true}") : std::string("{\"error\":\"") + error + "\"}");
      EXPECT_EQ(FakeCalls(), c.calls);
    }
  }
};

TEST_F(WebApiTest, StatusReportsTheGameTheSettingsAndAtMostEightRecentGames) {
  {
    // The lock's scope ends before the first request, so the test does not hold the mutex while it
    // waits for an answer.
    std::lock_guard<std::mutex> lock(Fake().mutex);
    // Eleven entries, g0 to g10, exceed the limit of eight: index 7 must still be g7, and g8 to
    // g10 are cut from the end.
    for (int i = 0; i < 11; ++i) Fake().recent.push_back("roms/NES/g" + std::to_string(i) + ".nes");
    // The quote and the tab both need escaping in JSON; the parsed reply must give back exactly
    // this path.
    Fake().recent[0] = "roms/NES/a \"quoted\"\tname.nes";
  }
  for (bool running : {false, true}) {
    SCOPED_TRACE(running);
    Fake().running = running;
    const WebTestReply r = Get("/api/status", cookie_);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    std::string expected = "{\"platform\":\"Linux / Quindral OS\",\"version\":\"0.981\",\"arch\":\"x64\","
                           "\"systems_count\":37,\"core_engines\":42,\"ports_count\":94,\"game_running\":";
    expected += running ? "true,\"game_name\":\"pad.nes\",\"core_name\":\"NES\"" : "false,\"game_name\":\"\",\"core_name\":\"\"";
    expected += ",\"volume\":55,\"is_muted\":false,";
    // Only the prefix is compared as text, which fixes the order and spelling of these members;
    // the rest of the reply is checked through the parser.
    EXPECT_EQ(r.body.substr(0, expected.size()), expected);
    JsonValue doc;
    std::string error;
    ASSERT_TRUE(JsonParse(r.body, doc, error)) << error << r.body;
    const JsonValue* recents = doc.Find("recents");
    ASSERT_TRUE(recents && recents->kind == 4);
    ASSERT_EQ(recents->items.size(), 8u);
    EXPECT_EQ(recents->items[0].text, "roms/NES/a \"quoted\"\tname.nes");
    EXPECT_EQ(recents->items[7].text, "roms/NES/g7.nes");
    for (const char* key : {"cloud_connected", "cloud_synced", "cloud_last_sync", "presence"})
      EXPECT_NE(doc.Find(key), nullptr) << key;
    EXPECT_EQ(doc.Find("csrf_token")->text, csrf_);
    EXPECT_EQ(doc.members.back().first, "csrf_token");
  }
}

TEST_F(WebApiTest, AbsentOperationsAnswerWithTheirDefaults) {
  // A default-constructed WebAdminHooks supplies no operations. The wrapper is needed because a
  // fatal failure inside the helper would leave only the helper and let this test run on.
  ASSERT_NO_FATAL_FAILURE(SwapHooks(WebAdminHooks{}));
  EXPECT_EQ(Get("/api/emulation/config", cookie_).body,
            "{\"aspect\":0,\"filter\":0,\"vsync\":1,\"volume\":100,\"mute\":false,\"slot\":0,\"is_running\":false}");
  EXPECT_EQ(Get("/api/ra/status", cookie_).body,
            "{\"username\":\"\",\"hardcore\":false,\"has_token\":false,\"logged_in\":false,\"enabled\":false,"
            "\"status\":\"Desconectado\",\"score\":0,\"game_title\":\"\",\"achievements_total\":0,"
            "\"achievements_unlocked\":0}");
  EXPECT_EQ(Get("/api/ra/achievements", cookie_).body, "{\"game_title\":\"\",\"achievements\":[]}");
  // With no credentials operation to refuse them, the credentials count as accepted; an operation
  // that is present and refuses gives 400 instead.
  EXPECT_EQ(Post("/api/ra/config", "{\"username\":\"a\"}", cookie_, csrf_).body, "{\"ok\":true}");
  const WebTestReply status = Get("/api/status", cookie_);
  EXPECT_NE(status.body.find("\"volume\":100,\"is_muted\":false"), std::string::npos);
  EXPECT_NE(status.body.find("\"recents\":[]"), std::string::npos);
  // With no operation to ask about visibility, every system counts as visible: 38 shown and 0
  // hidden.
  EXPECT_NE(Get("/api/systems/visibility", cookie_).body.find("\"visible_count\":38,\"hidden_count\":0"),
            std::string::npos);
  for (const char* action : {"pause", "reset", "save", "load", "screenshot", "volume", "launch"})
    EXPECT_EQ(Remote(std::string("{\"action\":\"") + action + "\",\"param\":\"x\"}").status, 200) << action;
}

TEST_F(WebApiTest, AchievementsStatusHandsPendingWorkOnFirstAndNeverShowsTheSecret) {
  const WebTestReply r = Get("/api/ra/status", cookie_);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  // The whole body is compared, so an added member carrying the token itself would fail here;
  // has_token only tells that one exists.
  EXPECT_EQ(r.body,
            "{\"username\":\"ana\\\"q\",\"hardcore\":true,\"has_token\":true,\"logged_in\":true,\"enabled\":true,"
            "\"status\":\"Conectado\",\"score\":1234,\"game_title\":\"Pad Test\",\"achievements_total\":12,"
            "\"achievements_unlocked\":5}");
  EXPECT_EQ(FakeCalls(), std::vector<std::string>{"ra_update"});
}

TEST_F(WebApiTest, AchievementsListCopiesEachRecordWithinItsFields) {
  {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    RaAchievementInfo a{};
    // Quotes in a title must survive the round trip through the JSON reply.
    snprintf(a.title, sizeof a.title, "First \"Step\"");
    snprintf(a.progress, sizeof a.progress, "3/10");
    a.points = 25;
    a.unlocked = true;
    Fake().achievements.push_back(a);
    RaAchievementInfo full{};
    memset(full.title, 'T', sizeof full.title);  // no terminator: must not be read past
    memset(full.progress, 'P', sizeof full.progress);
    // Larger than a signed 32-bit integer can hold, so going through int would turn it into
    // -294967296; a double holds it exactly.
    full.points = 4000000000u;
    Fake().achievements.push_back(full);
    // Brings the total to 302 records, well past the 256 the reply may carry.
    for (int i = 0; i < 300; ++i) Fake().achievements.push_back(a);
  }
  const WebTestReply r = Get("/api/ra/achievements", cookie_);
  JsonValue doc;
  std::string error;
  ASSERT_TRUE(JsonParse(r.body, doc, error)) << error;
  EXPECT_EQ(doc.Find("game_title")->text, "Pad Test");
  const JsonValue* list = doc.Find("achievements");
  // Asserted rather than expected, because the lines below index into the list.
  ASSERT_EQ(list->items.size(), 256u) << "at most 256 entries";
  EXPECT_EQ(list->items[0].Find("title")->text, "First \"Step\"");
  EXPECT_EQ(list->items[0].Find("progress")->text, "3/10");
  EXPECT_EQ(list->items[0].Find("points")->number, 25);
  EXPECT_TRUE(list->items[0].Find("unlocked")->boolean);
  // Title, progress, points and unlocked are the complete record; a new member in the reply has to
  // be reflected here.
  EXPECT_EQ(list->items[0].members.size(), 4u);
  // An unterminated title must come back as exactly its 64 bytes, and the progress below as its
  // 24. These literals follow the sizes of the record's arrays and must change with them.
  EXPECT_EQ(list->items[1].Find("title")->text, std::string(64, 'T'));
  EXPECT_EQ(list->items[1].Find("progress")->text, std::string(24, 'P'));
  EXPECT_EQ(list->items[1].Find("points")->number, 4000000000.0);
}

TEST_F(WebApiTest, AchievementsCredentialsArePassedAsTheirKindsAllow) {
  struct Case {
    std::string body;
    int status;
    // The recorded text is username, password, then three digits for is_token, hardcore and
    // logout, so 010 means hardcore alone. Members of the wrong kind count as absent: username 5
    // becomes empty and logout 1 stays 0, yet the operation is still called. Valid JSON that is
    // not an object, such as [1,2], is refused like malformed text.
    const char* call;  // null: not called
  } cases[] = {
      {"{\"username\":\"ana\",\"password\":\"s3cr\\u00e9t\",\"hardcore\":true}", 200, "credentials:ana|s3cr\xc3\xa9t|010"},
      {"{\"username\":\"ana\",\"password\":\"tok\",\"is_token\":true}", 200, "credentials:ana|tok|100"},
      {"{\"logout\":true}", 200, "credentials:||001"},
      {"{\"username\":5,\"password\":null,\"is_token\":\"yes\",\"logout\":1}", 200, "credentials:||000"},
      {"not json", 400, nullptr},
      {"[1,2]", 400, nullptr},
      {"", 400, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeReset();
    const WebTestReply r = Post("/api/ra/config", c.body, cookie_, csrf_);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 400) EXPECT_EQ(r.body, "{\"error\":\"invalid_json\"}");
    EXPECT_EQ(FakeCalls(), c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
  }
  // A well-formed request that the operation itself turns down also answers 400, but with its own
  // error code, so a client can tell it from bad JSON.
  Fake().credentials_ok = false;
  const WebTestReply refused = Post("/api/ra/config", "{\"username\":\"a\"}", cookie_, csrf_);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "{\"error\":\"failed_or_missing_credentials\"}");
}

TEST_F(WebApiTest, EmulationSettingsReadAndWrite) {
  const WebTestReply get = Get("/api/emulation/config", cookie_);
  EXPECT_EQ(get.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(get.body,
            "{\"aspect\":2,\"filter\":3,\"vsync\":0,\"volume\":55,\"mute\":false,\"slot\":4,\"is_running\":false}");
  // Numbers are cut toward zero, so 1.9 becomes 1 and -0.5 becomes 0, and 1e300 is held at the
  // largest int, 2147483647. The route applies no range of its own: volume 150 is handed on
  // unchanged. Values of the wrong kind, such as aspect "2" or mute 0, are ignored, but
  // save_settings still runs, even for an empty object.
  const std::vector<PostCase> cases = {
      {"{}", {"save_settings"}, 200},
      {"{\"aspect\":\"2\"}", {"save_settings"}, 200},
      {"{\"aspect\":1.9,\"filter\":12,\"vsync\":-0.5,\"slot\":3,\"volume\":150,\"mute\":true}",
       {"aspect:1", "filter:12", "vsync:0", "slot:3", "volume:150", "mute:1", "save_settings"}, 200},
      {"{\"mute\":false,\"volume\":1e300,\"filter\":-1e300}",
       {"filter:-2147483648", "volume:2147483647", "mute:0", "save_settings"}, 200},
      {"{\"mute\":0}", {"save_settings"}, 200},
      {"[]", {}, 400},
      {"{", {}, 400},
  };
  // The calls keep a fixed order ending in save_settings, whatever the order in the body: mute,
  // volume, filter is applied as filter, volume, mute. A refused body saves nothing.
  ExpectPosts("/api/emulation/config", cases, "invalid_json");
}

TEST_F(WebApiTest, SystemsAreListedWithTheirGameCounts) {
  // The subfolder counts as one entry beside a.nes and b.nes, while notes.txt and the hidden .nes
  // file do not, which gives 3.
  std::filesystem::create_directories("roms/NES/sub");
  TestWriteFile("roms/NES/a.nes", "x");
  TestWriteFile("roms/NES/b.nes", "x");
  TestWriteFile("roms/NES/notes.txt", "x");
  TestWriteFile("roms/NES/.hidden.nes", "x");
  const WebTestReply r = Get("/api/systems", cookie_);
  JsonValue doc;
  std::string error;
  ASSERT_TRUE(JsonParse(r.body, doc, error)) << error;
  const JsonValue* systems = doc.Find("systems");
  ASSERT_EQ(systems->items.size(), (size_t)kSystemRegistryCount);
  for (int i = 0; i < kSystemRegistryCount; ++i) {
    const JsonValue& row = systems->items[(size_t)i];
    EXPECT_EQ(row.Find("id")->text, kSystemRegistry[i].key);
    EXPECT_EQ(row.Find("name")->text, kSystemRegistry[i].display_name);
    EXPECT_EQ(row.Find("count")->number,
              CountGamesInDirectory(ResolveSystemRomDir(kSystemRegistry[i].key), kSystemRegistry[i].id == 140));
    // The comparison above takes its expected value from CountGamesInDirectory itself, so this
    // literal is what ties the count to known files.
    if (std::string(kSystemRegistry[i].key) == "NES") EXPECT_EQ(row.Find("count")->number, 3) << "two games and a folder";
  }
}

TEST_F(WebApiTest, VisibilityListCountsTheHiddenSystems) {
  {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    Fake().visible[122] = false;
    Fake().visible[101] = false;
  }
  const WebTestReply r = Get("/api/systems/visibility", cookie_);
  JsonValue doc;
  std::string error;
  ASSERT_TRUE(JsonParse(r.body, doc, error)) << error;
  // 59 is the length of the expected prefix, so it must be adjusted if a count gains or loses a
  // digit.
  EXPECT_EQ(r.body.substr(0, 59), "{\"total\":38,\"visible_count\":36,\"hidden_count\":2,\"systems\":[");
  const JsonValue* systems = doc.Find("systems");
  ASSERT_EQ(systems->items.size(), 38u);
  for (int i = 0; i < kSystemRegistryCount; ++i) {
    const JsonValue& row = systems->items[(size_t)i];
    const SystemRegistryEntry& e = kSystemRegistry[i];
    // Here id is the registry number and code the key, whereas /api/systems sends the key as id.
    EXPECT_EQ(row.Find("id")->number, e.id);
    EXPECT_EQ(row.Find("code")->text, e.key);
    EXPECT_EQ(row.Find("category")->text, e.category);
    EXPECT_EQ(row.Find("core")->text, e.emulator);
    EXPECT_EQ(row.Find("visible")->boolean, e.id != 122 && e.id != 101) << e.id;
  }
}

TEST_F(WebApiTest, VisibilityChanges) {
  // A string action takes precedence; without one, as with action 5, the id and visible pair is
  // used. The id must be a number and is truncated, so 122.7 addresses 122 while "122" changes
  // nothing. Unknown actions and a category that is not a string answer 200 without calling
  // anything.
  const std::vector<PostCase> cases = {
      {"{\"action\":\"show_all\"}", {"all_visible:1"}, 200},
      {"{\"action\":\"hide_all\"}", {"all_visible:0"}, 200},
      {"{\"action\":\"hide_empty\"}", {"hide_empty"}, 200},
      {"{\"action\":\"hide_category\",\"category\":\"Computadores\"}", {"hide_category:Computadores"}, 200},
      {"{\"action\":\"hide_category\",\"category\":7}", {}, 200},
      {"{\"action\":\"explode\"}", {}, 200},
      {"{\"id\":122,\"visible\":false}", {"visible:122:0"}, 200},
      {"{\"id\":122.7,\"visible\":true}", {"visible:122:1"}, 200},
      {"{\"id\":\"122\",\"visible\":false}", {}, 200},
      {"{\"action\":5,\"id\":101,\"visible\":false}", {"visible:101:0"}, 200},
      {"nope", {}, 400},
  };
  ExpectPosts("/api/systems/visibility", cases, "invalid_payload");
}

TEST_F(WebApiTest, RemoteControlActions) {
  // Plain save and load use slot 0 whatever the param says, while the slot actions select the slot
  // before using it. Slots 0 to 9 and volumes 0 to 100 are accepted; 10, -1 and 101 are dropped.
  // Text is read up to the first non-digit after leading spaces, so " 9th" gives 9, and an empty
  // or non-string param gives 0. Action and key names are case-sensitive.
  struct Case {
    std::string body;
    std::vector<std::string> calls;
    const char* toast;  // "" when none
  } cases[] = {
      {"{\"action\":\"pause\"}", {"key:12"}, "PAUSADO / RETOMADO VIA WEB"},
      {"{\"action\":\"reset\"}", {"reset"}, "JOGO REINICIADO VIA WEB"},
      {"{\"action\":\"save\",\"param\":\"7\"}", {"save:0"}, "ESTADO SALVO (SLOT 0)"},
      {"{\"action\":\"load\"}", {"load:0"}, "ESTADO CARREGADO (SLOT 0)"},
      {"{\"action\":\"save_slot\",\"param\":\"3\"}", {"slot:3", "save:3"}, "ESTADO SALVO"},
      {"{\"action\":\"save_slot\",\"param\":\"\"}", {"slot:0", "save:0"}, "ESTADO SALVO"},
      {"{\"action\":\"save_slot\",\"param\":\"10\"}", {}, ""},
      {"{\"action\":\"save_slot\",\"param\":\"-1\"}", {}, ""},
      {"{\"action\":\"load_slot\",\"param\":\" 9th\"}", {"slot:9", "load:9"}, "ESTADO CARREGADO"},
      {"{\"action\":\"load_slot\",\"param\":9}", {"slot:0", "load:0"}, "ESTADO CARREGADO"},
      {"{\"action\":\"screenshot\"}", {"screenshot"}, "SCREENSHOT SALVA!"},
      {"{\"action\":\"volume\",\"param\":\"40\"}", {"volume:40"}, ""},
      {"{\"action\":\"volume\",\"param\":\"\"}", {"volume:0"}, ""},
      {"{\"action\":\"volume\",\"param\":\"101\"}", {}, ""},
      {"{\"action\":\"menu_key\",\"param\":\"esc\"}", {"key:10"}, ""},
      {"{\"action\":\"menu_key\",\"param\":\"ESC\"}", {}, ""},
      {"{\"action\":\"menu_key\",\"param\":\"select\"}", {"key:9"}, ""},
      {"{\"action\":\"menu_key\",\"param\":\"back\"}", {"key:11"}, ""},
      {"{\"action\":\"menu_key\",\"param\":\"down\"}", {"key:2"}, ""},
      {"{\"action\":\"launch\",\"param\":\"roms/NES/a.nes\"}", {"launch:roms/NES/a.nes"}, ""},
      {"{\"action\":\"launch\",\"param\":\"\"}", {}, ""},
      {"{\"action\":\"RESET\"}", {}, ""},
      {"garbage", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeReset();
    // Clears the toast of the previous case; otherwise it would still be there when a case expects
    // none.
    CoreSetToast("", 0);
    const WebTestReply r = Remote(c.body);
    // Ignored actions and even unparsable bodies answer like successful ones, so only the calls
    // and the toast show whether anything happened.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}");
    EXPECT_EQ(FakeCalls(), c.calls);
    EXPECT_STREQ(CoreGetToast(), c.toast);
  }
  // Toasts follow the interface language.
  MenuSetLanguage(1);
  Remote("{\"action\":\"save_slot\",\"param\":\"2\"}");
  // An expectation, not an assertion, so a mismatch still reaches the line that sets the language
  // back.
  EXPECT_STREQ(CoreGetToast(), "STATE SAVED");
  MenuSetLanguage(0);
}

}  // namespace
