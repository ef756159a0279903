// End to end under Xvfb: "--chat" opens the chat window, which shows the
// internet rooms of the fake chat service (a line another player says there
// appears in it, read back from a screenshot) and sends what is typed into
// it through the service; F10 shows the overlay over a running cc65 game on
// Debian's Nestopia and hides it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "chat/chat_service_player.h"
#include "shell/charrom.h"
#include "support/display_support.h"
#include "support/fake_https.h"
#include "support/net_namespace.h"

// Last: Xlib defines short macro names (Status, None, True, False).
#include <X11/Xlib.h>

QUINDRAL_TEST_PROGRAM_USES_PRIVATE_NETWORK();

namespace fs = std::filesystem;

namespace {

constexpr const char* kChatTitle = "Quindral Live - Bate-Papo & Desafio";

// The text drawn in colour at screen (x, y), one 8 x 8 cell per character,
// read against the program's font; '?' for an unknown cell, trailing blanks
// dropped.
std::string ReadText(const TestShot& shot, int x, int y, int cells, uint32_t colour) {
  std::string text;
  for (int k = 0; k < cells; ++k) {
    unsigned char cell[8] = {0};
    for (int i = 0; i < 8; ++i)
      for (int b = 0; b < 8; ++b)
        if (shot.At(x + 8 * k + i, y + b) == colour) cell[i] |= (unsigned char)(1u << b);
    char found = '?';
    for (int ch = 32; ch < 127 && found == '?'; ++ch)
      if (memcmp(charfont[ch], cell, 8) == 0) found = (char)ch;
    text += found;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Watches the X server's top-level windows (the root's children) from its
// construction on: which were mapped, and which of those were destroyed. A
// window shown and then replaced flashes on screen, and whoever found it
// meanwhile holds a window that is gone.
class TopLevelWindowWatch {
 public:
  TopLevelWindowWatch() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);  // selected before anything else can happen
  }
  ~TopLevelWindowWatch() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // Reads the events come so far; true once window has been mapped (the
  // server reports one client's windows in the order it made them, so every
  // earlier window of that client is reported by then too).
  bool SawMapped(unsigned long window) {
    while (display_ && XPending(display_) > 0) {
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.type == MapNotify) mapped_.insert(ev.xmap.window);
      if (ev.type == DestroyNotify && mapped_.count(ev.xdestroywindow.window))
        shown_then_destroyed_.insert(ev.xdestroywindow.window);
    }
    return mapped_.count(window) > 0;
  }
  const std::set<unsigned long>& ShownThenDestroyed() const { return shown_then_destroyed_; }

 private:
  Display* display_ = nullptr;
  std::set<unsigned long> mapped_, shown_then_destroyed_;
};

class ChatDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    QUINDRAL_REQUIRE_PRIVATE_NETWORK();
    inst_ = TestWorkDir() + "/inst";
    log_ = TestWorkDir() + "/out.log";
  }
  void TearDown() override { TestKillProgram(&pid_); }
  std::string inst_, log_, window_;
  pid_t pid_ = -1;
};

}  // namespace

TEST_F(ChatDisplay, ChatWindowShowsTheInternetRoomAndSendsWhatIsTyped) {
  FakeHttpsServer server;
  ASSERT_TRUE(server.ok());
  server.EnableChatService({});
  server.PointRemoteServicesHere();  // the program's default chat address and curl's CA
  TestInstallProgram(inst_);
  ChatServicePlayer ana{server};
  ana.SignIn("token-ana", "Ana");
  ASSERT_FALSE(ana.session.empty());
  // A session kept from an earlier sign-in: the window resumes it.
  TestWriteFile(inst_ + "/Config/chat_session.bin", ana.session);
  TestWriteFile(inst_ + "/Config/chat_nick.txt", "Ana");
  ChatServicePlayer bia{server};
  bia.SignIn("token-bia", "Bia");

  pid_ = TestLaunchProgram(inst_ + "/Quindral", {"--chat"}, inst_, TestWorkDir() + "/home",
                           {{"SDL_AUDIO_DRIVER", "dummy"}}, log_);
  ASSERT_GE(pid_, 0);
  window_ = TestFindWindow(kChatTitle, kTestWindowWaitMs);
  ASSERT_FALSE(window_.empty()) << TestReadFile(log_);
  auto polled_as_ana = [&] {
    for (const FakeHttpsRequest& r : server.Requests())
      if (r.path == "/v1/poll" && r.Header("Authorization") == "Bearer " + ana.session) return true;
    return false;
  };
  ASSERT_TRUE(TestWaitFor(polled_as_ana, 60000)) << "the stored session was not resumed";
  // The other player's side is the test's own: a failed call is the test's
  // failure, not the program's.
  ASSERT_EQ(bia.BeSeen(), 200);
  ASSERT_EQ(bia.Say("oi ana, tudo bem?"), 200);

  // The window at zoom 100 draws one logical pixel per screen pixel.
  TestWindowRect g;
  auto conversation_has = [&](const TestShot& shot, const std::string& line, uint32_t colour) {
    for (int y = 74; y + 8 < g.h - 60; y += 11)
      if (ReadText(shot, g.x + 270, g.y + y, (int)line.size(), colour) == line) return true;
    return false;
  };
  // The program polls the room every 2 s; a loaded machine may take longer.
  TestShot shot = TestWaitForScreen(
      TestWorkDir(), "chat_window",
      [&](const TestShot& s) {
        g = TestWindowGeometry(window_);
        return conversation_has(s, "oi ana, tudo bem?", 0xFFFFFF);
      },
      60000);
  ASSERT_TRUE(conversation_has(shot, "oi ana, tudo bem?", 0xFFFFFF))
      << "the other player's line never appeared; see chat_window.png. Program output:\n"
      << TestReadFile(log_) << "\nits polls since the line was said: " << [&] {
           std::string polls;
           for (const FakeHttpsRequest& r : server.Requests())
             if (r.path == "/v1/poll" && r.Header("Authorization") == "Bearer " + ana.session) polls += r.body + " ";
           return polls;
         }();
  EXPECT_TRUE(conversation_has(shot, bia.tag, 0x66C0F4)) << "the sender line above it";
  EXPECT_EQ(ReadText(shot, g.x + 16, g.y + 16, 3, 0xFFFFFF), "Ana");
  EXPECT_EQ(ReadText(shot, g.x + 270, g.y + 44, 20, 0x66C0F4), "Internet: " + ana.tag);
  EXPECT_EQ(ReadText(shot, g.x + 16, g.y + 264, 20, 0xFFFFFF), bia.tag) << "online through the service";
  EXPECT_EQ(shot.At(g.x + 260, g.y + 70), 0x171A21u) << "background";
  EXPECT_EQ(shot.At(g.x + 5, g.y + 400), 0x1C202Au) << "left panel over the background";

  TestRunCommand("xdotool windowfocus --sync " + window_ + " type --delay 40 'hello there'", nullptr);
  TestRunCommand("xdotool windowfocus --sync " + window_ + " key Return", nullptr);
  const bool sent = TestWaitFor(
      [&] {
        for (const FakeHttpsRequest& r : server.Requests())
          if (r.path == "/v1/send" && r.body == R"({"room":0,"text":"hello there"})") return true;
        return false;
      },
      60000);
  ASSERT_TRUE(sent) << TestReadFile(log_);
  EXPECT_TRUE(bia.Sees(ana.tag, "hello there")) << "the other player receives it through the service";
  shot = TestWaitForScreen(TestWorkDir(), "chat_window_sent", [&](const TestShot& s) {
    return conversation_has(s, "hello there", 0xFFFFFF) &&
           ReadText(s, g.x + 280, g.y + g.h - 35, 10, 0x8C98A8) == "Mensagem o";
  });
  EXPECT_TRUE(conversation_has(shot, "hello there", 0xFFFFFF));
  EXPECT_EQ(ReadText(shot, g.x + 280, g.y + g.h - 35, 10, 0x8C98A8), "Mensagem o") << "the field is empty again";
}

TEST_F(ChatDisplay, TheWindowsShownAtStartAreTheOnesThatStay) {
  TopLevelWindowWatch watch;
  ASSERT_TRUE(watch.ok()) << "no X display";
  TestInstallProgram(inst_);
  pid_ = TestLaunchProgram(inst_ + "/Quindral", {"--chat"}, inst_, TestWorkDir() + "/home",
                           {{"SDL_AUDIO_DRIVER", "dummy"}}, log_);
  ASSERT_GE(pid_, 0);
  // Both windows are made before the main loop starts.
  ASSERT_TRUE(TestWaitForFileText(log_, "laco principal iniciado", 60000)) << TestReadFile(log_);
  const std::string chat = TestFindWindow(kChatTitle, kTestWindowWaitMs), main_window = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
  ASSERT_FALSE(chat.empty()) << TestReadFile(log_);
  ASSERT_FALSE(main_window.empty()) << TestReadFile(log_);
  ASSERT_TRUE(TestWaitFor(
      [&] { return watch.SawMapped(std::stoul(chat)) && watch.SawMapped(std::stoul(main_window)); }, 60000));
  EXPECT_TRUE(watch.ShownThenDestroyed().empty())
      << watch.ShownThenDestroyed().size() << " window(s) shown and then replaced while the program started";
}

TEST_F(ChatDisplay, F10ShowsTheOverlayOverARunningGame) {
  std::string skip;
  if (!fs::exists(NesFixturePath("tiny"))) GTEST_SKIP() << "the NES fixtures were not built (cc65)";
  if (!TestInstallProgramWithNestopia(inst_, &skip)) GTEST_SKIP() << skip;
  fs::create_directories(inst_ + "/roms/nes");
  fs::copy_file(NesFixturePath("tiny"), inst_ + "/roms/nes/game.nes");
  pid_ = TestLaunchProgram(inst_ + "/Quindral", {"roms/nes/game.nes"}, inst_, TestWorkDir() + "/home",
                           {{"SDL_AUDIO_DRIVER", "dummy"}}, log_);
  ASSERT_GE(pid_, 0);
  window_ = TestFindWindow("Quindral Emulador", kTestWindowWaitMs);
  ASSERT_FALSE(window_.empty()) << TestReadFile(log_);
  TestWindowRect g;
  TestShot shot;
  // A game's start on a loaded machine may take longer than the waits below.
  shot = TestWaitForScreen(
      TestWorkDir(), "game",
      [&](const TestShot& s) {
        g = TestWindowGeometry(window_);
        return TestIsLightBlue(s.At(g.x + g.w / 2, g.y + g.h / 2));
      },
      60000);
  const bool running = TestIsLightBlue(shot.At(g.x + g.w / 2, g.y + g.h / 2));
  ASSERT_TRUE(running) << TestReadFile(log_);
  // The picture in the box's corner before it opens (the game's 4:3 frame
  // leaves a black border there).
  const uint32_t before = shot.At(g.x + 108, g.y + 8);
  ASSERT_NE(before, 0x66C0F4u);

  TestSendKeys(window_, "F10");
  shot = TestWaitForScreen(TestWorkDir(), "overlay_on", [&](const TestShot& s) {
    return s.At(g.x + 108, g.y + 8) == 0x66C0F4u && ReadText(s, g.x + 14, g.y + 14, 24, 0x66C0F4) == "QUINDRAL # Arcade & Luta";
  });
  EXPECT_EQ(shot.At(g.x + 108, g.y + 8), 0x66C0F4u) << "the box's top edge; see overlay_on.png";
  EXPECT_EQ(ReadText(shot, g.x + 14, g.y + 14, 24, 0x66C0F4), "QUINDRAL # Arcade & Luta");
  EXPECT_TRUE(TestIsLightBlue(shot.At(g.x + g.w / 2, g.y + g.h / 2))) << "the game goes on under it";

  TestSendKeys(window_, "F10");
  shot = TestWaitForScreen(TestWorkDir(), "overlay_off",
                           [&](const TestShot& s) { return s.At(g.x + 108, g.y + 8) == before; });
  EXPECT_EQ(shot.At(g.x + 108, g.y + 8), before) << "F10 again hides it";
}
