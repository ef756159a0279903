// Input probe with the test core on the real core thread: the summary of the
// ports and devices the core reads, the detail lines, the leaks that pad as
// mouse causes, and the result without a game.
#include "tests/core/core_host_fixture.h"

#include "menu/menu.h"
#include "shell/gamepad_sdl.h"
#include "shell/input_map.h"
#include "shell/osd.h"

#include <SDL3/SDL.h>

#include <set>

namespace {

// Runs the input probe and checks its text report and its result: 0 with no leaks, 1 when presses
// also reached other inputs, 2 without a game. The fixture first puts menu settings, bindings and
// keyboard in a known state, because the expected press total is worked out from the current
// bindings. The last test starts no game and sets the probe's shared flag and key directly.
bool g_no_keys[SDL_SCANCODE_COUNT];

// 32 pad inputs, Space, Enter, two mouse buttons, then every other bound key once.
size_t ExpectedPressCount() {
  // The seed holds the codes already counted in the 36, so a row bound to 32 adds nothing and two
  // rows bound to 65 add one press.
  std::set<int> keys = {32, 13, 1, 2};
  size_t n = 36;
  for (int row = 0; row < kInputBindCount; ++row) {
    int key = InputBindGetKey(row);
    if (key >= 1 && keys.insert(key).second) ++n;
  }
  return n;
}

// The line feed put in front lets the first line match too; the one after the text rejects a line
// that merely starts with it.
bool HasLine(const std::string& report, const std::string& line) {
  return ("\n" + report).find("\n" + line + "\n") != std::string::npos;
}

class ProbeTest : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    MenuResetForTest();
    InputBindResetDefaults();
    CoreInputClearInjection();
    // The array is static and so all false: keys held on the machine's real keyboard cannot change
    // a result.
    InputMapSetKeyboardStateForTest(g_no_keys, SDL_SCANCODE_COUNT);
    OsdDisable();
    // A fast core keeps the many presses short.
    setenv("QTC_FPS", "500", 1);
  }
  void TearDown() override {
    CoreHostTest::TearDown();
    unsetenv("QUINDRAL_PROBE_VERBOSE");
    OsdEnable();
    InputMapSetKeyboardStateForTest(nullptr, 0);
    GamepadSetProbeState(nullptr, 0);
    MenuResetForTest();
  }
  void PadAsMouse(bool on) {
    TestWriteFile("Config/quindral.cfg", std::string("# Quindral - Configuration\npad_mouse=") + (on ? "1" : "0") + "\n");
    MenuLoadSettings();
    // Reset after the load, so the test runs on default bindings whatever the load did to them.
    InputBindResetDefaults();
    ASSERT_EQ(MenuGetPadAsMouse(), on);
  }
};

TEST_F(ProbeTest, PlainGameReportsWhatItReadsAndNoLeaks) {
  setenv("QUINDRAL_PROBE_VERBOSE", "1", 1);
  StartGame();
  std::string report;
  int result = CoreRunInputProbe(report);
  EXPECT_EQ(result, 0) << report;
  size_t n = ExpectedPressCount();
  std::string summary = "o core consultou: porta 1 controle, porta 1 mouse, porta 1 teclado, porta 1 analogico, "
                        "porta 2 controle, porta 2 mouse, porta 2 analogico (controle como mouse: desligado; " +
                        std::to_string(n) + " de " + std::to_string(n) + " toques testados)";
  EXPECT_TRUE(HasLine(report, summary)) << report;
  EXPECT_EQ(report.find(" -> tambem "), std::string::npos) << report;
  EXPECT_TRUE(HasLine(report, "o core consultou-detalhe controle 1 A: [porta 1 controle 0]")) << report;
  EXPECT_TRUE(HasLine(report, "o core consultou-detalhe controle 2 Start: [porta 2 controle 3]")) << report;
  EXPECT_TRUE(HasLine(report, "o core consultou-detalhe mouse esquerdo: [porta 1 mouse 2] [porta 2 mouse 2]"))
      << report;
  // Every line is one of the probe's own.
  size_t at = 0;
  // The 16 characters compared are shared by the summary and the detail lines. Leak lines start
  // with the input's name instead, so this check fits only a report without leaks.
  while (at < report.size()) {
    size_t end = report.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the report must end with a line feed";
    EXPECT_EQ(report.compare(at, 16, "o core consultou"), 0) << report.substr(at, end - at);
    at = end + 1;
  }
  // The probe hands the inputs back.
  _XINPUT_STATE pad;
  EXPECT_FALSE(GamepadGetState(0, &pad)) << "the synthetic pad outlived the probe";
  EXPECT_FALSE(s_probe_on.load());
}

TEST_F(ProbeTest, PadAsMouseShowsPadPressesLeakingIntoTheMouse) {
  PadAsMouse(true);
  StartGame();
  std::string report;
  // Leaks change the result to 1, and each line names the press first, then the extra reads it
  // caused.
  EXPECT_EQ(CoreRunInputProbe(report), 1) << report;
  EXPECT_TRUE(HasLine(report, "controle 1 A -> tambem porta 1 mouse 2, porta 2 mouse 2")) << report;
  EXPECT_TRUE(HasLine(report, "controle 1 B -> tambem porta 1 mouse 3, porta 2 mouse 3")) << report;
  EXPECT_TRUE(HasLine(report, "tecla Espaco -> tambem porta 1 mouse 2, porta 2 mouse 2")) << report;
  // Only pad 0 drives the mouse.
  EXPECT_EQ(report.find("controle 2 A -> tambem"), std::string::npos) << report;
  EXPECT_NE(report.find("(controle como mouse: ligado; "), std::string::npos) << report;
}

TEST_F(ProbeTest, WithoutGameNothingIsTested) {
  std::string report;
  EXPECT_EQ(CoreRunInputProbe(report), 2);
  size_t n = ExpectedPressCount();
  // The whole report is compared, so no detail line may follow; the total still counts the
  // bindings although 0 were tested.
  EXPECT_EQ(report, "o core consultou: nada (controle como mouse: desligado; 0 de " + std::to_string(n) +
                        " toques testados)\n");
}

TEST_F(ProbeTest, ProbeKeyReplacesTheKeyboardWhileOn) {
  bool keys[SDL_SCANCODE_COUNT] = {};
  keys[SDL_SCANCODE_Z] = true;
  InputMapSetKeyboardStateForTest(keys, SDL_SCANCODE_COUNT);
  // 90 is the code of Z, and 0x8000 is the bit that marks a key as down.
  EXPECT_NE(ProbeAwareKeyState(90) & 0x8000, 0);
  s_probe_on.store(true);
  s_probe_key.store(65);
  EXPECT_EQ(ProbeAwareKeyState(90), 0) << "a real key leaked through the probe";
  EXPECT_NE(ProbeAwareKeyState(65) & 0x8000, 0);
  s_probe_key.store(0);
  // A probe key of 0 means no press, so asking for code 0 must not match it.
  EXPECT_EQ(ProbeAwareKeyState(0), 0);
  // The checks above are EXPECTs, so these resets run even after a failure and later tests start
  // with the probe off.
  s_probe_on.store(false);
  s_probe_key.store(0);
  InputMapSetKeyboardStateForTest(g_no_keys, SDL_SCANCODE_COUNT);
}

}  // namespace
